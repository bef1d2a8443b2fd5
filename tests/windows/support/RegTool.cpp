/*
 * Registry access by way of reg.exe child processes instead of the registry API. Writing and
 * deleting each build one command line from quoted parts, and exit code 0 counts as success.
 * Reading exports the whole key into a temporary file, decodes it and searches its lines for the
 * wanted value.
 */
#include "RegTool.h"
#include "WinTestSupport.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace wintest {

namespace {

// Escapes nothing: the text must hold no quote and, on a command line, not end in a backslash,
// which would escape the closing quote.
std::wstring quoted(const std::wstring &text)
{
    return L"\"" + text + L"\"";
}

int reg(const std::wstring &arguments)
{
    std::string output;
    return runProcess(L"reg.exe " + arguments, &output);
}

// reg.exe writes its .reg files as UTF-16 with a byte-order mark.
std::wstring readUtf16File(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::wstring text;
    // Low byte first: the bytes 41 00 become 0x0041, "A". An odd last byte is dropped.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    if (!text.empty() && text.front() == 0xFEFF)
        text.erase(0, 1);
    return text;
}

} // namespace

bool regAdd(const std::wstring &key, const std::wstring &value, const std::wstring &type,
            const std::wstring &data)
{
    return reg(L"add " + quoted(key) + L" /v " + quoted(value) + L" /t " + type + L" /d " + quoted(data) +
               L" /f") == 0;
}

bool regDelete(const std::wstring &key, const std::wstring &value)
{
    return reg(L"delete " + quoted(key) + (value.empty() ? L"" : L" /v " + quoted(value)) + L" /f") == 0;
}

std::wstring regExportedData(const std::wstring &key, const std::wstring &value)
{
    const TempFolder folder;
    const std::filesystem::path file = folder.path() / L"export.reg";
    if (reg(L"export " + quoted(key) + L" " + quoted(file.wstring()) + L" /y") != 0)
        return std::wstring();
    std::wistringstream lines(readUtf16File(file));
    // With the equals sign included, the rest of a matching line is the data alone:
    // "Size"=dword:00000005 gives dword:00000005.
    const std::wstring start = quoted(value) + L"=";
    for (std::wstring line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == L'\r')
            line.pop_back();
        if (line.compare(0, start.size(), start) == 0)
            return line.substr(start.size());
    }
    return std::wstring();
}

} // namespace wintest
