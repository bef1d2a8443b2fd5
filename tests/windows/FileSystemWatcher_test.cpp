// The directory change watcher over ReadDirectoryChangesW, on real folders under Wine: the changes
// are made by this program through the Windows file calls after the watch is up.
#include "ChangeRecords.h"
#include "FileSystemWatcher.h"
#include "WinTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

namespace {

using Change = std::pair<int, std::wstring>; // action, name
using platform::win::ScopedHandle;

std::string describe(const std::vector<Change> &changes)
{
    std::string text;
    for (const Change &c : changes)
        text += std::to_string(c.first) + ":" + wintest::utf8(c.second) + " ";
    return text;
}

bool isProbe(const std::wstring &name)
{
    return name.compare(0, 5, L"probe") == 0;
}

// Collects what the watcher thread reports; can hold that thread in the callback of a probe change.
class Recorder
{
public:
    static void callback(FileSystemWatcher::ACTION action, const wchar_t *name, void *self)
    {
        static_cast<Recorder *>(self)->record(action, name);
    }

    // Everything except the probes, in the order reported.
    std::vector<Change> changes()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<Change> result;
        for (const Change &c : all)
            if (!isProbe(c.second))
                result.push_back(c);
        return result;
    }

    bool sawName(const std::wstring &name)
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const Change &c : all)
            if (c.second == name)
                return true;
        return false;
    }

    int errors()
    {
        std::lock_guard<std::mutex> guard(lock);
        return errorCount;
    }

    // The next probe change keeps the watcher thread in its callback until release().
    void stallOnNextProbe()
    {
        std::lock_guard<std::mutex> guard(lock);
        stallRequested = true;
        released = false;
    }
    bool waitStalled()
    {
        std::unique_lock<std::mutex> guard(lock);
        return signal.wait_for(guard, std::chrono::seconds(10), [this] { return stalled; });
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        signal.notify_all();
    }

private:
    void record(FileSystemWatcher::ACTION action, const wchar_t *name)
    {
        std::unique_lock<std::mutex> guard(lock);
        if (action == FileSystemWatcher::ACTION_ERROR) {
            ++errorCount;
            all.emplace_back(action, name ? name : L"<null>");
            return;
        }
        all.emplace_back(action, name);
        if (!isProbe(name))
            return;
        if (stallRequested) {
            stallRequested = false;
            stalled = true;
            signal.notify_all();
            signal.wait(guard, [this] { return released; });
            stalled = false;
        }
    }

    std::mutex lock;
    std::condition_variable signal;
    std::vector<Change> all;
    int errorCount = 0;
    bool stallRequested = false;
    bool stalled = false;
    bool released = true;
};

