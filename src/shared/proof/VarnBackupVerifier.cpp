#include "VarnBackupVerifier.h"

#include "FileReadAhead.h"
#include "JobThreads.h"
#include "NativeFileContent.h"
#include "VarnArchiveEntry.h"
#include "VarnBackupItems.h"
#include "VarnBackupShape.h"
#include "VarnBackupSummary.h"
#include "VarnConstants.h"
#include "VarnContentHash.h"
#include "VarnDamageRecord.h"
#include "VarnDatabaseCopy.h"
#include "VarnFileUtils.h"
#include "VarnManifest.h"
#include "VarnNativePath.h"
#include "VarnPrivateFolder.h"
#include "VarnRestoreSelection.h"
#include "VarnServerSettingLog.h"
#include "VarnSizeText.h"
#include "VarnTreeCopy.h"
#include "VarnUnprovenDatabase.h"
#include "ZipEntryCheck.h"
#include "ZipRawEntries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include <sqlite3.h>
#include <zip.h>

namespace {

constexpr qint64 kReadBlock = 1 << 20;
constexpr unsigned kMaxThreads = 8;
constexpr auto kProgressPeriod = std::chrono::milliseconds(200);

struct Job
{
    QString name;                // reported name
    platform::NativeString file; // folder backup: the file; archive: unused
    zip_uint64_t index = 0;
    quint64 size = 0;
    bool sized = false;                         // size is what the archive declares
    QString problem;                            // filled by the reading thread
    const ZephZipCopiedEntry *copied = nullptr; // archive: the entry was copied and checked by the writer
    // --- content hashes: a folder backup's file checked against its manifest line ---
    const VarnManifestEntry *expected = nullptr;
    bool differs = false; // the file's bytes are not as its manifest line says, or it is not there
    QString drift;        // its bytes are, but not its time or mode: what differs
    // --- end content hashes ---
};

struct Counters
{
    std::atomic<quint64> entries{0};
    std::atomic<quint64> bytes{0};
};

// The order in which jobs are taken.
enum class JobOrder
{
    // Larger jobs first, so that one big file does not end up alone at the end.
    LargestFirst,
    // The jobs' own order, which for an archive is where the entries lie in it: the threads follow the
    // file read ahead from start to end instead of waiting for the device at every jump. Only jobs so
    // large that one could end up alone at the end come first.
    InPlace,
};

// Runs work(job, worker) for every job on threadCount threads, in the given order; calls progress on
// this thread meanwhile.
template <typename Work>
void runShared(std::vector<Job> &jobs, JobOrder jobOrder, unsigned threadCount, Counters &counters,
               VarnVerifyProgress totals, const VarnBackupVerifier::ProgressCallback &progress, Work work)
{
    std::vector<std::size_t> order(jobs.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    quint64 firstFrom = 0; // jobs at least this large come first, largest first
    if (jobOrder == JobOrder::InPlace) {
        quint64 total = 0;
        for (const Job &job : jobs)
            total += job.size;
        firstFrom = std::max<quint64>(1, total / (2 * std::max(1u, threadCount)));
    }
    std::stable_sort(order.begin(), order.end(), [&jobs, firstFrom](std::size_t a, std::size_t b) {
        const bool aFirst = jobs[a].size >= firstFrom;
        const bool bFirst = jobs[b].size >= firstFrom;
        if (aFirst != bFirst)
            return aFirst;
        return aFirst && jobs[a].size > jobs[b].size;
    });

    auto report = [&] {
        if (!progress)
            return;
        totals.entriesDone = counters.entries.load();
        totals.bytesDone = counters.bytes.load();
        progress(totals);
    };
    jobthreads::run(
        order.size(), threadCount,
        [&](std::size_t taken, unsigned worker) {
            work(jobs[order[taken]], worker);
            counters.entries.fetch_add(1);
        },
        report, kProgressPeriod);
    report();
}

// A database copy that fails its check: when the backup was marked, as it was made, as holding a database
// the server had damaged already (and its bytes are shown to be as written), a warning, for the rest of
// the backup restores; otherwise damage to the backup.
void judgeDatabase(const QString &name, const QString &check, const QString &mark, VarnVerifyResult &result)
{
    if (check.isEmpty())
        return;
    if (mark.startsWith(varnbackupitems::kDamagedDatabaseMark))
        result.warnings.append({name, QStringLiteral("the server's project database was already damaged when "
                                                     "it was backed up (kept as it was): ") +
                                          check});
    else
        result.problems.append({name, check});
}

// What marks an archive as made of a database the server had damaged already: its comment.
QString databaseMarkOf(zip_t *archive)
{
    const char *comment = zip_get_archive_comment(archive, nullptr, ZIP_FL_ENC_UTF_8);
    return comment ? QString::fromUtf8(comment) : QString();
}

// The same for a backup of either kind: a folder backup holds the mark as a file of its own.
QString databaseMarkOf(const QString &backupPath)
{
    if (QFileInfo(backupPath).isDir()) {
        QFile mark(backupPath + QLatin1Char('/') + varnbackupitems::kDamagedDatabaseFile);
        return mark.open(QIODevice::ReadOnly) ? QString::fromUtf8(mark.read(4096)) : QString();
    }
    zip_t *archive = zip_open(QFile::encodeName(backupPath).constData(), ZIP_RDONLY, nullptr);
    const QString mark = archive ? databaseMarkOf(archive) : QString();
    if (archive)
        zip_discard(archive);
    return mark;
}

void collectProblems(const std::vector<Job> &jobs, VarnVerifyResult &result)
{
    for (const Job &job : jobs) {
        if (!job.problem.isEmpty())
            result.problems.append({job.name, job.problem});
    }
}

QString zipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// Receives an entry's data as it is read; false stops the reading (the sink says why).
using EntrySink = std::function<bool(const char *, std::size_t)>;

// An archive object that the reading threads take turns with, and the entries' bytes read at their
// offsets, which the threads read at once.
struct SharedArchive
{
    zip_t *archive;
    std::mutex lock;
    const ZipRawEntries *raw = nullptr;
};

// Reads the entry's data through libzip's own decompression, for the methods the check below does not
// take; libzip checks the CRC when the last byte has been read. Such entries are rare: the archive is
// held while they are inflated.
QString readThroughLibzip(SharedArchive &shared, const Job &job, std::vector<char> &buffer,
                          const EntrySink &sink)
{
    std::lock_guard<std::mutex> guard(shared.lock);
    zip_file_t *entry = zip_fopen_index(shared.archive, job.index, 0);
    if (!entry)
        return QString::fromUtf8(zip_strerror(shared.archive));
    QString problem;
    zip_int64_t got;
    quint64 taken = 0;
    while ((got = zip_fread(entry, buffer.data(), buffer.size())) > 0) {
        taken += static_cast<quint64>(got);
        if (job.sized && taken > job.size) {
            problem = QStringLiteral("holds more data than the %1 bytes it declares").arg(job.size);
            break;
        }
        if (!sink(buffer.data(), static_cast<std::size_t>(got)))
            break;
    }
    if (got < 0)
        problem = QString::fromUtf8(zip_file_strerror(entry));
    const int closed = zip_fclose(entry);
    if (problem.isEmpty() && closed != 0)
        problem = zipErrorText(closed);
    return problem;
}

// The verdict on an entry once its compressed bytes were read (problem: a failure while reading them).
QString finishEntryCheck(const Job &job, ZipEntryCheck &check, QString problem)
{
    if (problem.isEmpty() && !check.finish())
        problem = check.problem();
    if (problem.isEmpty() && job.copied && check.rawHash() != job.copied->rawHash)
        problem = QStringLiteral("damaged: its compressed bytes differ from those copied into it");
    return problem;
}

// Checks one entry from its compressed bytes, read in large blocks: inflated here and held to its size
// and CRC, or, for an entry the writer copied from an earlier archive, held to the hash of the bytes it
// copied. Entries of other methods or encrypted ones go through libzip.
QString checkEntry(SharedArchive &shared, const Job &job, ZipEntryCheck &check, std::vector<char> &buffer,
                   const EntrySink &sink)
{
    zip_stat_t stat;
    const zip_uint64_t needed =
        ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    std::unique_lock<std::mutex> guard(shared.lock);
    const bool stated = zip_stat_index(shared.archive, job.index, 0, &stat) == 0;
    guard.unlock();
    if (!stated || (stat.valid & needed) != needed || stat.encryption_method != ZIP_EM_NONE ||
        (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE))
        return readThroughLibzip(shared, job, buffer, sink);
    if (job.copied && (stat.size != job.copied->size || stat.comp_size != job.copied->compressedSize ||
                       stat.crc != job.copied->crc))
        return QStringLiteral("its recorded size or CRC differs from the entry it was copied from");
    check.begin({static_cast<zip_int32_t>(stat.comp_method), stat.size, stat.crc, stat.comp_size},
                job.copied ? ZipEntryCheck::HashRaw : ZipEntryCheck::Inflate, sink);
    QString problem;
    std::uint64_t start = 0;
    if (shared.raw && shared.raw->locate(job.index, stat.comp_size, start)) {
        for (std::uint64_t taken = 0; taken < stat.comp_size;) {
            const auto step =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), stat.comp_size - taken));
            const std::int64_t got = shared.raw->read(start + taken, buffer.data(), step, problem);
            if (got == 0)
                problem = QStringLiteral("its compressed data ends early: the archive is cut");
            if (got <= 0 || !check.add(buffer.data(), static_cast<std::size_t>(got)))
                break;
            taken += static_cast<std::uint64_t>(got);
        }
        return finishEntryCheck(job, check, problem);
    }
    guard.lock();
    zip_file_t *entry = zip_fopen_index(shared.archive, job.index, ZIP_FL_COMPRESSED);
    if (!entry)
        return QString::fromUtf8(zip_strerror(shared.archive));
    for (;;) {
        const zip_int64_t got = zip_fread(entry, buffer.data(), buffer.size());
        if (got < 0)
            problem = QString::fromUtf8(zip_file_strerror(entry));
        if (got <= 0)
            break;
        guard.unlock();
        const bool sound = check.add(buffer.data(), static_cast<std::size_t>(got));
        guard.lock();
        if (!sound)
            break;
    }
    zip_fclose(entry);
    guard.unlock();
    return finishEntryCheck(job, check, problem);
}

