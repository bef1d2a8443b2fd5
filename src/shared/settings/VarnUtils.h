#pragma once
// The server's locations (found through the registry), read access to serverconfig.ini, and the
// recursive folder copy and removal used by backups.

#include "IVarnSingleton.h"

#include <QMutex>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

class VarnUtils : public IVarnSingleton<VarnUtils>
{
    friend class IVarnSingleton<VarnUtils>;

public:
    ~VarnUtils() override;

    // The server data folder: the common documents folder followed by the server's own path. Reads the
    // registry on every call.
    static QString getServerPath();
    static QString getRegistryValue(const QString &keyPath, const QString &valueName);

    // The stored value of group/key as the file holds it now; invalid when the key is absent.
    // Safe to call from any thread.
    QVariant getConfigValue(const QString &group, const QString &key) const;
    int getBackupType() const;

    QString getProjectsPath() const;
    QString getOcrPath() const;
    QString getReportPath() const;
    QString getEtenderPath() const;
    QString getPgsqlPath() const;
    QString getServerDBPath() const;

    static bool copyDirectory(const QString &source, const QString &target, bool overwrite);
    static bool deleteDirectory(const QString &folder);

private:
    VarnUtils();

    QString configFilePath;
    // One QSettings object must not be used by two threads at once; every lookup holds this lock.
    mutable QMutex settingsLock;
    std::unique_ptr<QSettings> settings;
};