void writeBytes(const std::filesystem::path &file, const std::string &bytes, DWORD disposition)
{
    const ScopedHandle handle(::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                            disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(handle) << wintest::utf8(file.wstring()) << ": " << platform::win::lastErrorText();
    if (disposition == OPEN_EXISTING)
        ::SetFilePointer(handle.get(), 0, nullptr, FILE_END);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(handle.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
}

// Writes new files named prefix-N into folder, one every interval, until noticed(name of the last one)
// holds; at most for ten seconds.
bool writeUntil(const std::filesystem::path &folder, const std::wstring &prefix,
                std::chrono::milliseconds interval, const std::function<bool(const std::wstring &)> &noticed)
{
    const std::wstring unique = wintest::uniqueName(prefix);
    for (int attempt = 0; attempt * interval < std::chrono::seconds(10); ++attempt) {
        const std::wstring name = unique + L"-" + std::to_wstring(attempt);
        writeBytes(folder / name, "x", CREATE_ALWAYS);
        if (wintest::waitUntil([&] { return noticed(name); }, interval))
            return true;
    }
    return false;
}

// Writes new files named prefix-N into folder, one every interval, until the watcher reports one.
bool writeUntilReported(Recorder &recorder, const std::filesystem::path &folder, const std::wstring &prefix,
                        std::chrono::milliseconds interval)
{
    return writeUntil(folder, prefix, interval,
                      [&](const std::wstring &name) { return recorder.sawName(name); });
}

// Probes folder until the watcher reports a probe: from then on its thread reads, and changes are no
// longer lost before its first read.
bool waitUntilWatching(Recorder &recorder, const std::filesystem::path &folder)
{
    return writeUntilReported(recorder, folder, L"probe-", std::chrono::milliseconds(50));
}

// Marks folder until the watcher reports a marker (a change made right after the watcher lost changes
// may be lost as well): all that the watcher reports before it has then been reported.
bool markAndWait(Recorder &recorder, const std::filesystem::path &folder)
{
    return writeUntilReported(recorder, folder, L"zz-marker-", std::chrono::milliseconds(100));
}

std::vector<Change> withoutMarkers(const std::vector<Change> &changes)
{
    std::vector<Change> result;
    for (const Change &c : changes)
        if (c.second.compare(0, 9, L"zz-marker") != 0 && (result.empty() || result.back() != c))
            result.push_back(c);
    return result;
}

// Whether someone still holds the folder open: an open that shares nothing fails while the watcher's
// handle is open.
bool folderHeldOpen(const std::filesystem::path &folder)
{
    const ScopedHandle exclusive(::CreateFileW(folder.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return !exclusive.valid();
}

// A temporary folder, a watcher on it and what the watcher reported.
struct WatchedFolder
{
    wintest::TempFolder folder;
    Recorder recorder;
    FileSystemWatcher watcher;

    const std::filesystem::path &path() const { return folder.path(); }

    // Starts the watch and waits until its thread reads.
    testing::AssertionResult start(std::uint32_t filter, bool subtree = false)
    {
        if (!watcher.watch(path().c_str(), subtree, filter, &Recorder::callback, &recorder))
            return testing::AssertionFailure() << "watch returned false";
        if (!waitUntilWatching(recorder, path()))
            return testing::AssertionFailure() << "no probe change was reported";
        return testing::AssertionSuccess();
    }

    // Makes changes while the watcher thread is held in a callback: they wait for its next read together.
    testing::AssertionResult whileHeld(const std::function<void()> &changes)
    {
        recorder.stallOnNextProbe();
        writeBytes(path() / wintest::uniqueName(L"probe-stall-"), "x", CREATE_NEW);
        if (!recorder.waitStalled())
            return testing::AssertionFailure() << "the watcher thread was not held";
        changes();
        recorder.release();
        return testing::AssertionSuccess();
    }

    testing::AssertionResult marked()
    {
        if (!markAndWait(recorder, path()))
            return testing::AssertionFailure() << "no marker change was reported";
        return testing::AssertionSuccess();
    }
};

using Folder = const std::filesystem::path &;

struct ChangeCase
{
    const char *what;
    std::uint32_t filter;
    bool subtree;
    std::vector<std::wstring> existing; // files made before the watch; a name ending in "\" is a folder
    std::function<void(Folder, Recorder &)> change;
    std::vector<Change> expected; // consecutive repeats (several writes of one save) count once
};

void PrintTo(const ChangeCase &c, std::ostream *os)
{
    *os << c.what;
}

class WatcherChangeTest : public testing::TestWithParam<ChangeCase>
{
};

TEST_P(WatcherChangeTest, ReportsEachChangeWithItsNameInOrder)
{
    const ChangeCase &c = GetParam();
    WatchedFolder w;
    for (const std::wstring &name : c.existing) {
        if (name.back() == L'\\')
            std::filesystem::create_directories(w.path() / name);
        else
            w.folder.writeFile(name, "before");
    }
    ASSERT_TRUE(w.start(c.filter, c.subtree));

    c.change(w.path(), w.recorder);
    ASSERT_TRUE(w.marked());
    EXPECT_EQ(describe(withoutMarkers(w.recorder.changes())), describe(c.expected));
    EXPECT_EQ(w.recorder.errors(), 0);
}

const auto kFileNames = FILE_NOTIFY_CHANGE_FILE_NAME;
const auto kFolderNames = FILE_NOTIFY_CHANGE_DIR_NAME;
const auto kLastWrite = FILE_NOTIFY_CHANGE_LAST_WRITE;
const std::wstring kNonAscii = L"Grüße 日本 Ñandú.ini";

// Makes a new subfolder and waits until the watcher has reported it: Wine watches the subfolders
// that appear after the watch began (Windows watches all of them), once it has seen them appear.
void makeWatchedSubfolder(Folder folder, const std::wstring &relative, Recorder &recorder)
{
    ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + (folder / relative).wstring()).c_str(), nullptr))
        << platform::win::lastErrorText();
    ASSERT_TRUE(wintest::waitUntil([&] { return recorder.sawName(relative); }));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, WatcherChangeTest,
    testing::Values(
        ChangeCase{"Added",
                   kFileNames,
                   false,
                   {},
                   [](Folder f, Recorder &) { writeBytes(f / L"new.txt", "x", CREATE_NEW); },
                   {{FileSystemWatcher::ACTION_ADDED, L"new.txt"}}},
        ChangeCase{"Removed",
                   kFileNames,
                   false,
                   {L"old.txt"},
                   [](Folder f, Recorder &) { ASSERT_TRUE(::DeleteFileW((f / L"old.txt").c_str())); },
                   {{FileSystemWatcher::ACTION_REMOVED, L"old.txt"}}},
        ChangeCase{"Renamed",
                   kFileNames,
                   false,
                   {L"before.txt"},
                   [](Folder f, Recorder &) {
                       ASSERT_TRUE(::MoveFileW((f / L"before.txt").c_str(), (f / L"after.txt").c_str()));
                   },
                   {{FileSystemWatcher::ACTION_RENAME_OLD_NAME, L"before.txt"},
                    {FileSystemWatcher::ACTION_RENAME_NEW_NAME, L"after.txt"}}},
        // What the settings tool's save of serverconfig.ini looks like to the controller's watch.
        ChangeCase{"Modified",
                   kLastWrite,
                   false,
                   {L"serverconfig.ini"},
                   [](Folder f, Recorder &) {
                       writeBytes(f / L"serverconfig.ini", "[BackUpParameters]\r\nbackuptime=22:15\r\n",
                                  OPEN_EXISTING);
                   },
                   {{FileSystemWatcher::ACTION_MODIFIED, L"serverconfig.ini"}}},
        // Asked for names as well: they pass as Windows reports them, and the new name is modified.
        ChangeCase{"SavedByRenameWithNames",
                   kFileNames | kLastWrite,
                   false,
                   {L"settings.ini"},
                   [](Folder f, Recorder &) {
                       writeBytes(f / L"settings.ini.tmp", "new", CREATE_NEW);
                       ASSERT_TRUE(::MoveFileExW((f / L"settings.ini.tmp").c_str(),
                                                 (f / L"settings.ini").c_str(), MOVEFILE_REPLACE_EXISTING));
                   },
                   {{FileSystemWatcher::ACTION_ADDED, L"settings.ini.tmp"},
                    {FileSystemWatcher::ACTION_MODIFIED, L"settings.ini.tmp"},
                    {FileSystemWatcher::ACTION_RENAME_OLD_NAME, L"settings.ini.tmp"},
                    {FileSystemWatcher::ACTION_RENAME_NEW_NAME, L"settings.ini"},
                    {FileSystemWatcher::ACTION_MODIFIED, L"settings.ini"}}},
        ChangeCase{"NonAsciiName",
                   kFileNames,
                   false,
                   {},
                   [](Folder f, Recorder &) { writeBytes(f / kNonAscii, "x", CREATE_NEW); },
                   {{FileSystemWatcher::ACTION_ADDED, kNonAscii}}},
        ChangeCase{
            "InSubfolderWithSubtree",
            kFileNames | kFolderNames,
            true,
            {},
            [](Folder f, Recorder &r) {
                makeWatchedSubfolder(f, L"sub", r);
                writeBytes(f / L"sub" / L"deep.txt", "x", CREATE_NEW);
            },
            {{FileSystemWatcher::ACTION_ADDED, L"sub"}, {FileSystemWatcher::ACTION_ADDED, L"sub\\deep.txt"}}},
        ChangeCase{"InSubfolderWithoutSubtree",
                   kFileNames | kFolderNames,
                   false,
                   {},
                   [](Folder f, Recorder &r) {
                       makeWatchedSubfolder(f, L"sub", r);
                       writeBytes(f / L"sub" / L"deep.txt", "x", CREATE_NEW);
                   },
                   {{FileSystemWatcher::ACTION_ADDED, L"sub"}}},
        ChangeCase{"OutsideTheFilter",
                   kFileNames,
                   false,
                   {L"quiet.txt"},
                   [](Folder f, Recorder &) { writeBytes(f / L"quiet.txt", "more", OPEN_EXISTING); },
                   {}}),
    [](const testing::TestParamInfo<ChangeCase> &info) { return std::string(info.param.what); });

// How a settings writer saves serverconfig.ini, and what the controller's watch (last-write changes,
// the name compared case-sensitively) must make of it: one modification of that name per save, and no
// name records, which the controller would print.
const std::wstring kConfig = L"serverconfig.ini";
const std::string kSettings = "[BackUpParameters]\r\nbackuptime=22:15\r\n";

// Writes the new content to tempName beside the file, then renames it over the file in one step.
void saveByRename(Folder folder, const std::wstring &tempName)
{
    writeBytes(folder / tempName, kSettings, CREATE_NEW);
    ASSERT_TRUE(
        ::MoveFileExW((folder / tempName).c_str(), (folder / kConfig).c_str(), MOVEFILE_REPLACE_EXISTING))
        << platform::win::lastErrorText();
}

struct SaveCase
{
    const char *what;
    bool existing; // serverconfig.ini exists before the save
    std::function<void(Folder)> save;
    int modifications; // of exactly "serverconfig.ini"
    // Several writes that each change the file: a read between them reports each one.
    bool severalWrites = false;
};

void PrintTo(const SaveCase &c, std::ostream *os)
{
    *os << c.what;
}

// A save, either read while it happens, or read as a whole after it (a watcher busy in a callback).
class ConfigSaveTest : public testing::TestWithParam<std::tuple<SaveCase, bool>>
{
};

TEST_P(ConfigSaveTest, EachSaveIsOneModificationOfTheName)
{
    const auto &[c, readAfterSave] = GetParam();
    if (c.severalWrites && !readAfterSave)
        GTEST_SKIP() << "a read between the writes reports each of them";
    WatchedFolder w;
    if (c.existing)
        w.folder.writeFile(kConfig, "[BackUpParameters]\r\nbackuptime=01:00\r\n");
    ASSERT_TRUE(w.start(kLastWrite));

    if (readAfterSave)
        ASSERT_TRUE(w.whileHeld([&] { c.save(w.path()); }));
    else
        c.save(w.path());
    ASSERT_TRUE(w.marked());
    const std::vector<Change> changes = w.recorder.changes();
    int modifications = 0;
    for (const Change &change : changes) {
        EXPECT_EQ(change.first, FileSystemWatcher::ACTION_MODIFIED) << describe(changes);
        if (change.second == kConfig)
            ++modifications;
    }
    EXPECT_EQ(modifications, c.modifications) << describe(changes);
    EXPECT_EQ(w.recorder.errors(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Saves, ConfigSaveTest,
    testing::Combine(
        testing::Values(
            // Emptied, then written.
            SaveCase{"InPlace", true, [](Folder f) { writeBytes(f / kConfig, kSettings, CREATE_ALWAYS); }, 1,
                     true},
            SaveCase{"TempFileRenamedOver", true, [](Folder f) { saveByRename(f, L"serverconfig.tmp"); }, 1},
            // QSaveFile (and so QSettings) writes "<name>.XXXXXX" beside the file: the temporary file's
            // name differs from the file's only by its end.
            SaveCase{"QSaveFileTempNameRenamedOver", true,
                     [](Folder f) { saveByRename(f, L"serverconfig.ini.aB3xYz"); }, 1},
            SaveCase{"FirstSaveByRename", false,
                     [](Folder f) { saveByRename(f, L"serverconfig.ini.Qr8kLm"); }, 1},
            SaveCase{"TwoSavesByRename", true,
                     [](Folder f) {
                         saveByRename(f, L"serverconfig.ini.aaaaaa");
                         ::Sleep(50); // a pause between two saves, not a wait: both count either way
                         saveByRename(f, L"serverconfig.ini.bbbbbb");
                     },
                     2},
            // Written elsewhere on the volume and moved in whole: Windows reports only the new name.
            SaveCase{"MovedInFromAnotherFolder", true,
                     [](Folder f) {
                         const std::filesystem::path elsewhere =
                             f.parent_path() / wintest::uniqueName(L"varnwin-out-");
                         writeBytes(elsewhere, kSettings, CREATE_NEW);
                         ASSERT_TRUE(::MoveFileExW(elsewhere.c_str(), (f / kConfig).c_str(),
                                                   MOVEFILE_REPLACE_EXISTING))
                             << platform::win::lastErrorText();
                     },
                     1},
            // A save given up before the rename leaves the file as it was.
            SaveCase{"AbandonedSave", true,
                     [](Folder f) {
                         writeBytes(f / L"serverconfig.ini.zZ9zZ9", kSettings, CREATE_NEW);
                         ASSERT_TRUE(::DeleteFileW((f / L"serverconfig.ini.zZ9zZ9").c_str()));
                     },
                     0},
            SaveCase{"OtherNameOnlyDiffersInCase", true,
                     [](Folder f) { writeBytes(f / L"ServerConfig.INI.bak", kSettings, CREATE_NEW); }, 0}),
        testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<SaveCase, bool>> &info) {
        return std::string(std::get<0>(info.param).what) +
               (std::get<1>(info.param) ? "_ReadAfter" : "_ReadDuring");
    });

TEST(WatcherTest, ChangesReportedByOneReadArriveInTheirOrder)
{
    WatchedFolder w;
    ASSERT_TRUE(w.start(kFileNames));
    ASSERT_TRUE(w.whileHeld([&] {
        writeBytes(w.path() / L"first.txt", "1", CREATE_NEW);
        writeBytes(w.path() / L"second.txt", "2", CREATE_NEW);
    }));
    ASSERT_TRUE(wintest::waitUntil([&] { return w.recorder.changes().size() >= 2; }));
    EXPECT_EQ(describe(w.recorder.changes()), describe({{FileSystemWatcher::ACTION_ADDED, L"first.txt"},
                                                        {FileSystemWatcher::ACTION_ADDED, L"second.txt"}}));
}

TEST(WatcherTest, LostChangesDoNotEndTheWatch)
{
    WatchedFolder w;
    ASSERT_TRUE(w.start(kFileNames));
    // Far more changes than the buffer holds pile up for one read.
    const int files = 300;
    ASSERT_TRUE(w.whileHeld([&] {
        for (int i = 0; i < files; ++i)
            writeBytes(w.path() / (L"flood-" + std::to_wstring(i) + L".txt"), "x", CREATE_NEW);
    }));

    // The watch goes on: a later change is reported.
    ASSERT_TRUE(w.marked());
    EXPECT_LT(w.recorder.changes().size(), static_cast<std::size_t>(files)) << "the flood did not overflow";
    EXPECT_EQ(w.recorder.errors(), 0);
}

TEST(WatcherTest, NameThatFillsTheReportedBytesArrivesWhole)
{
    // A name relative to the watched folder of 529 wide characters, the longest that Wine reports in a
    // read of 1072 bytes (Windows: 530): its record (12 bytes + 1058) ends at the last reported byte.
    const std::wstring first(200, L'a');
    const std::wstring second = first + L"\\" + std::wstring(200, L'b');
    const std::wstring relative = second + L"\\" + std::wstring(127, L'c');
    ASSERT_EQ(12 + relative.size() * sizeof(wchar_t), platform::win::kChangeBufferBytes - 2);

    WatchedFolder w;
    ASSERT_TRUE(w.start(kFileNames | kFolderNames, true));
    makeWatchedSubfolder(w.path(), first, w.recorder);
    makeWatchedSubfolder(w.path(), second, w.recorder);
    // Nothing else changes meanwhile: with another record beside it in one read, it would not fit.
    writeBytes(L"\\\\?\\" + (w.path() / relative).wstring(), "x", CREATE_NEW);
    ASSERT_TRUE(wintest::waitUntil([&] { return w.recorder.sawName(relative); }));
    EXPECT_EQ(describe(w.recorder.changes()), describe({{FileSystemWatcher::ACTION_ADDED, first},
                                                        {FileSystemWatcher::ACTION_ADDED, second},
                                                        {FileSystemWatcher::ACTION_ADDED, relative}}));
}

// Lays out FILE_NOTIFY_INFORMATION records as a read leaves them: Windows starts each record on a
// DWORD boundary, Wine right after the previous name.
class RecordBuffer
{
public:
    explicit RecordBuffer(bool aligned) : aligned(aligned) {}

    void add(DWORD action, const std::wstring &name)
    {
        const std::size_t start = reported;
        if (lastRecord != npos)
            setField(lastRecord, offsetof(FILE_NOTIFY_INFORMATION, NextEntryOffset),
                     DWORD(start - lastRecord));
        const std::size_t size = kHeader + name.size() * sizeof(wchar_t);
        bytes.resize(start + size, 0xEE);
        setField(start, offsetof(FILE_NOTIFY_INFORMATION, NextEntryOffset), 0);
        setField(start, offsetof(FILE_NOTIFY_INFORMATION, Action), action);
        setField(start, offsetof(FILE_NOTIFY_INFORMATION, FileNameLength),
                 DWORD(name.size() * sizeof(wchar_t)));
        std::memcpy(bytes.data() + start + kHeader, name.data(), name.size() * sizeof(wchar_t));
        lastRecord = start;
        reported = start + size;
        if (aligned)
            reported = (reported + 3) & ~std::size_t(3);
        bytes.resize(reported, 0xEE);
        reportedEnd = start + size;
    }
    // The bytes a read reports: up to the end of the last name.
    DWORD reportedBytes() const { return static_cast<DWORD>(reportedEnd); }
    // The reported records, then the room of one wide character that the watcher keeps after them.
    std::vector<unsigned char> withRoom(unsigned char fill) const
    {
        std::vector<unsigned char> copy(bytes.begin(), bytes.begin() + reportedEnd);
        copy.resize(copy.size() + sizeof(wchar_t), fill);
        return copy;
    }

private:
    static constexpr std::size_t npos = std::size_t(-1);
    static constexpr std::size_t kHeader = offsetof(FILE_NOTIFY_INFORMATION, FileName);
    void setField(std::size_t record, std::size_t field, DWORD value)
    {
        std::memcpy(bytes.data() + record + field, &value, sizeof(value));
    }
    const bool aligned;
    std::vector<unsigned char> bytes;
    std::size_t lastRecord = npos;
    std::size_t reported = 0;
    std::size_t reportedEnd = 0;
};

void collect(FileSystemWatcher::ACTION action, const wchar_t *name, void *changes)
{
    static_cast<std::vector<Change> *>(changes)->emplace_back(action, name);
}

class ChangeRecordsTest : public testing::TestWithParam<bool>
{
};

TEST_P(ChangeRecordsTest, EveryRecordInOrderWithItsWholeNameAndTheBufferUnchanged)
{
    RecordBuffer records(GetParam());
    records.add(FILE_ACTION_ADDED, L"first.txt");
    records.add(FILE_ACTION_RENAMED_OLD_NAME, L"a");
    records.add(FILE_ACTION_RENAMED_NEW_NAME, L"bb");
    // The last name ends at the last reported byte: its terminator goes into the room after it.
    records.add(FILE_ACTION_MODIFIED, std::wstring(7, L'z') + L"serverconfig.ini");

    const std::vector<unsigned char> original = records.withRoom(0xAB);
    std::vector<unsigned char> buffer = original;
    std::vector<Change> changes;
    platform::win::deliverChangeRecords(buffer.data(), records.reportedBytes(), &collect, &changes);

    EXPECT_EQ(describe(changes), describe({{FILE_ACTION_ADDED, L"first.txt"},
                                           {FILE_ACTION_RENAMED_OLD_NAME, L"a"},
                                           {FILE_ACTION_RENAMED_NEW_NAME, L"bb"},
                                           {FILE_ACTION_MODIFIED, L"zzzzzzzserverconfig.ini"}}));
    EXPECT_TRUE(buffer == original) << "the buffer was changed";
}

TEST_P(ChangeRecordsTest, NameEndingAtTheLastByteOfTheBufferGetsItsTerminatorInTheRoomAfterIt)
{
    RecordBuffer records(GetParam());
    const std::wstring longest(530, L'n');
    records.add(FILE_ACTION_ADDED, longest);
    ASSERT_EQ(records.reportedBytes(), platform::win::kChangeBufferBytes);

    const std::vector<unsigned char> original = records.withRoom(0xAB);
    std::vector<unsigned char> buffer = original;
    std::vector<Change> changes;
    platform::win::deliverChangeRecords(buffer.data(), records.reportedBytes(), &collect, &changes);
    EXPECT_EQ(describe(changes), describe({{FILE_ACTION_ADDED, longest}}));
    EXPECT_TRUE(buffer == original) << "the room after the buffer was not restored";
}

TEST_P(ChangeRecordsTest, RecordsBeyondTheReportedBytesAreNotDelivered)
{
    RecordBuffer records(GetParam());
    records.add(FILE_ACTION_ADDED, L"whole.txt");
    records.add(FILE_ACTION_ADDED, L"cut-off.txt");
    struct
    {
        const char *what;
        DWORD bytes;
        std::vector<Change> expected;
    } const cases[] = {
        {"nothing reported", 0, {}},
        {"second name cut short", records.reportedBytes() - 2, {{FILE_ACTION_ADDED, L"whole.txt"}}},
        {"second header cut short", records.reportedBytes() - 24, {{FILE_ACTION_ADDED, L"whole.txt"}}},
    };
    for (const auto &c : cases) {
        std::vector<unsigned char> buffer = records.withRoom(0);
        std::vector<Change> changes;
        platform::win::deliverChangeRecords(buffer.data(), c.bytes, &collect, &changes);
        EXPECT_EQ(describe(changes), describe(c.expected)) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ChangeRecordsTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "WindowsAligned" : "WinePacked");
                         });

// How stop is called while the thread waits in a read that no change will end.
class WatcherStopTest : public testing::TestWithParam<std::uint32_t>
{
};

TEST_P(WatcherStopTest, StopWhileWaitingEndsTheThreadAndClosesTheFolder)
{
    WatchedFolder w;
    ASSERT_TRUE(w.start(kFileNames));
    ASSERT_TRUE(folderHeldOpen(w.path()));

    auto stopped = std::async(std::launch::async, [&] { w.watcher.stop(GetParam()); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "stop did not return";
    EXPECT_FALSE(folderHeldOpen(w.path())) << "the folder handle is still open";

    // The old thread reports nothing more: a second watch sees a change that the first does not.
    Recorder later;
    FileSystemWatcher second;
    ASSERT_TRUE(second.watch(w.path().c_str(), false, kFileNames, &Recorder::callback, &later));
    ASSERT_TRUE(waitUntilWatching(later, w.path()));
    ASSERT_TRUE(markAndWait(later, w.path()));
    EXPECT_EQ(describe(w.recorder.changes()), "");
    EXPECT_EQ(w.recorder.errors(), 0);

    w.watcher.stop(); // a second stop does nothing
}

INSTANTIATE_TEST_SUITE_P(TimeOuts, WatcherStopTest, testing::Values(0u, 2000u, FileSystemWatcher::kInfinite),
                         [](const testing::TestParamInfo<std::uint32_t> &info) {
                             return info.param == FileSystemWatcher::kInfinite
                                        ? std::string("Infinite")
                                        : std::to_string(info.param) + "ms";
                         });

// A callback that reads from a pipe, a read that blocks until the test writes to it.
struct PipeReadingCallback
{
    HANDLE pipe = nullptr;
    std::atomic<bool> entered{false};
    std::atomic<bool> done{false};
    BOOL readOk = FALSE;
    DWORD readError = 0;
    std::string got;

    static void callback(FileSystemWatcher::ACTION, const wchar_t *, void *self)
    {
        auto *me = static_cast<PipeReadingCallback *>(self);
        if (me->entered.exchange(true))
            return;
        char bytes[5] = {};
        DWORD read = 0;
        me->readOk = ::ReadFile(me->pipe, bytes, sizeof(bytes), &read, nullptr);
        me->readError = me->readOk ? 0 : ::GetLastError();
        me->got.assign(bytes, read);
        me->done = true;
    }
};

TEST(WatcherTest, StopWaitsForACallbackWithoutBreakingItsFileWork)
{
    const wintest::TempFolder folder;
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    const ScopedHandle reader(readEnd);
    const ScopedHandle writer(writeEnd);
    PipeReadingCallback callback;
    callback.pipe = reader.get();
    FileSystemWatcher watcher;
    ASSERT_TRUE(
        watcher.watch(folder.path().c_str(), false, kFileNames, &PipeReadingCallback::callback, &callback));
    ASSERT_TRUE(writeUntil(folder.path(), L"probe-", std::chrono::milliseconds(50),
                           [&](const std::wstring &) { return callback.entered.load(); }));

    // stop keeps waking the watcher thread while that thread reads in its callback; the callback's
    // read must neither be cut short nor make stop give up.
    auto stopped = std::async(std::launch::async, [&] { watcher.stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(writer.get(), "hello", 5, &written, nullptr));
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "stop did not return";
    ASSERT_TRUE(callback.done);
    EXPECT_TRUE(callback.readOk) << platform::win::errorText(callback.readError);
    EXPECT_EQ(callback.got, "hello");
}

TEST(WatcherTest, WatchAgainEndsTheRunningWatchFirst)
{
    WatchedFolder before;
    const wintest::TempFolder after;
    ASSERT_TRUE(before.start(kFileNames));
    ASSERT_TRUE(
        before.watcher.watch(after.path().c_str(), false, kFileNames, &Recorder::callback, &before.recorder));
    EXPECT_FALSE(folderHeldOpen(before.path()));

    ASSERT_TRUE(waitUntilWatching(before.recorder, after.path()));
    writeBytes(before.path() / L"unwatched.txt", "x", CREATE_NEW);
    writeBytes(after.path() / L"watched.txt", "x", CREATE_NEW);
    ASSERT_TRUE(markAndWait(before.recorder, after.path()));
    EXPECT_EQ(describe(withoutMarkers(before.recorder.changes())),
              describe({{FileSystemWatcher::ACTION_ADDED, L"watched.txt"}}));
}

TEST(WatcherTest, NothingToWatchStartsNoThread)
{
    const wintest::TempFolder folder;
    Recorder recorder;
    FileSystemWatcher watcher;
    EXPECT_FALSE(watcher.watch((folder.path() / L"missing").c_str(), false, kFileNames, &Recorder::callback,
                               &recorder));
    EXPECT_FALSE(watcher.watch(folder.path().c_str(), false, kFileNames, nullptr, &recorder))
        << "no callback";
    EXPECT_FALSE(folderHeldOpen(folder.path()));
    watcher.stop(); // idle: nothing happens
}

TEST(WatcherTest, FailedReadReportsOneErrorAndEndsTheWatch)
{
    // A file opens like a folder, but cannot be read for changes.
    const wintest::TempFolder folder;
    const std::filesystem::path file = folder.writeFile(L"not-a-folder.txt", "x");
    Recorder recorder;
    FileSystemWatcher watcher;
    ASSERT_TRUE(watcher.watch(file.c_str(), false, kFileNames, &Recorder::callback, &recorder));
    ASSERT_TRUE(wintest::waitUntil([&] { return recorder.errors() > 0; }));
    // The thread has ended by itself: even a stop without a time-out has nothing to wait for.
    auto stopped = std::async(std::launch::async, [&] { watcher.stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "stop did not return";
    EXPECT_EQ(describe(recorder.changes()), describe({{FileSystemWatcher::ACTION_ERROR, L"<null>"}}));
    EXPECT_FALSE(folderHeldOpen(file));
}

} // namespace
