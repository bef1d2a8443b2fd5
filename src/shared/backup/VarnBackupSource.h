#pragma once
// Where one backup reads the server's items: a volume snapshot of the folders' volumes where the system
// offers one, the program may ask for it and the setting allows it; else the live folders. The log says
// which way each backup is made, and why no snapshot is used once per reason. The snapshot is held for
// the object's life and given back when it goes, however the backup ended; the object is made and
// dropped on the thread that writes the backup.

#include "VarnBackupAttempt.h"

#include <memory>

namespace platform {
class VolumeSnapshot;
}

class VarnBackupSource
{
public:
    explicit VarnBackupSource(const VarnBackupAttempt &attempt);
    ~VarnBackupSource();
    VarnBackupSource(const VarnBackupSource &) = delete;
    VarnBackupSource &operator=(const VarnBackupSource &) = delete;

    // The places the backup reads: the attempt's own, or the same folders in the snapshot.
    const VarnServerLocations &locations() const { return where; }

private:
    std::unique_ptr<platform::VolumeSnapshot> snapshot;
    VarnServerLocations where;
};
