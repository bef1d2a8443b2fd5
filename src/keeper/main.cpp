// varn-process-keeper PROGRAM [ARGUMENT...]
//
// On Linux VarnServerAutoBackup and VarnBackupTool start every other program through this one, so that
// the program and everything it starts in turn end when they end, however they end (kill -9 included),
// or when they ask. The kernel's parent-death signal reaches a direct child only: pg_basebackup's forked
// WAL stream, a process in a group or session of its own, or one whose parent went would live on.
//
// The keeper learns that its starter has gone by the parent-death signal SIGTERM (set by the starter
// before the keeper runs, and again here). It is a child subreaper, so a descendant whose parent goes
// becomes its child and stays in reach. It runs PROGRAM in a session and process group of its own and,
// on SIGTERM or SIGHUP or once PROGRAM has ended, kills that group and every process left below it, reaps
// them, and ends: with PROGRAM's exit code, by the signal that killed PROGRAM, or by the signal that
// asked it to end.
// SIGINT, SIGQUIT, SIGUSR1 and SIGUSR2 are passed on to PROGRAM (a polite request, such as PostgreSQL's
// fast shutdown). Standard input, output and error are PROGRAM's; the keeper writes to standard error
// only when it cannot run PROGRAM, and then ends with exit code 127.
//
// POSIX and Linux calls only: no library of the programs is loaded here.

#include "ProcessTree.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kCannotRun = 127;
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP};
constexpr int kPassedOnSignals[] = {SIGINT, SIGQUIT, SIGUSR1, SIGUSR2};
constexpr int kHandledSignals[] = {SIGCHLD, SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2};

// What the keeper changes of its signal state, restored for PROGRAM so that it starts as it would have
// without the keeper.
struct SignalState
{
    sigset_t mask;
    struct sigaction actions[sizeof kHandledSignals / sizeof kHandledSignals[0]];
};

sigset_t handledSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kHandledSignals)
        sigaddset(&set, signal);
    return set;
}

struct sigaction defaultAction()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    return action;
}

// The handled signals are blocked and taken with sigwaitinfo. An ignored signal is dropped even while it
// is blocked, so each gets its default action back (none runs while blocked).
SignalState takeSignals(const sigset_t &handled)
{
    SignalState before;
    sigprocmask(SIG_BLOCK, &handled, &before.mask);
    const struct sigaction standard = defaultAction();
    for (std::size_t i = 0; i < sizeof kHandledSignals / sizeof kHandledSignals[0]; ++i)
        sigaction(kHandledSignals[i], &standard, &before.actions[i]);
    return before;
}

void restoreSignals(const SignalState &before)
{
    for (std::size_t i = 0; i < sizeof kHandledSignals / sizeof kHandledSignals[0]; ++i)
        sigaction(kHandledSignals[i], &before.actions[i], nullptr);
    sigprocmask(SIG_SETMASK, &before.mask, nullptr);
}

template <std::size_t N> bool isOneOf(int signal, const int (&signals)[N])
{
    for (int candidate : signals) {
        if (candidate == signal)
            return true;
    }
    return false;
}

pid_t startProgram(char **command, const SignalState &before)
{
    const pid_t keeper = getpid();
    const pid_t program = fork();
    if (program != 0)
        return program;
    // A session of its own: its process group, and no controlling terminal, so that it never stops for
    // reading from or writing to one. A group kill before this misses it; it is killed as a child then.
    setsid();
    // Should the keeper itself be killed, the program goes with it at least.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != keeper)
        _exit(kCannotRun);
    restoreSignals(before);
    execvp(command[0], command);
    std::fprintf(stderr, "varn-process-keeper: cannot run %s: %s\n", command[0], std::strerror(errno));
    _exit(kCannotRun);
}

// True once the program has ended; its zombie is left for endEverythingBelow, so that its id, which is
// also its group's, stays taken until the group has been killed.
bool programEnded(pid_t program, siginfo_t &ended)
{
    ended.si_pid = 0;
    return waitid(P_PID, static_cast<id_t>(program), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           ended.si_pid == program;
}

// A descendant whose parent went became the keeper's child; it is reaped once it ends.
void reapChildrenBut(pid_t program)
{
    for (pid_t child : keeper::childrenOf(getpid())) {
        if (child != program)
            waitpid(child, nullptr, WNOHANG);
    }
}

[[noreturn]] void endBySignal(int signal)
{
    // The program's crash leaves its own core file, if any, not another one of the keeper.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const struct sigaction standard = defaultAction();
    sigaction(signal, &standard, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: varn-process-keeper PROGRAM [ARGUMENT...]\n");
        return kCannotRun;
    }
    const sigset_t handled = handledSet();
    const SignalState before = takeSignals(handled);
    const pid_t starter = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != starter)
        return kCannotRun; // the starter went before the signal was set: nothing is started for nobody
    prctl(PR_SET_CHILD_SUBREAPER, 1);

    const pid_t program = startProgram(argv + 1, before);
    if (program < 0) {
        std::fprintf(stderr, "varn-process-keeper: cannot start %s: %s\n", argv[1], std::strerror(errno));
        return kCannotRun;
    }
    int askedToEnd = 0;
    siginfo_t ended{};
    for (;;) {
        siginfo_t received;
        const int signal = sigwaitinfo(&handled, &received);
        if (signal == SIGCHLD) {
            if (programEnded(program, ended))
                break;
            reapChildrenBut(program);
        } else if (isOneOf(signal, kEndingSignals)) {
            askedToEnd = signal;
            break;
        } else if (isOneOf(signal, kPassedOnSignals)) {
            kill(program, signal);
        }
    }
    keeper::endEverythingBelow(getpid(), program);
    if (askedToEnd)
        endBySignal(askedToEnd);
    if (ended.si_code == CLD_EXITED)
        return ended.si_status;
    endBySignal(ended.si_status);
}
