#pragma once
// Whether a file that holds a secret (the off-site repository's password) is kept for this account alone.
// Linux: owned by the account the program runs as (or root), and no read right for its group or others.
// Windows: owned by this account, SYSTEM or the Administrators, and its access list lets nobody else read
// it.

#include "NativeFiles.h"

#include <string>

namespace platform {

// True when path is a file only this account (and the administrators) may read. Else false, with what is
// wrong and what to do about it in problem (UTF-8, naming the file as displayName).
bool isPrivateFile(const NativeString &path, const std::string &displayName, std::string &problem);

} // namespace platform
