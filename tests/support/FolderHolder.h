#pragma once
// Another process that makes a working folder with makePrivateFolder and keeps it in use until it is
// killed, or removes it with removePrivateFolder when asked: this test program started again in holder
// mode (see test_main.cpp).

#include <QProcess>
#include <QString>

#include <memory>

class FolderHolder
{
public:
    explicit FolderHolder(const QString &folder);
    ~FolderHolder(); // kills the holder if it still runs

    // Starts the holder and waits until the folder is made and in use.
    bool start(int timeoutMs = 10000);
    // Asks the holder to remove the folder now (removePrivateFolder); returns at once.
    bool askToRemove();
    // Holds the holder still (SIGSTOP) until it is stopped, or lets it go on (SIGCONT): a test steps a
    // removal in small slices and looks at the folder between them, where nothing moves.
    bool pause();
    void resume();
    // Ends the holder with SIGKILL, as a crash or a kill -9 would, and reaps it.
    void kill();
    QString folder() const { return path; }

private:
    QString path;
    std::unique_ptr<QProcess> process;
};

// In a test program started by FolderHolder: makes the folder, removes it when asked, and waits to be
// killed; never returns.
// Elsewhere it returns at once.
void holdFolderIfAsked();
