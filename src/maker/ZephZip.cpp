#include "ZephZip.h"

#include "ZipDeflatePipeline.h"
#include "ZipEntryTime.h"
#include "ZipOutputFile.h"
#include "ZipPreviousArchive.h"

#include "NativeFiles.h"
#include "VarnServerSettingLog.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <zip.h>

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

struct Item
{
    QString name; // "/" between parts; ends in "/" for a folder entry
    QString source;
};

// Zip entry names use "/" whatever the platform; a name never starts at the root.
QString entryName(QString name)
{
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    return name;
}

// A repeated name gets "_2", "_3", ... before its extension, so that every file is kept and extracting
// the archive overwrites nothing.
QString uniqueName(const QString &name, QSet<QString> &used)
{
    QString candidate = name;
    const bool folder = name.endsWith(QLatin1Char('/'));
    const QString stem = folder ? name.chopped(1) : name;
    int dot = stem.lastIndexOf(QLatin1Char('.'));
    if (folder || dot <= stem.lastIndexOf(QLatin1Char('/')) + 1)
        dot = stem.size();
    for (int number = 2; used.contains(candidate); ++number) {
        candidate = stem.left(dot) + QLatin1Char('_') + QString::number(number) + stem.mid(dot) +
                    (folder ? QStringLiteral("/") : QString());
    }
    used.insert(candidate);
    return candidate;
}

unsigned compressingThreads()
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
}

// One file entry as libzip sees it: data delivered by the pipeline, sizes and checksum known once
// its data has been read.
class EntrySource
{
public:
    EntrySource(ZipDeflatePipeline &pipeline, std::size_t index, std::uint64_t listedSize,
                std::time_t modified)
        : pipeline(pipeline), index(index), listedSize(listedSize), modified(modified)
    {
        zip_error_init(&error);
    }
    ~EntrySource() { zip_error_fini(&error); }

    static zip_int64_t callback(void *self, void *data, zip_uint64_t length, zip_source_cmd_t command)
    {
        return static_cast<EntrySource *>(self)->handle(data, length, command);
    }

private:
    zip_int64_t handle(void *data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        case ZIP_SOURCE_OPEN:
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_READ: {
            const std::int64_t got = pipeline.read(index, data, length);
            if (got < 0) {
                zip_error_set(&error, ZIP_ER_READ, 0);
                return -1;
            }
            complete = got == 0;
            return got;
        }
        case ZIP_SOURCE_STAT: {
            auto *stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error);
            if (!stat)
                return -1;
            zip_stat_init(stat);
            stat->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME | ZIP_STAT_COMP_METHOD;
            stat->mtime = modified;
            // Before the data is written libzip learns that it comes deflated already; afterwards it
            // learns how it really went in (a file that does not shrink is stored as it is).
            if (!complete) {
                stat->size = listedSize;
                stat->comp_method = ZIP_CM_DEFLATE;
            } else {
                stat->valid |= ZIP_STAT_CRC;
                stat->size = pipeline.size(index);
                stat->crc = pipeline.crc(index);
                stat->comp_method = pipeline.isStored(index) ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
            }
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error, data, length);
        case ZIP_SOURCE_FREE:
            delete this;
            return 0;
        default:
            zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    ZipDeflatePipeline &pipeline;
    const std::size_t index;
    const std::uint64_t listedSize;
    const std::time_t modified;
    bool complete = false;
    zip_error_t error;
};

class ZephZipFile : public IZephZipFile
{
public:
    void Release() override { delete this; }

    void addFolder(QString folder, QString baseFolder, bool recursive, QString, int) override
    {
        if (!QFileInfo(folder).isDir())
            return;
        QSet<QString> openFolders;
        addTree(folder, QDir(baseFolder), recursive, openFolders);
    }

    void addFile(const QString &name, const QString &sourceFile) override
    {
        items.push_back({entryName(name), sourceFile});
    }

