/*
 * Each connection passes a check of the peer, then one request line is read, parsed and handed to
 * the scheduler, and the socket stays open until that attempt's end is reported. Two members carry
 * the state between these steps: attemptAskedFor holds until the scheduler reports the end, while
 * waiting turns null once the asker's socket is deleted. A refusal is answered at once and closes
 * the connection; an accepted request gets progress lines first and its one answer last.
 */
#include "VarnBackupRequests.h"

#include "LocalPeer.h"
#include "VarnBackupRequest.h"
#include "VarnBackupRoute.h"
#include "VarnBackupTaskManagerThread.h"
#include "VarnServerSettingLog.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

using varnbackuprequest::Answer;
using varnbackuprequest::Result;

namespace {

// An asker that says nothing is let go after this long.
constexpr int kRequestWaitMs = 10000;

// The result an asker is told for an attempt's outcome.
Result resultOf(const VarnOutcome &outcome, const QString &unproven)
{
    // unproven counts only beside BKSuccess: success with an empty text gives Success, with any
    // text Unproven, while a failed attempt keeps its failure whatever unproven holds.
    switch (outcome.state) {
    case varncommonutils::BKSuccess:
        return unproven.isEmpty() ? Result::Success : Result::Unproven;
    case varncommonutils::BKNoSpace:
    case varncommonutils::BKNoPermission:
    case varncommonutils::BKCreateDirFailed:
        return Result::DiskRefused;
    case varncommonutils::BKFailed:
    default:
        return Result::Failed;
    }
}

} // namespace

VarnBackupRequests::VarnBackupRequests(VarnBackupTaskManagerThread *scheduler, QObject *parent)
    : QObject(parent), scheduler(scheduler)
{
    // Both slots run on this object's thread, since a signal emitted on the scheduling thread is
    // queued to it; waiting and attemptAskedFor therefore need no lock.
    connect(&scheduler->route(), &VarnBackupRoute::progress, this, &VarnBackupRequests::tellProgress);
    connect(scheduler, &VarnBackupTaskManagerThread::requestedAttemptEnded, this,
            &VarnBackupRequests::requestedAttemptEnded);
}

VarnBackupRequests::~VarnBackupRequests() = default;

bool VarnBackupRequests::listen()
{
    const QString folder = varnbackuprequest::channelFolder();
    std::string error;
    // The folder must be closed to others before the socket appears in it, because on Linux it
    // alone decides who can connect. An empty folder name skips this step.
    if (!folder.isEmpty() &&
        !platform::prepareOwnerOnlyFolder(QFile::encodeName(folder).toStdString(), error)) {
        VARN_LOG_ERROR(QStringLiteral("Backups cannot be asked for now: the request folder %1")
                           .arg(QString::fromStdString(error)));
        return false;
    }
    const QString name = varnbackuprequest::channelName();
    server = new QLocalServer(this);
    // Windows: the pipe admits this account only. Linux: the folder does that.
    server->setSocketOptions(folder.isEmpty() ? QLocalServer::UserAccessOption : QLocalServer::NoOptions);
    // A socket left by a copy that was killed; the folder is this account's own.
    if (!folder.isEmpty())
        QLocalServer::removeServer(name);
    if (!server->listen(name)) {
        VARN_LOG_ERROR(QStringLiteral("Backups cannot be asked for now: %1 cannot be opened: %2")
                           .arg(name, server->errorString()));
        return false;
    }
    connect(server, &QLocalServer::newConnection, this, &VarnBackupRequests::accept);
    VARN_LOG_INFO(QStringLiteral("Backups can be asked for now on %1").arg(server->fullServerName()));
    return true;
}

