/*
 * Converts a backup's file list to text and back, and stores it inside the backup folder. The text
 * is a header line, one line per entry, and an end line with the hash of everything before it.
 * Writing goes through format and escapeName; reading goes through parse, which checks the frame
 * and the hash before it takes any line apart. The two directions must change together, or
 * existing manifests no longer read.
 */
#include "VarnManifest.h"

#include "NativeFileContent.h"
#include "VarnContentHash.h"
#include "VarnNativePath.h"

#include <cstdio>
#include <sstream>

namespace {

const std::string kHeader = "varn-manifest 1 xxh3-128\n";
const std::string kEnd = "end ";

// The length of the valid UTF-8 sequence at i, 0 when there is none.
std::size_t utf8Length(const std::string &bytes, std::size_t i)
{
    const auto byteAt = [&bytes](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = byteAt(i);
    // 0x80 to 0xc1 cannot lead: they are continuation bytes or would start an overlong form. Above
    // 0xf4 the code point would exceed U+10FFFF.
    const std::size_t length = lead < 0x80                    ? 1
                               : lead >= 0xc2 && lead <= 0xdf ? 2
                               : lead >= 0xe0 && lead <= 0xef ? 3
                               : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                              : 0;
    if (length == 0 || i + length > bytes.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byteAt(i + k) & 0xc0) != 0x80)
            return 0;
    }
    const unsigned char second = length > 1 ? byteAt(i + 1) : 0;
    // The second byte rules out what the lead alone lets through: overlong forms (e0, f0),
    // surrogates (ed) and code points above U+10FFFF (f4).
    if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second >= 0xa0) ||
        (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second >= 0x90))
        return 0;
    return length;
}

int hexValue(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    return -1;
}

bool isHash(const std::string &text)
{
    if (text.size() != 32)
        return false;
    for (const char digit : text) {
        if (hexValue(digit) < 0)
            return false;
    }
    return true;
}

bool parseLine(const std::string &line, VarnManifestEntry &entry)
{
    std::istringstream fields(line);
    std::string size, modified, mode, name;
    // Reading the name reaches the end of the line only if nothing follows it, so eof() rejects a
    // sixth field or a trailing space.
    if (!(fields >> entry.hash >> size >> modified >> mode >> name) || !isHash(entry.hash) || !fields.eof())
        return false;
    try {
        std::size_t used = 0;
        entry.size = std::stoull(size, &used);
        // stoull stops at the first character it cannot use: "12x" gives 12 with used at 2, not 3,
        // and is refused.
        if (used != size.size())
            return false;
        entry.modifiedNs = std::stoll(modified, &used);
        if (used != modified.size())
            return false;
        // Base 8 matches the %o in format: "644" becomes 420.
        entry.mode = static_cast<std::uint32_t>(std::stoul(mode, &used, 8));
        if (used != mode.size())
            return false;
    } catch (const std::exception &) {
        // The conversions throw when there is no number or it does not fit.
        return false;
    }
    return varnmanifest::unescapeName(name, entry.name) && !entry.name.empty();
}

} // namespace

namespace varnmanifest {

// Spaces, control bytes, '%' and bytes that are not valid UTF-8 become %XX, so a name stays one
// field on one line: "a b%" gives "a%20b%25". Other valid UTF-8 stays readable.
std::string escapeName(const std::string &bytes)
{
    std::string text;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const std::size_t length = byte > 0x20 && byte != 0x7f && byte != '%' ? utf8Length(bytes, i) : 0;
        if (length > 0) {
            text.append(bytes, i, length);
            i += length;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            text += escaped;
            // Only one byte is passed over, so a valid sequence right after a bad byte is still
            // recognised.
            ++i;
        }
    }
    return text;
}

bool unescapeName(const std::string &text, std::string &bytes)
{
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes += text[i];
            continue;
        }
        // Two digits must follow: in "%4", i + 2 is 2, equal to the size, so the name is refused.
        if (i + 2 >= text.size())
            return false;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

std::string format(const std::vector<VarnManifestEntry> &entries)
{
    std::string text = kHeader;
    // The longest case needs 56 bytes: 20 for the size, 20 for the time with its sign, 11 octal
    // digits, 4 spaces and the terminating null.
    char numbers[80];
    for (const VarnManifestEntry &entry : entries) {
        std::snprintf(numbers, sizeof numbers, " %llu %lld %o ", static_cast<unsigned long long>(entry.size),
                      static_cast<long long>(entry.modifiedNs), static_cast<unsigned>(entry.mode));
        text += entry.hash + numbers + escapeName(entry.name) + '\n';
    }
    return text + kEnd + contentHashOf(text) + '\n';
}

bool parse(const std::string &text, std::vector<VarnManifestEntry> &entries, QString &problem)
{
    entries.clear();
    // The newline belongs to the search so that "end " counts only at the start of a line. With no
    // entries it is the header's own newline.
    const std::size_t endLine = text.rfind('\n' + kEnd);
    // The header comparison comes first: it fails for an empty text, so back() is not called on
    // one.
    if (text.compare(0, kHeader.size(), kHeader) != 0 || endLine == std::string::npos ||
        text.back() != '\n') {
        problem = QStringLiteral("damaged: not a whole manifest");
        return false;
    }
    const std::string body = text.substr(0, endLine + 1);
    // Takes what lies between "end " and the last newline. Without entries endLine is 24 and a
    // 32-digit hash makes 62 bytes: 62 - 24 - 2 - 4 = 32.
    const std::string recorded =
        text.substr(endLine + 1 + kEnd.size(), text.size() - endLine - 2 - kEnd.size());
    if (contentHashOf(body) != recorded) {
        problem = QStringLiteral("damaged: its content differs from its own hash");
        return false;
    }
    std::size_t start = kHeader.size();
    while (start < body.size()) {
        // body ends with a newline, so one is found for every line.
        const std::size_t end = body.find('\n', start);
        VarnManifestEntry entry;
        if (!parseLine(body.substr(start, end - start), entry)) {
            problem = QStringLiteral("damaged: line %1 cannot be read").arg(entries.size() + 2);
            return false;
        }
        entries.push_back(std::move(entry));
        start = end + 1;
    }
    return true;
}

ReadOutcome read(const QString &backupPath, std::vector<VarnManifestEntry> &entries, QString &problem)
{
    entries.clear();
    std::string text;
    std::uint64_t bytes = 0;
    platform::NativeError error;
    const platform::DataSink collect = [&text](const char *data, std::size_t size) {
        text.append(data, size);
    };
    if (!platform::readFileData(native(backupPath + QLatin1Char('/') + kFileName), collect, bytes, error)) {
        // A manifest that is not there is an outcome of its own and leaves problem untouched;
        // other read errors count as damage.
        if (error.goneOnLookup())
            return ReadOutcome::Missing;
        problem = QStringLiteral("cannot be read: ") + QString::fromStdString(error.text);
        return ReadOutcome::Damaged;
    }
    return parse(text, entries, problem) ? ReadOutcome::Read : ReadOutcome::Damaged;
}

bool write(const QString &backupPath, const std::vector<VarnManifestEntry> &entries, QString &failure)
{
    const QString path = backupPath + QLatin1Char('/') + kFileName;
    platform::NativeError error;
    if (platform::writeNewFileFlushed(native(path), format(entries), error))
        return true;
    failure = QStringLiteral("cannot write %1: %2").arg(path, QString::fromStdString(error.text));
    return false;
}

} // namespace varnmanifest
