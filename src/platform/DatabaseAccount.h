#pragma once
// The account a scratch copy of the server's PostgreSQL cluster runs under. PostgreSQL refuses to run
// with administrator rights (root on Linux), so a check started by root hands the copy to an ordinary
// account and starts the database program as that account.

#include "NativeError.h"
#include "NativeFiles.h"

#include <string>
#include <vector>

namespace platform {

struct DatabaseAccount
{
    unsigned user = 0;
    unsigned group = 0;
    std::string name;
};

// True when this process has the rights PostgreSQL refuses to run with and that can be handed on (Linux:
// root). Windows: false.
bool runsWithAdministratorRights();
// The account owning path (not followed when it is a link); false when there is none to tell.
bool ownerOfPath(const NativeString &path, DatabaseAccount &account);
// The account called name; false when there is none.
bool accountNamed(const std::string &name, DatabaseAccount &account);
// Gives path and everything below it (links themselves, never followed) to account.
bool giveTreeTo(const NativeString &path, const DatabaseAccount &account, NativeError &error);
// Lets others pass through folder (search only, never list it), so that an account given a folder
// below it can reach that folder.
bool letOthersPassThrough(const NativeString &folder, NativeError &error);
// True when account may pass through every folder above path (and path itself), as the system decides
// for an ordinary account.
bool accountCanReach(const NativeString &path, const DatabaseAccount &account);
// The command words that run a program as account from a process with administrator rights, placed
// before the program and its arguments. The program replaces the switching command in the same process,
// so the process id a caller holds is the program's own.
std::vector<std::string> commandAs(const DatabaseAccount &account);
// Asks the process to stop at once but cleanly (PostgreSQL's fast shutdown: SIGINT). False where the
// system has no such request (Windows), so that the caller asks pg_ctl instead.
bool askFastShutdown(long long processId);

} // namespace platform