    void saveToFile(QString path) override
    {
        if (!unarchivable.isEmpty())
            throw ZephZipError(unarchivable.first().toStdString());
        // A file removed while the archive is written (a server drops its temporary files) is left out:
        // libzip takes every entry before it reads any data, so the archive is written again without it.
        // Each attempt leaves out one more file, so this ends.
        // Opened before the new archive is begun and kept open until it is closed: the copied entries
        // are read from it while the new archive is written. It remembers which entries it found sound.
        std::unique_ptr<ZipPreviousArchive> previous;
        if (!previousArchive.isEmpty() && !sameFile(previousArchive, path))
            previous = std::make_unique<ZipPreviousArchive>(previousArchive, previousBegun);
        QSet<QString> gone;
        QString goneNow;
        while (!writeArchive(path, previous.get(), gone, goneNow)) {
            VARN_LOG_DEBUG(QStringLiteral("gone before it was archived, skipped: %1").arg(goneNow));
            gone.insert(goneNow);
        }
    }

    void reuseFrom(QString previousArchive, QDateTime begunAt) override
    {
        this->previousArchive = previousArchive;
        previousBegun = begunAt;
    }

private:
    // Writes the archive without the files in skipped. False, with goneNow set, when a file was found
    // gone as its data was to be read; throws on every other failure.
    bool writeArchive(const QString &path, ZipPreviousArchive *previous, const QSet<QString> &skipped,
                      QString &goneNow)
    {

        struct Planned
        {
            QByteArray name;
            QString source;
            std::int64_t modified; // 100 ns ticks
            bool folder;
            std::size_t pipeline = 0; // the pipeline that compresses it, when compressed here
            long input = -1;          // index into that pipeline's inputs
            zip_int64_t reused = -1;  // index into the earlier archive when copied from there
        };
        std::vector<Planned> planned;
        std::vector<ZipPreviousArchive::File> files;
        std::vector<std::size_t> fileEntries; // the planned entry of each file
        // Files added under one name get names of their own in the order they were added; which file a
        // name stands for may differ from the earlier archive's, so such entries are never reused.
        QHash<QString, int> timesNamed;
        for (const Item &item : items)
            ++timesNamed[item.name];
        QSet<QString> used;
        for (const Item &item : items) {
            const QFileInfo info(item.source);
            const bool folder = item.name.endsWith(QLatin1Char('/'));
            // A file that is gone by now (or was never there) is not in the archive.
            if (skipped.contains(item.source))
                continue;
            if (folder ? !info.isDir() : !info.isFile()) {
                if (!folder && !info.exists())
                    VARN_LOG_DEBUG(
                        QStringLiteral("gone before it was archived, skipped: %1").arg(item.source));
                continue;
            }
            const QByteArray name = uniqueName(item.name, used).toUtf8();
            // Taken before the data is read: a change while it is read shows as a newer time next time.
            const std::int64_t modified = zipentrytime::modificationTicks(info);
            planned.push_back({name, item.source, modified, folder});
            if (!folder) {
                files.push_back({name, static_cast<std::uint64_t>(info.size()), modified,
                                 timesNamed.value(item.name) == 1});
                fileEntries.push_back(planned.size() - 1);
            }
        }

        ZipOutputFile output(path);
        if (planned.empty()) {
            if (!output.writeWhole(kEmptyArchive))
                throw ZephZipError(output.failure().toStdString());
            reportSaved(path);
            return true;
        }

        report(plannedHook, path);

        std::vector<zip_int64_t> reused =
            previous ? previous->candidates(files) : std::vector<zip_int64_t>(files.size(), -1);

        // Files without an earlier entry are compressed while the earlier entries are being checked;
        // those whose entries fail the check go to a second pipeline afterwards.
        std::vector<std::unique_ptr<ZipDeflatePipeline>> pipelines;
        std::vector<std::vector<std::uint64_t>> sizes;
        auto startPipeline = [&](auto selected) {
            std::vector<ZipDeflatePipeline::Input> inputs;
            sizes.emplace_back();
            for (std::size_t i = 0; i < files.size(); ++i) {
                Planned &entry = planned[fileEntries[i]];
                if (!selected(i))
                    continue;
                entry.pipeline = pipelines.size();
                entry.input = static_cast<long>(inputs.size());
                inputs.push_back({entry.source, files[i].size});
                sizes.back().push_back(files[i].size);
            }
            pipelines.push_back(
                std::make_unique<ZipDeflatePipeline>(std::move(inputs), kDeflateLevel, compressingThreads()));
        };
        startPipeline([&](std::size_t i) { return reused[i] < 0; });
        if (previous) {
            const std::vector<zip_int64_t> candidates = reused;
            previous->check(reused, files, compressingThreads());
            startPipeline([&](std::size_t i) { return candidates[i] >= 0 && reused[i] < 0; });
        }
        for (std::size_t i = 0; i < files.size(); ++i)
            planned[fileEntries[i]].reused = reused[i];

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
        std::unique_ptr<zip_t, void (*)(zip_t *)> archive(opened, zip_discard);

        for (const Planned &entry : planned) {
            zip_int64_t index = -1;
            if (entry.folder) {
                index = zip_dir_add(archive.get(), entry.name.constData(), ZIP_FL_ENC_UTF_8);
            } else {
                zip_source_t *source = nullptr;
                if (entry.reused >= 0) {
                    source = previous->rawSource(archive.get(), entry.reused);
                } else {
                    const auto input = static_cast<std::size_t>(entry.input);
                    auto *data =
                        new EntrySource(*pipelines[entry.pipeline], input, sizes[entry.pipeline][input],
                                        zipentrytime::secondsSinceEpoch(entry.modified));
                    source = zip_source_function(archive.get(), &EntrySource::callback, data);
                    if (!source)
                        delete data;
                }
                if (source && (index = zip_file_add(archive.get(), entry.name.constData(), source,
                                                    ZIP_FL_ENC_UTF_8)) < 0)
                    zip_source_free(source);
                // The copied bytes go in with the method they were made with.
                if (index >= 0 && entry.reused >= 0 &&
                    zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index),
                                             previous->method(entry.reused), 0) < 0)
                    index = -1;
                if (index >= 0 && !setPreciseTime(archive.get(), index, entry.modified))
                    index = -1;
            }
            if (index < 0 || zip_file_set_mtime(archive.get(), static_cast<zip_uint64_t>(index),
                                                zipentrytime::secondsSinceEpoch(entry.modified), 0) < 0)
                throw ZephZipError(failure(archive.get(), path, pipelines, output).toStdString());
        }

        if (zip_close(archive.get()) < 0) {
            for (const auto &pipeline : pipelines) {
                goneNow = pipeline->gonePath();
                if (!goneNow.isEmpty())
                    return false;
            }
            throw ZephZipError(failure(archive.get(), path, pipelines, output).toStdString());
        }
        archive.release(); // zip_close freed it
        reportSaved(path);
        return true;
    }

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

    void addTree(const QString &folder, const QDir &base, bool recursive, QSet<QString> &openFolders)
    {
        const QFileInfo info(folder);
        // A link back to a folder being walked would lead round in a circle.
        const QString canonical = info.canonicalFilePath();
        if (openFolders.contains(canonical))
            return;
        if (!requireTextNames(folder))
            return;
        openFolders.insert(canonical);
        const QFileInfoList entries = QDir(folder).entryInfoList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        bool holdsSomething = false;
        for (const QFileInfo &entry : entries) {
            if (entry.isDir()) {
                holdsSomething = true;
                if (recursive)
                    addTree(entry.filePath(), base, recursive, openFolders);
            } else if (entry.isFile()) {
                holdsSomething = true;
                items.push_back({entryName(base.relativeFilePath(entry.filePath())), entry.filePath()});
            }
            // Pipes, sockets, devices and dangling links hold no file data.
        }
        // An empty folder is kept as a folder entry, so that extracting the archive recreates it.
        if (!holdsSomething)
            items.push_back({entryName(base.relativeFilePath(folder)) + QLatin1Char('/'), folder});
        openFolders.remove(canonical);
    }

    // Qt does not list a name that is not valid text, and an archive could not store it: such a file
    // makes the archive fail rather than go missing from it unseen. False when the folder cannot be
    // listed at all (Qt would list it as empty), with the system's reason.
    bool requireTextNames(const QString &folder)
    {
        const platform::NativeString native = platform::nativePath(folder.toStdWString());
        std::vector<platform::NativeString> names;
        platform::NativeError error;
        if (!platform::listFolder(native, names, error)) {
            unarchivable
                << QStringLiteral("cannot list %1: %2").arg(folder, QString::fromStdString(error.text));
            return false;
        }
        for (const platform::NativeString &name : names) {
            if (!platform::isTextName(name))
                unarchivable << QStringLiteral("the name of %1 is not valid text; rename it to back it up")
                                    .arg(QString::fromStdString(
                                        platform::displayPath(platform::joinPath(native, name))));
        }
        return true;
    }

    std::vector<Item> items;
    QStringList unarchivable; // why the archive cannot be whole
    QString previousArchive;
    QDateTime previousBegun;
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
