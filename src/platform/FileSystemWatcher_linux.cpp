// inotify body of the watcher: the thread that reads the folder's inotify events and tells
// SavedFileChanges what each one means. It waits on the inotify descriptor and on an eventfd, so that
// stop() wakes it at once instead of when the next change arrives.
//
// How the Windows change filters map onto inotify:
//   FILE_NAME / DIR_NAME   created, deleted, renamed files / folders -> ADDED, REMOVED, RENAME_OLD/NEW
//                          (a move into the folder is ADDED, a move out of it REMOVED, as on Windows)
//   LAST_WRITE             a writer closed the file after writing to it (IN_MODIFY, then IN_CLOSE_WRITE),
//                          or a file was renamed onto the name (IN_MOVED_TO) -> MODIFIED. QSettings,
//                          sed -i and most editors save by renaming a temporary file over the old one,
//                          which IN_MODIFY alone never reports. A new file that appears with content
//                          and no write of its own follows (QSettings links a finished anonymous file
//                          in when the file is new) is modified too. A file opened for writing and
//                          closed unwritten (QSettings probes its file that way) is not.
//   SIZE                   every write (IN_MODIFY) -> MODIFIED
//   ATTRIBUTES / SECURITY  mode, owner, times (IN_ATTRIB) -> MODIFIED
//   LAST_ACCESS            a read (IN_ACCESS) -> MODIFIED
//   CREATION               nothing: Linux cannot change a file's creation time.

#include "FileSystemWatcher.h"
#include "NativeError.h"
#include "SavedFileChanges.h"

#include <QDirIterator>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include <climits>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

std::uint32_t inotifyMask(std::uint32_t filter, bool subtree)
{
    std::uint32_t mask = IN_DELETE_SELF | IN_EXCL_UNLINK;
    if (filter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME))
        mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    if (filter & FILE_NOTIFY_CHANGE_LAST_WRITE)
        mask |= IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO;
    if (filter & FILE_NOTIFY_CHANGE_SIZE)
        mask |= IN_MODIFY;
    if (filter & (FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY))
        mask |= IN_ATTRIB;
    if (filter & FILE_NOTIFY_CHANGE_LAST_ACCESS)
        mask |= IN_ACCESS;
    if (subtree) // new and moved folders must get watches of their own
        mask |= IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO;
    return mask;
}

// A change record's file: its watch descriptor and its name in that folder.
using EventKey = std::pair<int, std::string>;

// How long a new file that already has content may take to report its own writes.
constexpr int kSettleMs = 20;

const inotify_event *eventAt(const char *data, std::size_t at)
{
    return reinterpret_cast<const inotify_event *>(data + at);
}

EventKey keyOf(const inotify_event *event)
{
    return EventKey(event->wd, std::string(event->len ? event->name : ""));
}

std::set<EventKey> writtenFiles(const char *data, std::size_t length)
{
    std::set<EventKey> written;
    for (std::size_t at = 0; at < length; at += sizeof(inotify_event) + eventAt(data, at)->len) {
        if (eventAt(data, at)->mask & (IN_MODIFY | IN_CLOSE_WRITE))
            written.insert(keyOf(eventAt(data, at)));
    }
    return written;
}

QString childPath(const QString &folder, const QString &name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

} // namespace

