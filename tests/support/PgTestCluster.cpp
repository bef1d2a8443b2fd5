/*
 * Drives PostgreSQL's own command-line programs to give a test a live cluster. Server programs go
 * through runProgram() as an unprivileged user when the test is root, while client programs run as
 * the test's own user and reach the server by the socket in the private folder. init() creates the
 * data folder's contents and start() hands the folder over again before launching, so a restored
 * folder can be started without init(). SQL, pgbench and the checks need a started cluster.
 * Failures travel as a ProgramRun into succeeded(), which turns them into *error.
 */
#include "PgTestCluster.h"

#include "HelperProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <unistd.h>

namespace {

constexpr uid_t kClusterUser = 65534; // nobody: PostgreSQL refuses to run as root
// Five minutes, longer than the 180 s and 120 s that pg_ctl is told to wait below, so pg_ctl gives
// up first and can still report why.
constexpr int kProgramTimeoutMs = 300000;

bool asRoot()
{
    return geteuid() == 0;
}

// A port of its own per cluster: the socket folder is private already, but the port also names the
// cluster's shared memory key, and a restored cluster may run beside the one it was taken from.
int nextPort()
{
    // Sixteen ports per process, from 20000 up to 51999. Process 4321 gets 20000 + 321 * 16 =
    // 25136 to 25151; its 17th cluster would get 25136 again.
    static int counter = 0;
    return 20000 + (getpid() % 2000) * 16 + (counter++ % 16);
}

// The defaults describe a program that never ran: succeeded() needs both started and exit code 0,
// so an untouched run counts as failed.
struct ProgramRun
{
    bool started = false;
    int exitCode = -1;
    QString output; // stdout and stderr together
};

// Runs one PostgreSQL program to its end; server programs run as the cluster's user.
ProgramRun runProgram(const QString &name, const QStringList &arguments, bool asClusterUser)
{
    QString program = PgTestCluster::binDir() + QLatin1Char('/') + name;
    QStringList args = arguments;
    if (asClusterUser && asRoot()) {
        // setpriv changes the user and then executes the program in its own place, so the exit
        // code and output are still the program's. The program's full path must go into the list
        // before the variable is overwritten with setpriv.
        args = QStringList{QStringLiteral("--reuid=%1").arg(kClusterUser),
                           QStringLiteral("--regid=%1").arg(kClusterUser), QStringLiteral("--clear-groups"),
                           program} +
               args;
        program = QStringLiteral("setpriv");
    }
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // libpq and the server programs read these variables; a developer's own settings could
    // otherwise lead a test to another cluster.
    for (const char *inherited : {"PGHOST", "PGPORT", "PGUSER", "PGDATABASE", "PGDATA", "PGPASSFILE"})
        env.remove(QString::fromLatin1(inherited));
    // Keeps messages untranslated, whatever the locale of the machine.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(env);
    // The test's current folder may be closed to the cluster's user; every user can enter the root
    // folder.
    process.setWorkingDirectory(QStringLiteral("/"));
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    ProgramRun run;
    run.started = process.waitForStarted(10000);
    if (!run.started) {
        run.output = process.errorString();
        return run;
    }
    if (!process.waitForFinished(kProgramTimeoutMs))
        stopProcess(process);
    run.output = QString::fromLocal8Bit(process.readAll()).trimmed();
    // A program that was killed or crashed has no meaningful exit code; -1 makes succeeded()
    // reject it.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

// Writes *error only on failure and leaves it alone on success, so a caller that judges by the
// text must pass in an empty string.
bool succeeded(const ProgramRun &run, const QString &what, QString *error)
{
    if (run.started && run.exitCode == 0)
        return true;
    if (error)
        *error = QStringLiteral("%1 failed (exit %2): %3").arg(what).arg(run.exitCode).arg(run.output);
    return false;
}

// Both places in the pattern take the same number, giving 65534:65534 for user and group. Only
// root may do this, so callers check asRoot() first.
bool changeOwner(const QString &path, QString *error)
{
    QProcess chown;
    chown.start(QStringLiteral("chown"),
                {QStringLiteral("-R"), QStringLiteral("%1:%1").arg(kClusterUser), path});
    if (chown.waitForFinished(60000) && chown.exitStatus() == QProcess::NormalExit && chown.exitCode() == 0)
        return true;
    if (error)
        *error = QStringLiteral("cannot hand %1 to the cluster's user: %2")
                     .arg(path, QString::fromLocal8Bit(chown.readAllStandardError()));
    return false;
}

// The cluster's user must reach the data folder: temporary folders are private to root. Only folders
// below a temporary root are opened (a test may have moved TMPDIR after making its server).
void openPathForClusterUser(const QString &folder)
{
    const QStringList tempRoots{QDir(QDir::tempPath()).canonicalPath(), QStringLiteral("/tmp")};
    // Begins at the parent, since the folder itself is handed over by changeOwner(). For
    // /tmp/a/b/data it opens /tmp/a/b and /tmp/a, but not /tmp, which lacks the trailing part that
    // the prefix test asks for. Others gain only the right to pass through, not to list.
    for (QString dir = QFileInfo(folder).absolutePath(); dir.size() > 1;
         dir = QFileInfo(dir).absolutePath()) {
        for (const QString &root : tempRoots) {
            if (dir.startsWith(root + QLatin1Char('/')))
                QFile::setPermissions(dir, QFile::permissions(dir) | QFileDevice::ExeOther);
        }
    }
}

} // namespace

QString PgTestCluster::binDir()
{
    // An empty variable counts as unset.
    const QString fromEnvironment = qEnvironmentVariable("VARN_PG_BIN");
    return fromEnvironment.isEmpty() ? QStringLiteral("/usr/lib/postgresql/15/bin") : fromEnvironment;
}

QString PgTestCluster::unavailableReason()
{
    // Stops at the first program that is missing or not executable and names only that one.
    for (const char *program : {"initdb", "pg_ctl", "postgres", "psql", "pgbench", "pg_amcheck"}) {
        if (!QFileInfo(binDir() + QLatin1Char('/') + QLatin1String(program)).isExecutable())
            return QStringLiteral("no PostgreSQL program %1 in %2 (scripts/setup installs postgresql-15)")
                .arg(QLatin1String(program), binDir());
    }
    return QString();
}

PgTestCluster::PgTestCluster(const QString &dataFolder)
    : data(QDir(dataFolder).absolutePath()), privateFolder(QStringLiteral("/tmp/varn-pg-XXXXXX")),
      portNumber(nextPort())
{
    // QTemporaryDir makes the folder for its owner alone. The server, running as another user,
    // must create its socket and log there, so the folder is given to that user.
    if (asRoot()) {
        QFile::setPermissions(privateFolder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                        QFileDevice::ExeOwner | QFileDevice::ExeOther);
        changeOwner(privateFolder.path(), nullptr);
    }
}

PgTestCluster::~PgTestCluster()
{
    // The load goes first, so that pgbench does not see its server vanish. Both end before the
    // members are destroyed, while the folder with the socket and logs still exists.
    stopLoad();
    if (running)
        stop(nullptr);
}

QString PgTestCluster::socketFolder() const
{
    return privateFolder.path();
}

QString PgTestCluster::logFile() const
{
    return privateFolder.path() + QStringLiteral("/server.log");
}

QString PgTestCluster::lastLog() const
{
    QFile log(logFile());
    // Only the last 4000 bytes, where the reason for a failed start is usually found; empty when
    // there is no log yet.
    return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll().right(4000)) : QString();
}

