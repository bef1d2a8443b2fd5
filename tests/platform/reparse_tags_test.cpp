// Which reparse points a copy treats as links: symbolic links and junctions only. Files of every other
// documented kind present content of their own and are read as ordinary files.

#include "ReparseTags.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct TagCase
{
    const char *label;
    std::uint32_t tag;
    bool link;
};

class ReparseTag : public ::testing::TestWithParam<TagCase>
{
};

TEST_P(ReparseTag, OnlySymbolicLinksAndJunctionsAreLinks)
{
    EXPECT_EQ(platform::isLinkReparseTag(GetParam().tag), GetParam().link);
}

// The values of the IO_REPARSE_TAG_* constants of the Windows SDK.
INSTANTIATE_TEST_SUITE_P(
    Documented, ReparseTag,
    ::testing::Values(TagCase{"SymbolicLink", 0xA000000C, true}, TagCase{"Junction", 0xA0000003, true},
                      TagCase{"Deduplication", 0x80000013, false}, TagCase{"CloudFile", 0x9000001A, false},
                      TagCase{"CloudFileVariant", 0x9000101A, false}, TagCase{"OneDrive", 0x80000021, false},
                      TagCase{"CompressedSystemFile", 0x80000017, false},
                      TagCase{"HierarchicalStorage", 0xC0000004, false},
                      TagCase{"SingleInstanceStorage", 0x80000007, false}, TagCase{"Dfs", 0x8000000A, false},
                      TagCase{"AppExecutionAlias", 0x8000001B, false},
                      TagCase{"UnixSocket", 0x80000023, false},
                      TagCase{"WslSymbolicLink", 0xA000001D, false}),
    [](const auto &info) { return std::string(info.param.label); });

} // namespace
