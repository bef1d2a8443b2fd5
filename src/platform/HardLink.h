#pragma once
// A second name for an existing file (a hard link), the platform's own call behind one declaration.

#include "NativeFiles.h"

namespace platform {

enum class HardLinkOutcome
{
    Linked,
    // The volume cannot link here: another volume, a file system without hard links, the link-count
    // limit, a link the system refuses to this user. The caller copies instead.
    NotPossible,
    // existing is gone (an earlier backup's file removed since it was looked at). The caller copies
    // instead.
    ExistingGone,
    Failed,
};

// Makes link a new name of the file existing. link must not exist.
HardLinkOutcome createHardLink(const NativeString &existing, const NativeString &link, NativeError &error);

} // namespace platform
