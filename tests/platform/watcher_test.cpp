// The directory watcher on real inotify: what a change in the folder makes the callback see, in which
// order and on which thread, and how a watch starts, ends and fails.

#include "FileSystemWatcher.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Action = FileSystemWatcher::ACTION;

// One call of the watcher's callback, kept by value so that a test can compare whole lists of
// calls, order included.
struct Change
{
    Action action;
    std::wstring name;
    // A null name and an empty name both leave name empty; this flag tells them apart. The error
    // report is expected to come with a null name.
    bool hasName;
    // Serves both the list comparisons of EXPECT_EQ and the std::find in the subtree test, so a
    // field left out here would go unchecked in both.
    bool operator==(const Change &other) const
    {
        return action == other.action && name == other.name && hasName == other.hasName;
    }
};

// GoogleTest prints a Change through this operator when a comparison fails. The action appears as
// its number, and a missing name as (null).
std::ostream &operator<<(std::ostream &out, const Change &change)
{
    out << "{" << static_cast<int>(change.action) << ", ";
    if (change.hasName)
        out << QString::fromStdWString(change.name).toStdString();
    else
        out << "(null)";
    return out << "}";
}

// Builds an expected call that carries a name; the error report, which has none, is spelled out
// where it is expected.
Change named(Action action, const char *name)
{
    return Change{action, QString::fromUtf8(name).toStdWString(), true};
}

// Collects the callback's calls; tests wait for a call with bounded waits.
class Recorder
{
public:
    // Runs on the watcher's thread while the test reads on its own, hence the lock. userData must
    // be the Recorder given to watch, and it has to outlive the watch; the tests declare the
    // recorder before the watcher, so that it is destroyed after it.
    static void callback(Action action, const wchar_t *fileName, void *userData)
    {
        auto *self = static_cast<Recorder *>(userData);
        std::lock_guard<std::mutex> lock(self->mutex);
        // The name is copied, so the record does not depend on the pointer once the call has
        // returned. The null check comes first because a std::wstring must not be built from a
        // null pointer.
        self->changes.push_back(
            Change{action, fileName ? std::wstring(fileName) : std::wstring(), fileName != nullptr});
        self->threads.push_back(std::this_thread::get_id());
        self->arrived.notify_all();
    }

    // Returns as soon as condition holds, also when the change came before the call, and returns
    // false if it still does not hold at the timeout. The condition runs with the mutex held, so
    // it must look only at the list it is given: calling all() or changesBefore() from it would
    // lock the same mutex twice.
    bool waitFor(const std::function<bool(const std::vector<Change> &)> &condition, int timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return condition(changes); });
    }

    // Waits for a change of sentinel and returns everything before it: the kernel queues changes in the
    // order they happen, so all earlier ones have been delivered by then.
    std::vector<Change> changesBefore(const char *sentinel)
    {
        const std::wstring name = QString::fromUtf8(sentinel).toStdWString();
        const auto hasSentinel = [&](const std::vector<Change> &list) {
            for (const Change &change : list)
                if (change.name == name)
                    return true;
            return false;
        };
        // A fatal assertion cannot be used in a function that returns a value. If the sentinel
        // never arrives, the failure is recorded here and the loop below returns everything
        // collected so far.
        EXPECT_TRUE(waitFor(hasSentinel)) << "no change of " << sentinel << " arrived";
        // waitFor has let go of the lock by now and more calls may have come in. They are only
        // appended, so the part before the first sentinel stays the same.
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Change> before;
        for (const Change &change : changes) {
            if (change.name == name)
                break;
            before.push_back(change);
        }
        return before;
    }

    // Returns a copy taken under the lock, so the caller can compare it while the watcher's thread
    // goes on adding.
    std::vector<Change> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return changes;
    }

    std::vector<std::thread::id> callingThreads()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return threads;
    }

private:
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Change> changes;
    // Filled in step with changes: the entry at an index is the thread that delivered the change
    // at that index.
    std::vector<std::thread::id> threads;
};

// Creates the file or replaces its content in place, without a rename. The file is closed when the
// function returns, so the data has reached the system by then. With empty content nothing is
// written and only the creation or truncation remains. A failed assertion leaves this function,
// not the calling test.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
}

bool runTool(const QString &program, const QStringList &arguments)
{
    // Blocks until the program has ended. A program that cannot be started or that crashes gives a
    // negative value, so it counts as failed too.
    return QProcess::execute(program, arguments) == 0;
}

