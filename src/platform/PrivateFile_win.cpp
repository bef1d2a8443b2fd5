/*
 * Judges a file by its owner and its access list, both fetched in one call as pointers into a
 * single security descriptor. The owner is compared first, then the allowing entries one by one,
 * against the same three identities: this process's account, SYSTEM and the Administrators group.
 * The first mismatch writes problem, mostly with advice on the repair, and ends the check.
 */
#include "PrivateFile.h"

#include "NativeError.h"
#include "WindowsHandles.h"

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <memory>
#include <vector>

namespace platform {

namespace {

// For memory that Windows hands out to be released with LocalFree: here the SID text and the
// security descriptor.
struct LocalFreeDeleter
{
    void operator()(void *memory) const { ::LocalFree(memory); }
};

// The SID of the account this process runs as; empty when it cannot be told.
std::vector<BYTE> ownSid()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    // The first call has no buffer and is expected to fail; it only reports the size needed. If
    // size stays 0, the result stays empty.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    std::vector<BYTE> sid;
    if (size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        const PSID user = reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid;
        // The SID lies inside buffer, which goes away on return, so its bytes are copied out.
        sid.assign(static_cast<BYTE *>(user), static_cast<BYTE *>(user) + ::GetLengthSid(user));
    }
    ::CloseHandle(token);
    return sid;
}

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    return ::IsWellKnownSid(sid, type) != FALSE;
}

std::string sidText(PSID sid)
{
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text))
        return "an unknown account";
    const std::unique_ptr<void, LocalFreeDeleter> owned(text);
    std::string narrow;
    for (const wchar_t *c = text; *c; ++c)
        narrow.push_back(static_cast<char>(*c)); // SIDs are ASCII ("S-1-5-21-...")
    return narrow;
}

} // namespace

bool isPrivateFile(const NativeString &path, const std::string &displayName, std::string &problem)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        problem = "cannot read " + displayName + ": " + nativeError(static_cast<int>(::GetLastError())).text;
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        problem = displayName + " is not a file";
        return false;
    }
    PSID owner = nullptr;
    PACL access = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status = ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                                 OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                                 &owner, nullptr, &access, nullptr, &descriptor);
    // GetNamedSecurityInfoW returns its error code directly, so GetLastError is not asked.
    if (status != ERROR_SUCCESS) {
        problem =
            "cannot read the rights of " + displayName + ": " + nativeError(static_cast<int>(status)).text;
        return false;
    }
    // Held until the function returns, because owner and access point into this block; freeing it
    // earlier would leave both dangling.
    const std::unique_ptr<void, LocalFreeDeleter> ownedDescriptor(descriptor);
    std::vector<BYTE> self = ownSid();
    // If the own SID could not be read, self is empty and only SYSTEM and Administrators are
    // accepted, so a file owned by the user's own account is then refused.
    const auto trusted = [&](PSID sid) {
        return (!self.empty() && ::EqualSid(sid, self.data())) || isWellKnown(sid, WinLocalSystemSid) ||
               isWellKnown(sid, WinBuiltinAdministratorsSid);
    };
    const std::string fix = " (its Properties, Security: remove inheritance and every account but yours, "
                            "SYSTEM and Administrators; or icacls \"" +
                            displayName +
                            "\" /inheritance:r /grant:r \"%USERNAME%\":R SYSTEM:F Administrators:F)";
    if (!owner || !trusted(owner)) {
        problem = displayName + " belongs to " + (owner ? sidText(owner) : std::string("no account")) +
                  ", not to the account this program runs as" + fix;
        return false;
    }
    // No access list at all lets everyone in.
    if (!access) {
        problem = displayName + " may be read by everyone" + fix;
        return false;
    }
    // Any one of these bits is enough to count as reading: the file right itself, the generic
    // rights that include it, or a request for the maximum. An entry that grants only
    // FILE_WRITE_DATA masks to 0 and is passed over.
    constexpr ACCESS_MASK kReading = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED;
    // A list with no entries grants nobody anything, so the loop does not run and the file passes,
    // unlike the absent list above.
    for (DWORD index = 0; index < access->AceCount; ++index) {
        void *entry = nullptr;
        if (!::GetAce(access, index, &entry))
            continue;
        const auto *header = static_cast<const ACE_HEADER *>(entry);
        // An inherit-only entry applies to children and not to this object. Deny entries are not
        // weighed against allowing ones: an account that is both denied and allowed still counts
        // as a reader.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(entry);
        // SidStart is only the first DWORD of the SID, which continues in place behind the entry,
        // so its address serves as the SID.
        const PSID sid = reinterpret_cast<PSID>(&allowed->SidStart);
        if ((allowed->Mask & kReading) != 0 && !trusted(sid)) {
            problem = displayName + " may be read by " + sidText(sid) + fix;
            return false;
        }
    }
    return true;
}

} // namespace platform
