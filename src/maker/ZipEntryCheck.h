#pragma once
// Checks one entry's data from its compressed bytes, handed in as they are read: deflated data is
// inflated and what comes out is held to the entry's recorded size and CRC. It can also hash the
// compressed bytes themselves (XXH3), which is how a copied entry is told to be the same bytes as its
// original without inflating it again.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <zip.h>

class ZipEntryCheck
{
public:
    // What the entry's directory records of it.
    struct Recorded
    {
        zip_int32_t method = ZIP_CM_STORE; // ZIP_CM_STORE or ZIP_CM_DEFLATE
        std::uint64_t size = 0;
        std::uint32_t crc = 0;
        std::uint64_t compressedSize = 0; // 0: not known
    };
    enum Work
    {
        Inflate = 1, // hold the data to its size and CRC
        HashRaw = 2, // hash the compressed bytes
    };
    // Receives the entry's data as it comes out, never beyond its recorded size; false stops the check
    // (the sink keeps its own reason).
    using Sink = std::function<bool(const char *data, std::size_t size)>;

    ZipEntryCheck();
    ~ZipEntryCheck();
    ZipEntryCheck(const ZipEntryCheck &) = delete;
    ZipEntryCheck &operator=(const ZipEntryCheck &) = delete;

    // Starts on an entry; the object serves one entry after another.
    void begin(const Recorded &recorded, int work, Sink sink = {});
    // The next compressed bytes; false once the data is known to be bad (see problem()).
    bool add(const char *data, std::size_t size);
    // After the last bytes: true when the data is whole.
    bool finish();

    // Why the data is bad; empty while it is not known to be.
    const QString &problem() const { return failure; }
    std::uint64_t rawHash() const;

    // The hash of bytes in one piece, as rawHash gives it.
    static std::uint64_t hashOf(const char *data, std::size_t size);

private:
    bool deliver(const char *data, std::size_t size);
    bool inflateSome(const char *data, std::size_t size);
    bool inflateWhole(const char *data, std::size_t size);

    struct State;
    std::unique_ptr<State> state;
    QString failure;
};
