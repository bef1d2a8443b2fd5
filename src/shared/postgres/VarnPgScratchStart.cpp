#include "VarnPgScratchStart.h"

#include "DatabaseAccount.h"
#include "VarnChildProcess.h"
#include "VarnNativePath.h"
#include "VarnPgTablespaces.h"
#include "VarnProgramOutput.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

namespace {

// With listen_addresses empty the server opens no network port: the number only names its socket file,
// which lies in a folder of the check's own, so it never meets a running server.
const QString kPort = QStringLiteral("54329");
constexpr int kStopTimeoutMs = 60000;
constexpr int kProbeTimeoutMs = 15000;
constexpr int kPollMs = 250;
// A Unix socket path has room for 107 bytes; the server adds "/.s.PGSQL.54329".
constexpr int kMaxSocketFolderBytes = 90;

VarnPgStartOutcome outcome(VarnPgStartOutcome::Verdict verdict, const QString &text)
{
    return {verdict, text};
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// The first link (or junction) below folder that leads out of inside, never followed; empty when
// there is none.
QString firstLinkLeadingOut(const QString &folder, const QString &inside)
{
    QDirIterator entries(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QFileInfo entry(entries.next());
        if ((entry.isSymLink() || entry.isJunction()) &&
            !entry.symLinkTarget().startsWith(inside + QLatin1Char('/')))
            return entry.filePath();
    }
    return QString();
}

// The settings that keep the copy to itself, given on the command line, where they win over every
// setting of the cluster's own configuration files.
QStringList isolatingSettings(const QString &dataFolder, const QString &runFolder, int major)
{
    QStringList settings{
        QStringLiteral("data_directory=") + dataFolder,
        QStringLiteral("listen_addresses="),
        QStringLiteral("port=") + kPort,
        QStringLiteral("unix_socket_directories=") + runFolder,
        QStringLiteral("unix_socket_permissions=0700"),
        QStringLiteral("hba_file=") + runFolder + QStringLiteral("/hba.conf"),
        QStringLiteral("ident_file=") + runFolder + QStringLiteral("/ident.conf"),
        // Never hand WAL to the server's archive, never fetch any from it, never follow a primary.
        QStringLiteral("archive_mode=off"),
        QStringLiteral("archive_command="),
        QStringLiteral("synchronous_standby_names="),
        // A configuration kept for the server may name files of the running server or of this machine's
        // setup: its pid file, its log folder, its certificates, its libraries.
        QStringLiteral("external_pid_file="),
        QStringLiteral("logging_collector=off"),
        QStringLiteral("log_destination=stderr"),
        QStringLiteral("ssl=off"),
        QStringLiteral("shared_preload_libraries="),
        // The server's memory settings may not fit beside it.
        QStringLiteral("shared_buffers=32MB"),
        QStringLiteral("huge_pages=off"),
    };
    // Before version 12 these came from recovery.conf, and a setting the server does not know stops it.
    if (major == 0 || major >= 12) // 0: not known
        settings << QStringLiteral("restore_command=") << QStringLiteral("primary_conninfo=");
    // Before version 15 the statistics had a folder of their own, which a configuration may place beside
    // the running server's.
    if (major > 0 && major < 15)
        settings << QStringLiteral("stats_temp_directory=pg_stat_tmp");
    QStringList arguments{QStringLiteral("-D"), dataFolder};
    for (const QString &setting : settings)
        arguments << QStringLiteral("-c") << setting;
    return arguments;
}

// The account postgres runs as when the check has administrator rights: the owner of the first of
// folders that an ordinary account owns, else the "postgres" account.
bool chooseAccount(const QStringList &owners, platform::DatabaseAccount &account, QString &why)
{
    for (const QString &folder : owners) {
        if (!folder.isEmpty() && platform::ownerOfPath(native(folder), account) && account.user != 0)
            return true;
    }
    if (platform::accountNamed("postgres", account) && account.user != 0)
        return true;
    why = QStringLiteral("PostgreSQL does not run as root, and neither an account owning the cluster nor a "
                         "'postgres' account exists to run it");
    return false;
}

class ScratchServer
{
public:
    explicit ScratchServer(const VarnPgStartRequest &request)
        : request(request), runFolder(request.scratchFolder + QStringLiteral("/run")),
          tablespaceFolder(request.scratchFolder + QStringLiteral("/tablespaces"))
    {
    }
    ~ScratchServer() { stop(); }

    VarnPgStartOutcome run();

private:
    QString prepare(); // why the copy cannot be started; empty when it is ready
    bool start(QString &why);
    VarnPgStartOutcome waitUntilReady();
    VarnPgStartOutcome query();
    void stop();
    QString serverLog();
    QProcessEnvironment environment() const;

    const VarnPgStartRequest &request;
    const QString runFolder;
    const QString tablespaceFolder; // where the copy's tablespaces are placed
    bool switchAccount = false;
    platform::DatabaseAccount account;
    VarnChildProcess server; // with every process it starts, ended however the check ends
    QString logSoFar;
};

QProcessEnvironment ScratchServer::environment() const
{
    // Nothing of the caller's PostgreSQL environment (PGDATA, PGHOST, PGPORT, PGPASSFILE, ...) applies.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &key : env.keys()) {
        if (key.startsWith(QLatin1String("PG")))
            env.remove(key);
    }
    return env;
}

QString ScratchServer::prepare()
{
    const QString data = request.dataFolder;
    // PostgreSQL starts only with links in pg_tblspc: each tablespace the copy holds moves out beside it,
    // within the scratch folder, and is linked there.
    VarnPgTablespacePlacement placement(data);
    QString why;
    if (!placement.placeAll([this](const QString &oid) { return tablespaceFolder + QLatin1Char('/') + oid; },
                            why))
        return QStringLiteral("not started: cannot place its tablespaces: ") + why;
    placement.keep();
    // A link that leads anywhere else (a live tablespace, the server's own pg_wal) would have the started
    // copy write through it.
    const QString link = firstLinkLeadingOut(data, request.scratchFolder);
    if (!link.isEmpty())
        return QStringLiteral("not started: %1 is a link that leads out of the copy, which the database "
                              "would write through")
            .arg(QDir(data).relativeFilePath(link));
    if (QFile::encodeName(runFolder).size() > kMaxSocketFolderBytes)
        return QStringLiteral("not started: the temporary folder's path is too long for a socket (%1)")
            .arg(runFolder);
    // A file copy of a running server holds its pid file, which would keep the copy from starting;
    // PostgreSQL's own base backups leave both files out.
    QFile::remove(data + QStringLiteral("/postmaster.pid"));
    QFile::remove(data + QStringLiteral("/postmaster.opts"));
    // A cluster whose configuration lives elsewhere (Debian keeps it under /etc) has none in its folder.
    const QString config = data + QStringLiteral("/postgresql.conf");
    if ((!QFileInfo::exists(config) && !writeFile(config, QByteArray())) || !QDir().mkpath(runFolder) ||
        !QFile::setPermissions(runFolder,
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner) ||
        !writeFile(runFolder + QStringLiteral("/hba.conf"), "local all all trust\n") ||
        !writeFile(runFolder + QStringLiteral("/ident.conf"), QByteArray()))
        return QStringLiteral("not started: cannot prepare the scratch copy in %1")
            .arg(request.scratchFolder);

    switchAccount = platform::runsWithAdministratorRights();
    if (!switchAccount)
        return QString();
    if (!chooseAccount(request.owners, account, why))
        return QStringLiteral("not started: ") + why;
    platform::NativeError error;
    if (!platform::letOthersPassThrough(native(request.scratchFolder), error) ||
        !platform::giveTreeTo(native(data), account, error) ||
        (QFileInfo::exists(tablespaceFolder) &&
         !platform::giveTreeTo(native(tablespaceFolder), account, error)) ||
        !platform::giveTreeTo(native(runFolder), account, error))
        return QStringLiteral("not started: cannot hand the copy to the account %1: %2")
            .arg(QString::fromStdString(account.name), QString::fromStdString(error.text));
    if (!platform::accountCanReach(native(request.programs.folder), account))
        return QStringLiteral("not started: the account %1 cannot reach the PostgreSQL programs in %2")
            .arg(QString::fromStdString(account.name), request.programs.folder);
    if (!platform::accountCanReach(native(data), account))
        return QStringLiteral("not started: the account %1 cannot reach the temporary folder %2 "
                              "(set TMPDIR to a folder it may pass through)")
            .arg(QString::fromStdString(account.name), QDir::tempPath());
    return QString();
}

bool ScratchServer::start(QString &why)
{
    QString program = request.programs.program(QStringLiteral("postgres"));
    QStringList arguments = isolatingSettings(
        request.dataFolder, runFolder, request.programs.version.section(QLatin1Char('.'), 0, 0).toInt());
    if (switchAccount) {
        const std::vector<std::string> words = platform::commandAs(account);
        const QString switcher =
            words.empty() ? QString() : QStandardPaths::findExecutable(QString::fromStdString(words.front()));
        if (switcher.isEmpty()) {
            why = QStringLiteral("no program here runs PostgreSQL as %1 (setpriv, from util-linux)")
                      .arg(QString::fromStdString(account.name));
            return false;
        }
        QStringList before;
        for (std::size_t i = 1; i < words.size(); ++i)
            before << QString::fromStdString(words[i]);
        arguments = before + QStringList{program} + arguments;
        program = switcher;
    }
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.setProcessEnvironment(environment());
    server.setWorkingDirectory(request.scratchFolder);
    if (!server.startProgram(program, arguments)) {
        why = QStringLiteral("%1 cannot be started: %2").arg(program, server.errorString());
        return false;
    }
    return true;
}

QString ScratchServer::serverLog()
{
    logSoFar += QString::fromLocal8Bit(server.readAll());
    return logSoFar;
}

VarnPgStartOutcome ScratchServer::waitUntilReady()
{
    const QDeadlineTimer deadline(static_cast<qint64>(request.timeoutSeconds) * 1000);
    const QStringList probe{
        QStringLiteral("-q"), QStringLiteral("-h"), runFolder, QStringLiteral("-p"), kPort,
        QStringLiteral("-t"), QStringLiteral("2")};
    while (!deadline.hasExpired()) {
        if (server.waitForFinished(kPollMs) || server.state() == QProcess::NotRunning) {
            VarnProgramResult ended;
            ended.output = serverLog();
            // postgres.exe refuses an administrator account before it looks at the copy.
            if (ended.output.contains(QLatin1String("administrative permissions")))
                return outcome(VarnPgStartOutcome::NotTried,
                               QStringLiteral("not started: ") + ended.lastLines(1));
            // The line that says why, not the shutdown that follows it.
            const QString why = varnprogram::failureLine(ended.output);
            return outcome(VarnPgStartOutcome::Failed,
                           QStringLiteral("the database did not start on the copy: postgres ended (%1): %2")
                               .arg(server.exitCode())
                               .arg(why.isEmpty() ? ended.lastLines(3) : why));
        }
        serverLog();
        // pg_isready answers 0 only once connections are taken, which for a server that is no standby
        // is after recovery has finished.
        if (varnprogram::run(request.programs.program(QStringLiteral("pg_isready")), probe, kProbeTimeoutMs,
                             environment())
                .succeeded())
            return outcome(VarnPgStartOutcome::Answered, QString());
    }
    VarnProgramResult log;
    log.output = serverLog();
    return outcome(
        VarnPgStartOutcome::NotTried,
        QStringLiteral("the database did not accept connections within %1 s (still recovering?): %2")
            .arg(request.timeoutSeconds)
            .arg(log.lastLines(2)));
}

VarnPgStartOutcome ScratchServer::query()
{
    // Any role the cluster holds will do with local trust; the bootstrap superuser's name is not known.
    // Connections are taken a moment before the end of recovery is recorded: an answer "still in
    // recovery" is asked again until the time given runs out.
    const QDeadlineTimer deadline(static_cast<qint64>(request.timeoutSeconds) * 1000);
    QString lastAnswer;
    for (const QString &role : request.roles) {
        for (;;) {
            const VarnProgramResult answer = varnprogram::run(
                request.programs.program(QStringLiteral("psql")),
                {QStringLiteral("-X"), QStringLiteral("-w"), QStringLiteral("-A"), QStringLiteral("-t"),
                 QStringLiteral("-h"), runFolder, QStringLiteral("-p"), kPort, QStringLiteral("-U"), role,
                 QStringLiteral("-d"), QStringLiteral("template1"), QStringLiteral("-c"),
                 QStringLiteral("SELECT pg_is_in_recovery(), count(*) FROM pg_class")},
                kProbeTimeoutMs, environment());
            lastAnswer = answer.error.isEmpty() ? answer.lastLines(1) : answer.error;
            if (!answer.succeeded())
                break;
            const QStringList fields = answer.output.trimmed().split(QLatin1Char('|'));
            if (fields.size() != 2)
                break;
            if (fields.first() == QLatin1String("f"))
                return outcome(
                    VarnPgStartOutcome::Answered,
                    QStringLiteral("database started and answered: recovery finished, %1 relations "
                                   "in pg_class (PostgreSQL %2)")
                        .arg(fields.last(), request.programs.version));
            if (deadline.hasExpired())
                return outcome(VarnPgStartOutcome::NotTried,
                               QStringLiteral("the database answered but is still in recovery (a standby)"));
            QThread::msleep(kPollMs);
        }
    }
    return outcome(VarnPgStartOutcome::Failed,
                   QStringLiteral("the database started on the copy but answered no query: ") + lastAnswer);
}

void ScratchServer::stop()
{
    if (server.state() == QProcess::NotRunning)
        return;
    // On Linux the id is the process keeper's, which passes the request on to postgres.
    if (!platform::askFastShutdown(server.processId()))
        varnprogram::run(request.programs.program(QStringLiteral("pg_ctl")),
                         {QStringLiteral("stop"), QStringLiteral("-D"), request.dataFolder,
                          QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w")},
                         kStopTimeoutMs, environment());
    if (!server.waitForFinished(kStopTimeoutMs))
        server.end();
}

VarnPgStartOutcome ScratchServer::run()
{
    QString why = prepare();
    if (!why.isEmpty())
        return outcome(VarnPgStartOutcome::NotTried, why);
    if (!start(why))
        return outcome(VarnPgStartOutcome::NotTried, QStringLiteral("not started: ") + why);
    VarnPgStartOutcome ready = waitUntilReady();
    if (ready.verdict != VarnPgStartOutcome::Answered) {
        stop();
        return ready;
    }
    VarnPgStartOutcome answered = query();
    stop();
    return answered;
}

} // namespace

VarnPgStartOutcome startOnScratchCopy(const VarnPgStartRequest &request)
{
    ScratchServer server(request);
    return server.run();
}
