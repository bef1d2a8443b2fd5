#pragma once
// The content hash of folder backups: xxHash's XXH3 with 128 bits, written as 32 lowercase hex digits in
// the canonical (big-endian) order that `xxhsum -H2` prints.

#include <cstddef>
#include <memory>
#include <string>

class VarnContentHasher
{
public:
    VarnContentHasher();
    ~VarnContentHasher();
    VarnContentHasher(const VarnContentHasher &) = delete;
    VarnContentHasher &operator=(const VarnContentHasher &) = delete;

    void add(const char *data, std::size_t size);
    // The hash of everything added so far.
    std::string hex() const;

private:
    struct State;
    std::unique_ptr<State> state;
};

// The hash of data in one piece.
std::string contentHashOf(const std::string &data);
