#pragma once
// What of a PostgreSQL data folder never goes into a backup, and never comes back from an older one that
// holds it: the files a running postmaster owns (postmaster.pid, postmaster.opts), the contents of the
// folders the server empties or rebuilds at start (replication slots, dynamic shared memory, notify,
// serializable and snapshot exports, temporary statistics, subtransactions) and temporary files. These
// are PostgreSQL's own exclusions for base backups; a copied postmaster.pid would stop the restored
// cluster from starting.

#include <QString>

namespace varnpgsql {

// relative: a path inside the data folder, "/" between its parts ("base/1/pgsql_tmp/x").
bool leftOutOfBackup(const QString &relative);
// relative: a path in a backup ("pgsql/postmaster.pid"); true for what of the pgsql item a restore never
// writes, from a backup made before these were left out.
bool leftOutOfRestore(const QString &relative);

} // namespace varnpgsql
