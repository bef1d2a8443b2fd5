#pragma once
// Puts the server's pgsql item (the data folder of its PostgreSQL cluster) into a backup. A stopped
// cluster is copied file by file, as the other folders. A running one keeps writing: a file copy of it
// is no backup, so it is taken through PostgreSQL's backup protocol by the cluster's own pg_basebackup
// (the version that matches the server), which writes a folder that starts and recovers to one
// consistent state. Where that cannot be done, pgsql is copied as well as a file copy can and the copy
// is called unproven, with the reason; the caller marks the backup so.
// Either way, what PostgreSQL's base backups leave out is left out (varnpgsql::leftOutOfBackup), and
// each tablespace outside the data folder is copied into the item, where its link was: a backup never
// holds a link to the live tablespace in place of its data (see varnpgtablespaces).

#include "VarnPgTablespaces.h"

#include <QString>

#include <atomic>

class VarnManifestRecorder;
class VarnTreeCopy;

struct VarnPgsqlCopyRequest
{
    QString source;   // the cluster's data folder
    QString target;   // the item in the backup (or staging folder); must not exist
    QString linkBase; // the item in the newest folder backup, for the file copy's links; may be empty
    QString pgUser;   // the role pg_basebackup connects as
    VarnTreeCopy *copy = nullptr;             // the copy of the backup's other folders
    VarnManifestRecorder *manifest = nullptr; // the folder backup's manifest, or null
    const std::atomic<bool> *stop = nullptr;  // the program stops: pg_basebackup is killed
};

struct VarnPgsqlCopyOutcome
{
    bool written = false; // the item is in place; false: failure says why
    QString failure;
    QString unproven; // not empty: the copy is a file copy of a cluster that may have written meanwhile
    VarnPgTablespaces tablespaces; // held inside the item, with where they are on the server; to record
};

VarnPgsqlCopyOutcome copyPgsqlItem(const VarnPgsqlCopyRequest &request);

namespace varnpgsql {
// The pg_basebackup of the cluster started as postgresProgram, by its file name on this system.
QString baseBackupProgramBeside(const QString &postgresProgram);
} // namespace varnpgsql
