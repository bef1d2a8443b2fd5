#pragma once
// The journal of a restore into the server data folder: every move it will make, written whole and
// flushed into its staging folder ("RestoreInProgress-<time>") before the first move. A restore stopped
// half-way (killed, a power cut) is finished by the next restore or by the program's next start, so the
// server holds either its old items or the restored ones, never a mix; a staging folder without a journal
// had nothing moved yet and is removed. A staging folder whose restore still runs (its lock is held) is
// left alone.

#include <QList>
#include <QString>
#include <QStringList>

struct VarnRestoreMove
{
    QString from;
    QString to;
};

namespace varnrestorejournal {

// The name every staging folder of a restore in place starts with.
inline const QString kStagingPrefix = QStringLiteral("RestoreInProgress-");
// The lock file a running restore holds in its staging folder.
QString lockPath(const QString &staging);

// Writes the journal of the moves into staging: first asides (current items into the set-aside folder),
// then places (restored items into the server). False with error when it cannot be written whole.
bool write(const QString &staging, const QList<VarnRestoreMove> &asides, const QList<VarnRestoreMove> &places,
           QString &error);

// Finishes every restore that stopped half-way in serverFolder and removes what they left; one line
// for each, for the log or the user.
QStringList finishUnfinished(const QString &serverFolder);

} // namespace varnrestorejournal