// One scenario. prepare runs before the watch starts, so its changes must not show up; change runs
// while the folder is watched. The outside folder is an unwatched sibling in the same temporary
// directory, for files that move in or out.
struct ChangeCase
{
    const char *label;
    std::uint32_t filter;
    bool subtree;
    std::function<void(const QString &folder, const QString &outside)> prepare;
    std::function<void(const QString &folder, const QString &outside)> change;
    // The exact calls in their order, up to the sentinel. An empty list means that the change must
    // go unreported.
    std::vector<Change> expected;
};

// Makes GoogleTest show the label for a parameter in place of the raw bytes of the struct.
void PrintTo(const ChangeCase &c, std::ostream *out)
{
    *out << c.label;
}

const auto nothing = [](const QString &, const QString &) {};

std::vector<ChangeCase> changeCases()
{
    using FSW = FileSystemWatcher;
    // The cases capture this helper by value: their functions are stored in the returned vector
    // and run long after this local is gone.
    const auto config = [](const QString &folder) { return folder + "/serverconfig.ini"; };
    return {
        {"two writes report two modifications in order",
         FILE_NOTIFY_CHANGE_LAST_WRITE,
         false,
         nothing,
         [](const QString &folder, const QString &) {
             writeFile(folder + "/first.txt", "1");
             writeFile(folder + "/second.txt", "2");
         },
         {named(FSW::ACTION_MODIFIED, "first.txt"), named(FSW::ACTION_MODIFIED, "second.txt")}},
        {"a write in place is a modification",
         FILE_NOTIFY_CHANGE_LAST_WRITE,
         false,
         [=](const QString &folder, const QString &) { writeFile(config(folder), "[BackUpParameters]\n"); },
         [=](const QString &folder, const QString &) {
             // Appending keeps the existing file, so neither a rename nor a new name is involved.
             // The file is closed at the end of the lambda, still within the watch.
             QFile file(config(folder));
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("backuptime=10:15\n");
         },
         {named(FSW::ACTION_MODIFIED, "serverconfig.ini")}},
        {"a QSettings save (temporary file renamed over the old one) is a modification",
         FILE_NOTIFY_CHANGE_LAST_WRITE,
         false,
         [=](const QString &folder, const QString &) { writeFile(config(folder), "[BackUpParameters]\n"); },
         [=](const QString &folder, const QString &) {
             QSettings settings(config(folder), QSettings::IniFormat);
             settings.setIniCodec("UTF-8");
             settings.setValue("BackUpParameters/backuptime", "10:15");
             // Writes the file now; without it the save would wait for the event loop or the
             // destructor. The status is read afterwards because a write error only shows once the
             // write was tried.
             settings.sync();
             ASSERT_EQ(settings.status(), QSettings::NoError);
         },
         {named(FSW::ACTION_MODIFIED, "serverconfig.ini")}},
        {"a QSettings save that creates the file (an anonymous file linked in) is a modification",
         FILE_NOTIFY_CHANGE_LAST_WRITE,
         false,
         nothing,
         [=](const QString &folder, const QString &) {
             QSettings settings(config(folder), QSettings::IniFormat);
             settings.setValue("BackUpParameters/backuptime", "10:15");
             settings.sync();
             ASSERT_EQ(settings.status(), QSettings::NoError);
         },
         {named(FSW::ACTION_MODIFIED, "serverconfig.ini")}},
        {"a new file that stays empty is no modification",
         FILE_NOTIFY_CHANGE_LAST_WRITE,
         false,
         nothing,
         [](const QString &folder, const QString &) { writeFile(folder + "/empty.txt", ""); },
         {}},
        {"sed -i (an editor's save by rename) is a modification",
         FILE_NOTIFY_CHANGE_LAST_WRITE,
         false,
         [=](const QString &folder, const QString &) { writeFile(config(folder), "backuptime=23:00\n"); },
         [=](const QString &folder, const QString &) {
             // The temporary file of sed lies in the watched folder as well, under a name that
             // starts with "sed"; the test drops those names before it compares.
             ASSERT_TRUE(runTool("sed", {"-i", "s/23:00/10:15/", config(folder)}));
         },
         {named(FSW::ACTION_MODIFIED, "serverconfig.ini")}},
        {"a file moved in over the name is a modification",
         FILE_NOTIFY_CHANGE_LAST_WRITE,
         false,
         [=](const QString &, const QString &outside) { writeFile(outside + "/new.ini", "x"); },
         [=](const QString &folder, const QString &outside) {
             // QFile::rename does not replace an existing file, so this works only because prepare
             // leaves the name free in the watched folder.
             ASSERT_TRUE(QFile::rename(outside + "/new.ini", config(folder)));
         },
         {named(FSW::ACTION_MODIFIED, "serverconfig.ini")}},
        {"names: added, renamed, removed, moved out and in",
         FILE_NOTIFY_CHANGE_FILE_NAME,
         false,
         [](const QString &folder, const QString &outside) {
             writeFile(folder + "/leaving.txt", "x");
             writeFile(outside + "/arriving.txt", "x");
         },
         [](const QString &folder, const QString &outside) {
             writeFile(folder + "/a.txt", "x");
             ASSERT_TRUE(QFile::rename(folder + "/a.txt", folder + "/b.txt"));
             ASSERT_TRUE(QFile::remove(folder + "/b.txt"));
             // Only one end of this move and of the next lies in the watched folder, so they count
             // as a removal and an addition. The move from a.txt to b.txt has both ends inside and
             // gives an old and a new name.
             ASSERT_TRUE(QFile::rename(folder + "/leaving.txt", outside + "/leaving.txt"));
             ASSERT_TRUE(QFile::rename(outside + "/arriving.txt", folder + "/arriving.txt"));
             ASSERT_TRUE(QDir(folder).mkdir("folder")); // a folder is not a file name change
         },
         {named(FSW::ACTION_ADDED, "a.txt"), named(FSW::ACTION_RENAME_OLD_NAME, "a.txt"),
          named(FSW::ACTION_RENAME_NEW_NAME, "b.txt"), named(FSW::ACTION_REMOVED, "b.txt"),
          named(FSW::ACTION_REMOVED, "leaving.txt"), named(FSW::ACTION_ADDED, "arriving.txt")}},
        {"folder names only report folders",
         FILE_NOTIFY_CHANGE_DIR_NAME,
         false,
         nothing,
         [](const QString &folder, const QString &) {
             // Must leave no entry: the filter asks for folder names only.
             writeFile(folder + "/file.txt", "x");
             ASSERT_TRUE(QDir(folder).mkdir("made"));
             ASSERT_TRUE(QDir(folder).rmdir("made"));
         },
         {named(FSW::ACTION_ADDED, "made"), named(FSW::ACTION_REMOVED, "made")}},
        {"writes in subfolders are not reported without the subtree",
         FILE_NOTIFY_CHANGE_LAST_WRITE,
         false,
         [](const QString &folder, const QString &) { ASSERT_TRUE(QDir(folder).mkdir("old")); },
         [](const QString &folder, const QString &) { writeFile(folder + "/old/a.txt", "x"); },
         {}},
    };
}

