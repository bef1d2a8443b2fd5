/*
 * Feeds bytes into one xxHash XXH3 state and writes its 128-bit digest as text; the one-shot
 * function is the same path with a single add. Taking the digest leaves the state unchanged, so
 * adding can go on afterwards and a later digest covers the earlier bytes too.
 */
#include "VarnContentHash.h"

#include <xxhash.h>

#include <new>

struct VarnContentHasher::State
{
    XXH3_state_t *xxh = nullptr;
};

VarnContentHasher::VarnContentHasher() : state(new State)
{
    state->xxh = XXH3_createState();
    if (!state->xxh)
        throw std::bad_alloc();
    XXH3_128bits_reset(state->xxh);
}

VarnContentHasher::~VarnContentHasher()
{
    XXH3_freeState(state->xxh);
}

void VarnContentHasher::add(const char *data, std::size_t size)
{
    XXH3_128bits_update(state->xxh, data, size);
}

std::string VarnContentHasher::hex() const
{
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state->xxh));
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : canonical.digest) {
        // High half first: 0x3f gives "3f".
        text += digits[byte >> 4];
        text += digits[byte & 0xf];
    }
    return text;
}

std::string contentHashOf(const std::string &data)
{
    VarnContentHasher hasher;
    hasher.add(data.data(), data.size());
    return hasher.hex();
}
