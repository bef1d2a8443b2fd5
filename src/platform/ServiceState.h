#pragma once
// The running state of the server's web service.

#include <string>

namespace platform {

enum ServiceState
{
    ServiceUnknown = 0, // the state cannot be told
    ServiceRunning = 1,
    ServiceOther = 2,   // on its way: starting, stopping, reloading, pausing
    ServiceStopped = 3, // not running and not on its way: stopped, failed, not loaded
};

// Windows: the service control manager. Elsewhere: systemd's D-Bus API on the system bus for the unit
// name + ".service" (DBUS_SYSTEM_BUS_ADDRESS chooses the bus when set).
int queryServiceState(const std::string &name);

} // namespace platform
