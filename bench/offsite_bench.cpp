// Drives the off-site copy outside the program and prints the wall time of each step:
//   offsite_bench <local backup> <remote NAME:path> <name> [previous name]
//       copies one local backup to an rclone remote the way the off-site copy does (under an unfinished
//       name, proven on the target, then renamed). Output: "ok copy <s> verify <s> rename <s> total <s>"
//   offsite_bench round <backup folder> <now: yyyy-MM-dd-hh-mm-ss>
//       one whole round of the off-site copy for the backups in the folder, with the off-site settings of
//       the server's serverconfig.ini (VARN_REGISTRY_FILE names the server), as the program runs it after
//       a backup. Output: "ok round <s>"
// Either prints "failed ..." and the reason on stderr when it fails.

#include "VarnClock.h"
#include "VarnOffsiteCopy.h"
#include "VarnOffsiteRclone.h"
#include "VarnServerConfig.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>

#include <cstdio>

namespace {

int copyOne(const QStringList &arguments)
{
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

int wholeRound(const QStringList &arguments)
{
    const QDateTime now = QDateTime::fromString(arguments[3], QStringLiteral("yyyy-MM-dd-hh-mm-ss"));
    if (!now.isValid()) {
        std::fprintf(stderr, "not a time: %s\n", qPrintable(arguments[3]));
        return 2;
    }
    const VarnOffsiteSettings settings = VarnServerConfig().getOffsite();
    const auto stop = std::make_shared<std::atomic<bool>>(false);
    QString failure;
    QElapsedTimer timer;
    timer.start();
    bool ok = false;
    if (const std::unique_ptr<VarnOffsiteTarget> target = makeOffsiteTarget(settings, stop, failure))
        ok = varnoffsitecopy::runRound(arguments[2], settings, *target, now, *stop, failure);
    if (!ok)
        std::fprintf(stderr, "%s\n", qPrintable(failure));
    std::printf("%s round %.3f\n", ok ? "ok" : "failed", timer.nsecsElapsed() / 1e9);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    VarnClock::readTimeZoneOnce();
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() == 4 && arguments[1] == QLatin1String("round"))
        return wholeRound(arguments);
    if (arguments.size() == 4 || arguments.size() == 5)
        return copyOne(arguments);
    std::fprintf(stderr, "usage: offsite_bench <local backup> <remote NAME:path> <name> [previous name]\n"
                         "       offsite_bench round <backup folder> <now: yyyy-MM-dd-hh-mm-ss>\n");
    return 2;
}
