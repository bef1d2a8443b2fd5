#include "VarnPgsqlCopy.h"

#include "NativeFiles.h"
#include "VarnFileUtils.h"
#include "VarnManifestRecorder.h"
#include "VarnNativePath.h"
#include "VarnPgCluster.h"
#include "VarnPgExclusions.h"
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

// pg_basebackup writes target; empty text when it did, else why not.
QString takeBaseBackup(const VarnPgsqlCopyRequest &request, const VarnPgClusterState &state)
{
    if (state.postgresProgram.isEmpty())
        return QStringLiteral("postmaster.opts does not name the cluster's postgres program");
    const QString program = varnpgsql::baseBackupProgramBeside(state.postgresProgram);
    if (!QFileInfo(program).isExecutable())
        return QStringLiteral("there is no %1 beside the cluster's postgres program").arg(program);
    const QStringList arguments{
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
    VARN_LOG_INFO(QStringLiteral("pgsql: the cluster runs (process %1, port %2): %3 as role %4")
                      .arg(state.pid)
                      .arg(state.port)
                      .arg(program, request.pgUser));
    const VarnProgramRun run = runProgram(program, arguments, QStringLiteral("pg_basebackup"),
                                          baseBackupEnvironment(), kBaseBackupTimeoutMs, request.stop);
    return run.succeeded() ? QString() : run.failure(QStringLiteral("pg_basebackup"));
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

// The file copy; WAL that went while it ran leaves the copy without what it needs to recover.
VarnPgsqlCopyOutcome copyFiles(const VarnPgsqlCopyRequest &request, const QString &unproven)
{
    VarnPgsqlCopyOutcome outcome;
    VarnTreeCopy &copy = *request.copy;
    copy.leaveOut(varnpgsql::leftOutOfBackup);
    outcome.written = copy.copyFolder(request.source, request.target, request.linkBase);
    copy.leaveOut(nullptr);
    if (!outcome.written) {
        outcome.failure = copy.failure();
        return outcome;
    }
    outcome.unproven = unproven;
    QStringList goneWal;
    for (const QString &gone : copy.goneEntries()) {
        if (gone.startsWith(QLatin1String("pg_wal/")))
            goneWal << gone;
    }
    for (const QString &gone : goneWal)
        VARN_LOG_AT(log4cplus::WARN_LOG_LEVEL,
                    QStringLiteral("pgsql: the WAL file %1 went while it was copied").arg(gone));
    if (!goneWal.isEmpty() && outcome.unproven.isEmpty())
        outcome.unproven = QStringLiteral("%1 WAL file(s) went while pgsql was copied (first: %2)")
                               .arg(goneWal.size())
                               .arg(goneWal.first());
    return outcome;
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
    const VarnPgClusterState state = varnpgsql::readClusterState(request.source);
    if (!state.running)
        return copyFiles(request, QString()); // a stopped cluster is consistent on disk

    const QString refused = takeBaseBackup(request, state);
    if (refused.isEmpty()) {
        VarnPgsqlCopyOutcome outcome;
        outcome.written =
            !request.manifest || recordWrittenFiles(request.target, *request.manifest, outcome.failure);
        VARN_LOG_INFO(QStringLiteral("pgsql: taken through the backup protocol"));
        return outcome;
    }
    if (request.stop && request.stop->load())
        return {false, QStringLiteral("the backup stops"), QString()};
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
