/*
 * Looks up who owns a path and whether an account can reach it, and changes owners and modes so
 * that a root process can hand a folder tree to an ordinary account. ownerOfPath and accountNamed
 * fill in the numeric ids that the other functions work from; the name plays no part in them. The
 * functions that change files report errno through NativeError, while the lookups just return
 * false.
 */
#include "DatabaseAccount.h"

#include <cerrno>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Hands over a folder before its entries, depth first. The first failure ends the walk, and
// whatever was handed over by then keeps its new owner.
bool giveBelow(const std::string &path, const DatabaseAccount &account, NativeError &error)
{
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0 || ::lchown(path.c_str(), account.user, account.group) != 0) {
        error = nativeError(errno);
        return false;
    }
    // The status comes from lstat, so a link to a folder is no directory here: the link itself
    // changed owner and its target is left alone.
    if (!S_ISDIR(status.st_mode))
        return true;
    std::vector<NativeString> names;
    if (!listFolder(path, names, error))
        return false;
    for (const NativeString &name : names) {
        if (!giveBelow(joinPath(path, name), account, error))
            return false;
    }
    return true;
}

} // namespace

bool runsWithAdministratorRights()
{
    return ::geteuid() == 0;
}

bool ownerOfPath(const NativeString &path, DatabaseAccount &account)
{
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0)
        return false;
    account.user = status.st_uid;
    account.group = status.st_gid;
    const struct passwd *entry = ::getpwuid(status.st_uid);
    // An id without a passwd entry still counts as an owner; its number then serves as the name,
    // such as "1001".
    account.name = entry ? entry->pw_name : std::to_string(status.st_uid);
    return true;
}

bool accountNamed(const std::string &name, DatabaseAccount &account)
{
    const struct passwd *entry = ::getpwnam(name.c_str());
    if (!entry)
        return false;
    account.user = entry->pw_uid;
    account.group = entry->pw_gid;
    account.name = entry->pw_name;
    return true;
}

bool giveTreeTo(const NativeString &path, const DatabaseAccount &account, NativeError &error)
{
    return giveBelow(path, account, error);
}

bool letOthersPassThrough(const NativeString &folder, NativeError &error)
{
    struct stat status;
    // The mask drops the file type bits from st_mode. Adding 0111 turns 0700 into 0711: others may
    // pass, but not list.
    if (::stat(folder.c_str(), &status) != 0 ||
        ::chmod(folder.c_str(), (status.st_mode & 07777) | 0111) != 0) {
        error = nativeError(errno);
        return false;
    }
    return true;
}

bool accountCanReach(const NativeString &path, const DatabaseAccount &account)
{
    std::string folder = path;
    while (!folder.empty()) {
        struct stat status;
        if (::stat(folder.c_str(), &status) != 0)
            return false;
        // The first class that matches decides alone, as in the kernel: an owner without the x bit
        // is refused even where others have it. Comparing the primary group only fits commandAs,
        // which clears the supplementary groups.
        const bool passes = status.st_uid == account.user    ? (status.st_mode & S_IXUSR) != 0
                            : status.st_gid == account.group ? (status.st_mode & S_IXGRP) != 0
                                                             : (status.st_mode & S_IXOTH) != 0;
        if (!passes)
            return false;
        if (folder == "/")
            break;
        const std::size_t slash = folder.find_last_of('/');
        if (slash == std::string::npos)
            break;
        // "/srv/copy" is followed by "/srv" and then "/", where the walk ends; a relative path
        // ends at its first part.
        folder = slash == 0 ? std::string("/") : folder.substr(0, slash);
    }
    return true;
}

// setpriv (util-linux) rather than runuser or su: it opens no PAM session, reads no login files, starts
// no shell and forks nothing; it sets the ids, drops every supplementary group and executes the program
// in its own place. Leaving root drops every capability with it.
std::vector<std::string> commandAs(const DatabaseAccount &account)
{
    return {"setpriv", "--reuid=" + std::to_string(account.user), "--regid=" + std::to_string(account.group),
            "--clear-groups", "--"};
}

bool askFastShutdown(long long processId)
{
    // For kill, zero and negative ids mean process groups, so they must not get through.
    return processId > 0 && ::kill(static_cast<pid_t>(processId), SIGINT) == 0;
}

} // namespace platform
