#pragma once
// A backup asked for now: the local channel on which the running program takes such requests, and the
// lines that go over it. The asker writes one request line; the program answers with progress lines and
// one result line, each a JSON object on a line of its own:
//
//   asker:   {"request":"backup","kind":"archive"}      kind: "folder", "archive", or absent
//   program: {"progress":"writing the archive backup ..."}
//   program: {"result":"success","backup":"2024-05-21-10-15-00.bak","reason":""}
//
// The channel is a socket in a folder only the program's account may enter on Linux, a named pipe open to
// the program's account on Windows. Only what the request line says about the kind is taken from it; who
// asks is told by the system.

#include <QByteArray>
#include <QString>

namespace varnbackuprequest {

// How an asked-for backup ended.
enum class Result
{
    Success,     // whole
    Unproven,    // whole, with an unproven copy of the PostgreSQL data (reason says why)
    Failed,      // the worker failed
    DiskRefused, // the backup folder cannot be made, written, or has no room
    ServiceDown, // the web service does not run
    Busy,        // another attempt runs
    Refused,     // the asker may not ask
    BadRequest,  // the request line cannot be read
};

struct Answer
{
    Result result = Result::Failed;
    QString backup; // the backup's name ("yyyy-MM-dd-hh-mm-ss.bak"); empty when none was begun
    QString reason; // why it failed, or the warning of an unproven copy
};

// The folder of the channel on Linux, which only the program's account may enter; empty on Windows.
QString channelFolder();
// The name the program listens on and the tool connects to (a socket path, or a pipe name).
QString channelName();

// The longest request line taken.
constexpr int kMaxRequestBytes = 1024;

QByteArray requestLine(const QString &kind);
// False with why when line is no backup request or names an unknown kind.
bool readRequest(const QByteArray &line, QString &kind, QString &error);

QByteArray progressLine(const QString &text);
QByteArray answerLine(const Answer &answer);
// One line of the program: true for the final answer (filled in), false for progress (text filled in).
// A line that cannot be read is an answer of Result::BadRequest.
bool readLine(const QByteArray &line, QString &progress, Answer &answer);

} // namespace varnbackuprequest
