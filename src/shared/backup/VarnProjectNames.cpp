/*
 * Looks up the GUIDs that a backup's project database gives for a project name, and tells whether
 * a path in a backup belongs to such a GUID. guidsNamed reads a folder's database in place; any
 * other path is treated as a zip archive, whose database is first written to a scratch folder.
 * Both ways end in the same query. isProjectPath then works on the text of a path, with a GUID as
 * the query returns it.
 */
#include "VarnProjectNames.h"

#include "VarnBackupItems.h"
#include "VarnConstants.h"
#include "VarnDatabaseCopy.h"
#include "VarnFileUtils.h"
#include "VarnPrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

#include <sqlite3.h>
#include <zip.h>

namespace varnprojectnames {

namespace {

using Archive = std::unique_ptr<zip_t, void (*)(zip_t *)>;

// The GUIDs of the projects called name in the SQLite database at path (nothing is written beside it).
bool guidsInDatabase(const QString &path, const QString &name, QStringList &guids, QString &problem)
{
    // One result code runs through open, prepare, bind and step, and each stage runs only if the
    // one before succeeded. Only SQLITE_DONE counts as read, so a name without projects is a
    // success that adds nothing. Rows found before an error stay in guids, which therefore counts
    // only when the result is true.
    sqlite3 *db = nullptr;
    int code = openBackupDatabase(path, &db);
    sqlite3_stmt *statement = nullptr;
    if (code == SQLITE_OK)
        code = sqlite3_prepare_v2(db, "SELECT ProjectGUID FROM Project WHERE Name = ?1", -1, &statement,
                                  nullptr);
    const QByteArray nameText = name.toUtf8();
    // SQLITE_STATIC means SQLite keeps a pointer instead of a copy, so nameText must live until
    // the statement is finalized.
    if (code == SQLITE_OK)
        code = sqlite3_bind_text(statement, 1, nameText.constData(), nameText.size(), SQLITE_STATIC);
    if (code == SQLITE_OK) {
        while ((code = sqlite3_step(statement)) == SQLITE_ROW)
            guids << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
    }
    const bool read = code == SQLITE_DONE;
    // The message belongs to the connection and has to be fetched before it is closed. Without a
    // connection, the text comes from the code alone.
    if (!read)
        problem = QStringLiteral("the project database cannot be read: ") +
                  QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
    // The statement goes first: sqlite3_close refuses to close a connection that still has one.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return read;
}

// Takes the archive's database entry out into copyPath; the entry's CRC is checked as it is read.
bool takeOutDatabase(const QString &archivePath, const QString &copyPath, QString &problem)
{
    int error = 0;
    // The archive is only read, so zip_discard releases it without trying to write anything back.
    const Archive archive(zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &error),
                          zip_discard);
    const zip_int64_t index =
        archive ? zip_name_locate(archive.get(), varnconst::kServerDbName.toUtf8().constData(), 0) : -1;
    if (index < 0) {
        problem = QStringLiteral("the backup holds no project database");
        return false;
    }
    // Declared after archive and so destroyed before it: the entry is closed while its archive is
    // still open.
    const std::unique_ptr<zip_file_t, int (*)(zip_file_t *)> entry(
        zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0), zip_fclose);
    QFile copy(copyPath);
    if (!entry || !copy.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        problem = QStringLiteral("the project database cannot be taken out of the archive: ") +
                  (entry ? copy.errorString() : QString::fromUtf8(zip_strerror(archive.get())));
        return false;
    }
    char buffer[1 << 16];
    zip_int64_t got = 0;
    // Each turn takes at most 65536 bytes, so an entry of 150000 bytes needs at least three. Zero
    // means the end and a negative value an error, a CRC mismatch included, which is why got is
    // tested again after the loop.
    while ((got = zip_fread(entry.get(), buffer, sizeof buffer)) > 0) {
        if (copy.write(buffer, got) != got) {
            problem = QStringLiteral("cannot write a copy of the project database into %1 (%2)")
                          .arg(QFileInfo(copyPath).path(), copy.errorString());
            return false;
        }
    }
    if (got < 0) {
        problem = QStringLiteral("the project database in the archive is damaged: ") +
                  QString::fromUtf8(zip_file_strerror(entry.get()));
        return false;
    }
    // QFile buffers its writes, so a full disk may show only here; SQLite must not open the copy
    // before the buffer is out.
    return copy.flush();
}

} // namespace

bool guidsNamed(const QString &backupPath, const QString &name, QStringList &guids, QString &problem)
{
    if (QFileInfo(backupPath).isDir()) {
        const QString database = backupPath + QLatin1Char('/') + varnconst::kServerDbName;
        if (QFileInfo(database).isFile())
            return guidsInDatabase(database, name, guids, problem);
        problem = QStringLiteral("the backup holds no project database");
        return false;
    }
    const ScopedPrivateFolder scratch;
    if (!scratch.isMade()) {
        problem = QStringLiteral("cannot make a folder for a copy of the project database in %1")
                      .arg(QFileInfo(scratch.path()).path());
        return false;
    }
    const QString copy = scratch.file(varnconst::kServerDbName);
    // The order matters: the copy is opened only after the whole entry has been read, checked and
    // written.
    return takeOutDatabase(backupPath, copy, problem) && guidsInDatabase(copy, name, guids, problem);
}

bool isProjectPath(const QString &path, const QString &guid)
{
    const QString projects = varnbackupitems::projects().name + QLatin1Char('/');
    if (!path.startsWith(projects))
        return false;
    const QString below = path.mid(projects.size());
    // Without a slash indexOf gives -1, and left(-1) returns the whole text, so top equals below
    // for an entry lying directly in the projects folder. For "{GUID}_log3/a/b", top is
    // "{GUID}_log3" and shorter than below, which marks a path inside a folder.
    const QString top = below.left(below.indexOf(QLatin1Char('/')));
    const bool inLogFolder = top.size() < below.size();
    QString found;
    // Only a log can be a folder, so a path with something below top is never matched as a project
    // file.
    const bool named =
        inLogFolder ? matchProjectFile(top, found, ProjectLog)
                    : matchProjectFile(top, found, ProjectFile) || matchProjectFile(top, found, ProjectLog);
    return named && found.compare(guid, Qt::CaseInsensitive) == 0;
}

} // namespace varnprojectnames
