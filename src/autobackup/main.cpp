// VarnServerAutoBackup: the windowless, single-instance companion that backs up the project server's
// data folder every day.

#include "AutoBackupConstants.h"
#include "EndSignals.h"
#include "NoDesktop.h"
#include "SingleInstanceGuard.h"
#include "VarnClock.h"
#include "VarnConstants.h"
#include "VarnServerAutoBackup.h"
#include "VarnServerSettingLog.h"
#include "VarnUtils.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QTranslator>

namespace {

// A server has no display: run on Qt's offscreen platform there instead of aborting.
[[maybe_unused]] void chooseOffscreenWithoutDisplay()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// How often the stop looks whether the running attempt has ended.
constexpr int kStopPollMs = 100;

// Runs the main thread's events for periodMs, or until endSignals asks to end.
void pumpEvents(int periodMs, EndSignals *endSignals)
{
    QEventLoop loop;
    QTimer::singleShot(periodMs, &loop, &QEventLoop::quit);
    if (endSignals)
        QObject::connect(endSignals, &EndSignals::endRequested, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::AllEvents);
}

} // namespace

int main(int argc, char *argv[])
{
    VarnClock::readTimeZoneOnce();
#ifndef Q_OS_WIN
    chooseOffscreenWithoutDisplay();
#endif
    auto *application = new QApplication(argc, argv);
    // From here a stop request waits in the event loop's queue, however early it comes.
    auto *endSignals = new EndSignals();

    const QString logFilePath =
        VarnUtils::getServerPath() +
        varnconst::kLogFileTemplate.arg(VarnClock::now().toString(varnconst::kDateFormat));
    VarnServerSettingLog::initLog(logFilePath.toUtf8(), 0);
    if (runsWithoutDesktop())
        alsoLogToStandardError();

    auto *instanceGuard = new SingleInstanceGuard();
    if (!instanceGuard->acquire()) {
        // Another copy runs: silently. A guard that cannot be set up at all is worth a line.
        if (!instanceGuard->errorText().isEmpty())
            VARN_LOG_ERROR(instanceGuard->errorText());
        delete instanceGuard;
        delete endSignals;
        delete application;
        return 1;
    }
    // A guard that holds with less than it should (one copy per logon session only) says so once.
    if (!instanceGuard->errorText().isEmpty())
        VARN_LOG_INFO(instanceGuard->errorText());

    auto *translator = new QTranslator();
    translator->load(QDir::toNativeSeparators(QCoreApplication::applicationDirPath()) +
                         varnconst::kSeparator + autobackupconst::kTranslationFile,
                     QString(), QString(), QString());
    QCoreApplication::installTranslator(translator);

    if (runsWithoutDesktop())
        warnIfNotFolderOwner(VarnUtils::getServerPath());

    auto *controller = new VarnServerAutoBackup(nullptr);
    controller->start();

    // The main thread's event processing: a fresh local loop every few seconds, until asked to end.
    while (!endSignals->isRequested())
        pumpEvents(autobackupconst::kEventPumpPeriodMs, endSignals);

    // The program's own stop: a running attempt ends and is reported (its outcome needs this thread's
    // events), then the controller and its threads go. An unfinished backup never has a final name.
    VARN_LOG_INFO(QStringLiteral("Asked to end: the program stops"));
    controller->stop();
    while (controller->isBusy())
        pumpEvents(kStopPollMs, nullptr);
    delete controller;
    VARN_LOG_INFO(QStringLiteral("The program has stopped"));
    delete translator;
    delete instanceGuard;
    delete endSignals;
    delete application;
    return 0;
}
