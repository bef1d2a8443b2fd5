#include "LocalPeer.h"

namespace platform {

bool localPeerMayAsk(std::intptr_t, std::string &who)
{
    // The pipe's access list admits this process's account only (QLocalServer::UserAccessOption).
    who = "this account";
    return true;
}

bool prepareOwnerOnlyFolder(const std::string &, std::string &)
{
    return true;
}

} // namespace platform
