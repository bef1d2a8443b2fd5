#include "ProcessTree.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace keeper {

namespace {

struct Process
{
    pid_t pid;
    pid_t parent;
};

// The parent named by /proc/<pid>/stat; 0 when the process went or the file cannot be read. The field
// follows the command name, which may hold any character, so it is found after the last ')'.
pid_t parentOf(pid_t pid)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return 0;
    char text[512];
    ssize_t length;
    do {
        length = ::read(file, text, sizeof text - 1);
    } while (length < 0 && errno == EINTR);
    ::close(file);
    if (length <= 0)
        return 0;
    text[length] = '\0';
    const char *end = std::strrchr(text, ')');
    int parent = 0;
    if (!end || std::sscanf(end + 1, " %*c %d", &parent) != 1)
        return 0;
    return static_cast<pid_t>(parent);
}

std::vector<Process> allProcesses()
{
    std::vector<Process> processes;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return processes;
    while (const dirent *entry = ::readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        const pid_t parent = parentOf(static_cast<pid_t>(pid));
        if (parent > 0)
            processes.push_back({static_cast<pid_t>(pid), parent});
    }
    ::closedir(proc);
    return processes;
}

void pause(long nanoseconds)
{
    timespec wait{0, nanoseconds};
    while (::nanosleep(&wait, &wait) < 0 && errno == EINTR) {
    }
}

} // namespace

std::vector<pid_t> descendantsOf(pid_t root)
{
    const std::vector<Process> processes = allProcesses();
    std::vector<pid_t> found{root};
    for (std::size_t next = 0; next < found.size(); ++next) {
        for (const Process &process : processes) {
            if (process.parent == found[next])
                found.push_back(process.pid);
        }
    }
    found.erase(found.begin());
    return found;
}

std::vector<pid_t> childrenOf(pid_t parent)
{
    std::vector<pid_t> children;
    for (const Process &process : allProcesses()) {
        if (process.parent == parent)
            children.push_back(process.pid);
    }
    return children;
}

void endEverythingBelow(pid_t self, pid_t group)
{
    // The group at once, before its leader is reaped: until then its id cannot name another group.
    ::kill(-group, SIGKILL);
    for (;;) {
        // Parents before their children: a killed parent reaps no more, so a process is not reaped (and
        // its id not given to another) between being found and being killed, unless it ends by itself
        // under a parent that ignores SIGCHLD.
        const std::vector<pid_t> below = descendantsOf(self);
        for (pid_t pid : below)
            ::kill(pid, SIGKILL);
        bool reapedAny = false;
        pid_t reaped;
        while ((reaped = ::waitpid(-1, nullptr, WNOHANG)) > 0)
            reapedAny = true;
        if (below.empty() && reaped < 0 && errno == ECHILD)
            return;
        if (!reapedAny)
            pause(2 * 1000 * 1000); // the killed are still on their way out
    }
}

} // namespace keeper