class WatcherChanges : public ::testing::TestWithParam<ChangeCase>
{
};

// Runs one scenario from start to end: prepare, watch, change, then sentinels. What was recorded
// before the sentinel is everything the change caused, so the test can also prove that nothing was
// reported, without sleeping for a fixed time.
TEST_P(WatcherChanges, ReportsEachChangeInOrderOnItsOwnThread)
{
    const ChangeCase &c = GetParam();
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString folder = base.path() + "/watched";
    const QString outside = base.path() + "/outside";
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QDir().mkpath(outside));
    // Has to come before watch, or the files it makes would be reported as part of the change.
    c.prepare(folder, outside);

    Recorder recorder;
    FileSystemWatcher watcher;
    ASSERT_TRUE(
        watcher.watch(folder.toStdWString().c_str(), c.subtree, c.filter, &Recorder::callback, &recorder));
    c.change(folder, outside);
    // The sentinel makes a change under every filter used here.
    writeFile(folder + "/zz-sentinel", "end");
    // Both sentinels are made in every case, and the filter decides which one to wait for: with
    // folder names only, the written file goes unreported and the folder marks the end.
    ASSERT_TRUE(QDir(folder).mkdir("zz-sentinel-dir"));
    const std::vector<Change> before =
        recorder.changesBefore(c.filter == FILE_NOTIFY_CHANGE_DIR_NAME ? "zz-sentinel-dir" : "zz-sentinel");

    std::vector<Change> relevant;
    for (const Change &change : before) {
        // Temporary files of a save by rename are written under names of their own.
        const QString name = QString::fromStdWString(change.name);
        // Under the write filter, a name such as serverconfig.ini.Ab12 or sedXy34 is skipped,
        // while serverconfig.ini itself is kept. The name filters drop nothing, so there each call
        // has to match.
        if (c.filter == FILE_NOTIFY_CHANGE_LAST_WRITE && name != "serverconfig.ini" &&
            (name.startsWith("serverconfig.ini.") || name.startsWith("sed")))
            continue;
        relevant.push_back(change);
    }
    // The message prints the unfiltered list, so that a failure also shows the temporary names
    // that were skipped.
    EXPECT_EQ(relevant, c.expected) << ::testing::PrintToString(before);
    // The callback must not run on the thread that called watch and made the changes, which is the
    // test's own.
    for (const std::thread::id id : recorder.callingThreads())
        EXPECT_NE(id, std::this_thread::get_id());
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique, so
// labels that differ only in punctuation or in the case of a word's first letter would clash.
INSTANTIATE_TEST_SUITE_P(Inotify, WatcherChanges, ::testing::ValuesIn(changeCases()),
                         [](const ::testing::TestParamInfo<ChangeCase> &info) {
                             // The label in camel case: "a write in place ..." -> "AWriteInPlace...".
                             std::string name;
                             // Set at the start and after each dropped character, so the next
                             // letter kept is a capital: "sed -i (an editor's save" becomes
                             // "SedIAnEditorSSave", where the s after the apostrophe counts as a
                             // new word.
                             bool upper = true;
                             for (const char c : std::string(info.param.label)) {
                                 // The cast matters because std::isalnum is undefined for negative
                                 // values, which a plain char can hold.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     upper = true;
                                     continue;
                                 }
                                 name += upper
                                             ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                                             : c;
                                 upper = false;
                             }
                             return name;
                         });

