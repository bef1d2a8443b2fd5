#pragma once
// Whether a backup reads the server's items from a volume snapshot or from the live folders, and what the
// log says about it: the setting, the system, the rights and the snapshot service's answer in, the
// decision out. No calls to the system here: VarnBackupSource asks it and acts on the decision.

#include "Snapshot.h"

#include <QString>

#include <optional>

enum class VarnSnapshotSetting
{
    Auto, // a snapshot wherever one can be made
    Off,  // always the live folders
};

namespace varnsnapshotchoice {

// BackUpParameters/snapshot as written: "off" (or "false", "no", "0", in any case) turns snapshots off;
// anything else, no value included, leaves them on auto.
VarnSnapshotSetting settingOf(const QString &value);

struct Situation
{
    VarnSnapshotSetting setting = VarnSnapshotSetting::Auto;
    bool systemOffers = false; // the system has snapshots at all
    bool rights = false;       // the process holds the rights to ask for one
    // The service's answer, once it has been asked; its failure in detail.
    std::optional<platform::SnapshotAnswer> answer;
    QString detail;
};

enum class Step
{
    Ask,          // ask the service for a snapshot, then decide again with its answer
    FromSnapshot, // read the items from the snapshot taken
    FromLive,     // read the items from the live folders
};

struct Decision
{
    Step step = Step::FromLive;
    // The way the backup is made, for its log line; empty where the system offers only one way.
    QString way;
    // Why no snapshot is used, for the log; empty when there is nothing to say.
    QString reason;
};

Decision decide(const Situation &situation);

// Keeps the log from repeating itself every day: a reason is said when it differs from the one before,
// so once per program run while it stays the same. A backup from a snapshot ends the reason, and the
// next reason is said again.
class ReasonNotice
{
public:
    // True when reason is to be logged now.
    bool isNew(const QString &reason);

private:
    QString last;
};

} // namespace varnsnapshotchoice
