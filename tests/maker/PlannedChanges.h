#pragma once
// Changes to the listed files once an archive's entries are chosen and before any data is read, as a
// running server makes them while its data is archived.

#include "ZephZip.h"

#include <QFile>
#include <QStringList>

#include <sys/stat.h>

// Set by a test for the planned hook: what happens to the listed files before their data is read.
inline QStringList toRemoveWhenPlanned;
inline QStringList toLockWhenPlanned;

inline void changeListedFiles(const QString &)
{
    for (const QString &path : toRemoveWhenPlanned)
        QFile::remove(path);
    for (const QString &path : toLockWhenPlanned)
        ::chmod(QFile::encodeName(path).constData(), 0);
}

// While it lives, every archive saved applies the changes set above.
struct PlannedHook
{
    PlannedHook() { setZephZipPlannedHook(&changeListedFiles); }
    ~PlannedHook()
    {
        setZephZipPlannedHook(nullptr);
        toRemoveWhenPlanned.clear();
        toLockWhenPlanned.clear();
    }
};
