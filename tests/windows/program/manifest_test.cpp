// The application manifest linked into both programs, read back as Windows reads it: the resource of type
// RT_MANIFEST and id 1 declares them long-path aware.

#include "WholeProgram.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The program's manifest as text; empty when it has none.
std::string manifestOf(const std::wstring &program)
{
    const HMODULE module =
        ::LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module)
        return {};
    std::string text;
    if (const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        const HGLOBAL loaded = ::LoadResource(module, found);
        const DWORD size = ::SizeofResource(module, found);
        if (loaded && size)
            text.assign(static_cast<const char *>(::LockResource(loaded)), size);
    }
    ::FreeLibrary(module);
    return text;
}

TEST(ApplicationManifest, BothProgramsAreLongPathAware)
{
    for (const std::wstring &program : {wintest::programUnderTest(), wintest::toolUnderTest()}) {
        const std::string manifest = manifestOf(program);
        SCOPED_TRACE(wintest::utf8(program));
        EXPECT_NE(manifest.find("\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\""),
                  std::string::npos)
            << manifest;
        EXPECT_NE(manifest.find(":longPathAware>true</"), std::string::npos) << manifest;
    }
}

} // namespace
