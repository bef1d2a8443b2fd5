// The rights check of the file that holds the off-site repository's password, on real files under Wine:
// a file only this account, SYSTEM and the Administrators may read passes; one that Everyone or the Users
// may read, and a folder, are refused with the reason.
#include "PrivateFile.h"
#include "WinTestSupport.h"

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <gtest/gtest.h>

namespace {

// The text SID of the account this process runs as.
std::wstring ownSidText()
{
    HANDLE token = nullptr;
    EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    EXPECT_TRUE(::GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
    ::CloseHandle(token);
    LPWSTR text = nullptr;
    EXPECT_TRUE(::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid, &text));
    std::wstring sid = text;
    ::LocalFree(text);
    return sid;
}

// Gives path this owner and access list (SDDL), with no inherited entries.
bool setRights(const std::wstring &path, const std::wstring &sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                nullptr))
        return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL access = nullptr;
    PSID owner = nullptr;
    ::GetSecurityDescriptorDacl(descriptor, &present, &access, &defaulted);
    ::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    const DWORD status = ::SetNamedSecurityInfoW(const_cast<wchar_t *>(path.c_str()), SE_FILE_OBJECT,
                                                 OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                                     PROTECTED_DACL_SECURITY_INFORMATION,
                                                 owner, nullptr, access, nullptr);
    ::LocalFree(descriptor);
    return status == ERROR_SUCCESS;
}

// path's access list as read back, in SDDL ("D:P(A;;FA;;;SY)..."); empty when there is none to read.
std::wstring accessText(const std::wstring &path)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return {};
    LPWSTR text = nullptr;
    std::wstring sddl;
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                               DACL_SECURITY_INFORMATION, &text, nullptr)) {
        sddl = text;
        ::LocalFree(text);
    }
    ::LocalFree(descriptor);
    return sddl;
}

TEST(PrivateFile, OnlyAFileForThisAccountAndTheAdministratorsPasses)
{
    const wintest::TempFolder folder;
    const std::wstring self = ownSidText();
    const struct
    {
        const char *label;
        std::wstring sddl; // empty: a folder, rights as made
        bool isPrivate;
        const char *reason;
    } cases[] = {
        {"a folder", L"", false, "is not a file"},
        {"this account, SYSTEM and the Administrators",
         L"O:" + self + L"D:P(A;;FA;;;" + self + L")(A;;FA;;;SY)(A;;FA;;;BA)", true, ""},
        {"Everyone may read it", L"O:" + self + L"D:P(A;;FA;;;" + self + L")(A;;FR;;;WD)", false,
         "may be read by S-1-1-0"},
        {"the Users may read it", L"O:" + self + L"D:P(A;;FA;;;" + self + L")(A;;GR;;;BU)", false,
         "may be read by S-1-5-32-545"},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::wstring path;
        if (c.sddl.empty()) {
            path = (folder.path() / L"a-folder").wstring();
            ASSERT_TRUE(::CreateDirectoryW(path.c_str(), nullptr));
        } else {
            path = folder.writeFile(L"password-" + std::to_wstring(index++) + L".txt", "secret\n").wstring();
            ASSERT_TRUE(setRights(path, c.sddl));
            // Wine keeps a file's access list in an extended attribute; where the file system has none
            // it derives one from the Unix mode instead, and no list set here can be checked.
            const std::wstring readBack = accessText(path);
            const bool everyoneAdded =
                readBack.find(L"WD)") != std::wstring::npos && c.sddl.find(L"WD)") == std::wstring::npos;
            if (readBack.empty() || everyoneAdded)
                GTEST_SKIP() << "the access list set on " << wintest::utf8(path)
                             << " does not read back (Wine on a file system without extended attributes)";
        }
        std::string problem;
        EXPECT_EQ(platform::isPrivateFile(path, "the password file", problem), c.isPrivate) << problem;
        EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
    }
}

} // namespace
