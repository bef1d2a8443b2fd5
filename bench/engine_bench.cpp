// Runs one backup of the server that the registry stand-in in VARN_REGISTRY_FILE points at, the way
// the scheduler runs it, and prints the wall time it took:
//   engine_bench backup <target>              backup kind as serverconfig.ini selects
//   engine_bench zip <folder> <base> <target> only the archive object over one folder
//   engine_bench tree <server> <target> plain|hashed
//                                             only the folder copy of the five folder items, without
//                                             or with content hashes (the cost of hashing)

#include "VarnBackupAndRestore.h"
#include "VarnBackupItems.h"
#include "VarnManifestRecorder.h"
#include "VarnTreeCopy.h"
#include "ZephZip.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    QElapsedTimer timer;
    timer.start();
    bool result = false;
    if (arguments.size() == 3 && arguments[1] == QLatin1String("backup")) {
        QString target = arguments[2];
        VarnBackupAndRestore worker(target, VarnBackupAndRestore::Backup);
        result = worker.backup(target);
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
    std::printf("%s %.3f\n", result ? "ok" : "failed", timer.nsecsElapsed() / 1e9);
    return result ? 0 : 1;
}
