#include "MachineLock.h"

#include "NativeError.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

const char *const kProgramName = "VarnServerAutoBackup";

// Opens the lock file, creating it when missing. Another user's file in the sticky lock folder may be
// opened but not "created" again (protected_regular), so the plain open comes first. Reading is all
// flock() needs.
int openLockFile(const std::string &path)
{
    for (int round = 0; round < 3; ++round) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0 || !nativeError(errno).gone)
            return fd;
        fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
        if (fd >= 0) {
            ::fchmod(fd, 0644); // readable for every user whatever the umask
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

bool isFolder(const char *path)
{
    struct stat info
    {
    };
    return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

// A fixed folder for the whole machine that temporary-file cleaners leave alone: /run/lock (/var/lock on
// older systems). VARN_LOCK_FILE names the program's own lock file instead, so that tests can run copies
// side by side; the other locks of that copy lie beside it.
std::string machineLockName(const std::string &role)
{
    const char *chosen = std::getenv("VARN_LOCK_FILE");
    if (chosen && *chosen)
        return role.empty() ? std::string(chosen) : std::string(chosen) + "." + role;
    std::string folder = "/tmp";
    for (const char *candidate : {"/run/lock", "/var/lock"}) {
        if (isFolder(candidate)) {
            folder = candidate;
            break;
        }
    }
    return folder + "/" + kProgramName + (role.empty() ? std::string() : "." + role) + ".lock";
}

struct MachineLock::State
{
    std::string role;
    std::mutex lock;
    int fd = -1;
    std::string error;
};

MachineLock::MachineLock(std::string role) : state(std::make_unique<State>())
{
    state->role = std::move(role);
}

MachineLock::~MachineLock()
{
    unlock();
}

MachineLock::Result MachineLock::tryLock()
{
    std::lock_guard<std::mutex> guard(state->lock);
    if (state->fd >= 0)
        return Taken;
    const std::string path = machineLockName(state->role);
    const int fd = openLockFile(path);
    if (fd < 0) {
        state->error = "the lock " + path + " cannot be opened: " + nativeError(errno).text;
        return Failed;
    }
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int cause = errno;
        ::close(fd);
        if (cause == EWOULDBLOCK)
            return HeldElsewhere;
        state->error = "the lock " + path + " cannot be taken: " + nativeError(cause).text;
        return Failed;
    }
    // Held until unlock() or the process ends: the system drops the lock with the last descriptor.
    state->fd = fd;
    return Taken;
}

void MachineLock::unlock()
{
    std::lock_guard<std::mutex> guard(state->lock);
    if (state->fd >= 0)
        ::close(state->fd);
    state->fd = -1;
}

bool MachineLock::isLocked() const
{
    std::lock_guard<std::mutex> guard(state->lock);
    return state->fd >= 0;
}

std::string MachineLock::errorText() const
{
    std::lock_guard<std::mutex> guard(state->lock);
    return state->error;
}

} // namespace platform