struct ZipDiscard
{
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
using ZipReader = std::unique_ptr<zip_t, ZipDiscard>;

// The archive's entry at index as a job: its name, its declared size, what makes a restore leave it out,
// and, when the writer copied it from an earlier archive, what it copied.
Job archiveJob(zip_t *archive, zip_uint64_t index, const ZephZipCopiedEntries *copied)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    Job job;
    job.index = index;
    job.name = varnarchiveentry::nameOf(archive, index);
    job.sized = zip_stat_index(archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE);
    if (job.sized)
        job.size = stat.size;
    // A restore writes only what stays inside its target and makes no links: an entry it would
    // leave out makes the backup incomplete.
    if (varnarchiveentry::safeRelativePath(job.name).isEmpty())
        job.problem = QStringLiteral("unsafe name, it would be written outside the restore folder");
    else if (varnarchiveentry::isLink(archive, index))
        job.problem = QStringLiteral("a link, which a restore does not make");
    else if (!varnbackupitems::isItemPath(varnarchiveentry::safeRelativePath(job.name)))
        job.problem = QStringLiteral("not part of a backup, which a restore does not write");
#ifdef _WIN32
    // Written anyway, such a name would reach a device or land on another name.
    else if (const QString problem =
                 varnarchiveentry::windowsPathProblem(varnarchiveentry::safeRelativePath(job.name));
             !problem.isEmpty())
        job.problem = problem + QStringLiteral(", which a restore here does not write");
#endif
    // The database is always taken out and opened, which its hash cannot stand in for.
    if (copied && job.name != varnconst::kServerDbName) {
        const auto found = copied->find(zip_get_name(archive, index, ZIP_FL_ENC_RAW));
        if (found != copied->end())
            job.copied = &found->second;
    }
    return job;
}

