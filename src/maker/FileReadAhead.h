#pragma once
// Reads a file from start to end on a thread of its own, in large blocks, and throws the bytes away:
// the system keeps them in its cache, so that readers that jump between the file's parts (several
// threads, each on its own entry of an archive) find them there instead of waiting for the device at
// every jump. Used where a whole archive is read soon; reads nothing after the object is gone.

#include <QString>

#include <atomic>
#include <thread>

class FileReadAhead
{
public:
    explicit FileReadAhead(const QString &path);
    ~FileReadAhead();
    FileReadAhead(const FileReadAhead &) = delete;
    FileReadAhead &operator=(const FileReadAhead &) = delete;

private:
    std::atomic<bool> stopping{false};
    std::thread reader;
};