// Follows one watch through a tree that changes under it. The test waits for a folder's addition
// or rename to be reported before it writes below that folder, which makes the order and the
// relative names predictable.
TEST(WatcherSubtree, WritesInOldNewAndRenamedSubfoldersCarryTheirRelativeNames)
{
    using FSW = FileSystemWatcher;
    QTemporaryDir base;
    const QString folder = base.path();
    ASSERT_TRUE(QDir(folder).mkpath("old/deep"));
    Recorder recorder;
    FileSystemWatcher watcher;
    ASSERT_TRUE(watcher.watch(folder.toStdWString().c_str(), true,
                              FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_DIR_NAME,
                              &Recorder::callback, &recorder));
    // Waits for exactly this change anywhere in the list, so changes around it do not matter.
    const auto seen = [&](const Change &wanted) {
        return recorder.waitFor([&](const std::vector<Change> &list) {
            return std::find(list.begin(), list.end(), wanted) != list.end();
        });
    };
    writeFile(folder + "/old/deep/a.txt", "x");
    ASSERT_TRUE(QDir(folder).mkdir("new"));
    // A new folder is watched by the time its addition is reported.
    ASSERT_TRUE(seen(named(FSW::ACTION_ADDED, "new")));
    writeFile(folder + "/new/b.txt", "x");
    ASSERT_TRUE(QDir(folder).rename("old", "renamed"));
    // Only after this report is the file below written, so its name has to start with the folder's
    // new name.
    ASSERT_TRUE(seen(named(FSW::ACTION_RENAME_NEW_NAME, "renamed")));
    writeFile(folder + "/renamed/deep/c.txt", "x");
    writeFile(folder + "/zz-sentinel", "x");

    // The folder deep was not renamed itself, only its parent, yet its file must be reported as
    // renamed/deep/c.txt and no longer under old.
    EXPECT_EQ(recorder.changesBefore("zz-sentinel"),
              (std::vector<Change>{named(FSW::ACTION_MODIFIED, "old/deep/a.txt"),
                                   named(FSW::ACTION_ADDED, "new"), named(FSW::ACTION_MODIFIED, "new/b.txt"),
                                   named(FSW::ACTION_RENAME_OLD_NAME, "old"),
                                   named(FSW::ACTION_RENAME_NEW_NAME, "renamed"),
                                   named(FSW::ACTION_MODIFIED, "renamed/deep/c.txt")}));
}

