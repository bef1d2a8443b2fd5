#pragma once
// A small but complete server data folder, as the project server leaves it: project files and their
// logs named by project GUIDs, the ocr, report, etender and pgsql folders, and the SQLite project
// database VarnServerDB.db whose table Project lists the projects.

#include <QString>
#include <QStringList>

class TempServer;

struct SampleServerData
{
    QStringList projectGuids; // listed in the database
    QString unlistedGuid;     // has files in projects but no row in the database
    QStringList files;        // every file written, relative to the server data folder
};

// Fills server's data folder. Empty projectGuids (and *error set) when the database cannot be written.
SampleServerData fillSampleServer(TempServer &server, QString *error);
