#pragma once
// The file an archive is written to, as a libzip source: the data goes to a temporary file beside the
// target, which gets the target's name only once it is complete and on disk. A failed or abandoned
// write removes the temporary file and leaves nothing under the target's name.

#include <QSaveFile>
#include <QString>

#include <memory>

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
    void startWriteback();

    QString target;
    std::unique_ptr<QSaveFile> file;
    zip_error_t error;
    QString failureText;
    qint64 writtenBack = 0; // bytes before this offset have been handed to the disk
};
