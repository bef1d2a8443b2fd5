#pragma once
// The archive object of the server's tool family: a standard zip file ("/" between name parts, UTF-8
// names, zip64 when needed) written in one go by saveToFile. Each file entry records its modification
// time to 100 ns in an NTFS extra field and to the second in an extended timestamp field, besides the
// header's two-second time.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>

// Raised by saveToFile when the archive cannot be written whole.
class ZephZipError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// An entry saveToFile copied from the earlier archive, as its data must be found in the archive written:
// the bytes were checked against their CRC while they were copied, and are known by their hash.
struct ZephZipCopiedEntry
{
    std::uint64_t size = 0;
    std::uint64_t compressedSize = 0;
    std::uint32_t crc = 0;
    std::uint64_t rawHash = 0; // ZipEntryCheck's hash of the compressed bytes
};
// By entry name (UTF-8).
using ZephZipCopiedEntries = std::unordered_map<std::string, ZephZipCopiedEntry>;

class IZephZipFile
{
public:
    // Releases the object; it must not be used afterwards.
    virtual void Release() = 0;
    // Stores every file below folder under its path relative to baseFolder.
    virtual void addFolder(QString folder, QString baseFolder, bool recursive, QString filter, int level) = 0;
    // Stores sourceFile under name ("projects\a.Varn" and "projects/a.Varn" name the same entry).
    virtual void addFile(const QString &name, const QString &sourceFile) = 0;
    // Writes everything added so far to path; throws ZephZipError when it cannot be written whole.
    virtual void saveToFile(QString path) = 0;
    // Names the newest earlier archive of the same items and the moment it was begun: saveToFile copies
    // its entries for files whose size and modification time are still those recorded there, after
    // checking their data, instead of compressing those files again.
    virtual void reuseFrom(QString previousArchive, QDateTime begunAt) = 0;
    // The archive's comment (UTF-8), written with it; empty (the default) for none.
    virtual void setComment(const QString &text) = 0;
    // The entries the last saveToFile copied from the earlier archive.
    virtual const ZephZipCopiedEntries &copiedEntries() const = 0;

protected:
    virtual ~IZephZipFile() = default;
};

// A new, empty archive object; never null. The password argument is not used.
IZephZipFile *createZipFile(const QString &password);

// Test seams, called with the archive's path; null (the default) for none. The saved hook is called for
// every archive saveToFile has written whole, just before it returns, so that a test can damage the file
// as a failing disk would. The planned hook is called once the entries are chosen and before any file's
// data is read, so that a test can change the files as a running server would.
using ZephZipHook = void (*)(const QString &path);
using ZephZipSavedHook = ZephZipHook;
void setZephZipSavedHook(ZephZipHook hook);
void setZephZipPlannedHook(ZephZipHook hook);
