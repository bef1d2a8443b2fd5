#pragma once
// Checks the PostgreSQL cluster a backup holds as "pgsql" with that PostgreSQL's own tools: a copy taken
// through the backup protocol carries a backup_manifest, which pg_verifybackup holds every file and the
// WAL to; on request the cluster is also started on a scratch copy and must answer a query. An archive's
// pgsql is taken out into a private folder first; every scratch copy is removed afterwards.

#include "VarnBackupVerifier.h"

#include <QString>
#include <QStringList>
#include <QVector>

struct VarnPgCheckOptions
{
    QString programFolder;  // the PostgreSQL programs to use; empty: found (see varnpgbinaries)
    QString liveDataFolder; // the running server's pgsql, whose postmaster.opts names its programs
    QStringList roles;      // role names tried for the query (the configured one first)
    bool startDatabase = false;
    int startTimeoutSeconds = 300;
};

struct VarnPgCheckResult
{
    QStringList shown;                   // what was shown of the database, one line each
    QVector<VarnVerifyProblem> warnings; // what could not be checked: nothing proven, nothing damaged
    QVector<VarnVerifyProblem> problems; // damage found by PostgreSQL's own tools
};

// Checks the pgsql of the backup at backupPath (a backup folder or an archive). Nothing is said of a
// backup whose pgsql holds no cluster, unless startDatabase asks for one.
VarnPgCheckResult checkBackupDatabase(const QString &backupPath, const VarnPgCheckOptions &options);
