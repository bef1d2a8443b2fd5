// A file read by its native name under Wine, in blocks, to its last byte: the wide name goes to the system
// as it is, never through text. (A name that is not valid text, a lone surrogate, cannot be made on the
// Linux disk under Wine; a name beyond ASCII passes the same way.)
#include "NativeFileContent.h"
#include "WinTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string readAll(const std::wstring &path, bool &ok, platform::NativeError &error)
{
    std::string content;
    std::uint64_t bytes = 0;
    ok = platform::readFileData(
        path, [&](const char *data, std::size_t size) { content.append(data, size); }, bytes, error);
    return content;
}

TEST(NativeFileRead, ReadsAFileOfAnyNameToItsLastByte)
{
    const wintest::TempFolder folder;
    // More than one block, and not a whole number of them.
    std::string bytes(3 * (1 << 20) + 17, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 131 % 251);
    for (const std::wstring &name : {std::wstring(L"plain.bin"), std::wstring(L"caf\u00e9 \u6587.bin")}) {
        SCOPED_TRACE(wintest::utf8(name.substr(0, 3)));
        folder.writeFile(name, bytes);
        bool ok = false;
        platform::NativeError error;
        EXPECT_EQ(readAll((folder.path() / name).wstring(), ok, error), bytes);
        EXPECT_TRUE(ok) << error.text;
    }
}

TEST(NativeFileRead, AMissingFileFailsWithTheSystemsReason)
{
    const wintest::TempFolder folder;
    bool ok = true;
    platform::NativeError error;
    EXPECT_EQ(readAll((folder.path() / L"missing.bin").wstring(), ok, error), std::string());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(error.gone) << error.text;
}

} // namespace