// One reading thread's own inflater and buffer.
struct EntryReader
{
    ZipEntryCheck check;
    std::vector<char> buffer = std::vector<char>(kReadBlock);
};

// Why the project database of an archive could not be checked by SQLite here, which needs a copy of it
// in the temporary folder: a warning, for its bytes were still held to the CRC.
QString databaseNotChecked(const QString &why)
{
    return QStringLiteral("cannot check the project database here: ") + why +
           QStringLiteral("; its bytes match the CRC, but SQLite has not read them (give TMPDIR, on Windows "
                          "TMP, a folder with room)");
}

// The check of an archive's entries on several threads: what the threads share, and the database copy
// taken out on the way.
struct ArchiveEntryChecks
{
    SharedArchive &shared;
    Counters &counters;
    std::vector<std::unique_ptr<EntryReader>> readers;
    const bool copyDatabase; // the database is taken out to be opened by SQLite
    // The database copy taken out of the archive, into a folder made by the thread that comes to the
    // database: making it flushes its owner mark, which waits for the device, busy with the archive.
    std::unique_ptr<ScopedPrivateFolder> scratch;
    std::once_flag scratchMade;
    QString databaseCopy;
    bool databaseExtracted = false;
    QString databaseWarning; // why no copy was taken, when the entry itself is whole

