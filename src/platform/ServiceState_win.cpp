#include "ServiceState.h"
#include "WindowsHandles.h"

int platform::queryServiceState(const std::string &name)
{
    const win::ScopedServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager)
        return ServiceUnknown;
    const win::ScopedServiceHandle service(::OpenServiceA(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
    if (!service)
        return ServiceUnknown;
    SERVICE_STATUS status = {};
    if (!::QueryServiceStatus(service.get(), &status))
        return ServiceUnknown;
    return status.dwCurrentState == SERVICE_RUNNING ? ServiceRunning : ServiceOther;
}
