#pragma once
// Reads the project GUIDs of the server's SQLite project database from a private copy of it; the
// server's live file is never opened as a database.

#include <QSet>
#include <QSqlDatabase>
#include <QString>

class VarnServerDBUtils
{
public:
    VarnServerDBUtils();
    ~VarnServerDBUtils();
    VarnServerDBUtils(const VarnServerDBUtils &) = delete;
    VarnServerDBUtils &operator=(const VarnServerDBUtils &) = delete;

    // Inserts every ProjectGUID of table Project. False (set untouched) when the query fails.
    bool getAllVisibleProject(QSet<QString> &projects);

private:
    bool copyDatabaseToTemp();
    bool openDatabase(const QString &file);
    void removeTempFolder();

    QSqlDatabase db;
    QString tempFolder;
    bool opened = false;
};
