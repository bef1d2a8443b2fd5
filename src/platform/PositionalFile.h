#pragma once
// A file opened for reading at given offsets: several threads may read from one object at once, each
// where it needs, with no shared position to take turns with (pread; ReadFile with an offset on Windows).

#include "NativeError.h"
#include "NativeFiles.h"

#include <cstddef>
#include <cstdint>

namespace platform {

class PositionalFile
{
public:
    PositionalFile() = default;
    ~PositionalFile();
    PositionalFile(const PositionalFile &) = delete;
    PositionalFile &operator=(const PositionalFile &) = delete;

    // Opens the file at path for reading; its size is taken now.
    bool open(const NativeString &path, NativeError &error);
    bool isOpen() const;
    std::uint64_t size() const { return length; }
    // Reads up to count bytes at offset; fewer only at the end of the file. -1 on failure.
    std::int64_t readAt(std::uint64_t offset, void *buffer, std::size_t count, NativeError &error) const;

private:
#ifdef _WIN32
    void *handle = nullptr;
#else
    int descriptor = -1;
#endif
    std::uint64_t length = 0;
};

} // namespace platform
