#pragma once
// A program this program starts, tied to it: that program and every process it starts in turn end when
// this program ends, however it ends (kill -9 and an unhandled SIGTERM included), and when end() is
// called. Every program the backup and the tool drive starts this way.
//
// Linux: the program runs under varn-process-keeper (src/keeper/main.cpp), which lies beside this
// program's executable. The keeper holds the program in a session and process group of its own, takes in
// every descendant whose parent goes, and kills them all when the thread that started it goes, when it is
// asked to (SIGTERM), and when the program has ended. processId() is the keeper's: SIGINT sent there is
// passed on to the program. Without a keeper the program is a direct child that the kernel kills when that
// thread goes, and what it starts may live on (a warning says so once).
// Windows: a job object that kills the program and every process it starts when it closes.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace platform {
class ChildProcessTie;
}

class VarnChildProcess : public QProcess
{
public:
    VarnChildProcess();
    ~VarnChildProcess() override; // end()

    // Starts program (a path, or a name looked up in PATH) with arguments, instead of QProcess::start,
    // and waits until it runs. False when it could not be started; errorString() says why.
    bool startProgram(const QString &program, const QStringList &arguments, OpenMode mode = ReadWrite);

    // Ends the program and every process it started, or what it left running when it has ended by
    // itself, and waits for that (a bounded time).
    void end();

protected:
    void setupChildProcess() override;

private:
    std::unique_ptr<platform::ChildProcessTie> tie;
    qint64 starter = 0; // this process, as the child sees its parent
    bool kept = false;  // runs under the keeper
};

namespace varnkeeper {

// The keeper's path: the one named by setKeeperProgram, else varn-process-keeper beside this program's
// executable; empty when there is none (Windows: always).
QString keeperProgram();
// For programs that do not lie beside the keeper, such as the test suites of a build.
void setKeeperProgram(const QString &path);

} // namespace varnkeeper
