#pragma once
// Debian's OpenSSH server as an SFTP remote: its own host key and an authorised key for root made in the
// temporary folder, its own configuration (no PAM, StrictModes off for the temporary folder), in the
// foreground on 127.0.0.1. rclone knows the host key from a known_hosts file, as a careful user's would.

#include "RcloneTestServer.h"

class SshdServer : public RcloneTestServer
{
public:
    QString unavailableReason() const override;
    bool start(QString *error) override;
    QString remote() const override;
    QString storedFile(const QString &entry) const override;
    QByteArray secret() const override; // a line of the client's private key

private:
    QString dataFolder() const { return folder.path() + QStringLiteral("/data"); }
};
