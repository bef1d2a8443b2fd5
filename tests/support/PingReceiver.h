#pragma once
// A local stand-in for a monitoring service's ping endpoint (tests/support/ping_receiver.py): plain HTTP
// or HTTPS with a test CA made for it, answering every request or none, and recording what came in.

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A port of 127.0.0.1 that nobody listens on now.
int freeLocalPort();

// A CA and a server certificate for 127.0.0.1 signed by it, made with openssl in folder.
struct TestCertificates
{
    QString caFile;
    QString certificateFile;
    QString keyFile;
};
// False with the reason when openssl fails.
bool makeTestCertificates(const QString &folder, TestCertificates &made, QString &error);

class PingReceiver
{
public:
    enum Answer
    {
        Answers,
        Hangs, // reads each request and records it, but never answers
    };
    // Plain HTTP without a certificate; HTTPS with one.
    explicit PingReceiver(Answer answer = Answers, const TestCertificates *tls = nullptr);
    ~PingReceiver();

    bool start();
    QString errorText() const { return error; }
    // "http(s)://127.0.0.1:<port>" followed by path.
    QString url(const QString &path) const;
    // The requests received so far, in order: method, path, content_type, body.
    QList<QJsonObject> requests() const;

private:
    Answer answer;
    bool secure = false;
    QStringList tlsArguments;
    QTemporaryDir folder;
    std::unique_ptr<QProcess> process;
    int port = 0;
    QString error;
};
