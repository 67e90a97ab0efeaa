#pragma once

// Small, checked wrappers over the registry calls the runner needs.

#include <windows.h>

#include <optional>
#include <string>

namespace velmora::win {

// A REG_SZ value of at most maxBytes bytes (terminator included); empty when
// absent, too long or of another type.
std::optional<std::wstring> readString(HKEY root, const std::wstring& subkey, const std::wstring& name,
                                       DWORD maxBytes = 4096);
// Writes a REG_SZ value whose size is (characters + 1) × 2 bytes.
bool writeString(HKEY root, const std::wstring& subkey, const std::wstring& name, const std::wstring& value);
// True when the value was deleted or did not exist.
bool deleteValue(HKEY root, const std::wstring& subkey, const std::wstring& name);
std::optional<DWORD> readDword(HKEY root, const std::wstring& subkey, const std::wstring& name);

} // namespace velmora::win