TEST(WatcherStart, FolderThatCannotBeWatchedGivesFalseAndStaysIdle)
{
    QTemporaryDir base;
    const QString file = base.path() + "/plain.txt";
    writeFile(file, "x");
    // Three ways to fail: a path that does not exist, a file where a folder is needed, and a null
    // string. Each round gets a fresh watcher, and that same watcher must still be able to start
    // afterwards.
    for (const QString &path : {base.path() + "/missing", file, QString()}) {
        SCOPED_TRACE(path.toStdString());
        Recorder recorder;
        FileSystemWatcher watcher;
        EXPECT_FALSE(watcher.watch(path.toStdWString().c_str(), false, FILE_NOTIFY_CHANGE_LAST_WRITE,
                                   &Recorder::callback, &recorder));
        // The reason names the folder and what the system said about it.
        const std::string named = "cannot watch " + path.toStdString() + ": ";
        // Searching backwards from position 0 can only match at the very start, so a result of 0
        // means that the text begins with the expected words.
        EXPECT_EQ(watcher.failure().rfind(named, 0), 0u) << watcher.failure();
        // Something must follow the prefix, namely the system's own reason; its wording is left
        // open.
        EXPECT_GT(watcher.failure().size(), named.size()) << watcher.failure();
        watcher.stop(); // idle: returns at once
        watcher.stop(0);
        EXPECT_TRUE(recorder.all().empty());

        // A watch that starts leaves no reason from the one before.
        EXPECT_TRUE(watcher.watch(base.path().toStdWString().c_str(), false, FILE_NOTIFY_CHANGE_LAST_WRITE,
                                  &Recorder::callback, &recorder));
        EXPECT_EQ(watcher.failure(), "");
    }
}

// Watches folder with a second watcher whose change report proves that a change has been queued.
struct Witness
{
    // A constructor cannot use the fatal assertions, so a watch that fails to start is recorded
    // here and the test goes on.
    explicit Witness(const QString &folder)
    {
        EXPECT_TRUE(watcher.watch(folder.toStdWString().c_str(), false, FILE_NOTIFY_CHANGE_LAST_WRITE,
                                  &Recorder::callback, &recorder));
    }
    // Declared before the watcher, so that it is destroyed after it and a late callback still
    // finds it.
    Recorder recorder;
    FileSystemWatcher watcher;
};

// The parameter is the timeout handed to stop.
class WatcherStop : public ::testing::TestWithParam<std::uint32_t>
{
};

