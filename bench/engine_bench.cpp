// Runs one backup of the server that the registry stand-in in VARN_REGISTRY_FILE points at, the way
// the scheduler runs it, and prints the wall time it took and how much of it went to flushing:
//   engine_bench backup <target>              backup kind as serverconfig.ini selects
//   engine_bench zip <folder> <base> <target> only the archive object over one folder
//   engine_bench tree <server> <target> plain|hashed
//                                             only the folder copy of the five folder items, without
//                                             or with content hashes (the cost of hashing)
// ENGINE_BENCH_FLUSH (read here only) measures the flushing: unset, the backup's own flush calls are
// timed; "off", they are left out, and so is the early hand-over of each file's data to the device;
// "perfile", both are left out and then every file and folder of the backup is flushed one by one, the
// way a copy that flushed each file as it went would, and that is timed instead.

#include "NativeFlush.h"
#include "VarnBackupAndRestore.h"
#include "VarnBackupItems.h"
#include "VarnClock.h"
#include "VarnManifestRecorder.h"
#include "VarnNativePath.h"
#include "VarnTreeCopy.h"
#include "ZephZip.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<qint64> flushNs{0};
// When the archive writer had planned its entries and when it had saved the archive (0: not reached).
QElapsedTimer sinceStart;
std::atomic<qint64> plannedNs{0};
std::atomic<qint64> savedNs{0};

void measureFlushing(const QByteArray &mode)
{
    const bool skip = mode == "off" || mode == "perfile";
    // Nothing handed to the device early either: a copy that makes nothing durable, or one that flushes
    // each file itself.
    platform::setEarlyWriteBack(!skip);
    platform::setDurableCallWrapper([skip](platform::DurableCall what, const platform::NativeString &,
                                           const platform::NativeCall &call, platform::NativeError &error) {
        if (skip && what != platform::DurableCall::Rename)
            return true;
        QElapsedTimer timer;
        timer.start();
        const bool done = call(error);
        if (what != platform::DurableCall::Rename)
            flushNs += timer.nsecsElapsed();
        return done;
    });
}

// Flushes every file and folder below path (itself included), each with a call of its own.
bool flushOneByOne(const platform::NativeString &path)
{
    platform::EntryStatus status;
    platform::NativeError error;
    if (!platform::entryStatus(path, false, status, error))
        return false;
    if (status.type == platform::EntryType::File)
        return platform::flushFile(path, error);
    if (status.type != platform::EntryType::Folder)
        return true;
    std::vector<platform::NativeString> names;
    if (!platform::listFolder(path, names, error))
        return false;
    for (const platform::NativeString &name : names) {
        if (!flushOneByOne(platform::joinPath(path, name)))
            return false;
    }
    return platform::flushFolder(path, error);
}

} // namespace

int main(int argc, char **argv)
{
    VarnClock::readTimeZoneOnce();
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const QByteArray flushMode = qgetenv("ENGINE_BENCH_FLUSH");
    measureFlushing(flushMode);
    QElapsedTimer &timer = sinceStart;
    timer.start();
    setZephZipPlannedHook([](const QString &) { plannedNs = sinceStart.nsecsElapsed(); });
    setZephZipSavedHook([](const QString &) { savedNs = sinceStart.nsecsElapsed(); });
    bool result = false;
    if (arguments.size() == 3 && arguments[1] == QLatin1String("backup")) {
        QString target = arguments[2];
        VarnBackupAndRestore worker(target, VarnBackupAndRestore::Backup);
        result = worker.backup(target);
        if (result && flushMode == "perfile") {
            platform::setDurableCallWrapper({});
            QElapsedTimer flushing;
            flushing.start();
            result = flushOneByOne(native(target));
            flushNs = flushing.nsecsElapsed();
        }
    } else if (arguments.size() == 5 && arguments[1] == QLatin1String("zip")) {
        IZephZipFile *zip = createZipFile(QString());
        try {
            zip->addFolder(arguments[2], arguments[3], true, QString(), 0);
            zip->saveToFile(arguments[4]);
            result = true;
        } catch (const std::exception &error) {
            std::fprintf(stderr, "%s\n", error.what());
        }
        zip->Release();
    } else if (arguments.size() == 5 && arguments[1] == QLatin1String("tree")) {
        const QString &server = arguments[2];
        const QString &target = arguments[3];
        VarnManifestRecorder manifest(target, QString(), {});
        VarnTreeCopy copy(false);
        if (arguments[4] == QLatin1String("hashed"))
            copy.recordManifest(&manifest);
        result = QDir().mkdir(target);
        for (const VarnBackupItem &item : varnbackupitems::folders()) {
            if (result && !copy.copyFolder(server + '/' + item.name, target + '/' + item.name, QString())) {
                std::fprintf(stderr, "%s\n", qPrintable(copy.failure()));
                result = false;
            }
        }
    } else {
        std::fprintf(stderr, "usage: engine_bench backup <target> | zip <folder> <base> <target> | "
                             "tree <server> <target> plain|hashed\n");
        return 2;
    }
    // An archive's phases: planned (the files looked at, the earlier archive opened), saved (written),
    // and the rest (flush, read-back, database check, record).
    std::printf("%s %.3f flush %.3f planned %.3f saved %.3f\n", result ? "ok" : "failed",
                timer.nsecsElapsed() / 1e9, flushNs / 1e9, plannedNs / 1e9, savedNs / 1e9);
    return result ? 0 : 1;
}
