#pragma once
// A throw-away server with every item the backup takes, and one backup worker run against it.

#include "EngineTestSupport.h"
#include "TempServer.h"
#include "VarnBackupAndRestore.h"

#include <gtest/gtest.h>

inline const QString kListed = QStringLiteral("{1A-2B-3C-4D-5E}");   // in table Project
inline const QString kUnlisted = QStringLiteral("{9F-8E-7D-6C-5B}"); // not in it

class BackupWorker : public ::testing::Test
{
protected:
    BackupWorker() { server.install(); }

    // A server data folder with every item; projects holds the filter's example.
    void makeServer(bool withEtender = true, bool withOcr = true)
    {
        QStringList tree{
            QStringLiteral("projects/%1a.Varn").arg(kListed),
            QStringLiteral("projects/%1b.Varn").arg(kUnlisted),
            QStringLiteral("projects/readme.txt"),
            QStringLiteral("projects/.hidden"),
            QStringLiteral("projects/sub/%1c.Varn").arg(kUnlisted),
            QStringLiteral("report/r.txt"),
            QStringLiteral("pgsql/PG_VERSION"),
            QStringLiteral("pgsql/base/1/123"),
        };
        if (withOcr)
            tree << QStringLiteral("ocr/scan/1.txt");
        if (withEtender)
            tree << QStringLiteral("etender/e.xml");
        server.makeTree(tree);
        ASSERT_TRUE(makeProjectDatabase(server.path(QStringLiteral("VarnServerDB.db")), {kListed}));
    }

    void selectBackupType(const QString &type)
    {
        server.writeConfig({{QStringLiteral("BackupAndRestoreOption/BackupType"), type}});
    }

    QString backupFolder() const { return server.root() + QStringLiteral("/Backup"); }
    QString backupPath(const QString &stamp = QStringLiteral("2024-05-21-23-00-01")) const
    {
        return backupFolder() + QLatin1Char('/') + stamp + QStringLiteral(".bak");
    }

    bool runBackup(const QString &stamp = QStringLiteral("2024-05-21-23-00-01"))
    {
        QDir().mkpath(backupFolder());
        QString target = backupPath(stamp);
        VarnBackupAndRestore worker(target, VarnBackupAndRestore::Backup);
        return worker.backup(target);
    }

    // Everything in the backup folder, hidden entries included.
    QStringList backupFolderEntries() const
    {
        return QDir(backupFolder())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // The database file inside the archive, extracted for sqlite3.
    QString extractedDatabase()
    {
        const QString folder = server.root() + QStringLiteral("/extracted");
        runProgram(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral(
                 "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extract('VarnServerDB.db', sys.argv[2])"),
             backupPath(), folder});
        return folder + QStringLiteral("/VarnServerDB.db");
    }

    const QString logFile = engineLogFile();
    TempServer server;
    PrivateTempPath temp; // after the server: its folders stay outside the watched temporary folder
};
