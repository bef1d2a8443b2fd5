/*
 * Writes a fixed set of files into the test server's data folder, then an SQLite database that
 * lists two of the three project GUIDs used in the file names. The result tells the test what was
 * written, so that it can compare without knowing the names.
 */
#include "SampleServerData.h"

#include "TempServer.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

SampleServerData fillSampleServer(TempServer &server, QString *error)
{
    SampleServerData data;
    const QString listed1 = QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
    const QString listed2 = QStringLiteral("{1B4E28BA-2FA1-11D2-883F-0016D3CCA427}");
    data.unlistedGuid = QStringLiteral("{9A2C3D4E-0000-4A5B-8C6D-7E8F90A1B2C3}");
    data.files = QStringList{
        "projects/" + listed1 + "Bridge.Varn",
        "projects/" + listed1 + "_log1",
        "projects/" + listed2 + "Tunnel.Varn",
        "projects/" + listed2 + "_log",
        "projects/" + data.unlistedGuid + "Deleted.Varn",
        "projects/readme.txt",
        "ocr/scan-0001.txt",
        "report/2024/summary.txt",
        "etender/offer.xml",
        "pgsql/base/1/16384",
        "pgsql/PG_VERSION",
    };
    server.makeTree(data.files);

    // Connection names are global to the process; a fresh one lets several samples be filled in
    // one run.
    const QString connection = QUuid::createUuid().toString();
    {
        // db and query must be gone before removeDatabase() below, hence the block around them.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(server.path(QStringLiteral("VarnServerDB.db")));
        bool ok = db.open();
        QSqlQuery query(db);
        // Once ok is false, the later statements are skipped.
        ok = ok &&
             query.exec(QStringLiteral("CREATE TABLE Project (ProjectGUID TEXT PRIMARY KEY, Name TEXT)"));
        for (const QString &guid : {listed1, listed2}) {
            ok = ok && query.prepare(QStringLiteral("INSERT INTO Project (ProjectGUID, Name) VALUES (?, ?)"));
            query.addBindValue(guid);
            // Skips the brace and takes four characters: "Project 6F96" and "Project 1B4E".
            query.addBindValue(QStringLiteral("Project ") + guid.mid(1, 4));
            ok = ok && query.exec();
        }
        if (ok)
            data.projectGuids = QStringList{listed1, listed2};
        else
            *error = QStringLiteral("cannot write the project database: ") + query.lastError().text() +
                     db.lastError().text();
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    // Added only now, because makeTree() would have written a plain file of that name.
    data.files << QStringLiteral("VarnServerDB.db");
    return data;
}