QStringList PgTestCluster::clientArguments() const
{
    // A host that begins with a slash is taken by libpq as a socket folder; the port then selects
    // the socket file in it.
    return {QStringLiteral("-h"),        socketFolder(),       QStringLiteral("-p"),
            QString::number(portNumber), QStringLiteral("-U"), QStringLiteral("postgres")};
}

bool PgTestCluster::handOverDataFolder(QString *error)
{
    // Without root the server runs as the test's own user, who owns what the test made.
    if (!asRoot())
        return true;
    // chown -R does not follow the links in pg_tblspc: each tablespace is handed over by itself.
    QStringList folders{data};
    // On a folder that init() has just made there is no pg_tblspc, and the list is empty.
    // QDir::System also lists links whose target is missing; handing such a target over fails, and
    // so does the start.
    for (const QFileInfo &link : QDir(data + QStringLiteral("/pg_tblspc"))
                                     .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        if (link.isSymLink())
            folders << link.symLinkTarget();
    }
    for (const QString &folder : folders) {
        openPathForClusterUser(folder);
        if (!changeOwner(folder, error))
            return false;
    }
    // PostgreSQL refuses a data folder that is open to others, for example one restored with mode
    // 0755.
    return QFile::setPermissions(data,
                                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool PgTestCluster::init(QString *error)
{
    QDir(data).removeRecursively();
    // The folder is made and handed over before initdb runs, because the cluster's user may have
    // no right to create it in the parent. initdb accepts an existing folder if it is empty.
    if (!QDir().mkpath(data) || !handOverDataFolder(error))
        return false;
    // Trust authentication lets the client programs log in as postgres although they run under
    // another system user.
    return succeeded(runProgram(QStringLiteral("initdb"),
                                {QStringLiteral("-D"), data, QStringLiteral("-U"), QStringLiteral("postgres"),
                                 QStringLiteral("--auth=trust"), QStringLiteral("--data-checksums"),
                                 QStringLiteral("--no-sync"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                                 QStringLiteral("--locale=C")},
                                true),
                     QStringLiteral("initdb"), error);
}

bool PgTestCluster::start(QString *error)
{
    if (!handOverDataFolder(error))
        return false;
    // Sockets only, in the private folder; the options land on the first line of postmaster.opts with
    // the postgres program's full path, as a server's service leaves them.
    const QString options =
        QStringLiteral("-p %1 -k %2 -c listen_addresses='' -c fsync=off").arg(portNumber).arg(socketFolder());
    // With -l the server writes to the log file and does not keep this run's output pipe open.
    // With -w pg_ctl returns only when the server is ready or the 180 s are over.
    const ProgramRun run = runProgram(
        QStringLiteral("pg_ctl"),
        {QStringLiteral("start"), QStringLiteral("-D"), data, QStringLiteral("-l"), logFile(),
         QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("180"), QStringLiteral("-o"), options},
        true);
    running = run.started && run.exitCode == 0;
    // pg_ctl itself says little about the cause, so the end of the server's log is added. Output
    // and log go in with one arg() call, so percent signs in the output are not taken for places
    // to fill.
    if (!running && error)
        *error = QStringLiteral("the cluster did not start (exit %1): %2\n%3")
                     .arg(run.exitCode)
                     .arg(run.output, lastLog());
    return running;
}

bool PgTestCluster::stop(QString *error)
{
    const ProgramRun run = runProgram(QStringLiteral("pg_ctl"),
                                      {QStringLiteral("stop"), QStringLiteral("-D"), data,
                                       QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"),
                                       QStringLiteral("-t"), QStringLiteral("120")},
                                      true);
    // Cleared only on success: after a failed stop the destructor tries once more. Fast mode
    // disconnects clients and rolls their transactions back instead of waiting for them to leave.
    if (run.started && run.exitCode == 0)
        running = false;
    return succeeded(run, QStringLiteral("pg_ctl stop"), error);
}

bool PgTestCluster::pgbenchInit(int scale, QString *error)
{
    // Each unit of scale is 1 branch, 10 tellers and 100,000 accounts, so scale 2 makes 200,000
    // accounts. All balances start at 0 and the history is empty, which checkConsistent() accepts.
    return succeeded(runProgram(QStringLiteral("pgbench"),
                                clientArguments() + QStringList{QStringLiteral("-i"), QStringLiteral("-q"),
                                                                QStringLiteral("-s"), QString::number(scale),
                                                                QStringLiteral("postgres")},
                                false),
                     QStringLiteral("pgbench -i"), error);
}

bool PgTestCluster::startLoad(int clients, QString *error)
{
    // One load at a time: an earlier one is ended before its QProcess is replaced.
    stopLoad();
    load = std::make_unique<QProcess>();
    load->setProcessChannelMode(QProcess::MergedChannels);
    // Nobody reads the output while the load runs; a pipe could fill up and block pgbench, a file
    // cannot.
    load->setStandardOutputFile(privateFolder.path() + QStringLiteral("/pgbench.log"));
    // The load ends by itself after 3600 s if stopLoad() is not called. -n skips the vacuum before
    // the run.
    load->start(binDir() + QStringLiteral("/pgbench"),
                clientArguments() + QStringList{QStringLiteral("-n"), QStringLiteral("-c"),
                                                QString::number(clients), QStringLiteral("-j"),
                                                QString::number(clients), QStringLiteral("-T"),
                                                QStringLiteral("3600"), QStringLiteral("postgres")});
    if (load->waitForStarted(10000))
        return true;
    // The error text belongs to the process object, so it is read before the reset.
    if (error)
        *error = QStringLiteral("pgbench did not start: %1").arg(load->errorString());
    load.reset();
    return false;
}

void PgTestCluster::stopLoad()
{
    if (!load)
        return;
    // Transactions cut off here are rolled back by the server, so the pgbench sums still agree
    // afterwards.
    stopProcess(*load);
    load.reset();
}

QString PgTestCluster::query(const QString &sql, QString *error, const QString &database)
{
    // -X ignores a personal psqlrc that could change the output. Columns are separated by a
    // vertical bar, and warnings from stderr are mixed into the result. An empty result can also
    // be a success, so callers tell failure by *error.
    const ProgramRun run =
        runProgram(QStringLiteral("psql"),
                   clientArguments() + QStringList{QStringLiteral("-X"), QStringLiteral("-At"),
                                                   QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                                                   QStringLiteral("-d"), database, QStringLiteral("-c"), sql},
                   false);
    if (!succeeded(run, QStringLiteral("psql \"%1\"").arg(sql), error))
        return QString();
    return run.output;
}

bool PgTestCluster::checkpoint(QString *error)
{
    // A string of its own starts empty, so old text in *error cannot look like a failure; on
    // success *error is cleared.
    QString failure;
    query(QStringLiteral("CHECKPOINT"), &failure);
    if (error)
        *error = failure;
    return failure.isEmpty();
}

bool PgTestCluster::createTablespace(const QString &name, const QString &folder, QString *error)
{
    if (!QDir().mkpath(folder) || (asRoot() && !changeOwner(folder, error))) {
        // changeOwner() has already given its reason; this text is for a folder that could not be
        // made.
        if (error && error->isEmpty())
            *error = QStringLiteral("cannot make %1").arg(folder);
        return false;
    }
    // The server checks and fills the folder as its own user, so the way to it must be open before
    // CREATE TABLESPACE.
    openPathForClusterUser(folder);
    QString failure;
    query(QStringLiteral("CREATE TABLESPACE %1 LOCATION '%2'").arg(name, folder), &failure);
    if (error)
        *error = failure;
    return failure.isEmpty();
}

bool PgTestCluster::checkConsistent(QString *error)
{
    QString failure;
    // A pgbench transaction adds one delta to an account, a teller and a branch and records it in
    // the history, so the four sums are equal after any whole number of transactions. One
    // statement reads them from one snapshot. The sum over an empty history is null, hence the
    // coalesce.
    const QString sums = query(QStringLiteral("SELECT (SELECT sum(abalance) FROM pgbench_accounts), "
                                              "(SELECT sum(bbalance) FROM pgbench_branches), "
                                              "(SELECT sum(tbalance) FROM pgbench_tellers), "
                                              "(SELECT coalesce(sum(delta), 0) FROM pgbench_history)"),
                               &failure);
    if (!failure.isEmpty()) {
        if (error)
            *error = failure;
        return false;
    }
    const QStringList parts = sums.split(QLatin1Char('|'));
    // Four equal parts pass, such as 0|0|0|0 right after pgbenchInit(); 5|5|5|4 counts the first
    // value only three times and fails.
    if (parts.size() != 4 || parts.count(parts.first()) != 4) {
        if (error)
            *error =
                QStringLiteral("the pgbench sums disagree (accounts|branches|tellers|history): %1").arg(sums);
        return false;
    }
    return amcheckClean(error);
}

bool PgTestCluster::amcheckClean(QString *error)
{
    // --install-missing adds the amcheck extension to databases that lack it, so this check writes
    // to the cluster. --heapallindexed also looks for table rows that have no index entry.
    const ProgramRun amcheck = runProgram(QStringLiteral("pg_amcheck"),
                                          clientArguments() + QStringList{QStringLiteral("--all"),
                                                                          QStringLiteral("--install-missing"),
                                                                          QStringLiteral("--heapallindexed")},
                                          false);
    // Any output counts as a finding, even with exit code 0.
    if (amcheck.started && amcheck.exitCode == 0 && amcheck.output.isEmpty())
        return true;
    if (error)
        *error = QStringLiteral("pg_amcheck (exit %1): %2").arg(amcheck.exitCode).arg(amcheck.output);
    return false;
}
