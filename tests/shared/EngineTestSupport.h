#pragma once
// Small helpers of the backup engine's tests: test data, the program's log read back, a private
// temporary folder for the code under test, and a small tmpfs mount.

#include "VarnServerSettingLog.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <sys/mount.h>

inline QByteArray randomBytes(qint64 size)
{
    QByteArray data(static_cast<int>(size), Qt::Uninitialized);
    QRandomGenerator generator(static_cast<quint32>(size) ^ 0x5eedu);
    for (int i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(generator.generate() & 0xff);
    return data;
}

// Lines like a server's log: compressible, but not trivially.
inline QByteArray logText(qint64 size)
{
    QByteArray data;
    data.reserve(static_cast<int>(size) + 128);
    for (int line = 0; data.size() < size; ++line) {
        data += "2024-05-21 23:00:" + QByteArray::number(line % 60) + " INFO request " +
                QByteArray::number(line * 7919) + " served in " + QByteArray::number(line % 97) + " ms\n";
    }
    data.truncate(static_cast<int>(size));
    return data;
}

inline bool writeBytes(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

inline QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QString sha256Of(const QByteArray &content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
}

// Output of a program run to its end (stdout and stderr together).
inline QString runProgram(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(300000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAll());
}

// A project database as the server keeps it: table Project with one row per GUID (a null QString
// gives a NULL value).
inline bool makeProjectDatabase(const QString &path, const QStringList &guids)
{
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK &&
              sqlite3_exec(db, "CREATE TABLE Project (ProjectGUID TEXT, Name TEXT)", nullptr, nullptr,
                           nullptr) == SQLITE_OK;
    for (const QString &guid : guids) {
        sqlite3_stmt *insert = nullptr;
        ok = ok && sqlite3_prepare_v2(db, "INSERT INTO Project VALUES (?, 'name')", -1, &insert, nullptr) ==
                       SQLITE_OK;
        if (ok && !guid.isNull())
            sqlite3_bind_text(insert, 1, guid.toUtf8().constData(), -1, SQLITE_TRANSIENT);
        ok = ok && sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_finalize(insert);
    }
    sqlite3_close(db);
    return ok;
}

// The sqlite3 command-line shell's answer to one statement.
inline QString sqliteAnswer(const QString &database, const QString &statement)
{
    return runProgram(QStringLiteral("sqlite3"), {database, statement}).trimmed();
}

// The program's log for this test process, set up once.
inline QString engineLogFile()
{
    static QTemporaryDir folder;
    static const QString file = folder.path() + QStringLiteral("/engine.log");
    static const bool ready = VarnServerSettingLog::initLog(file.toUtf8(), log4cplus::ALL_LOG_LEVEL);
    (void)ready;
    return file;
}

inline qint64 logMark()
{
    return QFileInfo(engineLogFile()).size();
}

// "LEVEL message" of every log line written since mark.
inline QStringList logMessagesSince(qint64 mark)
{
    QFile file(engineLogFile());
    file.open(QIODevice::ReadOnly);
    file.seek(mark);
    QStringList messages;
    static const QRegularExpression line(QStringLiteral(R"(^.*?-\[[^\]]*\] (\w+) (.*?)\s*$)"));
    for (const QString &text :
         QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch())
            messages << match.captured(1) + QLatin1Char(' ') + match.captured(2);
    }
    return messages;
}

// Points QDir::tempPath() of this process at a folder of the test's own while it lives.
class PrivateTempPath
{
public:
    PrivateTempPath() : previous(qgetenv("TMPDIR"))
    {
        QDir().mkpath(folder.path() + QStringLiteral("/tmp"));
        qputenv("TMPDIR", QFile::encodeName(path()));
    }
    ~PrivateTempPath()
    {
        if (previous.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", previous);
    }
    QString path() const { return folder.path() + QStringLiteral("/tmp"); }
    QStringList entries() const
    {
        return QDir(path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

private:
    QTemporaryDir folder;
    QByteArray previous;
};

// A small tmpfs mounted for one test and unmounted when the test ends. Mounting needs root (as in CI).
class TinyFilesystem
{
public:
    TinyFilesystem(const QString &mountPoint, const QByteArray &options) : point(mountPoint)
    {
        QDir().mkpath(point);
        mounted =
            ::mount("tmpfs", QFile::encodeName(point).constData(), "tmpfs", 0, options.constData()) == 0;
        if (!mounted)
            reason = QString::fromLocal8Bit(strerror(errno));
    }
    ~TinyFilesystem()
    {
        if (mounted)
            ::umount2(QFile::encodeName(point).constData(), MNT_DETACH);
    }
    bool isMounted() const { return mounted; }
    QString whyNot() const { return reason; }

private:
    QString point;
    bool mounted = false;
    QString reason;
};
