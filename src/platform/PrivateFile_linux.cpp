/*
 * Judges a file by one stat call: it must be a regular file, then have an accepted owner, then
 * carry no read bit for group or others. The first test that fails writes problem and ends the
 * check.
 */
#include "PrivateFile.h"

#include "NativeError.h"

#include <cerrno>
#include <cstdio>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::string accountName(uid_t user)
{
    // getpwuid returns static storage that the next call may overwrite, so the name is copied into
    // a string at once. An account without an entry is shown by its number.
    const struct passwd *entry = ::getpwuid(user);
    return entry ? entry->pw_name : std::to_string(user);
}

} // namespace

bool isPrivateFile(const NativeString &path, const std::string &displayName, std::string &problem)
{
    struct stat status;
    // stat follows links, so the owner and mode judged are those of the link's target.
    if (::stat(path.c_str(), &status) != 0) {
        problem = "cannot read " + displayName + ": " + nativeError(errno).text;
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        problem = displayName + " is not a file";
        return false;
    }
    const uid_t self = ::geteuid();
    if (status.st_uid != self && status.st_uid != 0) {
        problem = displayName + " belongs to " + accountName(status.st_uid) + ", not to " +
                  accountName(self) + " that this program runs as: chown " + accountName(self) + " " +
                  displayName;
        return false;
    }
    // The group bits are the access list's mask where the file has one: read there means someone else may.
    if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        // Four octal digits and the terminator fit: the mask limits the value to 07777. A file
        // with mode 0640 is reported as "0640".
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        problem = displayName + " may be read by others (mode " + mode + "): chmod 600 " + displayName;
        return false;
    }
    return true;
}

} // namespace platform
