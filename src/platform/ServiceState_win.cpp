/*
 * Asks the service control manager for one service's state, requesting just the rights to connect
 * and to query. A service that is not installed gives ServiceUnknown, since opening it fails.
 */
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
    switch (status.dwCurrentState) {
    case SERVICE_RUNNING:
        return ServiceRunning;
    case SERVICE_STOPPED:
        return ServiceStopped;
    // The pending states and SERVICE_PAUSED end here.
    default:
        return ServiceOther;
    }
}
