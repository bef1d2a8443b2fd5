// VarnServerAutoBackup: the windowless, single-instance companion that backs up the project server's
// data folder every day.

#include "AutoBackupConstants.h"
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

} // namespace

int main(int argc, char *argv[])
{
#ifndef Q_OS_WIN
    chooseOffscreenWithoutDisplay();
#endif
    auto *application = new QApplication(argc, argv);

    const QString logFilePath =
        VarnUtils::getServerPath() +
        varnconst::kLogFileTemplate.arg(VarnClock::now().toString(varnconst::kDateFormat));
    VarnServerSettingLog::initLog(logFilePath.toUtf8(), 0);

    auto *instanceGuard = new SingleInstanceGuard();
    if (!instanceGuard->acquire()) {
        // Another copy runs: silently. A guard that cannot be set up at all is worth a line.
        if (!instanceGuard->errorText().isEmpty())
            VARN_LOG_ERROR(instanceGuard->errorText());
        delete instanceGuard;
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

    auto *controller = new VarnServerAutoBackup(nullptr);
    controller->start();

    // The main thread's event processing: a fresh local loop every few seconds, without end.
    for (;;) {
        QEventLoop loop;
        QTimer::singleShot(autobackupconst::kEventPumpPeriodMs, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::AllEvents);
    }
}
