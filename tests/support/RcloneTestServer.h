#pragma once
// A real server on this machine that rclone reaches as a remote, for the off-site tests: sshd for SFTP,
// s3rver for S3. Each runs on a free local port from a temporary folder of its own and writes an rclone
// configuration file for its remote; a test points RCLONE_CONFIG at it.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class RcloneTestServer
{
public:
    virtual ~RcloneTestServer();

    // Empty when the server can run here, else why not (for GTEST_SKIP).
    virtual QString unavailableReason() const = 0;
    // Starts the server and waits until it listens; writes rcloneConfig().
    virtual bool start(QString *error) = 0;
    void stop();

    // The rclone remote "NAME:path" of an empty folder (or bucket) on the server.
    virtual QString remote() const = 0;
    QString rcloneConfig() const { return folder.path() + QStringLiteral("/rclone.conf"); }
    // The file in the server's own storage that holds the bytes of entry ("backup/report/r.txt") below
    // remote().
    virtual QString storedFile(const QString &entry) const = 0;
    // The stored bytes of entry were changed behind the server's back: make it report the new content's
    // hash, as it would for an object written anew.
    virtual void storedFileChanged(const QString &entry) const;
    // Text of the credentials in rcloneConfig() that must never reach the program's log.
    virtual QByteArray secret() const = 0;

protected:
    static int freePort();
    // Starts program and waits for marker in its output (both streams).
    bool startProgram(const QString &program, const QStringList &arguments, const QByteArray &marker,
                      QString *error);
    bool writeRcloneConfig(const QString &text, QString *error) const;

    QTemporaryDir folder;
    QProcess process;
};
