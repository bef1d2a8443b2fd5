#pragma once
// Shows that a backup's PostgreSQL cluster starts: the cluster's own postgres runs on a scratch copy of
// it, reachable only through a socket in a private folder (no network, local trust, no archiving, no
// restore command), until recovery has finished and it answers one query; then it is stopped.

#include "VarnPgBinaries.h"

#include <QString>
#include <QStringList>

struct VarnPgStartOutcome
{
    enum Verdict
    {
        Answered, // started, recovered and answered the query
        Failed,   // postgres ran on the copy and did not get there: the copy does not start
        NotTried, // the check could not be made here (no account, no room, a timeout): nothing proven
    };
    Verdict verdict = NotTried;
    QString text; // what happened, one line
};

struct VarnPgStartRequest
{
    varnpgbinaries::Found programs; // postgres, pg_isready, psql (pg_ctl on Windows)
    QString scratchFolder;          // private folder holding the copy; the check adds its run folder there,
                                    // and moves the tablespaces the copy holds there
    QString dataFolder;             // the copy, below scratchFolder; changed freely
    QStringList roles;              // role names to connect with, tried in order
    QStringList owners;             // with administrator rights: folders whose owner runs postgres, in order
    int timeoutSeconds = 300;       // for the start and recovery together
};

// Runs the check; the copy and the run folder stay for the caller to remove.
VarnPgStartOutcome startOnScratchCopy(const VarnPgStartRequest &request);
