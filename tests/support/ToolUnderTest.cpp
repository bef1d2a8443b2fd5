/*
 * Runs the tool to its end in an environment made for one test server and returns its exit code
 * with both outputs kept apart. The caller's own environment is the base and stays unchanged.
 */
#include "ToolUnderTest.h"

#include "RunningProgram.h"
#include "TempServer.h"

#include <QProcess>

ToolRun runToolAt(const TempServer &server, const QStringList &arguments, const QString &moment,
                  const QProcessEnvironment &extra)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VARN_REGISTRY_FILE"), server.registryFile());
    if (!moment.isEmpty()) {
        env.insert(QStringLiteral("LD_PRELOAD"), fakeTimeLibrary());
        // With the @ libfaketime starts the clock at moment and lets it run on; without it the
        // time would stand still.
        env.insert(QStringLiteral("FAKETIME"), QStringLiteral("@") + moment);
        // A sanitizer build must accept the preloaded clock library ahead of its own runtime.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
    }
    // Inserted last, so extra wins over the registry and clock settings above.
    for (const QString &key : extra.keys())
        env.insert(key, extra.value(key));
    QProcess run;
    run.setProcessEnvironment(env);
    run.start(QStringLiteral(VARN_TOOL_PATH), arguments);
    run.waitForFinished(120000);
    return {run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1,
            QString::fromUtf8(run.readAllStandardOutput()), QString::fromUtf8(run.readAllStandardError())};
}
