/*
 * Unlinks and relinks one name in a background thread until the destructor sets a flag and joins
 * it.
 */
#include "FileFlipper.h"

#include <QFile>

#include <unistd.h>

FileFlipper::FileFlipper(const QString &file, const QString &spare)
{
    const QByteArray path = QFile::encodeName(file);
    const QByteArray keep = QFile::encodeName(spare);
    if (::link(path.constData(), keep.constData()) != 0)
        return;
    thread = std::thread([this, path, keep] {
        while (!stop) {
            ::unlink(path.constData());
            ::link(keep.constData(), path.constData());
        }
    });
}

FileFlipper::~FileFlipper()
{
    // The flag is tested only between rounds, so the last round still ends with the relink.
    stop = true;
    if (thread.joinable())
        thread.join();
}
