// The archive object: what saveToFile writes from the entries added (ZipEntryList), which files it
// compresses (ZipDeflatePipeline, through ZipEntrySource) and which it copies from the earlier archive
// (ZipPreviousArchive), and how a file gone while it is written is left out.

#include "ZephZip.h"

#include "JobThreads.h"
#include "NativeFiles.h"
#include "Processors.h"
#include "ZephLog.h"
#include "ZipDeflatePipeline.h"
#include "ZipEntryList.h"
#include "ZipEntryMode.h"
#include "ZipEntrySource.h"
#include "ZipEntryTime.h"
#include "ZipOutputFile.h"
#include "ZipPreviousArchive.h"
#include "ZipReusePipeline.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <libdeflate.h>
#include <zip.h>
#include <zlib.h>

namespace {

// Info-ZIP's default: about half the time of level 9 for about 1% more size.
constexpr int kDeflateLevel = 6;
constexpr unsigned kMaxThreads = 16;

std::atomic<ZephZipHook> savedHook{nullptr};
std::atomic<ZephZipHook> plannedHook{nullptr};

void report(const std::atomic<ZephZipHook> &stage, const QString &path)
{
    if (const ZephZipHook hook = stage.load())
        hook(path);
}

void reportSaved(const QString &path)
{
    report(savedHook, path);
}

// End of central directory of an archive without entries.
const QByteArray kEmptyArchive = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');

unsigned compressingThreads()
{
    return std::clamp(platform::usableProcessors(), 1u, kMaxThreads);
}

// Copying an earlier entry is a read at its offset and a check that inflates it, several times cheaper
// than compressing: half the threads keep up with the writer, leave the processors to the files that
// are compressed meanwhile, and hold half the buffers.
unsigned copyingThreads()
{
    return std::max(2u, compressingThreads() / 2);
}

class ZephZipFile : public IZephZipFile
{
public:
    void Release() override { delete this; }

    void addFolder(QString folder, QString baseFolder, bool recursive, QString, int) override
    {
        entries.addFolder(folder, baseFolder, recursive);
    }

    void addFile(const QString &name, const QString &sourceFile) override
    {
        entries.addFile(name, sourceFile);
    }

    void saveToFile(QString path) override
    {
        if (!entries.unarchivable().isEmpty())
            throw ZephZipError(entries.unarchivable().first().toStdString());
        // A file removed while the archive is written (a server drops its temporary files) is left out:
        // libzip takes every entry before it reads any data, so the archive is written again without it.
        // Each attempt leaves out one more file or earlier entry, so this ends.
        // Opened before the new archive is begun and kept open until it is closed: the copied entries
        // are read from it while the new archive is written. It remembers which entries it found damaged.
        std::unique_ptr<ZipPreviousArchive> previous;
        if (!previousArchive.isEmpty() && !sameFile(previousArchive, path))
            previous = std::make_unique<ZipPreviousArchive>(previousArchive, previousBegun);
        QSet<QString> gone;
        QString goneNow;
        // An earlier entry found damaged while it was copied is compressed afresh in the next attempt.
        while (!writeArchive(path, previous.get(), gone, goneNow)) {
            if (goneNow.isEmpty())
                continue;
            ZEPH_LOG_DEBUG(QStringLiteral("gone before it was archived, skipped: %1").arg(goneNow));
            gone.insert(goneNow);
            goneNow.clear();
        }
    }

    void reuseFrom(QString previousArchive, QDateTime begunAt) override
    {
        this->previousArchive = previousArchive;
        previousBegun = begunAt;
    }

    void setComment(const QString &text) override { comment = text.toUtf8(); }

    const ZephZipCopiedEntries &copiedEntries() const override { return lastCopied; }

private:
    // One entry of the archive to write, as it was found before any data is read.
    struct Planned
    {
        QByteArray name;
        QString source;
        std::int64_t modified; // 100 ns ticks
        bool folder;
        zip_uint32_t permissions; // Unix permission bits
        std::size_t pipeline = 0; // the pipeline that compresses it, when compressed here
        long input = -1;          // index into that pipeline's inputs
        zip_int64_t reused = -1;  // index into the earlier archive when copied from there
        std::size_t copy = 0;     // index into the copier's entries, when copied
    };

    struct Plan
    {
        std::vector<Planned> planned;
        std::vector<ZipPreviousArchive::File> files;
        std::vector<std::size_t> fileEntries; // the planned entry of each file
    };

    // What produces the entries' data while the writer takes it: the compressing pipelines (with the
    // sizes of their inputs) and the copier of earlier entries. Destroyed copier first, as declared.
    struct Producers
    {
        std::vector<std::unique_ptr<ZipDeflatePipeline>> pipelines;
        std::vector<std::vector<std::uint64_t>> sizes;
        std::unique_ptr<ZipReusePipeline> copier;
    };

