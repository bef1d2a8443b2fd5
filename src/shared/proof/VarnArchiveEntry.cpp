#include "VarnArchiveEntry.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// Unix file type bits of a zip entry's external attributes (high 16 bits), spelled out because
// <sys/stat.h> of every system does not define them.
constexpr zip_uint32_t kFileTypeMask = 0170000;
constexpr zip_uint32_t kSymbolicLink = 0120000;

// True for a name as this program writes them, which the rules below leave as it is: no "\\", ":" or
// NUL, no leading or trailing "/", no empty part and no part that begins with a dot. Most names are, and
// are taken without being split.
bool isPlainRelative(const QString &name)
{
    if (name.isEmpty() || name.endsWith(QLatin1Char('/')))
        return false;
    QChar previous = QLatin1Char('/');
    for (const QChar c : name) {
        if (c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() == 0 ||
            (previous == QLatin1Char('/') && (c == QLatin1Char('/') || c == QLatin1Char('.'))))
            return false;
        previous = c;
    }
    return true;
}

} // namespace

namespace varnarchiveentry {

QString safeRelativePath(const QString &entryName)
{
    if (isPlainRelative(entryName))
        return entryName;
    QString name = entryName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.startsWith(QLatin1Char('/')))
        return QString();
    // "C:x" and "C:/x" name a drive on Windows, whatever follows.
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter())
        return QString();
    QStringList parts;
    for (const QString &part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..") || part.contains(QChar(0)))
            return QString();
#ifdef _WIN32
        // "name:stream" would write an alternate data stream of another file.
        if (part.contains(QLatin1Char(':')))
            return QString();
#endif
        parts << part;
    }
    return parts.join(QLatin1Char('/'));
}

QString windowsNameProblem(const QString &part)
{
    static const QRegularExpression device(
        QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9\\x{00B9}\\x{00B2}\\x{00B3}]|"
                       "LPT[1-9\\x{00B9}\\x{00B2}\\x{00B3}])(\\..*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    if (device.match(part).hasMatch())
        return QStringLiteral("%1 is a device name on Windows").arg(part);
    if (part.endsWith(QLatin1Char('.')) || part.endsWith(QLatin1Char(' ')))
        return QStringLiteral("%1 ends in a dot or a space, which Windows drops").arg(part);
    for (const QChar c : part) {
        if (c.unicode() < 32 || QStringLiteral("<>:\"|?*").contains(c))
            return QStringLiteral("%1 holds a character that Windows does not allow in a name").arg(part);
    }
    return QString();
}

QString windowsPathProblem(const QString &relative)
{
    for (const QString &part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QString problem = windowsNameProblem(part);
        if (!problem.isEmpty())
            return problem;
    }
    return QString();
}

bool isLink(zip_t *archive, zip_uint64_t index)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) < 0)
        return false;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & kFileTypeMask) == kSymbolicLink;
}

bool unixPermissions(zip_t *archive, zip_uint64_t index, zip_uint32_t &permissions)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) < 0 ||
        system != ZIP_OPSYS_UNIX || (attributes >> 16) == 0)
        return false;
    // Never the set-user, set-group or sticky bits of a file anyone can have made.
    permissions = (attributes >> 16) & 0777;
    return true;
}

QString nameOf(zip_t *archive, zip_uint64_t index)
{
    const char *name = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    return name ? QString::fromUtf8(name) : QString();
}

} // namespace varnarchiveentry
