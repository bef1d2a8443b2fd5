/*
 * Decides by the effective account of this process: a peer is judged by the uid the kernel reports
 * for its socket, a folder by its owner on disk. Both functions refuse when the system call that
 * would tell them fails.
 */
#include "LocalPeer.h"

#include "NativeError.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool localPeerMayAsk(std::intptr_t descriptor, std::string &who)
{
    struct ucred peer
    {
    };
    socklen_t size = sizeof peer;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        who = "an asker the system cannot name";
        return false;
    }
    who = "uid " + std::to_string(peer.uid) + ", pid " + std::to_string(peer.pid);
    return peer.uid == 0 || peer.uid == ::geteuid();
}

bool prepareOwnerOnlyFolder(const std::string &folder, std::string &error)
{
    // An existing entry is no failure yet; the checks below decide whether it will do.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = folder + " cannot be created: " + nativeError(errno).text;
        return false;
    }
    // Never one put there by another account (the lock folder is open to every account), never a link.
    struct stat info
    {
    };
    // lstat describes a link itself, so a link to a folder fails the folder test.
    if (::lstat(folder.c_str(), &info) != 0) {
        error = folder + " cannot be read: " + nativeError(errno).text;
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        error = folder + " is not a folder";
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        error = folder + " belongs to another account (uid " + std::to_string(info.st_uid) + ")";
        return false;
    }
    // Comes after the owner check, since root could change another account's folder. Setuid,
    // setgid and sticky bits count too: 02700 is reset to 0700.
    if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        error = folder + " cannot be closed to other accounts: " + nativeError(errno).text;
        return false;
    }
    return true;
}

} // namespace platform
