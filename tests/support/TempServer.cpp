#include "TempServer.h"

#include "VarnUtils.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

TempServer::TempServer() : previousRegistry(qgetenv("VARN_REGISTRY_FILE"))
{
    QDir().mkpath(serverPath());
    QFile registry(registryFile());
    registry.open(QIODevice::WriteOnly | QIODevice::Text);
    registry.write(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders]\n");
    // The same folder serverPath() starts from, so the registry entry and the paths used by tests
    // agree.
    registry.write("Common Documents=" + commonDocuments().toUtf8() + "\n");
}

namespace {

// Programs started for this server were killed, not ended: their single-instance semaphores and segments
// outlive them and would pile up on the machine (its limits are a few thousand). Each object's key
// comes from its key file, which lies in the program's TMPDIR below the server's temporary folder.
void removeSystemIpcObjectsBelow(const QString &root)
{
    QDirIterator it(root, {QStringLiteral("qipc_*")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString keyFile = it.next();
        // ftok() derives the key from the file's inode and device and this letter, which must be
        // the one Qt uses. The file has to exist still.
        const key_t key = ::ftok(QFile::encodeName(keyFile).constData(), 'Q');
        if (key == -1)
            continue;
        if (it.fileName().startsWith(QLatin1String("qipc_systemsem_"))) {
            // A count of 0 without IPC_CREAT only finds an existing set and never makes one.
            const int id = ::semget(key, 0, 0);
            if (id != -1)
                ::semctl(id, 0, IPC_RMID);
        } else if (it.fileName().startsWith(QLatin1String("qipc_sharedmemory_"))) {
            const int id = ::shmget(key, 0, 0);
            shmid_ds state{};
            // A segment is removed only when no process is attached to it.
            if (id != -1 && ::shmctl(id, IPC_STAT, &state) == 0 && state.shm_nattch == 0)
                ::shmctl(id, IPC_RMID, nullptr);
        }
    }
}

} // namespace

TempServer::~TempServer()
{
    // Must run here: tempDir deletes the key files once this body has ended.
    removeSystemIpcObjectsBelow(tempDir.path());
    // An earlier value that was empty is treated like one that was not set.
    if (previousRegistry.isEmpty())
        qunsetenv("VARN_REGISTRY_FILE");
    else
        qputenv("VARN_REGISTRY_FILE", previousRegistry);
    VarnUtils::destroyInstance();
}

void TempServer::install()
{
    qputenv("VARN_REGISTRY_FILE", registryFile().toUtf8());
    VarnUtils::destroyInstance();
}

QString TempServer::commonDocuments() const
{
    return tempDir.path() + QStringLiteral("/Public Documents");
}

QString TempServer::serverPath() const
{
    return commonDocuments() + QStringLiteral("/Lumarik/Varn SC/Server");
}

QString TempServer::registryFile() const
{
    return tempDir.path() + QStringLiteral("/registry.ini");
}

QString TempServer::path(const QString &relative) const
{
    return serverPath() + QLatin1Char('/') + relative;
}

void TempServer::writeConfig(const QList<QPair<QString, QString>> &values)
{
    QSettings config(path(QStringLiteral("serverconfig.ini")), QSettings::IniFormat);
    // Set before any value is read or written, so that non-ASCII text is stored as UTF-8.
    config.setIniCodec("UTF-8");
    for (const auto &entry : values) {
        // An empty value deletes the key instead of writing "key=". Keys not named in values stay,
        // so several calls add up.
        if (entry.second.isEmpty())
            config.remove(entry.first);
        else
            config.setValue(entry.first, entry.second);
    }
    config.sync();
}

void TempServer::makeTree(const QStringList &relativePaths, const QByteArray &content)
{
    makeTreeIn(serverPath(), relativePaths, content);
}

void TempServer::writeFile(const QString &relative, const QByteArray &content)
{
    const QString file = path(relative);
    QDir().mkpath(QFileInfo(file).path());
    QFile out(file);
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    out.write(content);
}

void makeTreeIn(const QString &root, const QStringList &relativePaths, const QByteArray &content)
{
    for (const QString &relative : relativePaths) {
        const QString full = root + QLatin1Char('/') + relative;
        // "report/" makes an empty folder; "report/a.txt" makes the folder and the file in it.
        if (relative.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(full);
            continue;
        }
        QDir().mkpath(QFileInfo(full).path());
        QFile out(full);
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write(content);
    }
}

// Gives paths relative to root with a slash after folders, for example "a.txt", "report/",
// "report/r.txt". Hidden entries and broken links are listed too, so leftovers show up.
QStringList listTree(const QString &root)
{
    QStringList result;
    const QDir base(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        QString relative = base.relativeFilePath(it.filePath());
        if (it.fileInfo().isDir())
            relative += QLatin1Char('/');
        result << relative;
    }
    // The iterator promises no order; sorting makes two listings comparable.
    result.sort();
    return result;
}