    using ArchiveHandle = std::unique_ptr<zip_t, void (*)(zip_t *)>;

    // Writes the archive without the files in skipped. False when it is to be written again: with
    // goneNow set when a file was found gone as its data was to be read, with goneNow empty when earlier
    // entries were found damaged as they were copied. Throws on every other failure.
    bool writeArchive(const QString &path, ZipPreviousArchive *previous, const QSet<QString> &skipped,
                      QString &goneNow)
    {
        Plan plan = planEntries(skipped);

        ZipOutputFile output(path);
        if (plan.planned.empty()) {
            if (!output.writeWhole(kEmptyArchive))
                throw ZephZipError(output.failure().toStdString());
            reportSaved(path);
            return true;
        }

        report(plannedHook, path);

        const std::vector<zip_int64_t> reused =
            previous ? previous->candidates(plan.files) : std::vector<zip_int64_t>(plan.files.size(), -1);

        // Files without a sound earlier entry are compressed; the earlier entries are copied in one
        // read that checks them on the way. Both work ahead of the writer within one budget.
        WorkAheadBudget budget(WorkAheadBudget::limitFor(compressingThreads()));
        Producers producers;
        startCompressing(plan, reused, budget, producers);
        startCopying(plan, reused, previous, budget, producers);

        ArchiveHandle archive = openArchive(output, path);
        for (const Planned &entry : plan.planned) {
            if (!addEntry(archive.get(), entry, producers))
                throw ZephZipError(failure(archive.get(), path, producers.pipelines, output).toStdString());
        }

        if (!comment.isEmpty() && zip_set_archive_comment(archive.get(), comment.constData(),
                                                          static_cast<zip_uint16_t>(comment.size())) < 0)
            throw ZephZipError(failure(archive.get(), path, producers.pipelines, output).toStdString());
        if (zip_close(archive.get()) < 0) {
            if (toWriteAgain(previous, producers, goneNow))
                return false;
            throw ZephZipError(failure(archive.get(), path, producers.pipelines, output).toStdString());
        }
        archive.release(); // zip_close freed it
        rememberCopied(plan, producers);
        reportSaved(path);
        return true;
    }

    // The entries to write, in the order they were added, each file with what an earlier entry is
    // matched against.
    Plan planEntries(const QSet<QString> &skipped) const
    {
        Plan plan;
        // Files added under one name get names of their own in the order they were added; which file a
        // name stands for may differ from the earlier archive's, so such entries are never reused.
        QHash<QString, int> timesNamed;
        for (const ZipEntryList::Item &item : entries.items())
            ++timesNamed[item.name];
        const std::vector<Looked> looked = lookAt(entries.items(), skipped);
        QSet<QString> used;
        for (std::size_t i = 0; i < entries.items().size(); ++i) {
            const ZipEntryList::Item &item = entries.items()[i];
            const Looked &found = looked[i];
            const bool folder = item.name.endsWith(QLatin1Char('/'));
            // A file that is gone by now (or was never there) is not in the archive.
            if (skipped.contains(item.source))
                continue;
            if (!found.present) {
                if (found.gone)
                    ZEPH_LOG_DEBUG(
                        QStringLiteral("gone before it was archived, skipped: %1").arg(item.source));
                continue;
            }
            const QByteArray name = uniqueEntryName(item.name, used).toUtf8();
            plan.planned.push_back({name, item.source, found.modified, folder, found.permissions});
            if (!folder) {
                plan.files.push_back({name, found.size, found.modified, timesNamed.value(item.name) == 1});
                plan.fileEntries.push_back(plan.planned.size() - 1);
            }
        }
        return plan;
    }

    // One pipeline compresses every file without a sound earlier entry.
    static void startCompressing(Plan &plan, const std::vector<zip_int64_t> &reused, WorkAheadBudget &budget,
                                 Producers &producers)
    {
        std::vector<ZipDeflatePipeline::Input> inputs;
        producers.sizes.emplace_back();
        for (std::size_t i = 0; i < plan.files.size(); ++i) {
            Planned &entry = plan.planned[plan.fileEntries[i]];
            if (reused[i] >= 0)
                continue;
            entry.pipeline = producers.pipelines.size();
            entry.input = static_cast<long>(inputs.size());
            inputs.push_back({entry.source, plan.files[i].size});
            producers.sizes.back().push_back(plan.files[i].size);
        }
        producers.pipelines.push_back(std::make_unique<ZipDeflatePipeline>(std::move(inputs), kDeflateLevel,
                                                                           compressingThreads(), budget));
    }

