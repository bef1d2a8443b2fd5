/*
 * Copies the server's database file into a private folder, opens the copy through Qt's SQLite
 * driver and reads project GUIDs from it. The constructor copies and opens, leaving its result in
 * opened; the destructor closes the connection, unregisters it and then deletes the folder.
 */
#include "VarnServerDBUtils.h"

#include "VarnConstants.h"
#include "VarnDatabaseCopy.h"
#include "VarnPrivateFolder.h"
#include "VarnServerSettingLog.h"
#include "VarnUtils.h"

#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

namespace {

constexpr int kCopyAttempts = 3;
constexpr unsigned long kCopyRetryPauseMs = 500;
const QString kSqliteDriver = QStringLiteral("QSQLITE");

} // namespace

VarnServerDBUtils::VarnServerDBUtils()
{
    if (copyDatabaseToTemp())
        opened = openDatabase(tempFolder + varnconst::kServerDbSuffix);
}

VarnServerDBUtils::~VarnServerDBUtils()
{
    if (opened)
        db.close();
    // The registry entry can go only once no handle to the connection is left.
    const QString connectionName = db.connectionName();
    db = QSqlDatabase();
    // Empty when the copy failed, as no connection was added then; a connection that was added but
    // did not open still has a name and is removed.
    if (!connectionName.isEmpty())
        QSqlDatabase::removeDatabase(connectionName);
    removeTempFolder();
}

bool VarnServerDBUtils::getAllVisibleProject(QSet<QString> &projects)
{
    // After a failed constructor this query has no open database, so exec() fails and the caller
    // gets false.
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT * FROM Project"))) {
        VARN_LOG_ERROR(QStringLiteral("getAllVisibleProject SQLError [") + query.lastError().text() +
                       QStringLiteral("]"));
        return false;
    }
    while (query.next())
        projects.insert(query.value(QStringLiteral("ProjectGUID")).toString());
    return true;
}

bool VarnServerDBUtils::copyDatabaseToTemp()
{
    const QString source = VarnUtils::getServerPath() + varnconst::kServerDbSuffix;
    bool copied = false;
    for (int attempt = 0; !copied && attempt < kCopyAttempts; ++attempt) {
        // Each attempt starts in a fresh folder; the one of a failed attempt holds nothing worth keeping.
        removeTempFolder();
        tempFolder = newTempFolderPath();
        if (!QDir(tempFolder).exists())
            makePrivateFolder(tempFolder);
        copied = copyDatabaseFile(source, tempFolder + varnconst::kServerDbSuffix);
        // The pause follows the last failure too: three failed attempts hold the constructor for 3
        // x 500 = 1500 ms besides the copying.
        if (!copied)
            QThread::msleep(kCopyRetryPauseMs);
    }
    return copied;
}

bool VarnServerDBUtils::openDatabase(const QString &file)
{
    // The file's path doubles as the connection name, which the destructor reads back from db to
    // unregister it.
    db = QSqlDatabase::addDatabase(kSqliteDriver, file);
    db.setDatabaseName(file);
    return db.open();
}

void VarnServerDBUtils::removeTempFolder()
{
    if (!tempFolder.isEmpty())
        removePrivateFolder(tempFolder);
}
