#pragma once
// An off-site target that is an rclone remote "NAME:path" (object storage, SFTP, SMB, WebDAV, ...). Each
// step is one run of the rclone program: no shell, explicit arguments, its messages logged, killed when
// the program stops. rclone finds its own configuration (RCLONE_CONFIG or its default place), which holds
// the remote's address and credentials; none of them pass through this program's settings or log.

#include "VarnOffsiteTarget.h"

#include <QByteArray>

class VarnOffsiteRclone : public VarnOffsiteTarget
{
public:
    explicit VarnOffsiteRclone(const VarnOffsiteSettings &settings, std::shared_ptr<std::atomic<bool>> stop);

    QString describe() const override;
    bool list(QStringList &names, QString &error) override;
    bool copyIn(const QString &localBackup, const QString &unfinishedName, const QString &previousName,
                QString &error) override;
    bool verify(const QString &localBackup, const QString &name, QString &error) override;
    bool rename(const QString &from, const QString &to, QString &error) override;
    bool remove(const QString &name, QString &error) override;

    // The rclone program to run: the configured one, else "rclone" beside this program, else rclone from
    // PATH.
    static QString rcloneProgram(const QString &configured);

private:
    struct Entries
    {
        QStringList folders;
        QStringList files;
    };
    // The remote's entries at the top. A remote folder that does not exist yet has none.
    bool listEntries(Entries &entries, QString &error);
    // What the remote offers: the hashes it keeps and whether it copies server-side; asked once.
    bool learnFeatures(QString &error);
    bool verifyFolder(const QString &localBackup, const QString &name, QString &error);
    bool verifyArchive(const QString &localBackup, const QString &name, QString &error);
    // One rclone run with the common flags. exitCode: rclone's, -1 when it did not end by itself.
    bool run(QStringList arguments, int timeoutMs, QString &error, QByteArray *output = nullptr,
             int *exitCode = nullptr);
    QString at(const QString &name) const; // the remote path of an entry

    VarnOffsiteSettings settings;
    std::shared_ptr<std::atomic<bool>> stop;
    QString program;
    bool featuresKnown = false;
    QStringList hashes;          // the hash names the remote keeps ("md5", "sha1", ...)
    bool serverSideCopy = false; // the remote copies within itself (object storage)
};
