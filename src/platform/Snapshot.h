#pragma once
// A Volume Shadow Copy snapshot of the volumes that hold some folders, so that a backup reads one
// consistent state of them while the server's services keep writing. Windows offers it to a process
// with backup rights; elsewhere the answer is always "not available".

#include "NativeFiles.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

// What became of a request for a snapshot.
enum class SnapshotAnswer
{
    Taken,
    NotAvailable, // no snapshot service here (another system, Wine's E_NOTIMPL, components not created)
    NoRights,     // the service refused the caller (access denied)
    Failed,       // the service is there and the snapshot failed
};

// True on a system that has snapshots at all (Windows).
bool systemOffersSnapshots();
// True when the process holds the backup privilege, which a snapshot request needs: an elevated
// administrator or a backup operator.
bool holdsSnapshotRights();

// One snapshot set, held until the object goes: then the writers are told the backup is complete and
// the snapshots are deleted, whatever way the backup ended. Used on the thread that took it.
class VolumeSnapshot
{
public:
    virtual ~VolumeSnapshot() = default;
    // The folders given to take, in their order, as the snapshot shows them.
    virtual const std::vector<NativeString> &shadowFolders() const = 0;
    // The volumes of the set, as their mount paths ("C:\"), for a log line.
    virtual const std::vector<NativeString> &volumes() const = 0;
};

// Takes one snapshot of every volume that holds one of folders (absolute paths). Null unless answer is
// Taken; detail then says which step failed and the system's code.
std::unique_ptr<VolumeSnapshot> takeSnapshot(const std::vector<NativeString> &folders, SnapshotAnswer &answer,
                                             std::string &detail);

} // namespace platform
