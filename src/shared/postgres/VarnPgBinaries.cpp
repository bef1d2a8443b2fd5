/*
 * Finds the install folder whose PostgreSQL programs fit a cluster. The major version read from
 * the data folder shapes the list of candidate folders, and find goes through that list in order,
 * running the wanted program with --version until one fits. The Found it fills then builds the
 * paths of programs in that folder. Folders passed over leave a reason, and these are joined into
 * one message when none fits.
 */
#include "VarnPgBinaries.h"

#include "VarnPgCluster.h"
#include "VarnProgramOutput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace varnpgbinaries {

namespace {

constexpr int kVersionTimeoutMs = 10000;

QString executableName(const QString &name)
{
#ifdef _WIN32
    return name + QStringLiteral(".exe");
#else
    return name;
#endif
}

QString firstLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // The limit bounds the read if the file has no line break, and trimming removes the line end.
    // An empty first line and an unopenable file both give an empty string.
    return QString::fromLocal8Bit(file.readLine(4096)).trimmed();
}

// "pg_verifybackup (PostgreSQL) 15.20 (Debian 15.20-0+deb12u1)" -> "15.20"; "9.6.24" stays whole.
QString versionOf(const QString &program)
{
    const VarnProgramResult run = varnprogram::run(program, {QStringLiteral("--version")}, kVersionTimeoutMs);
    // A program that fails to report its version gives an empty one, which fits no named major.
    if (!run.succeeded())
        return QString();
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("\\(PostgreSQL\\) (\\d+(?:\\.\\d+)*)")).match(run.output);
    return match.hasMatch() ? match.captured(1) : QString();
}

// Before version 10 the major version had two parts ("9.6").
bool hasMajor(const QString &version, const QString &major)
{
    // The added dot keeps majors apart: 15 fits "15" and "15.20" but not "150.1", and 9.6 fits
    // "9.6.24" but not "9.60".
    return version == major || version.startsWith(major + QLatin1Char('.'));
}

} // namespace

QString majorVersionOf(const QString &dataFolder)
{
    return firstLine(dataFolder + QStringLiteral("/PG_VERSION"));
}

QString programOfPostmasterOpts(const QString &dataFolder)
{
    return varnpgsql::postgresProgramOf(firstLine(dataFolder + QStringLiteral("/postmaster.opts")));
}

QStringList candidateFolders(const QString &chosenFolder, const QString &liveDataFolder, const QString &major)
{
    // There is no fallback to the other folders, and find still checks the version in the chosen
    // one.
    if (!chosenFolder.isEmpty())
        return {chosenFolder};
    QStringList folders;
    const QString running = liveDataFolder.isEmpty() ? QString() : programOfPostmasterOpts(liveDataFolder);
    if (!running.isEmpty())
        folders << QFileInfo(running).path();
    if (!major.isEmpty()) {
#ifdef _WIN32
        folders << QStringLiteral("C:/Program Files/PostgreSQL/%1/bin").arg(major);
#else
        folders << QStringLiteral("/usr/lib/postgresql/%1/bin").arg(major);
#endif
    }
    // The running server often sits in the usual install folder; dropping the repeat keeps find
    // from trying it twice.
    folders.removeDuplicates();
    return folders;
}

QString Found::program(const QString &name) const
{
    // Only builds the path. find has tested just the program it was asked for, so another name may
    // not exist there.
    return QDir(folder).filePath(executableName(name));
}

bool find(const QString &program, const QStringList &candidates, const QString &major, Found &found,
          QString &why)
{
    QStringList tried;
    for (const QString &folder : candidates) {
        const QString path = QDir(folder).filePath(executableName(program));
        if (!QFileInfo(path).isExecutable()) {
            tried << QStringLiteral("%1 has no %2").arg(QDir::toNativeSeparators(folder), program);
            continue;
        }
        const QString version = versionOf(path);
        // An empty major skips the comparison, so the first executable is taken and its version
        // may be empty.
        if (!major.isEmpty() && !hasMajor(version, major)) {
            tried << QStringLiteral("%1 is version %2, the cluster %3")
                         .arg(QDir::toNativeSeparators(path),
                              version.isEmpty() ? QStringLiteral("unknown") : version, major);
            continue;
        }
        found.folder = folder;
        found.version = version;
        return true;
    }
    // Each rejected folder adds a line to tried, so an empty list here means there were no
    // candidates at all.
    why = tried.isEmpty()
              ? QStringLiteral("no folder to look for %1 in (the cluster names no version)").arg(program)
              : tried.join(QStringLiteral("; "));
    return false;
}

} // namespace varnpgbinaries
