// Reading registry text and the autostart entry, against Wine's real registry; reg.exe writes the
// values to read and reads back what was written.
#include "Autostart.h"
#include "RegTool.h"
#include "Registry.h"
#include "WinTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Programs named here start when the user logs on. The key is the user's own, so writing it needs
// no administrator rights.
const std::wstring kRunKey = L"HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// A key of the test's own below HKEY_CURRENT_USER, removed afterwards.
class OwnKey
{
public:
    OwnKey() : path(L"HKEY_CURRENT_USER\\Software\\" + wintest::uniqueName(L"VarnTest-") + L"\\Shell Folders")
    {
    }
    // Cuts off the last part and removes the unique key above it; removing path alone would leave
    // that key behind, empty.
    ~OwnKey() { wintest::regDelete(path.substr(0, path.rfind(L'\\'))); }
    const std::wstring path;
};

// Relies on the value a new Wine prefix comes with, compared letter for letter, so a prefix whose
// folder was moved fails here.
TEST(RegistryTest, FreshPrefixKnowsTheCommonDocumentsFolder)
{
    EXPECT_EQ(
        wintest::utf8(platform::readRegistryString(
            L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
            L"Common Documents")),
        "C:\\users\\Public\\Documents");
}

// One value as reg.exe stores it, and the text that must come back. what is also the test's name
// suffix, so it must be unique and hold only letters, digits and underscores.
struct StoredText
{
    const char *what;
    const wchar_t *type;
    std::wstring stored;
    std::wstring expected;
};

void PrintTo(const StoredText &c, std::ostream *os)
{
    *os << c.what;
}

class RegistryTextTest : public testing::TestWithParam<StoredText>
{
};

TEST_P(RegistryTextTest, ReadsWhatRegAddStored)
{
    const StoredText &c = GetParam();
    const OwnKey key;
    ASSERT_TRUE(wintest::regAdd(key.path, L"Common Documents", c.type, c.stored));
    EXPECT_EQ(wintest::utf8(platform::readRegistryString(key.path, L"Common Documents")),
              wintest::utf8(c.expected));
}

// The empty text and the number 5 both come back as empty, so a caller cannot tell these from an
// absent value.
INSTANTIATE_TEST_SUITE_P(
    Values, RegistryTextTest,
    testing::Values(StoredText{"Folder", L"REG_SZ", L"D:\\Shared Documents", L"D:\\Shared Documents"},
                    StoredText{"NonAscii", L"REG_SZ", L"E:\\Öffentliche Dokumente\\共有",
                               L"E:\\Öffentliche Dokumente\\共有"},
                    StoredText{"Empty", L"REG_SZ", L"", L""},
                    // Text is taken as stored, without putting in the environment's values.
                    StoredText{"Unexpanded", L"REG_EXPAND_SZ", L"%SystemDrive%\\Docs",
                               L"%SystemDrive%\\Docs"},
                    // A number is not a folder.
                    StoredText{"NotText", L"REG_DWORD", L"5", L""}),
    [](const testing::TestParamInfo<StoredText> &info) { return std::string(info.param.what); });

TEST(RegistryTest, KeyPathRootsAreFoundInAnySpelling)
{
    const OwnKey key;
    ASSERT_TRUE(wintest::regAdd(key.path, L"Common Documents", L"REG_SZ", L"D:\\Docs"));
    // Everything from the first backslash on, that backslash included, so a root can be put
    // straight in front: HKCU gives a path starting HKCU\Software.
    const std::wstring below = key.path.substr(key.path.find(L'\\'));
    for (const std::wstring root : {L"HKEY_CURRENT_USER", L"HKCU", L"hkey_current_user"})
        EXPECT_EQ(wintest::utf8(platform::readRegistryString(root + below, L"Common Documents")), "D:\\Docs")
            << wintest::utf8(root);
}

