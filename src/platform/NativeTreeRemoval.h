#pragma once
// Removing a tree: the walk over a folder's names is the same on both systems (NativeFiles.cpp); how one
// entry goes is the system's own (removeEntry in NativeFiles_win.cpp and NativeFiles_linux.cpp).

#include "NativeFiles.h"

namespace platform {

// Removes one entry, a folder with everything below it (removeBelow); links go as links. True when it is
// gone; error tells the last reason otherwise.
bool removeEntry(const NativeString &path, NativeError &error);
// Removes every entry in folder. What cannot be removed stays; everything else still goes.
bool removeBelow(const NativeString &folder, NativeError &error);

} // namespace platform
