#include "VarnPgsqlCopy.h"

#include "NativeFiles.h"
#include "VarnFileUtils.h"
#include "VarnManifestRecorder.h"
#include "VarnNativePath.h"
#include "VarnPgCluster.h"
#include "VarnPgExclusions.h"
#include "VarnPgTablespaces.h"
#include "VarnProgramRunner.h"
#include "VarnServerSettingLog.h"
#include "VarnTreeCopy.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QProcessEnvironment>

namespace {

constexpr int kBaseBackupTimeoutMs = 12 * 60 * 60 * 1000;

bool removeTarget(const QString &target, QString &failure)
{
    return removeTree(target, &failure);
}

// The client's environment: the role and password come from our arguments and libpq's own password file
// only, never from variables the program happened to start with. Every libpq variable goes (a service's
// PGGSSENCMODE, PGTARGETSESSIONATTRS or PGCLIENTENCODING would turn each backup into an unproven copy)
// but PGPASSFILE, the administrator's way to name the password file.
QProcessEnvironment baseBackupEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : environment.keys()) {
        if (name.startsWith(QLatin1String("PG")) && name != QLatin1String("PGPASSFILE"))
            environment.remove(name);
    }
    environment.insert(QStringLiteral("PGCONNECT_TIMEOUT"), QStringLiteral("30"));
    environment.insert(QStringLiteral("PGAPPNAME"), QStringLiteral("VarnServerAutoBackup"));
    return environment;
}

// Where pg_basebackup writes the tablespaces, inside the item: the tablespaces' own folders are in use,
// and a plain-format copy without a mapping fails on them. Once written, each takes its link's place.
QString tablespaceHolder(const QString &target)
{
    return QFileInfo(target).absoluteFilePath() + QStringLiteral("/.varn-tablespaces");
}

// pg_basebackup's mapping of a tablespace's folder: "=" in a path is written "\=".
QString tablespaceMapping(const VarnPgTablespace &tablespace, const QString &holder)
{
    QString from = tablespace.location;
    QString to = holder + QLatin1Char('/') + tablespace.oid;
    return QStringLiteral("--tablespace-mapping=") + from.replace(QLatin1Char('='), QLatin1String("\\=")) +
           QLatin1Char('=') + to.replace(QLatin1Char('='), QLatin1String("\\="));
}

// pg_basebackup writes target, with the tablespaces inside it; empty text when it did, else why not.
QString takeBaseBackup(const VarnPgsqlCopyRequest &request, const VarnPgClusterState &state,
                       const VarnPgTablespaces &tablespaces)
{
    if (state.postgresProgram.isEmpty())
        return QStringLiteral("postmaster.opts does not name the cluster's postgres program");
    const QString program = varnpgsql::baseBackupProgramBeside(state.postgresProgram);
    if (!QFileInfo(program).isExecutable())
        return QStringLiteral("there is no %1 beside the cluster's postgres program").arg(program);
    QStringList arguments{
        QStringLiteral("--pgdata=") + request.target,
        QStringLiteral("--host=") + state.connectionHost(),
        QStringLiteral("--port=") + QString::number(state.port),
        QStringLiteral("--username=") + request.pgUser,
        QStringLiteral("--no-password"),
        QStringLiteral("--format=plain"),
        QStringLiteral("--wal-method=stream"),
        QStringLiteral("--checkpoint=fast"),
        QStringLiteral("--label=VarnServerAutoBackup"),
    };
    const QString holder = tablespaceHolder(request.target);
    for (const VarnPgTablespace &tablespace : tablespaces)
        arguments << tablespaceMapping(tablespace, holder);
    VARN_LOG_INFO(QStringLiteral("pgsql: the cluster runs (process %1, port %2): %3 as role %4")
                      .arg(state.pid)
                      .arg(state.port)
                      .arg(program, request.pgUser));
    const VarnProgramRun run = runProgram(program, arguments, QStringLiteral("pg_basebackup"),
                                          baseBackupEnvironment(), kBaseBackupTimeoutMs, request.stop);
    if (!run.succeeded())
        return run.failure(QStringLiteral("pg_basebackup"));
    QString failure;
    varnpgtablespaces::bringInside(request.target, holder, failure);
    return failure;
}

// Every file pg_basebackup wrote goes into the manifest, each read once.
bool recordWrittenFiles(const QString &target, VarnManifestRecorder &manifest, QString &failure)
{
    QDirIterator files(target, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        platform::NativeError error;
        if (!manifest.addByReading(native(path), error)) {
            failure = QStringLiteral("cannot read %1: %2").arg(path, QString::fromStdString(error.text));
            return false;
        }
    }
    return true;
}

// Copies each tablespace into the item where its link was (the main copy left the links out), from
// the folder the link leads to; a link that leads to no folder fails the copy. With linkBase, unchanged
// files are linked to the newest backup's copy of the same tablespace, never to the live one.
bool copyTablespaces(const VarnPgsqlCopyRequest &request, const VarnPgTablespaces &tablespaces,
                     QString &failure)
{
    for (const VarnPgTablespace &tablespace : tablespaces) {
        const QString inItem =
            QLatin1Char('/') + varnpgtablespaces::kLinkFolder + QLatin1Char('/') + tablespace.oid;
        if (!QFileInfo(tablespace.location).isDir()) {
            failure = QStringLiteral("the tablespace link pgsql%1 leads to %2, which is not a folder")
                          .arg(inItem, tablespace.location);
            return false;
        }
        const QFileInfo base(request.linkBase + inItem);
        const bool baseHoldsIt = !request.linkBase.isEmpty() && base.isDir() && !base.isSymLink();
        if (!request.copy->copyFolder(tablespace.location, request.target + inItem,
                                      baseHoldsIt ? base.filePath() : QString())) {
            failure = request.copy->failure();
            return false;
        }
    }
    return true;
}

