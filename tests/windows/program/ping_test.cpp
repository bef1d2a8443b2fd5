// The cross-built program's ping and metrics file under Wine: after a backup it POSTs the outcome to the
// check's URL, through the Windows build of libcurl, to a small HTTP receiver of this test, and writes
// its metrics file. Plain HTTP: Schannel under Wine is Wine's own stand-in (over GnuTLS), so a TLS case
// here would test Wine rather than the program; the HTTPS paths are tested natively.

#include "WholeProgram.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using wintest::ProgramTest;
using wintest::SampleServer;

constexpr auto kBackup = 90s;
const char kCheckPath[] = "/ping/0f6e2d1a-5b7c-4e8f-9a3d-2c1b0e9f8a7d";

// Answers every request on a port of 127.0.0.1 with 200 and keeps each request's head and body.
class PingCatcher
{
public:
    PingCatcher()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof(address);
        if (listener == INVALID_SOCKET ||
            ::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::listen(listener, 4) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        serving = std::thread([this] { serve(); });
    }
    ~PingCatcher()
    {
        ::closesocket(listener); // ends accept()
        if (serving.joinable())
            serving.join();
        WSACleanup();
    }
    int listeningPort() const { return port; }
    std::vector<std::string> requests() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return received;
    }

private:
    void serve()
    {
        for (;;) {
            const SOCKET client = ::accept(listener, nullptr, nullptr);
            if (client == INVALID_SOCKET)
                return;
            std::string request = readRequest(client);
            const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK";
            ::send(client, answer, sizeof(answer) - 1, 0);
            ::closesocket(client);
            std::lock_guard<std::mutex> guard(lock);
            received.push_back(request);
        }
    }
    // The head and as much body as its Content-Length says.
    static std::string readRequest(SOCKET client)
    {
        std::string request;
        char buffer[4096];
        for (;;) {
            const size_t headEnd = request.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const size_t at = request.find("Content-Length: ");
                const size_t length = at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
                if (request.size() >= headEnd + 4 + length)
                    return request;
            }
            const int got = ::recv(client, buffer, sizeof(buffer), 0);
            if (got <= 0)
                return request;
            request.append(buffer, static_cast<size_t>(got));
        }
    }

    SOCKET listener = INVALID_SOCKET;
    int port = 0;
    std::thread serving;
    mutable std::mutex lock;
    std::vector<std::string> received;
};

class ProgramPing : public ProgramTest
{
};

TEST_F(ProgramPing, ASuccessIsPingedAndTheMetricsFileWritten)
{
    PingCatcher catcher;
    ASSERT_NE(catcher.listeningPort(), 0);
    std::string error;
    ASSERT_FALSE(server.fill(&error).empty()) << error;
    const std::string plan =
        SampleServer::configText(server.settingPath(L"backups"), wintest::localTime(6h, "hh:mm"), 2);
    const std::string news = "notifyurl=http://127.0.0.1:" + std::to_string(catcher.listeningPort()) +
                             kCheckPath + "\r\nmetricsfile=" + server.settingPath(L"varn_backup.prom") +
                             "\r\n";
    const size_t groupEnd = plan.find("\r\n\r\n");
    ASSERT_NE(groupEnd, std::string::npos);
    ASSERT_TRUE(server.writeConfig(plan.substr(0, groupEnd + 2) + news + plan.substr(groupEnd + 2)));
    // The last success three days back: a backup right after start.
    server.writeRecord(wintest::localTime(-72h, "yyyy-MM-dd-hh-mm-ss") + "\n");
    ASSERT_TRUE(webService.start()) << webService.error();
    ASSERT_TRUE(program.start());

    ASSERT_TRUE(wintest::waitUntil([&] { return !catcher.requests().empty(); }, kBackup)) << server.log();
    const std::vector<std::string> backups = wintest::backupsIn(server.root() / L"backups");
    ASSERT_EQ(backups.size(), 1u) << server.log();
    const std::string request = catcher.requests().front();
    EXPECT_EQ(request.rfind(std::string("POST ") + kCheckPath + " HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("\"status\":\"success\""), std::string::npos) << request;
    EXPECT_NE(request.find("\"backup\":\"" + backups.front() + "\""), std::string::npos) << request;

    const std::string metrics = wintest::readFile(server.root() / L"varn_backup.prom");
    EXPECT_NE(metrics.find("\nvarn_backup_last_attempt_success 1\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("\nvarn_backup_folder_free_bytes "), std::string::npos) << metrics;
    EXPECT_EQ(metrics.back(), '\n');
    EXPECT_EQ(server.log().find("0f6e2d1a"), std::string::npos) << server.log();
}

} // namespace
