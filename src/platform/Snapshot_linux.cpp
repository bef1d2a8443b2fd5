#include "Snapshot.h"

// Linux has no volume snapshots that a program could ask for on its own: backups read the live folders.

namespace platform {

bool systemOffersSnapshots()
{
    return false;
}

bool holdsSnapshotRights()
{
    return false;
}

std::unique_ptr<VolumeSnapshot> takeSnapshot(const std::vector<NativeString> &, SnapshotAnswer &answer,
                                             std::string &detail)
{
    answer = SnapshotAnswer::NotAvailable;
    detail = "this system has no volume snapshots";
    return nullptr;
}

} // namespace platform
