#pragma once
// Another process that runs a shell script through runProgram, as the backup runs pg_basebackup, until
// it is killed: this test program started again in runner mode (see test_main.cpp).

#include <QProcess>
#include <QString>

#include <memory>

class ScriptRunnerProcess
{
public:
    // The script runs as /bin/sh -c script sh argument.
    ScriptRunnerProcess(const QString &script, const QString &argument);
    ~ScriptRunnerProcess(); // kills the runner if it still runs

    bool start(int timeoutMs = 10000);
    qint64 pid() const;
    // Sends the runner signal and reaps it; false when it did not end within timeoutMs.
    bool endWith(int signal, int timeoutMs = 10000);

private:
    QString script;
    QString argument;
    std::unique_ptr<QProcess> process;
};

// In a test program started by ScriptRunnerProcess: runs the script through runProgram and exits when
// it ends. Elsewhere it returns at once.
void runScriptIfAsked();
