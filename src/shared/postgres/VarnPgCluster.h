#pragma once
// The state of the PostgreSQL cluster whose data folder is the server's pgsql item, read from the files
// a running postmaster keeps there: postmaster.pid (its process, port, socket folder and listen
// address) and postmaster.opts (the postgres program it was started as, whose folder holds the tools of
// the same version).

#include <QString>

struct VarnPgClusterState
{
    bool running = false; // postmaster.pid names a live process
    qint64 pid = 0;
    int port = 0;
    QString socketFolder;    // empty where the server has no Unix-domain socket (Windows)
    QString listenAddress;   // as configured: "*", "localhost", "10.0.0.5,127.0.0.1", or empty
    QString postgresProgram; // the postgres program of postmaster.opts; empty when unknown

    // Where a client connects: the socket folder when there is one, else the first listen address,
    // with the wildcards turned into the local machine.
    QString connectionHost() const;
};

namespace varnpgsql {

// The lines of postmaster.pid into state (pid, port, socket folder, listen address); false when the text
// does not hold at least the pid and the port.
bool parsePostmasterPid(const QString &text, VarnPgClusterState &state);
// The program on the first line of postmaster.opts: its path is not quoted (and may hold spaces), the
// arguments that follow are.
QString postgresProgramOf(const QString &optsText);
// Reads dataFolder's postmaster files and asks the system whether the process runs. A folder without
// postmaster.pid, or whose process is gone (a crash or a copy), is a stopped cluster.
VarnPgClusterState readClusterState(const QString &dataFolder);

} // namespace varnpgsql
