#pragma once
// Reads a stored backup back and tells whether it can be restored: every archive entry inflated and
// checked against its CRC, every file of a folder backup read, and the project database copy opened
// by SQLite and passing its integrity check (a database that fails it although its bytes are shown to be
// as they were backed up was damaged on the server already: a warning, not damage to the backup). Several
// threads share the reading; nothing is written into the backup.

#include "ZephZip.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

#include <functional>

struct VarnVerifyProblem
{
    QString entry;  // entry name in the archive, or path below the backup folder ("/" separators)
    QString reason; // what is wrong with it
};

struct VarnVerifyProgress
{
    quint64 entriesDone = 0;
    quint64 entriesTotal = 0;
    quint64 bytesDone = 0; // bytes of file data read (uncompressed)
    quint64 bytesTotal = 0;
};

struct VarnVerifyResult
{
    QVector<VarnVerifyProblem> problems; // in the order of the entries
    quint64 entries = 0;
    quint64 bytes = 0;
    // --- content hashes ---
    // Folder backup: files whose bytes differ from its manifest or that are missing (escaped manifest
    // names), and a note when it has no manifest (made before backups carried one). A file whose bytes
    // are as listed but whose time or mode is not is no damage: it is named among the warnings.
    QStringList damagedFiles;
    bool manifestRead = false; // damagedFiles was found against a whole manifest
    QString note;
    // --- end content hashes ---

    // What does not keep the backup from restoring but is not as it should be: the server's project
    // database was already damaged when it was backed up (its bytes are shown unchanged by the CRC or the
    // content hash), a file of a folder backup has another time or mode than its manifest lists, a check
    // that cannot be made here. Only damage to the backup itself is a problem.
    QVector<VarnVerifyProblem> warnings;

    bool isWhole() const { return problems.isEmpty(); }
    // "entry: reason" of the first problem; empty when whole.
    QString firstProblem() const;
};

class VarnBackupVerifier
{
public:
    using ProgressCallback = std::function<void(const VarnVerifyProgress &)>;

    // Called now and then on the calling thread while the check runs, and once at its end.
    void setProgressCallback(ProgressCallback callback) { progress = std::move(callback); }
    // 0 (the default): one reading thread per processor, at most 8.
    void setThreadCount(unsigned count) { threads = count; }
    // False: the project database is held to its CRC or content hash only, not opened (default true).
    void setDatabaseCheck(bool check) { databaseCheck = check; }
    // Entries of an archive just written that were copied from an earlier archive after their data was
    // checked there: each is held to the hash of the bytes copied instead of being inflated again.
    // The entries must outlive the check; null (the default) for none.
    void setCopiedEntries(const ZephZipCopiedEntries *entries) { copied = entries; }

    // Only the data of these paths below the backup (items, or paths below one) is read: a restore of
    // a part checks the part it writes. What a restore refuses in any archive (unsafe names, links,
    // entries outside the items) and the backup's shape are still checked whole. Empty (the default):
    // everything.
    void setSelection(const QStringList &paths) { selection = paths; }

    // A backup of either kind: a folder is checked as a folder backup, anything else as an archive.
    VarnVerifyResult verify(const QString &path) const;
    VarnVerifyResult verifyArchive(const QString &archivePath) const;
    VarnVerifyResult verifyFolder(const QString &folderPath) const;

    // Opens the SQLite database at path read-only, without writing anything beside it, and runs
    // PRAGMA integrity_check. Empty text when it passes; otherwise what SQLite said.
    static QString checkDatabase(const QString &path);
    // The project database of the backup at backupPath, written out to databasePath (a restore checks it
    // where it writes it, which takes no room in the temporary folder): whole when SQLite's check passes,
    // a warning when the backup was made of a database the server had damaged already, else a problem.
    static VarnVerifyResult checkWrittenDatabase(const QString &backupPath, const QString &databasePath);

private:
    unsigned threadCount(quint64 jobs) const;

    ProgressCallback progress;
    const ZephZipCopiedEntries *copied = nullptr;
    QStringList selection;
    unsigned threads = 0;
    bool databaseCheck = true;
};

// Reads back an archive just written: when it is damaged, logs the first bad entry and removes the
// archive, so that nothing damaged stays under a backup's name. True when it is whole. checkDatabase
// false: the database copy was damaged at its source already and went in byte for byte, so only its
// CRC can tell whether it reached the disk as it was. copied: the entries the archive's writer copied
// from an earlier archive (see setCopiedEntries). problem, when given, is told why it is not whole.
bool readBackArchive(const QString &archivePath, bool checkDatabase,
                     const ZephZipCopiedEntries &copied = ZephZipCopiedEntries(), QString *problem = nullptr);