void VarnBackupRequests::accept()
{
    while (QLocalSocket *asker = server->nextPendingConnection()) {
        // Deleting the socket also clears waiting, if it points here, and cancels the timer below,
        // whose context is the socket.
        connect(asker, &QLocalSocket::disconnected, asker, &QObject::deleteLater);
        std::string who;
        // Checked before readyRead is connected, so nothing a refused peer sends is ever parsed.
        if (!platform::localPeerMayAsk(asker->socketDescriptor(), who)) {
            VARN_LOG_AT(log4cplus::WARN_LOG_LEVEL,
                        QStringLiteral("A backup was asked for by %1, who may not ask: refused")
                            .arg(QString::fromStdString(who)));
            answer(
                asker,
                varnbackuprequest::answerLine(
                    {Result::Refused, QString(),
                     QStringLiteral(
                         "only the program's account and root may ask the running program for a backup")}));
            continue;
        }
        connect(asker, &QLocalSocket::readyRead, this, [this, asker] { readRequest(asker); });
        // The time runs until a whole line has come, not the first byte: half a line after 10
        // seconds is cut off too.
        QTimer::singleShot(kRequestWaitMs, asker, [asker] {
            if (asker->property("heard").toBool())
                return;
            asker->abort();
        });
    }
}

void VarnBackupRequests::readRequest(QLocalSocket *asker)
{
    if (asker->property("heard").toBool())
        return; // one request per connection; what follows it is not read
    // A line may arrive in pieces; an unfinished one stays buffered for the next readyRead, up to
    // the size limit.
    if (!asker->canReadLine()) {
        if (asker->bytesAvailable() > varnbackuprequest::kMaxRequestBytes)
            answer(asker, varnbackuprequest::answerLine(
                              {Result::BadRequest, QString(), QStringLiteral("the request is too long")}));
        return;
    }
    asker->setProperty("heard", true);
    const QByteArray line = asker->readLine(varnbackuprequest::kMaxRequestBytes + 1);
    QString kind;
    QString error;
    if (!varnbackuprequest::readRequest(line, kind, error)) {
        answer(asker, varnbackuprequest::answerLine({Result::BadRequest, QString(), error}));
        return;
    }
    // requestBackup() comes last because it books the attempt. attemptAskedFor is tested besides
    // waiting since an asker may have left while its backup still runs.
    if (waiting || attemptAskedFor || !scheduler->requestBackup(kind)) {
        answer(asker, varnbackuprequest::answerLine(
                          {Result::Busy, QString(), QStringLiteral("a backup is being made already")}));
        return;
    }
    VARN_LOG_INFO_DEBUG(QStringLiteral("A backup was asked for now%1")
                            .arg(kind.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(kind)));
    waiting = asker;
    attemptAskedFor = true;
}

void VarnBackupRequests::answer(QLocalSocket *asker, const QByteArray &line)
{
    asker->write(line);
    asker->flush();
    // Unlike abort(), this lets bytes still unsent go out before the socket closes.
    asker->disconnectFromServer();
}

void VarnBackupRequests::tellProgress(const QString &text)
{
    if (waiting && attemptAskedFor) {
        waiting->write(varnbackuprequest::progressLine(text));
        waiting->flush();
    }
}

void VarnBackupRequests::requestedAttemptEnded(int begun, const QString &backupPath,
                                               const VarnOutcome &outcome, const QString &unproven)
{
    attemptAskedFor = false;
    // The state is cleared before answering and even when the asker has gone; otherwise every
    // later request would be told busy.
    QPointer<QLocalSocket> asker = waiting;
    waiting.clear();
    Answer told;
    switch (begun) {
    case VarnBackupRoute::Started:
    case VarnBackupRoute::Refused:
        // The last field explains the result: the reason of a failure, the doubt about an unproven
        // copy, or nothing after a full success.
        told = {resultOf(outcome, unproven), QFileInfo(backupPath).fileName(),
                outcome.succeeded() ? unproven : outcome.reason};
        break;
    // From here on no attempt was made and outcome is only a filler with an empty reason, so the
    // text is supplied here.
    case VarnBackupRoute::ServiceDown:
        told = {Result::ServiceDown, QString(), QStringLiteral("the web service is not running")};
        break;
    case VarnBackupRoute::Busy:
        told = {Result::Busy, QString(), QStringLiteral("another backup is being made")};
        break;
    default:
        told = {Result::Failed, QString(), QStringLiteral("the program is stopping")};
        break;
    }
    if (asker)
        answer(asker, varnbackuprequest::answerLine(told));
}
