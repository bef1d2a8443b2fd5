/*
 * Turns file entries into the manifest text and back. Writing builds the text in one string and
 * closes it with a hash of all that precedes the closing line. Reading checks that hash first and
 * only then cuts the lines into parts and parses them, on several threads if more than one part is
 * asked for. The readers that fill a single list are the part-wise ones called with one part.
 */
#include "VarnManifest.h"

#include "JobThreads.h"
#include "NativeFileContent.h"
#include "VarnContentHash.h"
#include "VarnNativePath.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>

namespace {

const std::string kHeader = "varn-manifest 1 xxh3-128\n";
const std::string kEnd = "end ";
constexpr std::size_t kNoLine = static_cast<std::size_t>(-1);

// Both cases are needed: names are escaped with upper-case digits, hashes are written with
// lower-case ones.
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

// The next field of line from at, up to one space or the end; at moves past it.
std::string_view nextField(std::string_view line, std::size_t &at)
{
    if (at > line.size())
        return {};
    const std::size_t end = std::min(line.find(' ', at), line.size());
    const std::string_view field = line.substr(at, end - at);
    // Steps past the end even where no space follows, so after a line's last field at is
    // line.size() + 1. parseLine relies on this to see that the line is used up.
    at = end + 1;
    return field;
}

template <typename Number> bool readNumber(std::string_view field, Number &value, int base = 10)
{
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, base);
    // from_chars stops at the first character that does not fit, so the end is compared as well:
    // "12x" is refused, as is a number too large for the type.
    return !field.empty() && error == std::errc() && end == field.data() + field.size();
}

// The bytes of an escaped name; false when text is not one.
bool unescapeInto(std::string_view text, std::string &bytes)
{
    bytes.clear();
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes += text[i];
            continue;
        }
        // Both digits must lie within the text: in "a%2" the sign is at 1, and 1 + 2 reaches the
        // size 3, so the name is refused.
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

// A manifest's lines are read by hand: a manifest has a line for every file of the server.
bool parseLine(std::string_view line, VarnManifestEntry &entry)
{
    std::size_t at = 0;
    const std::string_view hash = nextField(line, at);
    const std::string_view size = nextField(line, at);
    const std::string_view modified = nextField(line, at);
    const std::string_view mode = nextField(line, at);
    const std::string_view name = nextField(line, at);
    entry.hash = std::string(hash);
    // A sixth field or a trailing space leaves at short of line.size() + 1. A missing field passes
    // that test but leaves the name empty, which the last condition refuses.
    return at == line.size() + 1 && isHash(entry.hash) && readNumber(size, entry.size) &&
           readNumber(modified, entry.modifiedNs) && readNumber(mode, entry.mode, 8) &&
           unescapeInto(name, entry.name) && !entry.name.empty();
}

bool isPlainAscii(unsigned char byte)
{
    return byte > 0x20 && byte < 0x7f && byte != '%';
}

// Appends the escaped form of bytes to text. A manifest holds a line for every file of the server: a run
// of plain ASCII, most of any name, goes in with one append.
void appendEscaped(const std::string &bytes, std::string &text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t run = i;
        while (run < bytes.size() && isPlainAscii(static_cast<unsigned char>(bytes[run])))
            ++run;
        if (run > i) {
            text.append(bytes, i, run - i);
            i = run;
            continue;
        }
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // Space, control characters, DEL and "%" are valid UTF-8 by themselves, so they are sorted
        // out before the sequence length is asked for. Length 0 means that this byte has to be
        // escaped.
        const std::size_t length =
            byte > 0x20 && byte != 0x7f && byte != '%' ? platform::utf8SequenceLength(bytes, i) : 0;
        if (length > 0) {
            text.append(bytes, i, length);
            i += length;
        } else {
            // One byte is escaped at a time, and the next is judged afresh. A space (0x20) becomes
            // "%20".
            const char escaped[3] = {'%', kHex[byte >> 4], kHex[byte & 0xf]};
            text.append(escaped, sizeof escaped);
            ++i;
        }
    }
}

// Appends " <value>" in the given base.
template <typename Number> void appendNumber(Number value, int base, std::string &text)
{
    // A 64-bit number takes at most 20 characters in decimal, sign included; with the leading
    // space that is 21, so to_chars has room enough.
    char digits[24];
    digits[0] = ' ';
    const std::to_chars_result end = std::to_chars(digits + 1, digits + sizeof digits, value, base);
    text.append(digits, static_cast<std::size_t>(end.ptr - digits));
}

} // namespace

