#include "TempServer.h"

#include "VarnUtils.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

TempServer::TempServer() : previousRegistry(qgetenv("VARN_REGISTRY_FILE"))
{
    QDir().mkpath(serverPath());
    QFile registry(registryFile());
    registry.open(QIODevice::WriteOnly | QIODevice::Text);
    registry.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders]\n");
    registry.write("Common Documents=" + commonDocuments().toUtf8() + "\n");
}

TempServer::~TempServer()
{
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
    config.setIniCodec("UTF-8");
    for (const auto &entry : values) {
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
    result.sort();
    return result;
}