    ArchiveEntryChecks(SharedArchive &shared, Counters &counters, unsigned threadCount, bool copyDatabase)
        : shared(shared), counters(counters), readers(threadCount), copyDatabase(copyDatabase)
    {
    }

    // Checks one entry on the given worker's reader; what is wrong goes into job.problem.
    void check(Job &job, unsigned worker)
    {
        if (!job.problem.isEmpty())
            return;
        std::unique_ptr<EntryReader> &reader = readers[worker];
        if (!reader)
            reader = std::make_unique<EntryReader>();
        const bool isDatabase = copyDatabase && job.name == varnconst::kServerDbName;
        if (isDatabase)
            std::call_once(scratchMade, [&] {
                scratch = std::make_unique<ScopedPrivateFolder>();
                databaseCopy = scratch->file(varnconst::kServerDbName);
            });
        QFile copy(isDatabase ? databaseCopy : QString());
        if (isDatabase)
            openDatabaseCopy(job, copy);
        // A copy that cannot be written stops, the entry's check goes on.
        const EntrySink sink = [&](const char *data, std::size_t size) {
            counters.bytes.fetch_add(size);
            if (copy.isOpen() && copy.write(data, static_cast<qint64>(size)) != static_cast<qint64>(size))
                dropCopy(copy);
            return true;
        };
        job.problem = checkEntry(shared, job, reader->check, reader->buffer, sink);
        if (isDatabase)
            finishDatabaseCopy(job, copy);
        if (job.copied)
            counters.bytes.fetch_add(job.size);
    }

    // Where the copy goes: the system's temporary folder.
    QString temporaryFolder() const { return QFileInfo(scratch->path()).path(); }

    // The copy is kept when the entry's check held and all of it was written; else it goes.
    void finishDatabaseCopy(const Job &job, QFile &copy)
    {
        if (!job.problem.isEmpty()) {
            copy.remove();
            databaseWarning.clear(); // the damage says more
        } else if (copy.isOpen() && !copy.flush()) {
            dropCopy(copy);
        }
        databaseExtracted = copy.isOpen();
    }

    // Removes a copy that could not be written, and says so.
    void dropCopy(QFile &copy)
    {
        databaseWarning = cannotWrite(copy);
        copy.remove();
    }

    QString cannotWrite(const QFile &copy) const
    {
        return databaseNotChecked(
            QStringLiteral("cannot write a copy into %1 (%2)").arg(temporaryFolder(), copy.errorString()));
    }

    // The copy to check takes no more than the entry declares, and only where that fits; otherwise
    // databaseWarning says where room is needed.
    void openDatabaseCopy(const Job &job, QFile &copy)
    {
        if (!scratch->isMade()) {
            databaseWarning =
                databaseNotChecked(QStringLiteral("cannot make a folder in %1").arg(temporaryFolder()));
            return;
        }
        const quint64 room = getFreeDiskSpace(scratch->path());
        if (room < job.size)
            databaseWarning =
                databaseNotChecked(QStringLiteral("%1 needs %2 free, has %3")
                                       .arg(temporaryFolder(), humanSize(job.size), humanSize(room)));
        else if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            databaseWarning = cannotWrite(copy);
    }
};

} // namespace

QString VarnVerifyResult::firstProblem() const
{
    if (problems.isEmpty())
        return QString();
    return problems.first().entry + QStringLiteral(": ") + problems.first().reason;
}

unsigned VarnBackupVerifier::threadCount(quint64 jobs) const
{
    unsigned count = threads ? threads : std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
    return static_cast<unsigned>(std::max<quint64>(1, std::min<quint64>(count, jobs)));
}