struct FileSystemWatcher::LinuxWatch
{
    ~LinuxWatch()
    {
        if (inotifyFd >= 0)
            ::close(inotifyFd);
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    bool addFolder(const QString &relative);
    void addTree(const QString &relative);
    void dropTree(const QString &relative);
    void lookAtNewFiles(const char *data, std::size_t from, std::size_t length,
                        std::set<EventKey> &withContent);
    std::size_t settleBatch(char *data, std::size_t length, std::size_t capacity,
                            std::set<EventKey> &withContent);
    bool handleBatch(const char *data, std::size_t length, const std::set<EventKey> &withContent);
    void requestQuit();
    void markEnded();
    bool waitEnded(std::uint32_t timeoutMs);

    int inotifyFd = -1;
    int wakeFd = -1;
    QString root;
    std::uint32_t filter = 0;
    bool subtree = false;
    ChangeCallback callback = nullptr;
    void *userData = nullptr;
    std::optional<platform::SavedFileChanges> changes;
    int rootWatch = -1;
    std::map<int, QString> folders; // watch descriptor -> folder relative to root ("" for root)
    std::atomic<bool> quit{false};

    std::mutex endLock;
    std::condition_variable endSignal;
    bool ended = false;
};

bool FileSystemWatcher::LinuxWatch::addFolder(const QString &relative)
{
    const QString path = relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
    std::uint32_t mask = inotifyMask(filter, subtree) | IN_ONLYDIR;
    if (!relative.isEmpty())
        mask |= IN_DONT_FOLLOW;
    const int wd = inotify_add_watch(inotifyFd, QFile::encodeName(path).constData(), mask);
    if (wd < 0)
        return false;
    folders[wd] = relative;
    if (relative.isEmpty())
        rootWatch = wd;
    return true;
}

void FileSystemWatcher::LinuxWatch::addTree(const QString &relative)
{
    if (!relative.isEmpty() && !addFolder(relative))
        return;
    const QString base = relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
    QDirIterator it(base, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        addFolder(childPath(relative, it.filePath().mid(base.size() + 1)));
    }
}

void FileSystemWatcher::LinuxWatch::dropTree(const QString &relative)
{
    const QString below = relative + QLatin1Char('/');
    for (auto it = folders.begin(); it != folders.end();) {
        if (it->first != rootWatch && (it->second == relative || it->second.startsWith(below))) {
            inotify_rm_watch(inotifyFd, it->first);
            it = folders.erase(it);
        } else {
            ++it;
        }
    }
}

// Notes the new files of data[from, length) that have content at first sight: either linked in
// finished, or already written to by their creator.
void FileSystemWatcher::LinuxWatch::lookAtNewFiles(const char *data, std::size_t from, std::size_t length,
                                                   std::set<EventKey> &withContent)
{
    if (!(filter & FILE_NOTIFY_CHANGE_LAST_WRITE))
        return;
    for (std::size_t at = from; at < length; at += sizeof(inotify_event) + eventAt(data, at)->len) {
        const inotify_event *event = eventAt(data, at);
        const auto folder = folders.find(event->wd);
        if (!(event->mask & IN_CREATE) || (event->mask & IN_ISDIR) || event->len == 0 ||
            folder == folders.end())
            continue;
        const std::wstring name = childPath(folder->second, QFile::decodeName(event->name)).toStdWString();
        platform::WatchedEntry entry;
        if (changes->lookUp(name.c_str(), entry) && entry.hasContent)
            withContent.insert(keyOf(event));
    }
}

// Changes that belong together may reach the queue a moment apart: a creator that has already written
// reports its writes, and the second half of a move follows its first. Waits briefly for them, reading
// them into data, so that the file is not taken for one linked in finished and the move for one out of
// the folder. Returns the new length.
std::size_t FileSystemWatcher::LinuxWatch::settleBatch(char *data, std::size_t length, std::size_t capacity,
                                                       std::set<EventKey> &withContent)
{
    lookAtNewFiles(data, 0, length, withContent);
    while (capacity - length >= sizeof(inotify_event) + NAME_MAX + 1) {
        const std::set<EventKey> written = writtenFiles(data, length);
        bool waiting = std::any_of(withContent.begin(), withContent.end(),
                                   [&](const EventKey &key) { return !written.count(key); });
        std::set<std::uint32_t> unpairedMoves;
        for (std::size_t at = 0; at < length; at += sizeof(inotify_event) + eventAt(data, at)->len) {
            const inotify_event *event = eventAt(data, at);
            if (event->mask & IN_MOVED_FROM)
                unpairedMoves.insert(event->cookie);
            if (event->mask & IN_MOVED_TO)
                unpairedMoves.erase(event->cookie);
        }
        waiting = waiting || !unpairedMoves.empty();
        pollfd more = {inotifyFd, POLLIN, 0};
        if (!waiting || ::poll(&more, 1, kSettleMs) <= 0)
            break;
        const ssize_t count = ::read(inotifyFd, data + length, capacity - length);
        if (count <= 0)
            break;
        lookAtNewFiles(data, length, length + static_cast<std::size_t>(count), withContent);
        length += static_cast<std::size_t>(count);
    }
    return length;
}

// Hands every change of one read to the callback, in order. False when the watched folder is gone.
bool FileSystemWatcher::LinuxWatch::handleBatch(const char *data, std::size_t length,
                                                const std::set<EventKey> &withContent)
{
    // Both halves of a move inside the watched tree arrive together and make a rename; a lone half
    // is a move into or out of the tree.
    std::set<std::uint32_t> movedFrom;
    std::set<std::uint32_t> movedTo;
    for (std::size_t at = 0; at < length; at += sizeof(inotify_event) + eventAt(data, at)->len) {
        if (eventAt(data, at)->mask & IN_MOVED_FROM)
            movedFrom.insert(eventAt(data, at)->cookie);
        if (eventAt(data, at)->mask & IN_MOVED_TO)
            movedTo.insert(eventAt(data, at)->cookie);
    }
    // New files written through their own name are reported when their writer closes them.
    const std::set<EventKey> writtenInBatch = writtenFiles(data, length);

    for (std::size_t at = 0; at < length && !quit;) {
        const auto *event = reinterpret_cast<const inotify_event *>(data + at);
        at += sizeof(inotify_event) + event->len;

        if (event->mask & IN_Q_OVERFLOW) // the changes did not fit the queue and are lost
            continue;
        const auto folder = folders.find(event->wd);
        if (folder == folders.end()) // a folder whose watch was dropped
            continue;
        if (event->mask & (IN_DELETE_SELF | IN_UNMOUNT | IN_IGNORED)) {
            if (event->wd == rootWatch) {
                callback(ACTION_ERROR, nullptr, userData);
                return false;
            }
            if (event->mask & IN_IGNORED)
                folders.erase(folder);
            continue;
        }
        if (event->len == 0) // a change of the watched folder itself
            continue;

        const QString relative = childPath(folder->second, QFile::decodeName(event->name));
        const std::wstring wide = relative.toStdWString();
        const wchar_t *name = wide.c_str();
        const bool isFolder = event->mask & IN_ISDIR;
        const platform::WatchedKind kind =
            isFolder ? platform::WatchedKind::Folder : platform::WatchedKind::File;

        // A new folder is watched before its arrival is reported, so that a callback that reacts by
        // writing into it is seen.
        if (event->mask & IN_CREATE) {
            if (subtree && isFolder)
                addTree(relative);
            changes->nameAppeared(ACTION_ADDED, name, kind,
                                  withContent.count(keyOf(event)) && !writtenInBatch.count(keyOf(event)));
        }
        if (event->mask & IN_DELETE)
            changes->nameGone(ACTION_REMOVED, name, kind);
        if (event->mask & IN_MOVED_FROM) {
            changes->nameGone(movedTo.count(event->cookie) ? ACTION_RENAME_OLD_NAME : ACTION_REMOVED, name,
                              kind);
            if (subtree && isFolder)
                dropTree(relative);
        }
        // A file moved onto the name arrives whole.
        if (event->mask & IN_MOVED_TO) {
            if (subtree && isFolder)
                addTree(relative);
            changes->nameAppeared(movedFrom.count(event->cookie) ? ACTION_RENAME_NEW_NAME : ACTION_ADDED,
                                  name, kind, true);
        }
        if ((event->mask & IN_MODIFY) && !isFolder)
            changes->written(name);
        if (event->mask & IN_CLOSE_WRITE)
            changes->writeClosed(name);
        if (event->mask & IN_ATTRIB)
            changes->changed(name, FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY);
        if (event->mask & IN_ACCESS)
            changes->changed(name, FILE_NOTIFY_CHANGE_LAST_ACCESS);
    }
    return true;
}

void FileSystemWatcher::LinuxWatch::requestQuit()
{
    quit = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
}

void FileSystemWatcher::LinuxWatch::markEnded()
{
    {
        std::lock_guard<std::mutex> lock(endLock);
        ended = true;
    }
    endSignal.notify_all();
}

bool FileSystemWatcher::LinuxWatch::waitEnded(std::uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(endLock);
    if (timeoutMs == kInfinite) {
        endSignal.wait(lock, [this] { return ended; });
        return true;
    }
    return endSignal.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return ended; });
}

