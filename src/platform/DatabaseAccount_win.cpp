#include "DatabaseAccount.h"

// Windows keeps no owner that PostgreSQL checks: the copy stays with the account running the check. An
// administrator account is refused by postgres.exe itself, and the check reports what it said.

namespace platform {

bool runsWithAdministratorRights()
{
    return false;
}

bool ownerOfPath(const NativeString &, DatabaseAccount &)
{
    return false;
}

bool accountNamed(const std::string &, DatabaseAccount &)
{
    return false;
}

bool giveTreeTo(const NativeString &, const DatabaseAccount &, NativeError &)
{
    return true;
}

bool letOthersPassThrough(const NativeString &, NativeError &)
{
    return true;
}

bool accountCanReach(const NativeString &, const DatabaseAccount &)
{
    return true;
}

std::vector<std::string> commandAs(const DatabaseAccount &)
{
    return {};
}

bool askFastShutdown(long long)
{
    return false;
}

} // namespace platform