    // The copier reads every reused earlier entry, in the order the archive takes them.
    static void startCopying(Plan &plan, const std::vector<zip_int64_t> &reused, ZipPreviousArchive *previous,
                             WorkAheadBudget &budget, Producers &producers)
    {
        std::vector<zip_int64_t> copied;
        for (std::size_t i = 0; i < plan.files.size(); ++i) {
            Planned &entry = plan.planned[plan.fileEntries[i]];
            entry.reused = reused[i];
            if (entry.reused >= 0) {
                entry.copy = copied.size();
                copied.push_back(entry.reused);
            }
        }
        if (!copied.empty())
            producers.copier = previous->startCopy(copied, copyingThreads(), budget);
    }

    static ArchiveHandle openArchive(ZipOutputFile &output, const QString &path)
    {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t *target = output.createSource(&error);
        zip_t *opened = target ? zip_open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &error) : nullptr;
        if (!opened) {
            if (target)
                zip_source_free(target);
            const QString reason = QString::fromUtf8(zip_error_strerror(&error));
            zip_error_fini(&error);
            throw ZephZipError(QStringLiteral("cannot create %1: %2").arg(path, reason).toStdString());
        }
        zip_error_fini(&error);
        return ArchiveHandle(opened, zip_discard);
    }

    // Adds one folder or file with its times and permissions; false when libzip refused any of it.
    static bool addEntry(zip_t *archive, const Planned &entry, Producers &producers)
    {
        zip_int64_t index = -1;
        if (entry.folder) {
            index = zip_dir_add(archive, entry.name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t *source = nullptr;
            if (entry.reused >= 0) {
                source = createReusedEntrySource(archive, *producers.copier, entry.copy,
                                                 zipentrytime::secondsSinceEpoch(entry.modified));
            } else {
                const auto input = static_cast<std::size_t>(entry.input);
                source = createEntrySource(archive, *producers.pipelines[entry.pipeline], input,
                                           producers.sizes[entry.pipeline][input],
                                           zipentrytime::secondsSinceEpoch(entry.modified));
            }
            if (source &&
                (index = zip_file_add(archive, entry.name.constData(), source, ZIP_FL_ENC_UTF_8)) < 0)
                zip_source_free(source);
            // The copied bytes go in with the method they were made with.
            if (index >= 0 && entry.reused >= 0 &&
                zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                         producers.copier->entry(entry.copy).recorded.method, 0) < 0)
                index = -1;
            if (index >= 0 && !setPreciseTime(archive, index, entry.modified))
                index = -1;
        }
        if (index >= 0 && !zipentrymode::record(archive, index, entry.permissions, entry.folder))
            index = -1;
        return index >= 0 && zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index),
                                                zipentrytime::secondsSinceEpoch(entry.modified), 0) >= 0;
    }

    // After a failed close: true when the archive is to be written again, because earlier entries were
    // found damaged (now marked so) or a file was found gone (named in goneNow).
    static bool toWriteAgain(ZipPreviousArchive *previous, const Producers &producers, QString &goneNow)
    {
        if (producers.copier && producers.copier->foundDamage()) {
            // Every damaged entry is known now, so that the next attempt is the last one for them.
            for (const ZipReusePipeline::Damage &damage : producers.copier->damagedEntries()) {
                ZEPH_LOG_DEBUG(QStringLiteral("damaged in the earlier archive, compressed afresh: %1 (%2)")
                                   .arg(QString::fromUtf8(previous->name(damage.index)), damage.reason));
                previous->markDamaged(damage.index);
            }
            return true;
        }
        for (const auto &pipeline : producers.pipelines) {
            goneNow = pipeline->gonePath();
            if (!goneNow.isEmpty())
                return true;
        }
        return false;
    }

    void rememberCopied(const Plan &plan, const Producers &producers)
    {
        lastCopied.clear();
        for (const Planned &entry : plan.planned) {
            if (entry.reused < 0)
                continue;
            const ZipReusePipeline::Entry &recorded = producers.copier->entry(entry.copy);
            lastCopied[entry.name.toStdString()] = {recorded.recorded.size, recorded.recorded.compressedSize,
                                                    recorded.recorded.crc,
                                                    producers.copier->rawHash(entry.copy)};
        }
    }

    // What the archive needs to know of an item's file or folder, looked up before any data is read.
    struct Looked
    {
        bool present = false; // a file or a folder, as the item's name says it is
        bool gone = false;    // a file that is not there at all
        // Taken before the data is read: a change while it is read shows as a newer time next time.
        std::int64_t modified = 0;
        zip_uint32_t permissions = 0;
        std::uint64_t size = 0;
    };

    // Looks at every item on several threads: a server of many small files spends most of the time
    // before the first entry is written waiting for each file's status, one after the other.
    static std::vector<Looked> lookAt(const std::vector<ZipEntryList::Item> &items,
                                      const QSet<QString> &skipped)
    {
        std::vector<Looked> looked(items.size());
        jobthreads::run(items.size(), compressingThreads(), [&](std::size_t at, unsigned) {
            const ZipEntryList::Item &item = items[at];
            if (!skipped.contains(item.source))
                looked[at] = lookAt(item.source, item.name.endsWith(QLatin1Char('/')));
        });
        return looked;
    }

