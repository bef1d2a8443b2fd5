/*
 * Keeps a record of a restore's moves in its staging folder and replays that record when the
 * restore was cut short. write stores the aside lines, the place lines and a closing end line, and
 * read calls a journal whole only when it meets that end line. finishUnfinished takes the lock of
 * each staging folder it finds, lets finish make the moves still missing, and then removes the
 * folder. Replay judges what was already done purely by which paths exist, so the journal has to
 * be on disk before the first move.
 */
#include "VarnRestoreJournal.h"

#include "VarnFileUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QTextStream>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace varnrestorejournal {

namespace {

const QString kJournalName = QStringLiteral("restore-journal");
const QString kLockName = QStringLiteral(".restore-in-use");
const QString kAside = QStringLiteral("aside");
const QString kPlace = QStringLiteral("place");
const QString kEnd = QStringLiteral("end");

// QFileInfo::exists() follows links, so a link whose target is gone counts as missing there;
// isSymLink() still sees it as something occupying the path.
bool exists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// flush() only hands the data to the system; the sync call forces it to the disk. This has to
// happen before commit() renames the file, or a power cut could leave the final name on incomplete
// data.
bool flushToDisk(QSaveFile &file)
{
    if (!file.flush())
        return false;
#ifdef _WIN32
    return ::_commit(static_cast<int>(file.handle())) == 0;
#else
    return ::fsync(static_cast<int>(file.handle())) == 0;
#endif
}

struct Journal
{
    // Stays false for a missing, cut-off or malformed journal alike.
    bool whole = false;
    QList<VarnRestoreMove> asides;
    QList<VarnRestoreMove> places;
};

Journal read(const QString &path)
{
    Journal journal;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return journal;
    QTextStream in(&file);
    in.setCodec("UTF-8");
    while (!in.atEnd()) {
        const QStringList fields = in.readLine().split(QLatin1Char('\t'));
        if (fields.size() == 1 && fields.first() == kEnd) {
            journal.whole = true;
            break;
        }
        // One malformed line discards every move read so far, so a damaged journal is never
        // replayed in part.
        if (fields.size() != 3)
            return {};
        const VarnRestoreMove move{fields.at(1), fields.at(2)};
        if (fields.first() == kAside)
            journal.asides << move;
        else if (fields.first() == kPlace)
            journal.places << move;
        else
            return {};
    }
    // Also reached when the file ends without an end line; whole is then still false.
    return journal;
}

// Carries the moves of journal through to the end: the asides not made yet (the place of an item is
// moved only after every aside, so an aside whose target is missing has not been made), then the places
// whose restored item is still in the staging folder.
bool finish(const Journal &journal, QString &error)
{
    for (const VarnRestoreMove &move : journal.asides) {
        // If A went aside before the stop and B did not, A's target exists and is skipped, while B
        // is moved now. A source that is gone leaves nothing to move.
        if (exists(move.to) || !exists(move.from))
            continue;
        QDir().mkpath(QFileInfo(move.to).path());
        if (!QDir().rename(move.from, move.to)) {
            error = QStringLiteral("cannot move %1 aside into %2").arg(move.from, move.to);
            return false;
        }
    }
    for (const VarnRestoreMove &move : journal.places) {
        // An item no longer in staging was already put in place.
        if (!exists(move.from))
            continue;
        // A part of a backup may go into a folder that the server does not have now.
        QDir().mkpath(QFileInfo(move.to).path());
        // An occupied target is an error, so replay never merges into or replaces what stands
        // there.
        if (exists(move.to) || !QDir().rename(move.from, move.to)) {
            error = QStringLiteral("cannot move %1 into place at %2").arg(move.from, move.to);
            return false;
        }
    }
    return true;
}

// The folder the asides went into: the top folder of their targets in serverFolder (a part of a backup
// goes aside under its path below the backup).
QString asideFolderOf(const Journal &journal, const QString &serverFolder)
{
    if (journal.asides.isEmpty())
        return QString();
    const QString to = journal.asides.first().to;
    const QString server = serverFolder + QLatin1Char('/');
    if (!to.startsWith(server))
        return QFileInfo(to).path();
    // With the server at /srv and a target /srv/Old/projects/x, the rest is "Old/projects/x", its
    // first section "Old", and the result /srv/Old.
    return server + to.mid(server.size()).section(QLatin1Char('/'), 0, 0);
}

} // namespace

QString lockPath(const QString &staging)
{
    return staging + QLatin1Char('/') + kLockName;
}

bool write(const QString &staging, const QList<VarnRestoreMove> &asides, const QList<VarnRestoreMove> &places,
           QString &error)
{
    // QSaveFile writes to a temporary file and renames it on commit(), so the journal's name never
    // shows a half-written one.
    QSaveFile file(staging + QLatin1Char('/') + kJournalName);
    if (file.open(QIODevice::WriteOnly)) {
        QTextStream out(&file);
        out.setCodec("UTF-8");
        for (const VarnRestoreMove &move : asides)
            out << kAside << '\t' << move.from << '\t' << move.to << '\n';
        for (const VarnRestoreMove &move : places)
            out << kPlace << '\t' << move.from << '\t' << move.to << '\n';
        out << kEnd << '\n';
        // Empties the stream's own buffer into the file; flushToDisk cannot see text still held
        // here.
        out.flush();
        if (out.status() == QTextStream::Ok && flushToDisk(file) && file.commit())
            return true;
    }
    error =
        QStringLiteral("cannot write the restore's journal %1: %2").arg(file.fileName(), file.errorString());
    return false;
}

QStringList finishUnfinished(const QString &serverFolder)
{
    QStringList report;
    const QFileInfoList stagings =
        QDir(serverFolder).entryInfoList({kStagingPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden);
    for (const QFileInfo &entry : stagings) {
        // Following a link would replay and delete in a folder elsewhere.
        if (entry.isSymLink())
            continue;
        const QString staging = entry.filePath();
        QLockFile lock(lockPath(staging));
        if (!lock.tryLock(0))
            continue; // its restore still runs
        const Journal journal = read(staging + QLatin1Char('/') + kJournalName);
        // read returns the same empty result for a missing journal and a damaged one. Only the
        // missing one means that nothing was moved.
        const bool hasJournal = QFileInfo::exists(staging + QLatin1Char('/') + kJournalName);
        QString error;
        if (hasJournal && (!journal.whole || !finish(journal, error))) {
            report << QStringLiteral("a restore stopped half-way in %1 could not be finished: %2")
                          .arg(staging, error.isEmpty() ? QStringLiteral("its journal is damaged") : error);
            // The staging folder is kept, because it may hold the only copy of items not yet in
            // place.
            continue;
        }
        // The lock file lies inside the folder about to be deleted, and Windows does not delete a
        // file that is held open.
        lock.unlock();
        QString removal;
        if (!removeTree(staging, &removal)) {
            report << removal;
            continue;
        }
        if (!hasJournal) {
            report << QStringLiteral("removed %1, left by a restore stopped before it moved anything")
                          .arg(staging);
        } else {
            const QString aside = asideFolderOf(journal, serverFolder);
            report << (aside.isEmpty()
                           ? QStringLiteral("finished a restore stopped half-way: the restored items "
                                            "are in place in %1")
                                 .arg(serverFolder)
                           : QStringLiteral("finished a restore stopped half-way: the restored items "
                                            "are in place in %1; the items it replaced are in %2")
                                 .arg(serverFolder, aside));
        }
    }
    return report;
}

} // namespace varnrestorejournal
