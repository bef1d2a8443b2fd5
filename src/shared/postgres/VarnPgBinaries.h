#pragma once
// Finds the programs of the PostgreSQL that a cluster belongs to (pg_verifybackup, postgres, psql,
// pg_isready), so that a backup of the server's database is checked and started by its own version.

#include <QString>
#include <QStringList>

namespace varnpgbinaries {

// The major version a data folder names in its PG_VERSION ("15"); empty when it has none.
QString majorVersionOf(const QString &dataFolder);
// The postgres program that the first line of dataFolder/postmaster.opts names (the running server
// writes it at start); empty when there is none.
QString programOfPostmasterOpts(const QString &dataFolder);

// Where to look, in order: chosenFolder (the user's choice) alone when given; else the folder of the
// postgres program the running server's postmaster.opts names, then the usual install folders of major
// (Debian /usr/lib/postgresql/<major>/bin; Windows "C:\Program Files\PostgreSQL\<major>\bin").
QStringList candidateFolders(const QString &chosenFolder, const QString &liveDataFolder,
                             const QString &major);

// The programs of one install folder.
struct Found
{
    QString folder;
    QString version; // "15.20", as the program reports it
    QString program(const QString &name) const;
};

// The first candidate folder holding program whose version has the major (any when major is empty).
// False with why set (the folders tried, and what each lacked) when there is none.
bool find(const QString &program, const QStringList &candidates, const QString &major, Found &found,
          QString &why);

} // namespace varnpgbinaries
