#pragma once
// The processes below one process, as /proc shows them now, and their end.

#include <sys/types.h>

#include <vector>

namespace keeper {

// Every process below root (children, their children, ...), parents before their children; zombies
// included. Empty when /proc cannot be read.
std::vector<pid_t> descendantsOf(pid_t root);

// The direct children of parent.
std::vector<pid_t> childrenOf(pid_t parent);

// Kills the process group and every process below self, and reaps what becomes self's child, until
// nothing is left below self. self must be a child subreaper, so that a descendant whose parent dies
// comes to it and is found by the next round.
void endEverythingBelow(pid_t self, pid_t group);

} // namespace keeper
