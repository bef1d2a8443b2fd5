#pragma once
// How a backup, or a copy of one, gets its final name: it is written under its unfinished name, made
// durable, checked where it lies, renamed, and the rename made durable. A step that fails stops the rest
// and what stands under the unfinished name goes, so a final name always stands for a whole backup.
// The folder backup, the archive and the off-site copy all commit through here.

#include <QString>

#include <functional>

namespace varncommit {

// Each step returns false with the reason in failure. An empty step is skipped.
struct Steps
{
    std::function<bool(QString &failure)> write;       // everything under the unfinished name
    std::function<bool(QString &failure)> makeDurable; // on the device before it can count
    std::function<bool(QString &failure)> check;       // read back from where it lies
    std::function<bool(QString &failure)> rename;      // the final name, itself durable
    std::function<void()> discard;                     // what stands under the unfinished name goes
};

// Runs the steps in order; false with the reason of the step that failed, after discard.
bool commit(const Steps &steps, QString &failure);

// The steps' local parts for a backup written on this machine at unfinished, whose final path is
// finalPath: a file is flushed and dropped from the page cache (so that its check reads the device), a
// folder is flushed whole; the rename is durable; discard removes the file or the tree.
Steps localSteps(const QString &unfinished, const QString &finalPath, bool isFile);

} // namespace varncommit
