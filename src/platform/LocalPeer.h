#pragma once
// Who is at the other end of a local connection, as the system tells it: a request to the program is
// taken from the program's own account and from the system's administrator only.

#include <cstdint>
#include <string>

namespace platform {

// True when the peer of the connected local socket (Linux: its descriptor) runs as root or as this
// process's account. Windows: the pipe itself lets only this account in, so every peer is one. who names
// the peer for the log ("uid 65534, pid 1234").
bool localPeerMayAsk(std::intptr_t descriptor, std::string &who);

// Linux: makes folder (one level) when missing, and makes sure that it is a real folder of this account
// that only this account may enter, so that nobody else can reach a socket in it. False with why when it
// is something else or another account's. Windows: nothing to do.
bool prepareOwnerOnlyFolder(const std::string &folder, std::string &error);

} // namespace platform
