#pragma once
// The npm package s3rver as an S3 remote: its objects in the temporary folder, one bucket made when it
// starts, on 127.0.0.1 over plain HTTP. scripts/setup installs it into /opt/varn-test-tools/s3rver
// ($VARN_S3RVER names another s3rver program).

#include "RcloneTestServer.h"

class S3rverServer : public RcloneTestServer
{
public:
    QString unavailableReason() const override;
    bool start(QString *error) override;
    QString remote() const override;
    QString storedFile(const QString &entry) const override;
    // s3rver keeps each object's MD5 beside it; without it, it reads the object anew.
    void storedFileChanged(const QString &entry) const override;
    QByteArray secret() const override { return "S3RVER"; } // s3rver's fixed key and secret

private:
    static QString program();
};