// The file copy; WAL that went while it ran leaves the copy without what it needs to recover.
VarnPgsqlCopyOutcome copyFiles(const VarnPgsqlCopyRequest &request, const QString &unproven)
{
    VarnPgsqlCopyOutcome outcome;
    outcome.tablespaces = varnpgtablespaces::linkedFrom(request.source);
    QStringList links;
    for (const VarnPgTablespace &tablespace : outcome.tablespaces)
        links << varnpgtablespaces::kLinkFolder + QLatin1Char('/') + tablespace.oid;
    VarnTreeCopy &copy = *request.copy;
    copy.leaveOut([&links](const QString &relative) {
        return varnpgsql::leftOutOfBackup(relative) || links.contains(relative);
    });
    outcome.written = copy.copyFolder(request.source, request.target, request.linkBase);
    const QStringList gone = copy.goneEntries();
    if (!outcome.written)
        outcome.failure = copy.failure();
    else
        outcome.written = copyTablespaces(request, outcome.tablespaces, outcome.failure);
    copy.leaveOut(nullptr);
    if (!outcome.written)
        return outcome;
    outcome.unproven = unproven;
    QStringList goneWal;
    for (const QString &entry : gone) {
        if (entry.startsWith(QLatin1String("pg_wal/")))
            goneWal << entry;
    }
    for (const QString &entry : goneWal)
        VARN_LOG_AT(log4cplus::WARN_LOG_LEVEL,
                    QStringLiteral("pgsql: the WAL file %1 went while it was copied").arg(entry));
    if (!goneWal.isEmpty() && outcome.unproven.isEmpty())
        outcome.unproven = QStringLiteral("%1 WAL file(s) went while pgsql was copied (first: %2)")
                               .arg(goneWal.size())
                               .arg(goneWal.first());
    return outcome;
}

// The copy through the backup protocol where the cluster runs, else the file copy.
VarnPgsqlCopyOutcome copyCluster(const VarnPgsqlCopyRequest &request)
{
    const VarnPgClusterState state = varnpgsql::readClusterState(request.source);
    if (!state.running)
        return copyFiles(request, QString()); // a stopped cluster is consistent on disk

    const VarnPgTablespaces tablespaces = varnpgtablespaces::linkedFrom(request.source);
    const QString refused = takeBaseBackup(request, state, tablespaces);
    if (refused.isEmpty()) {
        VarnPgsqlCopyOutcome outcome;
        outcome.tablespaces = tablespaces;
        outcome.written =
            !request.manifest || recordWrittenFiles(request.target, *request.manifest, outcome.failure);
        VARN_LOG_INFO(QStringLiteral("pgsql: taken through the backup protocol"));
        return outcome;
    }
    if (request.stop && request.stop->load())
        return {false, QStringLiteral("the backup stops"), QString(), {}};
    VARN_LOG_AT(log4cplus::WARN_LOG_LEVEL,
                QStringLiteral("pgsql: the running cluster cannot be taken through its backup protocol (%1); "
                               "it is copied file by file, and that copy is unproven")
                    .arg(refused));
    VarnPgsqlCopyOutcome outcome;
    if (!removeTarget(request.target, outcome.failure))
        return outcome;
    return copyFiles(request,
                     QStringLiteral("the running PostgreSQL cluster was copied file by file: ") + refused);
}

} // namespace

namespace varnpgsql {

QString baseBackupProgramBeside(const QString &postgresProgram)
{
#ifdef _WIN32
    const QString name = QStringLiteral("pg_basebackup.exe");
#else
    const QString name = QStringLiteral("pg_basebackup");
#endif
    return QFileInfo(postgresProgram).absolutePath() + QLatin1Char('/') + name;
}

} // namespace varnpgsql

VarnPgsqlCopyOutcome copyPgsqlItem(const VarnPgsqlCopyRequest &request)
{
    VarnPgsqlCopyOutcome outcome = copyCluster(request);
    // A tablespace made while pgsql was copied is a link in the copy: its data would be in no backup.
    const QString link = outcome.written ? varnpgtablespaces::firstLink(request.target) : QString();
    if (!link.isEmpty()) {
        outcome.written = false;
        outcome.failure = QStringLiteral("pgsql/%1 is a tablespace made while pgsql was copied; its data is "
                                         "not in the copy")
                              .arg(link);
    }
    for (const VarnPgTablespace &tablespace : outcome.written ? outcome.tablespaces : VarnPgTablespaces())
        VARN_LOG_INFO(QStringLiteral("pgsql: the tablespace %1 at %2 is in the backup as pgsql/%3/%1")
                          .arg(tablespace.oid, tablespace.location, varnpgtablespaces::kLinkFolder));
    return outcome;
}
