#pragma once
// The file an archive is written to, as a libzip source: the data goes to a temporary file beside the
// target, which gets the target's name only once it is complete and on disk. A failed or abandoned
// write removes the temporary file and leaves nothing under the target's name. Writes are gathered into
// large blocks; libzip's going back to complete an entry's header lands in the block while it is still
// there, so that small entries cost no calls to the system of their own.

#include <QSaveFile>
#include <QString>

#include <memory>
#include <vector>

#include <zip.h>

class ZipOutputFile
{
public:
    explicit ZipOutputFile(const QString &target);
    ~ZipOutputFile();
    ZipOutputFile(const ZipOutputFile &) = delete;
    ZipOutputFile &operator=(const ZipOutputFile &) = delete;

    // A new libzip source over this file; it refers to this object, which must outlive it.
    zip_source_t *createSource(zip_error_t *error);
    // Writes bytes as the whole file in one go (an archive without entries).
    bool writeWhole(const QByteArray &bytes);
    // The reason of the last failure, empty when there was none.
    QString failure() const { return failureText; }

private:
    static zip_int64_t callback(void *self, void *data, zip_uint64_t length, zip_source_cmd_t command);
    zip_int64_t handle(void *data, zip_uint64_t length, zip_source_cmd_t command);
    zip_int64_t fail(int zipError, const QString &text);
    // Why the last write or flush failed, in the system's words.
    QString writeFailure();
    // Writes the gathered block; false on failure (the reason is set).
    bool writePending();
    zip_int64_t seekTo(void *data, zip_uint64_t length);
    void startWriteback();

    QString target;
    std::unique_ptr<QSaveFile> file;
    zip_error_t error;
    QString failureText;
    qint64 writtenBack = 0; // bytes before this offset have been handed to the disk
    // Bytes not written yet, for the file from offset pendingStart on; the next write goes to
    // pendingStart + cursor (inside the block when libzip went back).
    std::vector<char> pending;
    qint64 pendingStart = 0;
    std::size_t cursor = 0;
};
