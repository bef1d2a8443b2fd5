/*
 * Copies SQLite databases as one consistent state and opens finished copies for reading.
 * copyDatabaseFile tries SQLite's online backup first and falls back to a byte copy only when the
 * outcome says that SQLite could not read the source as a database. copyProjectDatabase builds on
 * it, flushing the result and putting a failure into words. Both rely on the target not existing
 * beforehand, since a failed attempt deletes whatever stands there.
 */
#include "VarnDatabaseCopy.h"

#include "NativeFlush.h"
#include "VarnNativePath.h"
#include "ZephCommon.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUrl>

#include <sqlite3.h>

namespace {

// NotADatabase is the one failure that permits the byte copy; Failed ends the attempt, so a locked
// or unwritable database is never copied raw.
enum class Outcome
{
    Copied,
    NotADatabase,
    Failed
};

// How long a database locked by a writer in rollback-journal mode is waited for.
constexpr int kLockWaitMs = 10000;
constexpr int kLockRetryMs = 50;

// SQLite usually hands out a handle even when opening fails, so the destructor closes it on every
// return path. Closing a null handle does nothing.
struct Connection
{
    sqlite3 *handle = nullptr;
    ~Connection() { sqlite3_close(handle); }
};

Outcome classify(int code)
{
    // The low byte of an extended result code is its primary code: SQLITE_CORRUPT_VTAB is 267, and
    // 267 & 0xff gives 11, SQLITE_CORRUPT.
    switch (code & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_CANTOPEN:
        return Outcome::NotADatabase;
    default:
        return Outcome::Failed;
    }
}

Outcome backupThroughSqlite(const QString &source, const QString &target)
{
    Connection from;
    // Read only: this connection never checkpoints or removes the server's write-ahead log.
    if (sqlite3_open_v2(QFile::encodeName(source).constData(), &from.handle, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK)
        return Outcome::NotADatabase;
    sqlite3_busy_timeout(from.handle, kLockRetryMs);

    Connection to;
    if (sqlite3_open_v2(QFile::encodeName(target).constData(), &to.handle,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        return Outcome::Failed;
    // A copy that fails half-way is removed as a whole, so it needs no journal of its own.
    sqlite3_exec(to.handle, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);

    sqlite3_backup *backup = sqlite3_backup_init(to.handle, "main", from.handle, "main");
    if (!backup)
        return Outcome::Failed;

    // All pages in one step: the copy is taken inside one read transaction, one consistent state.
    QElapsedTimer waited;
    waited.start();
    int step = sqlite3_backup_step(backup, -1);
    // A busy step leaves the backup usable, so it is simply tried again. When the wait runs out,
    // step still holds the busy code, which classify turns into Failed.
    while ((step == SQLITE_BUSY || step == SQLITE_LOCKED) && waited.elapsed() < kLockWaitMs) {
        QThread::msleep(kLockRetryMs);
        step = sqlite3_backup_step(backup, -1);
    }
    const int finished = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE)
        return classify(step);
    if (finished != SQLITE_OK)
        return Outcome::Failed;
    // Closed by hand because the destructor could not report an error. The handle is then set to
    // null so that it is not closed a second time.
    if (sqlite3_close(to.handle) != SQLITE_OK)
        return Outcome::Failed;
    to.handle = nullptr;
    return Outcome::Copied;
}

void removeCopy(const QString &target)
{
    QFile::remove(target);
    QFile::remove(target + QStringLiteral("-journal"));
}

} // namespace

bool copyDatabaseFile(const QString &source, const QString &target)
{
    const QFileInfo targetInfo(target);
    // exists() follows links and is false for a dangling one, so links are asked about separately.
    if (!QFileInfo(source).isFile() || targetInfo.exists() || targetInfo.isSymLink())
        return false;

    const Outcome outcome = backupThroughSqlite(source, target);
    if (outcome == Outcome::Copied)
        return true;
    // Both connections are closed by now, so the files can be deleted. SQLite may already have
    // created target, which must be gone before the byte copy starts.
    removeCopy(target);
    return outcome == Outcome::NotADatabase && copyFile(source, target, false);
}

bool copyProjectDatabase(const QString &source, const QString &target, QString &failure)
{
    if (copyDatabaseFile(source, target)) {
        // The copy in a backup is on the device once it is complete.
        platform::NativeError error;
        if (platform::flushFile(native(target), error))
            return true;
        removeCopy(target);
        failure = QStringLiteral("cannot flush the copy of the project database %1: %2")
                      .arg(target, QString::fromStdString(error.text));
        return false;
    }
    failure = QFileInfo::exists(source)
                  ? QStringLiteral("cannot copy the project database %1").arg(source)
                  : QStringLiteral("the project database %1 does not exist").arg(source);
    return false;
}

int openBackupDatabase(const QString &path, sqlite3 **db)
{
    // In a URI a "?" or "#" would end the path, so the name is percent-encoded: "a#1" becomes
    // "a%231". Slashes are exempt because they separate the folders.
    const QString uri = QStringLiteral("file:") +
                        QString::fromLatin1(QUrl::toPercentEncoding(QDir::fromNativeSeparators(path), "/")) +
                        QStringLiteral("?immutable=1");
    return sqlite3_open_v2(uri.toUtf8().constData(), db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
}