#ifndef _WIN32
    // One status call, where QFileInfo takes two and three access checks for the same answers.
    static Looked lookAt(const QString &source, bool folder)
    {
        Looked found;
        platform::EntryStatus status;
        platform::NativeError error;
        if (!platform::entryStatus(platform::nativePath(source.toStdWString()), true, status, error)) {
            found.gone = !folder; // as QFileInfo tells it: a file whose status cannot be read is not there
            return found;
        }
        found.present = status.type == (folder ? platform::EntryType::Folder : platform::EntryType::File);
        if (!found.present) {
            found.gone = !folder && status.type == platform::EntryType::Missing;
            return found;
        }
        found.modified = zipentrytime::ticksOfNanosecondsSinceEpoch(status.modifiedNs);
        found.permissions = status.attributes & 0777; // the bits QFileInfo tells, without set-id and sticky
        found.size = status.size;
        return found;
    }
#else
    static Looked lookAt(const QString &source, bool folder)
    {
        Looked found;
        const QFileInfo info(source);
        found.present = folder ? info.isDir() : info.isFile();
        if (!found.present) {
            found.gone = !folder && !info.exists();
            return found;
        }
        found.modified = zipentrytime::modificationTicks(info);
        found.permissions = zipentrymode::permissionBits(info);
        found.size = static_cast<std::uint64_t>(info.size());
        return found;
    }
#endif

    static bool setPreciseTime(zip_t *archive, zip_int64_t index, std::int64_t ticks)
    {
        const std::pair<zip_uint16_t, QByteArray> fields[] = {
            {zipentrytime::kNtfsFieldId, zipentrytime::ntfsField(ticks)},
            {zipentrytime::kExtendedTimestampFieldId, zipentrytime::extendedTimestampField(ticks)}};
        for (const auto &[id, body] : fields) {
            if (zip_file_extra_field_set(archive, static_cast<zip_uint64_t>(index), id, ZIP_EXTRA_FIELD_NEW,
                                         reinterpret_cast<const zip_uint8_t *>(body.constData()),
                                         static_cast<zip_uint16_t>(body.size()),
                                         ZIP_FL_LOCAL | ZIP_FL_CENTRAL) != 0)
                return false;
        }
        return true;
    }

    static bool sameFile(const QString &one, const QString &other)
    {
        const QString canonical = QFileInfo(one).canonicalFilePath();
        return !canonical.isEmpty() && canonical == QFileInfo(other).canonicalFilePath();
    }

    static QString failure(zip_t *archive, const QString &path,
                           const std::vector<std::unique_ptr<ZipDeflatePipeline>> &pipelines,
                           const ZipOutputFile &output)
    {
        for (const auto &pipeline : pipelines) {
            if (!pipeline->error().isEmpty())
                return pipeline->error();
        }
        if (!output.failure().isEmpty())
            return output.failure();
        return QStringLiteral("cannot write %1: %2").arg(path, QString::fromUtf8(zip_strerror(archive)));
    }

    ZipEntryList entries;
    QString previousArchive;
    QDateTime previousBegun;
    QByteArray comment;
    ZephZipCopiedEntries lastCopied;
};

} // namespace

IZephZipFile *createZipFile(const QString &)
{
    return new ZephZipFile;
}

void setZephZipSavedHook(ZephZipHook hook)
{
    savedHook.store(hook);
}

void setZephZipPlannedHook(ZephZipHook hook)
{
    plannedHook.store(hook);
}

#ifdef __linux__
// libzip sums the bytes of every stored entry it writes itself, on the writer's thread, with zlib's
// crc32; an archive of reused entries waits for that thread. libdeflate computes the same CRC-32 (same
// start value, same result) several times faster. Defined in the program, these take the place of
// zlib's for libzip and for every other caller in it. (Windows links zlib into the program itself.)
extern "C" uLong crc32_z(uLong crc, const Bytef *data, z_size_t length)
{
    return data ? libdeflate_crc32(static_cast<std::uint32_t>(crc), data, length) : 0;
}

extern "C" uLong crc32(uLong crc, const Bytef *data, uInt length)
{
    return crc32_z(crc, data, length);
}
#endif
