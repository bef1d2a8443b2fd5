#pragma once
// Another process at work on a file, as a live server or an administrator is: while the object lives, a
// thread of its own takes the file away and puts it back (the same file, through a spare hard link made
// first), over and over.

#include <QString>

#include <atomic>
#include <thread>

class FileFlipper
{
public:
    // spare: a free path on the same volume for the hard link that keeps the file.
    FileFlipper(const QString &file, const QString &spare);
    ~FileFlipper(); // stops, leaving the file in place
    bool isRunning() const { return thread.joinable(); }

private:
    std::atomic<bool> stop{false};
    std::thread thread;
};