TEST(RegistryTest, AbsentOrUnreachableValuesReadAsEmpty)
{
    const OwnKey key;
    // The key exists and holds another value, so the first case fails on the value's name and not
    // on the key.
    ASSERT_TRUE(wintest::regAdd(key.path, L"Other", L"REG_SZ", L"x"));
    const std::wstring below = key.path.substr(key.path.find(L'\\'));
    struct
    {
        const char *what;
        std::wstring keyPath;
    } const cases[] = {
        {"value absent", key.path},
        {"key absent", key.path + L"\\Missing"},
        {"unknown root", L"HKEY_NOWHERE" + below},
        {"root alone, no such value", L"HKEY_CURRENT_USER"},
        {"empty path", L""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(wintest::utf8(platform::readRegistryString(c.keyPath, L"Common Documents")), "") << c.what;
}

// Removes the Run value of the test's own name afterwards.
class RunValue
{
public:
    // Only picks the name. Nothing is written, so the value stays absent until the test or the
    // call under test makes it.
    RunValue() : name(wintest::uniqueName(L"VarnAutoBackupTest-")) {}
    // Runs also when an assertion ends the test early, so no test entry is left among the programs
    // started at logon.
    ~RunValue() { wintest::regDelete(kRunKey, name); }
    // The data in .reg notation, which shows the type too: a number reads dword:00000007 and text
    // stands in quotes.
    std::wstring exported() const { return wintest::regExportedData(kRunKey, name); }
    const std::wstring name;
};

// A present value and an app path, with what the registry must hold afterwards.
// C:/Varn/VarnServerAutoBackup.exe is stored with backslashes and inside quotes, as
// "C:\Varn\VarnServerAutoBackup.exe"; the export escapes both, giving
// "\"C:\\Varn\\VarnServerAutoBackup.exe\"".
struct AutostartCase
{
    const char *what;
    const wchar_t *presentType; // null: no value before the call
    std::wstring presentData;
    std::wstring appPath;
    std::wstring expectedExport; // the value's data as reg.exe exports it afterwards
};

void PrintTo(const AutostartCase &c, std::ostream *os)
{
    *os << c.what;
}

class AutostartTest : public testing::TestWithParam<AutostartCase>
{
};

TEST_P(AutostartTest, WritesTheRunValueOnlyWhenAbsentOrEmpty)
{
    const AutostartCase &c = GetParam();
    const RunValue value;
    if (c.presentType) {
        ASSERT_TRUE(wintest::regAdd(kRunKey, value.name, c.presentType, c.presentData));
    }

    // True is also the answer when an existing entry is left alone, such as one that points to
    // another program or holds a number.
    EXPECT_TRUE(platform::registerAutoStart(value.name, c.appPath));
    EXPECT_EQ(wintest::utf8(value.exported()), wintest::utf8(c.expectedExport));
    // A second start of the program finds its own entry and leaves it as it is.
    EXPECT_TRUE(platform::registerAutoStart(value.name, L"C:/Elsewhere/Other.exe"));
    // The second path must not show up: an entry written by the first call now counts as present,
    // just like a foreign one.
    EXPECT_EQ(wintest::utf8(value.exported()), wintest::utf8(c.expectedExport));
}

// In a .reg file text is quoted, with \ and " escaped by a backslash.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutostartTest,
    testing::Values(
        AutostartCase{"Absent", nullptr, L"", L"C:/Program Files/Varn SC/VarnServerAutoBackup.exe",
                      L"\"\\\"C:\\\\Program Files\\\\Varn SC\\\\VarnServerAutoBackup.exe\\\"\""},
        AutostartCase{"AbsentNonAscii", nullptr, L"", L"D:/Programme/Sicherung Ü/VarnServerAutoBackup.exe",
                      L"\"\\\"D:\\\\Programme\\\\Sicherung Ü\\\\VarnServerAutoBackup.exe\\\"\""},
        AutostartCase{"BackslashesKept", nullptr, L"", L"C:\\Varn\\VarnServerAutoBackup.exe",
                      L"\"\\\"C:\\\\Varn\\\\VarnServerAutoBackup.exe\\\"\""},
        AutostartCase{"Empty", L"REG_SZ", L"", L"C:/Varn/VarnServerAutoBackup.exe",
                      L"\"\\\"C:\\\\Varn\\\\VarnServerAutoBackup.exe\\\"\""},
        AutostartCase{"PointsElsewhere", L"REG_SZ", L"C:\\Old\\Backup.exe",
                      L"C:/Varn/VarnServerAutoBackup.exe", L"\"C:\\\\Old\\\\Backup.exe\""},
        AutostartCase{"NotText", L"REG_DWORD", L"7", L"C:/Varn/VarnServerAutoBackup.exe", L"dword:00000007"}),
    [](const testing::TestParamInfo<AutostartCase> &info) { return std::string(info.param.what); });

} // namespace
