#pragma once
// Where the server keeps its data: the common documents folder, found through the registry on every
// call, followed by the server's own path.

#include <QString>

namespace varnserverfolder {

// The server data folder, never with a trailing separator.
QString path();
// A string value of the registry (on Linux, of its stand-in file); empty when there is none.
QString registryValue(const QString &keyPath, const QString &valueName);

} // namespace varnserverfolder
