#pragma once
// A sample server for the tool's database tests: VarnBackupTool run on it as the administrator runs it,
// with a temporary folder of its own that the account running PostgreSQL may pass through (verify's
// scratch copies go there). Base is the GoogleTest fixture (a parameterised one, say); the test skips
// where no PostgreSQL can run.

#include "../shared/EngineTestSupport.h"
#include "PgTestCluster.h"
#include "SampleServerData.h"
#include "TempServer.h"
#include "ToolUnderTest.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

template <typename Base> class PgToolFixture : public Base
{
protected:
    // Derived fixtures go on only when this left the test neither skipped nor failed.
    void SetUp() override
    {
        const QString unavailable = PgTestCluster::unavailableReason();
        if (!unavailable.isEmpty())
            GTEST_SKIP() << unavailable.toStdString();
        server.install();
        QString error;
        ASSERT_FALSE(fillSampleServer(server, &error).projectGuids.isEmpty()) << error.toStdString();
        QFile::setPermissions(scratchTemp.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner | QFileDevice::ExeOther);
    }
    bool readyForMore() const { return !this->IsSkipped() && !this->HasFailure(); }

    // Starts the tool on this server; busAddress: the system bus it asks about the web service (none: no
    // bus).
    void startTool(QProcess &tool, const QStringList &arguments, const QString &busAddress = QString())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VARN_REGISTRY_FILE"), server.registryFile());
        env.insert(QStringLiteral("TMPDIR"), scratchTemp.path());
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                   busAddress.isEmpty() ? QStringLiteral("unix:path=/nonexistent") : busAddress);
        tool.setProcessEnvironment(env);
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(QStringLiteral(VARN_TOOL_PATH), arguments);
    }

    // The tool on this server, run to its end: its output and error output together in out.
    ToolRun runTool(const QStringList &arguments, const QString &busAddress = QString())
    {
        QProcess tool;
        startTool(tool, arguments, busAddress);
        tool.waitForFinished(600000);
        return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
                QString::fromUtf8(tool.readAll())};
    }

    TempServer server;
    QTemporaryDir scratchTemp;
};
