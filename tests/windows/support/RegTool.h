#pragma once
// Wine's own reg.exe as the independent writer and reader of registry values in tests.

#include <string>

namespace wintest {

// reg.exe add <key> /v <value> /t <type> /d <data> /f; true when it succeeded.
bool regAdd(const std::wstring &key, const std::wstring &value, const std::wstring &type,
            const std::wstring &data);
// reg.exe delete <key> /f (the whole key) or, with a value name, reg.exe delete <key> /v <value> /f.
bool regDelete(const std::wstring &key, const std::wstring &value = std::wstring());
// The right-hand side of the value's line in "reg.exe export <key>", as the .reg file holds it
// (for text: the quoted, escaped text; for a number: dword:...); empty when the value is not there.
std::wstring regExportedData(const std::wstring &key, const std::wstring &value);

} // namespace wintest
