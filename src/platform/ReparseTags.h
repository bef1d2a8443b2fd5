#pragma once
// Which Windows reparse points are links. Only symbolic links and junctions (mount points) lead
// elsewhere: a copy keeps them as links and never follows them. Every other tag (Data Deduplication,
// cloud-file placeholders, compressed system files, ...) belongs to a file or folder that presents its
// own content, which is read as that of an ordinary file or folder.

#include <cstdint>

namespace platform {

constexpr std::uint32_t kReparseTagSymbolicLink = 0xA000000CU; // IO_REPARSE_TAG_SYMLINK
constexpr std::uint32_t kReparseTagJunction = 0xA0000003U;     // IO_REPARSE_TAG_MOUNT_POINT

constexpr bool isLinkReparseTag(std::uint32_t tag)
{
    return tag == kReparseTagSymbolicLink || tag == kReparseTagJunction;
}

} // namespace platform
