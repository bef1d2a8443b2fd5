// The PostgreSQL fallback of the cross-built program under Wine, where no PostgreSQL runs: a pgsql
// folder whose postmaster.pid names a live process (this test) and whose postmaster.opts names a
// postgres.exe without pg_basebackup.exe beside it. The backup is made, holds pgsql as a file copy
// without the postmaster's files, and is marked unproven; the log says so.

#include "WholeProgram.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <windows.h>

namespace {

using namespace std::chrono_literals;

std::string fileText(const std::filesystem::path &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeText(const std::filesystem::path &path, const std::string &text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

class ProgramPgsql : public wintest::ProgramTest
{
};

TEST_F(ProgramPgsql, RunningClusterWithoutBaseBackupIsCopiedAndMarkedUnproven)
{
    std::string error;
    const std::vector<std::string> files = server.fill(&error);
    ASSERT_FALSE(files.empty()) << error;
    const std::filesystem::path pgsql = server.serverPath() / L"pgsql";
    writeText(pgsql / L"postmaster.pid",
              std::to_string(::GetCurrentProcessId()) +
                  "\r\nC:/pgsql\r\n1700000000\r\n5432\r\n\r\n*\r\n  0 0\r\nready\r\n");
    writeText(pgsql / L"postmaster.opts",
              "C:/Program Files/PostgreSQL/15/bin/postgres.exe \"-D\" \"C:/pgsql\"\r\n");
    ASSERT_TRUE(server.writeConfig(wintest::SampleServer::configText(server.settingPath(L"backups"),
                                                                     wintest::localTime(6h, "hh:mm"), 2)));
    const std::string oldRecord = wintest::localTime(-72h, "yyyy-MM-dd-hh-mm-ss") + "\n";
    server.writeRecord(oldRecord);
    ASSERT_TRUE(webService.start()) << webService.error();
    ASSERT_TRUE(program.start());

    // Still a success: the other items are whole.
    ASSERT_TRUE(wintest::waitUntil([&] { return server.record() != oldRecord; }, 90s)) << server.log();
    const std::vector<std::string> made = wintest::backupsIn(server.root() / L"backups");
    ASSERT_EQ(made.size(), 1u) << server.log();
    const std::filesystem::path backup = server.root() / L"backups" / made[0];

    const std::string mark = fileText(backup / L".varn-pgsql-unproven");
    EXPECT_EQ(mark.rfind("the PostgreSQL data (pgsql) in this backup is an unproven file copy: ", 0), 0u)
        << mark;
    EXPECT_NE(mark.find("pg_basebackup.exe"), std::string::npos) << mark;
    EXPECT_FALSE(std::filesystem::exists(backup / L"pgsql" / L"postmaster.pid"));
    EXPECT_FALSE(std::filesystem::exists(backup / L"pgsql" / L"postmaster.opts"));
    EXPECT_TRUE(std::filesystem::exists(backup / L"pgsql" / L"PG_VERSION"));
    EXPECT_TRUE(wintest::waitUntil(
        [&] { return server.log().find("backupResult:1 unproven") != std::string::npos; }, 30s))
        << server.log();
}

} // namespace