VarnVerifyResult VarnBackupVerifier::verify(const QString &path) const
{
    VarnVerifyResult result = QFileInfo(path).isDir() ? verifyFolder(path) : verifyArchive(path);
    // Whole as written, but what it holds of the running PostgreSQL may not start.
    const QString unproven = varnunproven::reasonIn(path);
    if (!unproven.isEmpty())
        result.warnings.append({varnconst::kPgsqlItem, varnbackupitems::kUnprovenDatabaseMark + unproven});
    return result;
}

VarnVerifyResult VarnBackupVerifier::verifyArchive(const QString &archivePath) const
{
    VarnVerifyResult result;
    // An empty file opens as an archive without entries: no backup at all.
    result.problems = varnbackupshape::problemsOf(archivePath);
    if (!result.problems.isEmpty())
        return result;
    const QString archiveName = QFileInfo(archivePath).fileName();
    const QByteArray file = QFile::encodeName(archivePath);

    // Read first, in large blocks: libzip then finds the directory in the cache.
    const ZipRawEntries raw(archivePath);
    // ZIP_CHECKCONS compares each entry's local header with the central directory, so a cut or shifted
    // archive is found even where the directory itself survived. It reads every header once more and
    // serves only that check: it runs beside the check of the entries, on an archive object of its own.
    auto consistency = std::async(std::launch::async, [&file] {
        int code = 0;
        ZipReader checked(zip_open(file.constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
        return checked ? 0 : std::max(code, 1);
    });
    const auto unreadable = [&archiveName](int code) {
        VarnVerifyResult failed;
        failed.problems.append(
            {archiveName, QStringLiteral("cannot be read as an archive: ") + zipErrorText(code)});
        return failed;
    };
    int code = 0;
    ZipReader archive(zip_open(file.constData(), ZIP_RDONLY, &code));
    if (!archive) {
        const int inconsistent = consistency.get();
        return unreadable(inconsistent ? inconsistent : code);
    }

    // The threads jump between the entries, largest first; the archive read through once from start to
    // end meanwhile puts it in the cache at the device's sequential speed.
    FileReadAhead readAhead(archivePath);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    std::vector<Job> jobs;
    VarnVerifyProgress totals;
    for (zip_int64_t i = 0; i < count; ++i) {
        Job job = archiveJob(archive.get(), static_cast<zip_uint64_t>(i), copied);
        if (job.problem.isEmpty() &&
            !varnrestoreselection::contains(selection, varnarchiveentry::safeRelativePath(job.name)))
            continue;
        totals.bytesTotal += job.size;
        jobs.push_back(std::move(job));
    }
    totals.entriesTotal = jobs.size();
    const QString databaseMark = databaseMarkOf(archive.get());

    const unsigned threadCount = this->threadCount(jobs.size());
    // The threads read the entries' bytes at their offsets in large blocks, all at once, and each
    // inflates what it read with its own buffer and inflater. They share the archive object for what
    // only it tells (the recorded sizes), and for reading an archive whose directory the offsets could
    // not be taken from. (An archive object per thread would read the whole directory once more for each.)
    SharedArchive shared{archive.get(), {}, raw.isUsable(static_cast<std::uint64_t>(count)) ? &raw : nullptr};
    Counters counters;
    ArchiveEntryChecks checks(shared, counters, threadCount, databaseCheck);
    runShared(jobs, JobOrder::InPlace, threadCount, counters, totals, progress,
              [&checks](Job &job, unsigned worker) { checks.check(job, worker); });
    checks.readers.clear();
    archive.reset();

    if (const int inconsistent = consistency.get())
        return unreadable(inconsistent);
    collectProblems(jobs, result);
    // The entry's CRC held: the database is as the backup wrote it.
    if (checks.databaseExtracted)
        judgeDatabase(varnconst::kServerDbName, checkDatabase(checks.databaseCopy), databaseMark, result);
    if (!checks.databaseWarning.isEmpty())
        result.warnings.append({varnconst::kServerDbName, checks.databaseWarning});
    result.entries = jobs.size();
    result.bytes = counters.bytes.load();
    return result;
}

namespace {

// A path below the backup folder as verify names it: "/" between parts on every system.
QString reportedName(const platform::NativeString &relative)
{
#ifdef _WIN32
    return displayName(relative).replace(QLatin1Char('\\'), QLatin1Char('/'));
#else
    return displayName(relative);
#endif
}

// Every file below folder as a job; unreadable folders become problems. Listed by the system's own
// names, so that a file whose name is not valid text (a folder backup keeps it as it is) is read too.
// Links are kept as links by a folder backup and put back as links by a restore: never followed,
// nothing to read.
void listFolderJobs(const platform::NativeString &root, const platform::NativeString &relative,
                    std::vector<Job> &jobs, VarnVerifyResult &result)
{
    const platform::NativeString folder = relative.empty() ? root : platform::joinPath(root, relative);
    std::vector<platform::NativeString> names;
    platform::NativeError error;
    if (!platform::listFolder(folder, names, error)) {
        result.problems.append({reportedName(relative), QStringLiteral("folder cannot be read: ") +
                                                            QString::fromStdString(error.text)});
        return;
    }
    std::sort(names.begin(), names.end());
    for (const platform::NativeString &name : names) {
        const platform::NativeString path = platform::joinPath(folder, name);
        const platform::NativeString below = relative.empty() ? name : platform::joinPath(relative, name);
        platform::EntryStatus status;
        if (!platform::entryStatus(path, false, status, error)) {
            result.problems.append({reportedName(below),
                                    QStringLiteral("cannot be read: ") + QString::fromStdString(error.text)});
        } else if (status.type == platform::EntryType::Folder) {
            listFolderJobs(root, below, jobs, result);
        } else if (status.type == platform::EntryType::File) {
            Job job;
            job.name = reportedName(below);
            job.file = path;
            job.size = status.size;
            jobs.push_back(job);
        }
    }
}

// --- content hashes ---
QString shownName(const std::string &pathBytes)
{
    return QDir::fromNativeSeparators(
        QString::fromStdString(platform::displayPath(platform::relativePathFromBytes(pathBytes))));
}

// Files below folder that the manifest does not hold; links are kept as links and hold no content.
void findUnlisted(const platform::NativeString &folder, const std::string &relative,
                  const std::unordered_set<std::string> &listed, VarnVerifyResult &result)
{
    std::vector<platform::NativeString> names;
    platform::NativeError error;
    if (!platform::listFolder(folder, names, error)) {
        result.problems.append({shownName(relative), QStringLiteral("folder cannot be read")});
        return;
    }
    for (const platform::NativeString &name : names) {
        const platform::NativeString path = platform::joinPath(folder, name);
        const std::string bytes =
            (relative.empty() ? std::string() : relative + '/') + platform::relativePathBytes(name);
        if (relative.empty() && varnbackupitems::companionFileNames().contains(QString::fromStdString(bytes)))
            continue;
        platform::EntryStatus status;
        if (!platform::entryStatus(path, false, status, error))
            result.problems.append(
                {shownName(bytes), QStringLiteral("cannot be read: ") + QString::fromStdString(error.text)});
        else if (status.type == platform::EntryType::Folder)
            findUnlisted(path, bytes, listed, result);
        else if (status.type == platform::EntryType::File && !listed.count(bytes))
            result.problems.append({shownName(bytes), QStringLiteral("not in the manifest")});
    }
}

// One job per file of the manifest, and a problem for each file the manifest does not hold.
void listManifestJobs(const QString &root, const std::vector<VarnManifestEntry> &manifest,
                      std::vector<Job> &jobs, VarnVerifyResult &result)
{
    const platform::NativeString nativeRoot = native(root);
    std::unordered_set<std::string> listed;
    for (const VarnManifestEntry &entry : manifest)
        listed.insert(entry.name);
    findUnlisted(nativeRoot, std::string(), listed, result);
    // A missing item or a folder that cannot be read is named once, not each file below it.
    const auto alreadyNamed = [&result](const QString &name) {
        for (const VarnVerifyProblem &problem : result.problems) {
            if (name == problem.entry || name.startsWith(problem.entry + QLatin1Char('/')))
                return true;
        }
        return false;
    };
    for (const VarnManifestEntry &entry : manifest) {
        if (alreadyNamed(shownName(entry.name)))
            continue;
        Job job;
        job.name = shownName(entry.name);
        job.size = entry.size;
        job.file = platform::joinPath(nativeRoot, platform::relativePathFromBytes(entry.name));
        job.expected = &entry;
        jobs.push_back(std::move(job));
    }
}

// What differs from its manifest line in a file whose bytes are as backed up: its time or mode changed
// since (an antivirus scan, someone opening it, a copy tool). That is no damage: the file restores, with
// the manifest's time and mode. Empty when nothing differs.
QString driftOf(const platform::EntryStatus &status, const VarnManifestEntry &expected)
{
    const bool time = status.modifiedNs != expected.modifiedNs;
    const bool mode = status.attributes != expected.mode;
    if (!time && !mode)
        return QString();
    const QString what = !mode   ? QStringLiteral("its modification time differs")
                         : !time ? QStringLiteral("its permissions differ")
                                 : QStringLiteral("its modification time and permissions differ");
    return what + QStringLiteral(" from the manifest (its content is as it was backed up; a restore gives it "
                                 "the manifest's)");
}

// Reads the file of job, hashing it, and compares it with its manifest line.
void checkAgainstManifest(Job &job, Counters &counters)
{
    const VarnManifestEntry &expected = *job.expected;
    platform::EntryStatus status;
    platform::NativeError error;
    job.differs = true;
    if (!platform::entryStatus(job.file, false, status, error)) {
        job.problem = QStringLiteral("cannot be read: ") + QString::fromStdString(error.text);
        return;
    }
    if (status.type != platform::EntryType::File) {
        job.problem = status.type == platform::EntryType::Missing ? QStringLiteral("missing")
                                                                  : QStringLiteral("not a file");
        return;
    }
    VarnContentHasher hasher;
    std::uint64_t bytes = 0;
    const platform::DataSink sink = [&](const char *data, std::size_t size) {
        hasher.add(data, size);
        counters.bytes.fetch_add(size);
    };
    if (!platform::readFileData(job.file, sink, bytes, error))
        job.problem = QStringLiteral("cannot be read: ") + QString::fromStdString(error.text);
    else if (bytes != expected.size)
        job.problem = QStringLiteral("holds %1 bytes instead of %2").arg(bytes).arg(expected.size);
    else if (hasher.hex() != expected.hash)
        job.problem = QStringLiteral("damaged: its content differs from the manifest");
    else {
        job.differs = false;
        job.drift = driftOf(status, expected);
    }
}
// --- end content hashes ---

} // namespace

VarnVerifyResult VarnBackupVerifier::verifyFolder(const QString &folderPath) const
{
    VarnVerifyResult result;
    // Every item of a complete folder backup is there as what it is, and nothing else (the copy creates
    // each folder even when its source was missing).
    result.problems += varnbackupshape::problemsOf(folderPath);
    std::vector<Job> jobs;
    // --- content hashes: with a manifest every file is held to its line; without one, read as before ---
    std::vector<VarnManifestEntry> manifest;
    QString manifestProblem;
    const varnmanifest::ReadOutcome manifestRead = varnmanifest::read(folderPath, manifest, manifestProblem);
    switch (manifestRead) {
    case varnmanifest::ReadOutcome::Read:
        result.manifestRead = true;
        listManifestJobs(folderPath, manifest, jobs, result);
        break;
    case varnmanifest::ReadOutcome::Damaged:
        result.problems.append({varnmanifest::kFileName, manifestProblem});
        listFolderJobs(native(folderPath), platform::NativeString(), jobs, result);
        break;
    case varnmanifest::ReadOutcome::Missing:
        result.note = QStringLiteral("no content hashes (made before folder backups carried a manifest)");
        listFolderJobs(native(folderPath), platform::NativeString(), jobs, result);
        break;
    }
    // --- end content hashes ---
    jobs.erase(std::remove_if(
                   jobs.begin(), jobs.end(),
                   [this](const Job &job) { return !varnrestoreselection::contains(selection, job.name); }),
               jobs.end());
    VarnVerifyProgress totals;
    totals.entriesTotal = jobs.size();
    for (const Job &job : jobs)
        totals.bytesTotal += job.size;

    Counters counters;
    QString databaseAsWritten; // what SQLite says of a database copy whose content hash held
    runShared(jobs, JobOrder::LargestFirst, threadCount(jobs.size()), counters, totals, progress,
              [&](Job &job, unsigned) {
                  if (job.expected) { // content hashes
                      checkAgainstManifest(job, counters);
                      // Its content hash held: the database is as the backup wrote it.
                      if (databaseCheck && job.problem.isEmpty() && job.name == varnconst::kServerDbName)
                          databaseAsWritten =
                              checkDatabase(folderPath + QLatin1Char('/') + varnconst::kServerDbName);
                      return;
                  }
                  platform::NativeError error;
                  std::uint64_t bytes = 0;
                  const bool read = platform::readFileData(
                      job.file, [&](const char *, std::size_t got) { counters.bytes.fetch_add(got); }, bytes,
                      error);
                  if (!read) {
                      job.problem = QStringLiteral("cannot be read: ") + QString::fromStdString(error.text);
                      return;
                  }
                  if (databaseCheck && job.name == varnconst::kServerDbName)
                      job.problem = checkDatabase(folderPath + QLatin1Char('/') + job.name);
              });
    collectProblems(jobs, result);
    judgeDatabase(varnconst::kServerDbName, databaseAsWritten, databaseMarkOf(folderPath), result);
    for (const Job &job : jobs) { // content hashes
        if (job.differs)
            result.damagedFiles << QString::fromStdString(varnmanifest::escapeName(job.expected->name));
        if (!job.drift.isEmpty())
            result.warnings.append({job.name, job.drift});
    }
    // The manifest is a file of the backup that was read and checked as well.
    const bool hasManifest = manifestRead != varnmanifest::ReadOutcome::Missing;
    result.entries = jobs.size() + (hasManifest ? 1 : 0);
    result.bytes =
        counters.bytes.load() +
        (hasManifest
             ? static_cast<quint64>(QFileInfo(folderPath + QLatin1Char('/') + varnmanifest::kFileName).size())
             : 0);
    // So is the summary, read here whole; the listing believes it only while it names this manifest.
    QFile summary(folderPath + QLatin1Char('/') + varnbackupsummary::kFileName);
    if (summary.open(QIODevice::ReadOnly)) {
        result.entries += 1;
        result.bytes += static_cast<quint64>(summary.readAll().size());
    }
    return result;
}

VarnVerifyResult VarnBackupVerifier::checkWrittenDatabase(const QString &backupPath,
                                                          const QString &databasePath)
{
    VarnVerifyResult result;
    judgeDatabase(varnconst::kServerDbName, checkDatabase(databasePath), databaseMarkOf(backupPath), result);
    return result;
}

QString VarnBackupVerifier::checkDatabase(const QString &path)
{
    sqlite3 *db = nullptr;
    int code = openBackupDatabase(path, &db);
    QString problem;
    sqlite3_stmt *statement = nullptr;
    if (code == SQLITE_OK)
        code = sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr);
    if (code == SQLITE_OK) {
        QStringList answers;
        while ((code = sqlite3_step(statement)) == SQLITE_ROW && answers.size() < 3)
            answers << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        if (code != SQLITE_ROW && code != SQLITE_DONE)
            problem = QStringLiteral("database: ") + QString::fromUtf8(sqlite3_errmsg(db));
        else if (answers != QStringList{QStringLiteral("ok")})
            problem =
                QStringLiteral("database integrity check failed: ") + answers.join(QStringLiteral("; "));
    } else {
        problem = QStringLiteral("database cannot be opened: ") +
                  QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return problem;
}

bool readBackArchive(const QString &archivePath, bool checkDatabase, const ZephZipCopiedEntries &copied,
                     QString *problem)
{
    VarnBackupVerifier verifier;
    verifier.setDatabaseCheck(checkDatabase);
    verifier.setCopiedEntries(&copied);
    const VarnVerifyResult check = verifier.verifyArchive(archivePath);
    for (const VarnVerifyProblem &warning : check.warnings)
        VARN_LOG_INFO(QStringLiteral("backup read-back: %1: %2").arg(warning.entry, warning.reason));
    if (check.isWhole())
        return true;
    QFile::remove(archivePath);
    VARN_LOG_INFO(QStringLiteral("backup read-back failed, archive removed: ") + check.firstProblem());
    if (problem)
        *problem =
            QStringLiteral("the archive read back from the disk is not whole: ") + check.firstProblem();
    return false;
}
