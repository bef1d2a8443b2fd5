#include "ZipOutputFile.h"

#include "NativeFlush.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

#ifdef __linux__
#include <fcntl.h>
#endif

namespace {

// Written data is handed to the disk in steps of this size while the archive is being written, so that
// making it durable at the end (QSaveFile syncs before it renames) does not wait for all of it at once.
constexpr qint64 kWritebackStep = 32 * 1024 * 1024;
// Gathered writes go to the file once they fill this much.
constexpr std::size_t kWriteBlock = 1024 * 1024;

} // namespace

ZipOutputFile::ZipOutputFile(const QString &target) : target(target)
{
    zip_error_init(&error);
}

ZipOutputFile::~ZipOutputFile()
{
    // An uncommitted QSaveFile removes its temporary file when it goes.
    file.reset();
    zip_error_fini(&error);
}

zip_source_t *ZipOutputFile::createSource(zip_error_t *sourceError)
{
    return zip_source_function_create(&ZipOutputFile::callback, this, sourceError);
}

bool ZipOutputFile::writeWhole(const QByteArray &bytes)
{
    QSaveFile whole(target);
    if (!whole.open(QIODevice::WriteOnly) || whole.write(bytes) != bytes.size() || !whole.commit()) {
        failureText = QStringLiteral("cannot write %1: %2").arg(target, whole.errorString());
        return false;
    }
    return true;
}

zip_int64_t ZipOutputFile::callback(void *self, void *data, zip_uint64_t length, zip_source_cmd_t command)
{
    return static_cast<ZipOutputFile *>(self)->handle(data, length, command);
}

zip_int64_t ZipOutputFile::fail(int zipError, const QString &text)
{
    failureText = QStringLiteral("cannot write %1: %2").arg(target, text);
    zip_error_set(&error, zipError, 0);
    return -1;
}

zip_int64_t ZipOutputFile::handle(void *data, zip_uint64_t length, zip_source_cmd_t command)
{
    switch (command) {
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE,
            ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
            ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
    case ZIP_SOURCE_STAT:
        // The archive is always written anew: to libzip there is nothing to read yet.
        zip_error_set(&error, ZIP_ER_READ, ENOENT);
        return -1;
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL:
        return 0;
    case ZIP_SOURCE_BEGIN_WRITE:
        writtenBack = 0;
        pending.clear();
        pending.reserve(kWriteBlock);
        pendingStart = 0;
        cursor = 0;
        file = std::make_unique<QSaveFile>(target);
        if (!file->open(QIODevice::WriteOnly))
            return fail(ZIP_ER_TMPOPEN, file->errorString());
        return 0;
    case ZIP_SOURCE_WRITE: {
        const auto *bytes = static_cast<const char *>(data);
        const std::size_t over = std::min<std::size_t>(length, pending.size() - cursor);
        std::copy(bytes, bytes + over, pending.begin() + static_cast<std::ptrdiff_t>(cursor));
        pending.insert(pending.end(), bytes + over, bytes + length);
        cursor += length;
        if (cursor == pending.size() && pending.size() >= kWriteBlock) {
            if (!writePending())
                return -1;
            startWriteback();
        }
        return static_cast<zip_int64_t>(length);
    }
    case ZIP_SOURCE_SEEK_WRITE:
        return seekTo(data, length);
    case ZIP_SOURCE_TELL_WRITE:
        return pendingStart + static_cast<qint64>(cursor);
    case ZIP_SOURCE_COMMIT_WRITE:
        // The buffered rest is written on its own first: commit() closes the file before it reports,
        // and closing forgets the reason.
        if (!writePending())
            return -1;
        if (!file->flush())
            return fail(ZIP_ER_WRITE, writeFailure());
        // Flushes, syncs and renames; on failure the temporary file is removed.
        if (!file->commit())
            return fail(ZIP_ER_WRITE, file->errorString());
        file.reset();
        return 0;
    case ZIP_SOURCE_ROLLBACK_WRITE:
        pending.clear();
        if (file)
            file->cancelWriting();
        file.reset();
        return 0;
    case ZIP_SOURCE_REMOVE:
        return 0;
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error, data, length);
    case ZIP_SOURCE_FREE:
        return 0;
    default:
        zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

bool ZipOutputFile::writePending()
{
    for (std::size_t written = 0; written < pending.size();) {
        const qint64 now =
            file->write(pending.data() + written, static_cast<qint64>(pending.size() - written));
        if (now <= 0) {
            fail(ZIP_ER_WRITE, writeFailure());
            return false;
        }
        written += static_cast<std::size_t>(now);
    }
    pendingStart += static_cast<qint64>(pending.size());
    pending.clear();
    cursor = 0;
    return true;
}

zip_int64_t ZipOutputFile::seekTo(void *data, zip_uint64_t length)
{
    const auto end = std::max(file->size(), pendingStart + static_cast<qint64>(pending.size()));
    const zip_int64_t offset =
        zip_source_seek_compute_offset(static_cast<zip_uint64_t>(pendingStart + static_cast<qint64>(cursor)),
                                       static_cast<zip_uint64_t>(end), data, length, &error);
    if (offset < 0)
        return -1;
    // Within the gathered block: the next writes change it there.
    if (offset >= pendingStart && offset <= pendingStart + static_cast<qint64>(pending.size())) {
        cursor = static_cast<std::size_t>(offset - pendingStart);
        return 0;
    }
    if (!writePending())
        return -1;
    if (!file->seek(offset))
        return fail(ZIP_ER_SEEK, file->errorString());
    pendingStart = offset;
    return 0;
}

QString ZipOutputFile::writeFailure()
{
    // A disk that fills takes a part of a write, and Qt then reports the short count with no reason
    // ("Unknown error"); writing the rest once more fails with the system's own ("No space left on
    // device").
    file->flush();
    return file->errorString();
}

void ZipOutputFile::startWriteback()
{
#ifdef __linux__
    const qint64 end = file->pos();
    if (!platform::earlyWriteBack() || end - writtenBack < kWritebackStep || !file->flush())
        return;
    // Only starts the writing; failures show when the file is synced at the end.
    ::sync_file_range(file->handle(), writtenBack, end - writtenBack, SYNC_FILE_RANGE_WRITE);
    writtenBack = end;
#endif
}
