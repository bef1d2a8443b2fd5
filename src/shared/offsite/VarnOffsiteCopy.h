#pragma once
// Copies the good backups away from the server after each success, on a thread of its own: the local
// backup never waits for it and never fails by it. A round lists the target, removes what a stopped copy
// left, copies every good backup missing there newest first (under an unfinished name, verified, then
// renamed), and then applies the target's retention. What stops a round (a kill, a full or unreachable
// target, a failed check) is logged; what is missing goes with the next round.

#include "VarnMailbox.h"
#include "VarnOffsiteTarget.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace varnoffsitecopy {

// One round for the backups in backupFolder onto target, at now. Keeps what it found in the state file
// of backupFolder. False with the reason when the round stopped short.
bool runRound(const QString &backupFolder, const VarnOffsiteSettings &settings, VarnOffsiteTarget &target,
              const QDateTime &now, const std::atomic<bool> &stop, QString &failure);

// The unfinished name a copy of backupName has on a target.
QString unfinishedName(const QString &backupName);

} // namespace varnoffsitecopy

class VarnOffsiteCopy
{
public:
    // Told the whole days the copy is behind, at most once a day (on the copy's thread).
    using BehindNotice = std::function<void(int days)>;

    // Told after each round, whatever its outcome (on the copy's thread).
    using RoundNotice = std::function<void()>;

    explicit VarnOffsiteCopy(BehindNotice behind, RoundNotice roundEnded = {});
    // Stops a running round (a program it runs is killed) and waits for it.
    ~VarnOffsiteCopy();
    VarnOffsiteCopy(const VarnOffsiteCopy &) = delete;
    VarnOffsiteCopy &operator=(const VarnOffsiteCopy &) = delete;

    // Starts a round for backupFolder with settings and returns at once. While a round runs, it is left
    // to finish and one more round with the newest request follows it.
    void start(const QString &backupFolder, const VarnOffsiteSettings &settings);

private:
    struct Request
    {
        QString backupFolder;
        VarnOffsiteSettings settings;
    };
    void round(const Request &request);

    BehindNotice behind;
    RoundNotice roundEnded;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    // One round at a time; the newest request waits. Declared last, so that it ends first.
    VarnMailbox<Request> mailbox;
};