bool FileSystemWatcher::start(const wchar_t *directory)
{
    auto watch = std::make_shared<LinuxWatch>();
    watch->inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch->inotifyFd < 0)
        return failed("cannot start inotify: " + platform::nativeError(errno).text);
    watch->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (watch->wakeFd < 0)
        return failed("cannot make the watch's eventfd: " + platform::nativeError(errno).text);
    watch->root = QString::fromWCharArray(directory);
    watch->filter = notifyFilter;
    watch->subtree = watchSubtree;
    watch->callback = callback;
    watch->userData = userData;
    watch->changes.emplace(directory, notifyFilter, callback, userData);
    if (!watch->addFolder(QString())) {
        const int error = errno; // from inotify_add_watch
        return failed("cannot watch " + watch->root.toStdString() + ": " + platform::nativeError(error).text);
    }
    if (watchSubtree)
        watch->addTree(QString());

    try {
        thread = std::thread(&FileSystemWatcher::watchThreadProc, watch);
    } catch (const std::system_error &error) {
        return failed(std::string("cannot start the watching thread: ") + error.what());
    }
    linuxWatch = std::move(watch);
    return true;
}

void FileSystemWatcher::stop(std::uint32_t timeoutMs)
{
    if (!linuxWatch)
        return;
    quitRequested = true;
    const std::shared_ptr<LinuxWatch> watch = std::move(linuxWatch);
    watch->requestQuit();
    if (!thread.joinable())
        return;
    // A thread still busy in the callback after the time-out (or a stop from inside the callback) is
    // let go: it delivers nothing more, and the shared block keeps its descriptors alive until it ends.
    if (thread.get_id() != std::this_thread::get_id() && watch->waitEnded(timeoutMs))
        thread.join();
    else
        thread.detach();
}

void FileSystemWatcher::watchThreadProc(std::shared_ptr<LinuxWatch> watch)
{
    alignas(inotify_event) char buffer[16 * 1024];
    pollfd waits[2] = {{watch->wakeFd, POLLIN, 0}, {watch->inotifyFd, POLLIN, 0}};
    while (!watch->quit) {
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            watch->callback(ACTION_ERROR, nullptr, watch->userData);
            break;
        }
        if (waits[0].revents != 0 || watch->quit)
            break;
        if (waits[1].revents == 0)
            continue;
        const ssize_t count = ::read(watch->inotifyFd, buffer, sizeof buffer);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (count <= 0) {
            watch->callback(ACTION_ERROR, nullptr, watch->userData);
            break;
        }
        std::set<EventKey> withContent;
        const std::size_t length =
            watch->settleBatch(buffer, static_cast<std::size_t>(count), sizeof buffer, withContent);
        if (!watch->handleBatch(buffer, length, withContent))
            break;
    }
    watch->markEnded();
}
