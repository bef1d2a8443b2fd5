#pragma once
// UTF-16 text of Windows names as UTF-8, shared by the log form of a path and the bytes of a relative
// path. Windows only; included by *_win.cpp bodies.

#include <cstdint>
#include <string>

namespace platform::win {

inline void appendUtf8(std::string &text, std::uint32_t code)
{
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xc0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        text += static_cast<char>(0xe0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        text += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        text += static_cast<char>(0xf0 | (code >> 18));
        text += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        text += static_cast<char>(0x80 | (code & 0x3f));
    }
}

// The UTF-8 of text; each surrogate that is not part of a pair goes to lone(utf8, unit) instead.
template <typename Lone> std::string utf8Of(const std::wstring &text, Lone lone)
{
    std::string utf8;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto unit = static_cast<std::uint32_t>(text[i]);
        if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 &&
            text[i + 1] <= 0xdfff) {
            appendUtf8(utf8, 0x10000 + ((unit - 0xd800) << 10) +
                                 (static_cast<std::uint32_t>(text[i + 1]) - 0xdc00));
            ++i;
        } else if (unit >= 0xd800 && unit <= 0xdfff) {
            lone(utf8, unit);
        } else {
            appendUtf8(utf8, unit);
        }
    }
    return utf8;
}

} // namespace platform::win