namespace varnmanifest {

std::string escapeName(const std::string &bytes)
{
    std::string text;
    appendEscaped(bytes, text);
    return text;
}

bool unescapeName(const std::string &text, std::string &bytes)
{
    return unescapeInto(text, bytes);
}

std::string format(const std::vector<VarnManifestEntry> &entries)
{
    // A manifest has a line for every file of the server: its text is made in one piece of memory.
    std::size_t estimate = kHeader.size() + kEnd.size() + 34;
    // Only an estimate: names count unescaped here, and the string still grows if escapes make
    // them longer.
    for (const VarnManifestEntry &entry : entries)
        estimate += entry.hash.size() + entry.name.size() + 48;
    std::string text;
    text.reserve(estimate);
    text += kHeader;
    for (const VarnManifestEntry &entry : entries) {
        text += entry.hash;
        appendNumber(static_cast<unsigned long long>(entry.size), 10, text);
        appendNumber(static_cast<long long>(entry.modifiedNs), 10, text);
        appendNumber(static_cast<unsigned>(entry.mode), 8, text);
        text += ' ';
        appendEscaped(entry.name, text);
        text += '\n';
    }
    // Must be taken before the closing line is appended: it covers the header and each entry line
    // with its line end, the same range that parseInParts hashes.
    const std::string hash = contentHashOf(text);
    text += kEnd;
    text += hash;
    text += '\n';
    return text;
}

bool parse(const std::string &text, std::vector<VarnManifestEntry> &entries, QString &problem)
{
    entries.clear();
    return parseInParts(
        text, 1,
        [&entries](std::size_t, std::vector<VarnManifestEntry> &&part) { entries = std::move(part); },
        problem);
}

// Nothing is handed to take until the header and the hash have been found right. An unreadable
// line shows up later, when other parts may have been taken already, so a caller has to discard
// what it got when this returns false.
bool parseInParts(const std::string &text, std::size_t parts, const PartTaker &take, QString &problem)
{
    // Escaped names hold neither spaces nor line ends, so no entry can look like the closing line.
    // Without entries the match starts at the header's own line end, and the body is just the
    // header.
    const std::size_t endLine = text.rfind('\n' + kEnd);
    if (text.compare(0, kHeader.size(), kHeader) != 0 || endLine == std::string::npos ||
        text.back() != '\n') {
        problem = QStringLiteral("damaged: not a whole manifest");
        return false;
    }
    const std::string_view body = std::string_view(text).substr(0, endLine + 1);
    // What lies between "end " and the final line end. It is compared whole, so extra text after
    // the hash counts as damage.
    const std::string recorded =
        text.substr(endLine + 1 + kEnd.size(), text.size() - endLine - 2 - kEnd.size());
    VarnContentHasher bodyHash;
    bodyHash.add(body.data(), body.size());
    if (bodyHash.hex() != recorded) {
        problem = QStringLiteral("damaged: its content differs from its own hash");
        return false;
    }
    // The lines are cut into parts of about the same length, each ending at the end of a line.
    parts = std::max<std::size_t>(parts, 1);
    std::vector<std::size_t> starts{kHeader.size()};
    for (std::size_t part = 1; part < parts; ++part) {
        // Aims at an even share, then moves on to the next line start. With a 25-byte header, a
        // 225-byte body and 2 parts, at is 125; if the next line end is at 140, the second part
        // starts at 141. A line longer than a share can make two starts equal, which leaves an
        // empty part.
        const std::size_t at = kHeader.size() + (body.size() - kHeader.size()) * part / parts;
        starts.push_back(std::max(starts.back(), std::min(body.find('\n', at), body.size() - 1) + 1));
    }
    starts.push_back(body.size());
    // Per part: its lines, and the line that cannot be read (its place in the part), if one.
    std::vector<std::size_t> lines(parts, 0);
    std::vector<std::size_t> damagedLine(parts, kNoLine);
    // Runs on several threads at once without a lock: each call writes only its own part's slots
    // in lines and damagedLine. take is called from these threads too, so it has to cope with
    // parallel calls for different parts.
    const auto readPart = [&](std::size_t part, unsigned) {
        const std::string_view own = body.substr(starts[part], starts[part + 1] - starts[part]);
        // Counted before parsing, so that the total is right for the line numbers of later parts.
        lines[part] = static_cast<std::size_t>(std::count(own.begin(), own.end(), '\n'));
        std::vector<VarnManifestEntry> entries;
        entries.reserve(lines[part]);
        for (std::size_t start = 0; start < own.size();) {
            const std::size_t end = own.find('\n', start);
            VarnManifestEntry entry;
            if (!parseLine(own.substr(start, end - start), entry)) {
                // The entries read so far give the line's place in the part, counted from 0. This
                // part is then not handed to take.
                damagedLine[part] = entries.size();
                return;
            }
            entries.push_back(std::move(entry));
            start = end + 1;
        }
        take(part, std::move(entries));
    };
    // A single part is read on the calling thread.
    if (parts == 1)
        readPart(0, 0);
    else
        jobthreads::run(parts, static_cast<unsigned>(parts), readPart);
    std::size_t before = 0;
    for (std::size_t part = 0; part < parts; ++part) {
        if (damagedLine[part] != kNoLine) {
            problem = QStringLiteral("damaged: line %1 cannot be read").arg(before + damagedLine[part] + 2);
            return false;
        }
        before += lines[part];
    }
    return true;
}

ReadOutcome read(const QString &backupPath, std::vector<VarnManifestEntry> &entries, QString &problem)
{
    entries.clear();
    return readInParts(
        backupPath, 1,
        [&entries](std::size_t, std::vector<VarnManifestEntry> &&part) { entries = std::move(part); },
        problem);
}

ReadOutcome readInParts(const QString &backupPath, std::size_t parts, const PartTaker &take, QString &problem)
{
    std::string text;
    std::uint64_t bytes = 0;
    platform::NativeError error;
    const platform::DataSink collect = [&text](const char *data, std::size_t size) {
        text.append(data, size);
    };
    const platform::NativeString path = native(backupPath + QLatin1Char('/') + kFileName);
    // Read into one piece of memory of the right size: the text of a large server's manifest is a few MB.
    platform::EntryStatus status;
    // A failure here costs only the reservation; the read below decides the outcome.
    if (platform::entryStatus(path, false, status, error) && status.type == platform::EntryType::File)
        text.reserve(static_cast<std::size_t>(status.size) + 1);
    if (!platform::readFileData(path, collect, bytes, error)) {
        // Only a file that is not there counts as Missing, and problem stays untouched then. Any
        // other read error is reported as Damaged.
        if (error.goneOnLookup())
            return ReadOutcome::Missing;
        problem = QStringLiteral("cannot be read: ") + QString::fromStdString(error.text);
        return ReadOutcome::Damaged;
    }
    return parseInParts(text, parts, take, problem) ? ReadOutcome::Read : ReadOutcome::Damaged;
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
