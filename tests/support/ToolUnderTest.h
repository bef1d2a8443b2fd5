#pragma once
// The real VarnBackupTool run for a test's server, the way an administrator runs it next to the program.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class TempServer;

struct ToolRun
{
    int exitCode = -1; // -1: it crashed or did not end in time
    QString out;
    QString err;
};

// Runs the tool with arguments on server's registry, its clock set to moment ("yyyy-MM-dd hh:mm:ss") by
// libfaketime; an empty moment leaves the real clock. extra is added to the environment.
ToolRun runToolAt(const TempServer &server, const QStringList &arguments, const QString &moment = QString(),
                  const QProcessEnvironment &extra = QProcessEnvironment());
