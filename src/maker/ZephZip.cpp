#include "ZephZip.h"

#include "ZipDeflatePipeline.h"
#include "ZipOutputFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include <zip.h>

namespace {

// Info-ZIP's default: about half the time of level 9 for about 1% more size.
constexpr int kDeflateLevel = 6;
constexpr unsigned kMaxThreads = 16;

std::atomic<ZephZipSavedHook> savedHook{nullptr};

void reportSaved(const QString &path)
{
    if (const ZephZipSavedHook hook = savedHook.load())
        hook(path);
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
        if (!unlistable.isEmpty())
            throw ZephZipError(QStringLiteral("cannot list %1").arg(unlistable.first()).toStdString());

        struct Planned
        {
            QByteArray name;
            std::time_t modified;
            long input; // index into inputs, -1 for a folder entry
        };
        std::vector<Planned> planned;
        std::vector<ZipDeflatePipeline::Input> inputs;
        QSet<QString> used;
        for (const Item &item : items) {
            const QFileInfo info(item.source);
            const bool folder = item.name.endsWith(QLatin1Char('/'));
            // A file that is gone by now (or was never there) is not in the archive.
            if (folder ? !info.isDir() : !info.isFile())
                continue;
            const std::time_t modified = info.lastModified().toSecsSinceEpoch();
            const QByteArray name = uniqueName(item.name, used).toUtf8();
            if (folder) {
                planned.push_back({name, modified, -1});
                continue;
            }
            inputs.push_back({item.source, static_cast<std::uint64_t>(info.size())});
            planned.push_back({name, modified, static_cast<long>(inputs.size() - 1)});
        }

        ZipOutputFile output(path);
        if (planned.empty()) {
            if (!output.writeWhole(kEmptyArchive))
                throw ZephZipError(output.failure().toStdString());
            reportSaved(path);
            return;
        }

        std::vector<std::uint64_t> sizes;
        for (const ZipDeflatePipeline::Input &input : inputs)
            sizes.push_back(input.size);
        ZipDeflatePipeline pipeline(std::move(inputs), kDeflateLevel, compressingThreads());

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
            zip_int64_t index;
            if (entry.input < 0) {
                index = zip_dir_add(archive.get(), entry.name.constData(), ZIP_FL_ENC_UTF_8);
            } else {
                const auto input = static_cast<std::size_t>(entry.input);
                auto *data = new EntrySource(pipeline, input, sizes[input], entry.modified);
                zip_source_t *source = zip_source_function(archive.get(), &EntrySource::callback, data);
                if (!source) {
                    delete data;
                    index = -1;
                } else if ((index = zip_file_add(archive.get(), entry.name.constData(), source,
                                                 ZIP_FL_ENC_UTF_8)) < 0) {
                    zip_source_free(source);
                }
            }
            if (index < 0 ||
                zip_file_set_mtime(archive.get(), static_cast<zip_uint64_t>(index), entry.modified, 0) < 0)
                throw ZephZipError(failure(archive.get(), path, pipeline, output).toStdString());
        }

        if (zip_close(archive.get()) < 0)
            throw ZephZipError(failure(archive.get(), path, pipeline, output).toStdString());
        archive.release(); // zip_close freed it
        reportSaved(path);
    }

private:
    static QString failure(zip_t *archive, const QString &path, const ZipDeflatePipeline &pipeline,
                           const ZipOutputFile &output)
    {
        if (!pipeline.error().isEmpty())
            return pipeline.error();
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
        if (!info.isReadable() || !info.isExecutable()) {
            unlistable << folder;
            return;
        }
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

    std::vector<Item> items;
    QStringList unlistable;
};

} // namespace

IZephZipFile *createZipFile(const QString &)
{
    return new ZephZipFile;
}

void setZephZipSavedHook(ZephZipSavedHook hook)
{
    savedHook.store(hook);
}
