/*
 * Turns a Windows error code into one line of UTF-8 text, fetching the system's UTF-16 message,
 * converting it and appending the code.
 */
#include "WindowsHandles.h"

#include <memory>

namespace {

std::string toUtf8(const wchar_t *text, int length)
{
    // This first call only measures; the explicit length keeps a terminator out of the count.
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string utf8(bytes > 0 ? bytes : 0, '\0');
    if (bytes > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

} // namespace

std::string platform::win::errorText(DWORD code)
{
    wchar_t *message = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t *>(&message), 0, nullptr);
    // The system allocated the buffer, so LocalFree must release it; a null message is skipped.
    const std::unique_ptr<wchar_t, decltype(&::LocalFree)> owner(message, &::LocalFree);
    std::string text = length > 0 ? toUtf8(message, static_cast<int>(length)) : std::string("Unknown error");
    // "Access is denied.\r\n" shrinks to "Access is denied" before ". (5)" is added.
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text + ". (" + std::to_string(code) + ")";
}

std::string platform::win::lastErrorText()
{
    return errorText(::GetLastError());
}
