// Copies one local backup to an rclone remote the way the off-site copy does (under an unfinished name,
// proven on the target, then renamed) and prints the wall time of each step:
//   offsite_bench <local backup> <remote NAME:path> <name> [previous name]
// Output: "ok copy <s> verify <s> rename <s> total <s>" (or "failed ..." and the reason on stderr).

#include "VarnClock.h"
#include "VarnOffsiteRclone.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    VarnClock::readTimeZoneOnce();
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 4 && arguments.size() != 5) {
        std::fprintf(stderr,
                     "usage: offsite_bench <local backup> <remote NAME:path> <name> [previous name]\n");
        return 2;
    }
    VarnOffsiteSettings settings;
    settings.path = arguments[2];
    VarnOffsiteRclone target(settings, std::make_shared<std::atomic<bool>>(false));
    const QString &local = arguments[1];
    const QString &name = arguments[3];
    const QString unfinished = name + QStringLiteral(".unfinished");
    const QString previous = arguments.value(4);

    QString error;
    QElapsedTimer timer;
    timer.start();
    double seconds[3] = {};
    bool ok = target.copyIn(local, unfinished, previous, error);
    seconds[0] = timer.nsecsElapsed() / 1e9;
    ok = ok && target.verify(local, unfinished, error);
    seconds[1] = timer.nsecsElapsed() / 1e9 - seconds[0];
    ok = ok && target.rename(unfinished, name, error);
    seconds[2] = timer.nsecsElapsed() / 1e9 - seconds[0] - seconds[1];
    if (!ok)
        std::fprintf(stderr, "%s\n", qPrintable(error));
    std::printf("%s copy %.3f verify %.3f rename %.3f total %.3f\n", ok ? "ok" : "failed", seconds[0],
                seconds[1], seconds[2], timer.nsecsElapsed() / 1e9);
    return ok ? 0 : 1;
}
