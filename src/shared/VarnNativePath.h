#pragma once
// A path held as text (the configured folders, paths built with Qt) in the system's own form, for the
// platform layer's file calls.

#include "NativeFiles.h"

#include <QString>

inline platform::NativeString native(const QString &path)
{
    return platform::nativePath(path.toStdWString());
}
