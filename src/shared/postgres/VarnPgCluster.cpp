/*
 * Builds a VarnPgClusterState from what the postmaster wrote into its data folder.
 * readClusterState drives the rest: the pid text must parse before the process is looked up or the
 * options file is read, so a state that failed to parse keeps running false and no program.
 * connectionHost works later, from the two address fields alone.
 */
#include "VarnPgCluster.h"

#include "ProcessAlive.h"

#include <QFile>
#include <QStringList>

namespace {

// Reads at most 64 KiB. A file that cannot be opened looks the same as an empty one, which
// parsePostmasterPid then refuses for having too few lines.
QString readSmallFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.read(64 * 1024)) : QString();
}

} // namespace

QString VarnPgClusterState::connectionHost() const
{
    if (!socketFolder.isEmpty())
        return socketFolder;
    const QString first = listenAddress.section(QLatin1Char(','), 0, 0).trimmed();
    if (first.isEmpty() || first == QLatin1String("*") || first == QLatin1String("0.0.0.0"))
        return QStringLiteral("localhost");
    if (first == QLatin1String("::"))
        return QStringLiteral("::1");
    return first;
}

namespace varnpgsql {

bool parsePostmasterPid(const QString &text, VarnPgClusterState &state)
{
    // pid, data folder, start time, port, socket folder, listen address, shared memory key, status.
    const QStringList lines = text.split(QLatin1Char('\n'));
    // The port is on the fourth line. Up to here state is untouched; a refusal further down may
    // leave it partly filled, so the return value decides.
    if (lines.size() < 4)
        return false;
    bool pidRead = false;
    bool portRead = false;
    // A negative pid is a postgres running in single-user mode.
    state.pid = qAbs(lines.at(0).trimmed().toLongLong(&pidRead));
    state.port = lines.at(3).trimmed().toInt(&portRead);
    // These two lines may be absent or blank. An empty socket folder makes connectionHost fall
    // back to the listen address.
    state.socketFolder = lines.size() > 4 ? lines.at(4).trimmed() : QString();
    state.listenAddress = lines.size() > 5 ? lines.at(5).trimmed() : QString();
    return pidRead && portRead && state.pid > 0 && state.port > 0;
}

QString postgresProgramOf(const QString &optsText)
{
    const QString firstLine = optsText.section(QLatin1Char('\n'), 0, 0).trimmed();
    // A space followed by a quote starts the arguments, so spaces in the path survive: /opt/my
    // pg/bin/postgres "-D" "/data" gives /opt/my pg/bin/postgres.
    const int arguments = firstLine.indexOf(QLatin1String(" \""));
    QString program = arguments < 0 ? firstLine : firstLine.left(arguments);
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (program.size() > 1 && program.startsWith(QLatin1Char('"')) && program.endsWith(QLatin1Char('"')))
        program = program.mid(1, program.size() - 2);
    return program.trimmed();
}

VarnPgClusterState readClusterState(const QString &dataFolder)
{
    VarnPgClusterState state;
    if (!parsePostmasterPid(readSmallFile(dataFolder + QStringLiteral("/postmaster.pid")), state))
        return state;
    state.running = platform::processIsAlive(state.pid);
    state.postgresProgram = postgresProgramOf(readSmallFile(dataFolder + QStringLiteral("/postmaster.opts")));
    return state;
}

} // namespace varnpgsql