TEST_P(WatcherStop, EndsAWaitingThreadAtOnceAndDeliversNothingAfterwards)
{
    QTemporaryDir base;
    Recorder recorder;
    // Held by pointer so that the test can destroy it at a chosen moment, while the recorder is
    // still alive.
    auto watcher = std::make_unique<FileSystemWatcher>();
    ASSERT_TRUE(watcher->watch(base.path().toStdWString().c_str(), false, FILE_NOTIFY_CHANGE_LAST_WRITE,
                               &Recorder::callback, &recorder));
    writeFile(base.path() + "/before.txt", "x");
    ASSERT_TRUE(recorder.waitFor([](const std::vector<Change> &list) { return !list.empty(); }));

    // The thread now waits for the next change; stop must not need one to end it.
    const std::uint32_t timeout = GetParam();
    // Runs on another thread so that the wait for it can be bounded and a stop that hangs shows up
    // as a failed assertion.
    auto stopped = std::async(std::launch::async, [&] { watcher->stop(timeout); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "stop waited for a change in the folder";

    Witness witness(base.path());
    writeFile(base.path() + "/after.txt", "x");
    // Called only for its waiting: once the witness has reported after.txt, the change is known to
    // have happened, so its absence from the first recorder means something.
    witness.recorder.changesBefore("after.txt");
    // The list must hold the one write from before the stop and nothing else.
    EXPECT_EQ(recorder.all(), std::vector<Change>{named(FileSystemWatcher::ACTION_MODIFIED, "before.txt")});

    // A stopped watcher can watch again.
    ASSERT_TRUE(watcher->watch(base.path().toStdWString().c_str(), false, FILE_NOTIFY_CHANGE_LAST_WRITE,
                               &Recorder::callback, &recorder));
    writeFile(base.path() + "/again.txt", "x");
    recorder.changesBefore("again.txt");
    watcher.reset(); // the destructor stops the watch
}

// Stopping must end the idle thread both when stop may wait without limit and when it may not wait
// at all.
INSTANTIATE_TEST_SUITE_P(Timeouts, WatcherStop, ::testing::Values(FileSystemWatcher::kInfinite, 0u),
                         [](const ::testing::TestParamInfo<std::uint32_t> &info) {
                             return info.param == 0 ? std::string("Zero") : std::string("Infinite");
                         });

// The callback blocks in its first call while a second change is queued. The watcher is then
// stopped and destroyed, and only after that is the callback released; the count must stay at one.
TEST(WatcherStop, CallbackThatOutlastsTheTimeoutDeliversNothingMore)
{
    QTemporaryDir base;
    struct Slow
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool release = false;
        int calls = 0;
    };
    // Static because the watcher's thread can still be inside the callback after the watcher is
    // gone, and locals of this test might end before it does. It also lets the callback reach the
    // state without a capture or userData.
    static Slow slow;
    const auto slowCallback = [](FileSystemWatcher::ACTION, const wchar_t *, void *) {
        std::unique_lock<std::mutex> lock(slow.mutex);
        ++slow.calls;
        slow.entered = true;
        slow.changed.notify_all();
        // Waiting gives up the mutex, so the test can read entered and set release meanwhile. Once
        // release is set, a further call would pass straight through and be counted.
        slow.changed.wait(lock, [] { return slow.release; });
    };
    {
        FileSystemWatcher watcher;
        ASSERT_TRUE(watcher.watch(base.path().toStdWString().c_str(), false, FILE_NOTIFY_CHANGE_LAST_WRITE,
                                  slowCallback, nullptr));
        writeFile(base.path() + "/a.txt", "x");
        // Written while the first report is being delivered or held up, so it is the change that
        // must never reach the callback.
        writeFile(base.path() + "/b.txt", "x");
        {
            std::unique_lock<std::mutex> lock(slow.mutex);
            // Stopping before the callback has been entered would test an idle thread instead of a
            // busy one.
            ASSERT_TRUE(slow.changed.wait_for(lock, std::chrono::seconds(10), [] { return slow.entered; }));
        }
        // A stop that waited for the callback would never return, since this same thread sets
        // release further down. The same goes for the destructor at the end of the block.
        watcher.stop(0); // returns although the callback is still busy
    }
    {
        std::lock_guard<std::mutex> lock(slow.mutex);
        // Set under the mutex, so the callback cannot miss it between checking its condition and
        // going to sleep.
        slow.release = true;
    }
    slow.changed.notify_all();
    // The let-go thread ends after this call and must not report b.txt, which was already queued.
    Witness witness(base.path());
    writeFile(base.path() + "/c.txt", "x");
    witness.recorder.changesBefore("c.txt");
    // The let-go thread writes the count under this mutex, so it is read under it too.
    std::lock_guard<std::mutex> lock(slow.mutex);
    EXPECT_EQ(slow.calls, 1);
}

TEST(WatcherError, FolderRemovedWhileWatchedGivesOneErrorAndEndsTheWatch)
{
    QTemporaryDir base;
    const QString folder = base.path() + "/watched";
    ASSERT_TRUE(QDir().mkpath(folder + "/sub"));
    writeFile(folder + "/sub/file.txt", "x");
    Recorder recorder;
    FileSystemWatcher watcher;
    ASSERT_TRUE(watcher.watch(folder.toStdWString().c_str(), true, FILE_NOTIFY_CHANGE_LAST_WRITE,
                              &Recorder::callback, &recorder));
    // Takes the file, the subfolder and then the watched folder itself. With the write filter the
    // removals inside give no reports of their own, so the error is the only call expected.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(recorder.waitFor([](const std::vector<Change> &list) { return !list.empty(); }));

    // The folder is made again: an ended watch reports nothing more.
    ASSERT_TRUE(QDir().mkpath(folder));
    // Started on the new folder of the same name, it proves that the write below was reported to a
    // live watch.
    Witness witness(folder);
    writeFile(folder + "/new.txt", "x");
    witness.recorder.changesBefore("new.txt");
    // One error without a name, and nothing for new.txt: the old watch does not pick up a new
    // folder at its path.
    EXPECT_EQ(recorder.all(), (std::vector<Change>{Change{FileSystemWatcher::ACTION_ERROR, {}, false}}));
    watcher.stop(); // the ended watch is closed without waiting
}

} // namespace
