#pragma once
// Disk and folder helpers: free space of a volume, size of a folder tree, write permission, removing or
// clearing a folder tree, and the matcher of project file names. None keeps state, logs or throws.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <string>

struct VarnServerLocations;

enum ProjectFileKind
{
    ProjectFile = 0, // {GUID}name.Varn
    ProjectLog = 1,  // {GUID}_log3
};

// Free bytes of the volume that holds path; 0 when the query fails.
quint64 getFreeDiskSpace(QString path);
// Bytes of every file below folder that could be opened for reading; 0 when it cannot be listed.
quint64 getDirectorySize(const std::wstring &folder);
// Bytes of a backup: the archive file's size, or the files of a folder backup summed (links count nothing),
// read from its summary where that can be believed (see VarnBackupSummary).
quint64 getBackupSize(const QString &backupPath);
// Bytes a backup of the server's data items takes when written into backupFolder: the projects folder,
// "ocr", "report", "etender", "pgsql" and the project database, each file counted by the space it takes
// on disk (whole allocation units of the backup folder's volume). The backup folder itself never counts,
// wherever it lies. Missing items count 0. The items are those of server, or of the server as the
// settings say now.
quint64 getBackupItemsSize(const QString &backupFolder, const VarnServerLocations &server);
quint64 getBackupItemsSize(const QString &backupFolder);
bool hasWritePermission(const QString &path);
// Writes content to path through a temporary file beside it, flushed, then renamed over path, so that a
// reader never sees half of it. False with the reason.
bool writeFileWhole(const QString &path, const QByteArray &content, QString &error);
// Removes path and everything below it: the one removal of a tree (platform::removeTree), for paths held
// as text. Links go as links, no file's permissions change, read-only entries and long paths are handled.
// What cannot be removed stays, everything else goes. True when path is gone (or was never there); false
// with the reason in failure otherwise.
bool removeTree(const QString &path, QString *failure = nullptr);
// Removes every entry below folder (each by removeTree); folder itself stays.
void clearDirectory(const QString &folder);
// True when fileName is a project file (or log) of the given kind; guid then holds the braced GUID.
bool matchProjectFile(const QString &fileName, QString &guid, int kind);
