#pragma once
// A real PostgreSQL cluster for a test: initialised into a given folder (the sample server's pgsql),
// run as user nobody when the test runs as root (PostgreSQL refuses root), on a private socket folder and
// no TCP listener, so that clusters of tests run side by side never meet. It can fill itself with
// pgbench, keep a pgbench load running, run SQL, force a checkpoint, and check a cluster started on a
// restored folder for consistency.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class PgTestCluster
{
public:
    // The PostgreSQL programs the tests use: $VARN_PG_BIN, else Debian's PostgreSQL 15.
    static QString binDir();
    // Empty when a cluster can be run here, else why not (for GTEST_SKIP).
    static QString unavailableReason();

    explicit PgTestCluster(const QString &dataFolder);
    ~PgTestCluster(); // stops the load and the cluster

    // initdb into the data folder (superuser "postgres", local trust, data checksums); whatever the
    // folder held before is removed.
    bool init(QString *error);
    // Starts postgres on the data folder, whatever it holds (a fresh cluster or a restored one); the
    // folder, and the tablespace folders its pg_tblspc links to, are handed to the cluster's user first.
    // Waits until it accepts connections (recovery done).
    bool start(QString *error);
    bool stop(QString *error); // fast shutdown, waits for it
    bool isRunning() const { return running; }

    bool pgbenchInit(int scale, QString *error);
    // Starts pgbench writing in the background (clients connections, until stopLoad()).
    bool startLoad(int clients, QString *error);
    void stopLoad();

    // Runs one SQL text with psql as superuser; the unaligned, tuples-only output, trimmed.
    QString query(const QString &sql, QString *error, const QString &database = QStringLiteral("postgres"));
    bool checkpoint(QString *error);
    // Makes folder (outside the data folder), hands it to the cluster's user and creates the tablespace
    // name there.
    bool createTablespace(const QString &name, const QString &folder, QString *error);

    // The four pgbench sums agree and pg_amcheck --all finds nothing. On failure *error says what.
    bool checkConsistent(QString *error);
    // pg_amcheck --all --heapallindexed finds nothing in any table or index. On failure *error says what.
    bool amcheckClean(QString *error);

    QString dataFolder() const { return data; }
    QString socketFolder() const;
    int port() const { return portNumber; }
    QString logFile() const; // the server's log, outside the data folder
    QString lastLog() const; // its text, for a failure message

private:
    QStringList clientArguments() const; // -h, -p, -U for the client programs
    bool handOverDataFolder(QString *error);

    QString data;
    QTemporaryDir privateFolder; // socket and log
    int portNumber;
    bool running = false;
    std::unique_ptr<QProcess> load;
};
