// main() of every program of the Windows suite: runs its tests, or, when the service control manager
// launches it with "--run-as-service <name>", acts as that service.
#include "TestService.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--run-as-service") == 0) {
        const std::string name = argv[2];
        return wintest::runAsService(std::wstring(name.begin(), name.end()));
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
