#pragma once
// A Windows service of the test's own: the running test program itself, launched by the service
// control manager with "--run-as-service <name>", which reports itself running until it is stopped.

#include <string>

namespace wintest {

class TestService
{
public:
    // Creates the service (started on demand). created() tells whether that worked; error() says why not.
    explicit TestService(const std::wstring &name);
    // Stops the service when it runs and deletes it.
    ~TestService();
    TestService(const TestService &) = delete;
    TestService &operator=(const TestService &) = delete;

    bool created() const { return isCreated; }
    // Start and stop wait (bounded) until the service control manager reports the new state.
    bool start();
    bool stop();
    // Deletes the service; it is gone once the last handle to it is closed.
    bool remove();
    const std::string &error() const { return lastError; }

private:
    std::wstring name;
    bool isCreated = false;
    std::string lastError;
};

// Body of the program when launched with --run-as-service: runs the service dispatcher; the exit code.
int runAsService(const std::wstring &name);

} // namespace wintest
