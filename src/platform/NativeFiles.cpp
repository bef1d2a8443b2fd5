// The parts of the native file calls that are the same on both systems: removing a tree name by name.

#include "NativeFiles.h"
#include "NativeTreeRemoval.h"

namespace platform {

bool removeBelow(const NativeString &folder, NativeError &error)
{
    std::vector<NativeString> names;
    if (!listFolder(folder, names, error))
        return false;
    // What cannot be removed stays (error tells the last reason); everything else still goes.
    bool whole = true;
    for (const NativeString &name : names)
        whole = removeEntry(joinPath(folder, name), error) && whole;
    return whole;
}

bool removeTree(const NativeString &path, NativeError &error)
{
    return removeEntry(path, error);
}

} // namespace platform
