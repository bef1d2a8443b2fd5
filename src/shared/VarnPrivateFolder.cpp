#include "VarnPrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#ifndef _WIN32
#include <sys/stat.h>
#endif

QString newTempFolderPath()
{
    return QDir::tempPath() + QLatin1Char('/') + QUuid::createUuid().toString();
}

bool makePrivateFolder(const QString &folder)
{
    const QString absolute = QDir(folder).absolutePath();
#ifdef _WIN32
    // The per-user temporary folder's access list already keeps other accounts out.
    return QDir().mkdir(absolute);
#else
    // Created with its final mode, so that it is never open to others, not even for a moment.
    return ::mkdir(QFile::encodeName(absolute).constData(), S_IRWXU) == 0;
#endif
}
