/*
 * Turns Qt's permission flags into the nine Unix read, write and execute bits and stores them with
 * a file-type bit in an entry's external attributes. On Windows nothing is recorded and success is
 * reported.
 */
#include "ZipEntryMode.h"

namespace zipentrymode {

namespace {

constexpr zip_uint32_t kRegularFile = 0100000;
constexpr zip_uint32_t kFolder = 0040000;

} // namespace

zip_uint32_t permissionBits(const QFileInfo &info)
{
    const QFileDevice::Permissions permissions = info.permissions();
    // Set-user-ID, set-group-ID and sticky bits have no flag in this table, so the result never
    // exceeds 0777.
    const struct
    {
        QFileDevice::Permission flag;
        zip_uint32_t bit;
    } bits[] = {
        {QFileDevice::ReadOwner, 0400}, {QFileDevice::WriteOwner, 0200}, {QFileDevice::ExeOwner, 0100},
        {QFileDevice::ReadGroup, 0040}, {QFileDevice::WriteGroup, 0020}, {QFileDevice::ExeGroup, 0010},
        {QFileDevice::ReadOther, 0004}, {QFileDevice::WriteOther, 0002}, {QFileDevice::ExeOther, 0001},
    };
    zip_uint32_t mode = 0;
    for (const auto &bit : bits) {
        if (permissions.testFlag(bit.flag))
            mode |= bit.bit;
    }
    return mode;
}

bool record(zip_t *archive, zip_int64_t index, zip_uint32_t permissions, bool folder)
{
#ifdef _WIN32
    Q_UNUSED(archive);
    Q_UNUSED(index);
    Q_UNUSED(permissions);
    Q_UNUSED(folder);
    return true;
#else
    // The mask keeps stray higher bits from changing the type. A file with 0600 becomes 0100600
    // (0x8180), stored as 0x81800000.
    const zip_uint32_t mode = (folder ? kFolder : kRegularFile) | (permissions & 07777);
    return zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                            mode << 16) == 0;
#endif
}

} // namespace zipentrymode
