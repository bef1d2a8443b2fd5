/*
 * Holds both sides of a test service, which run in different processes. The constructor registers
 * this same executable with --run-as-service and the name; start() has the service control manager
 * launch it, and stop() sends the stop control. In the launched process, runAsService() fills the
 * globals and enters the dispatcher, which calls serviceMain(). That reports running and blocks on
 * stopEvent until controlHandler() sets it. The two sides meet only through the states the manager
 * reports, which waitForState() polls.
 */
#include "TestService.h"
#include "WinTestSupport.h"

namespace wintest {

namespace {

using platform::win::ScopedHandle;
using platform::win::ScopedServiceHandle;

// State of the service side of the program (one service per process).
SERVICE_STATUS_HANDLE serviceStatusHandle = nullptr;
ScopedHandle stopEvent;
std::wstring serviceName;

// Stop is accepted in the running state alone, so the manager refuses a second stop while the
// first is pending.
void reportState(DWORD state)
{
    SERVICE_STATUS status = {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    ::SetServiceStatus(serviceStatusHandle, &status);
}

DWORD WINAPI controlHandler(DWORD control, DWORD, void *, void *)
{
    if (control == SERVICE_CONTROL_STOP) {
        // Pending is reported before the event is set. The other way round, serviceMain() could
        // report stopped first and be overwritten by a late pending state.
        reportState(SERVICE_STOP_PENDING);
        ::SetEvent(stopEvent.get());
    }
    return NO_ERROR;
}

void WINAPI serviceMain(DWORD, wchar_t **)
{
    // Without this handle no state can be reported, so there is nothing to do but return.
    serviceStatusHandle = ::RegisterServiceCtrlHandlerExW(serviceName.c_str(), &controlHandler, nullptr);
    if (!serviceStatusHandle)
        return;
    reportState(SERVICE_RUNNING);
    ::WaitForSingleObject(stopEvent.get(), INFINITE);
    reportState(SERVICE_STOPPED);
}

ScopedServiceHandle openManager(DWORD access)
{
    return ScopedServiceHandle(::OpenSCManagerW(nullptr, nullptr, access));
}

// On a timeout, error names the last state seen: a service stuck while starting gives "service
// state 2, wanted 4".
bool waitForState(const std::wstring &name, DWORD wanted, std::string &error)
{
    const ScopedServiceHandle manager = openManager(SC_MANAGER_CONNECT);
    const ScopedServiceHandle service(::OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
    if (!service) {
        error = "open service: " + platform::win::lastErrorText();
        return false;
    }
    SERVICE_STATUS status = {};
    const bool reached = waitUntil(
        [&] { return ::QueryServiceStatus(service.get(), &status) && status.dwCurrentState == wanted; },
        std::chrono::seconds(30));
    if (!reached)
        error =
            "service state " + std::to_string(status.dwCurrentState) + ", wanted " + std::to_string(wanted);
    return reached;
}

} // namespace

TestService::TestService(const std::wstring &name) : name(name)
{
    const ScopedServiceHandle manager = openManager(SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        lastError = "open service control manager: " + platform::win::lastErrorText();
        return;
    }
    const std::wstring command = L"\"" + programPath() + L"\" --run-as-service " + name;
    const auto create = [&] {
        return ScopedServiceHandle(
            ::CreateServiceW(manager.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                             SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                             command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    };
    ScopedServiceHandle service = create();
    // A test killed before its end leaves its service behind, and every later test would find the name
    // taken: that one is stopped and replaced once its deletion completes.
    if (!service && ::GetLastError() == ERROR_SERVICE_EXISTS && stop() && remove()) {
        waitUntil(
            [&] {
                service = create();
                // Only a deletion still pending keeps the wait going; success or a different error
                // ends it.
                return service.valid() || ::GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE;
            },
            std::chrono::seconds(30));
    }
    isCreated = service.valid();
    if (!isCreated)
        lastError = "create service: " + platform::win::lastErrorText();
}

TestService::~TestService()
{
    // False after a failed creation or an earlier remove(), so the destructor leaves alone a
    // service this object does not own. Stopping comes first because a running service is only
    // marked for deletion until it ends.
    if (isCreated) {
        stop();
        remove();
    }
}

bool TestService::start()
{
    const ScopedServiceHandle manager = openManager(SC_MANAGER_CONNECT);
    const ScopedServiceHandle service(::OpenServiceW(manager.get(), name.c_str(), SERVICE_START));
    // Success here means only that the launch was accepted; running is reported later by the new
    // process. A service that already runs makes this call fail.
    if (!service || !::StartServiceW(service.get(), 0, nullptr)) {
        lastError = "start service: " + platform::win::lastErrorText();
        return false;
    }
    return waitForState(name, SERVICE_RUNNING, lastError);
}

bool TestService::stop()
{
    const ScopedServiceHandle manager = openManager(SC_MANAGER_CONNECT);
    const ScopedServiceHandle service(
        ::OpenServiceW(manager.get(), name.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS));
    SERVICE_STATUS status = {};
    if (!service || !::QueryServiceStatus(service.get(), &status)) {
        lastError = "query service: " + platform::win::lastErrorText();
        return false;
    }
    // ControlService fails on a service that is not running, so one already stopped counts as
    // success. The constructor relies on this to replace a leftover whose process is gone.
    if (status.dwCurrentState == SERVICE_STOPPED)
        return true;
    if (!::ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
        lastError = "stop service: " + platform::win::lastErrorText();
        return false;
    }
    return waitForState(name, SERVICE_STOPPED, lastError);
}

bool TestService::remove()
{
    const ScopedServiceHandle manager = openManager(SC_MANAGER_CONNECT);
    const ScopedServiceHandle service(::OpenServiceW(manager.get(), name.c_str(), DELETE));
    if (!service || !::DeleteService(service.get())) {
        lastError = "delete service: " + platform::win::lastErrorText();
        return false;
    }
    isCreated = false;
    return true;
}

int runAsService(const std::wstring &name)
{
    // The name and the event must be set before the dispatcher starts, since serviceMain() and
    // controlHandler() use them from then on.
    serviceName = name;
    stopEvent.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    SERVICE_TABLE_ENTRYW table[] = {{serviceName.data(), &serviceMain}, {nullptr, nullptr}};
    // Blocks until the service has stopped. It fails, giving 1, when the process was not launched
    // by the service control manager.
    return ::StartServiceCtrlDispatcherW(table) ? 0 : 1;
}

} // namespace wintest
