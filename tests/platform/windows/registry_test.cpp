// Runs under Wine: the registry is real there.
#include "platform/windows/registry.h"

#include <gtest/gtest.h>

using namespace velmora::win;

namespace {
// One key per test: CTest may run them at the same time.
const std::wstring kKey = L"Software\\VelmoraTests\\RegistryRoundTrip";
const std::wstring kOtherKey = L"Software\\VelmoraTests\\RegistryTypes";
} // namespace

TEST(Registry, StringRoundTripUnderCurrentUser) {
    // Quotes, backslashes, spaces and a letter outside ASCII must all come back unchanged.
    const std::wstring text = L"\"C:\\Program Files\\Velmora\\velmora.exe\" --minimized \u00e9";
    ASSERT_TRUE(writeString(HKEY_CURRENT_USER, kKey, L"Velmora", text));
    EXPECT_EQ(readString(HKEY_CURRENT_USER, kKey, L"Velmora"), text);
    ASSERT_TRUE(deleteValue(HKEY_CURRENT_USER, kKey, L"Velmora"));
    // An absent value reads as nullopt, which differs from an empty string.
    EXPECT_EQ(readString(HKEY_CURRENT_USER, kKey, L"Velmora"), std::nullopt);
    // Deleting what is not there succeeds.
    EXPECT_TRUE(deleteValue(HKEY_CURRENT_USER, kKey, L"Velmora"));
    // Here the key itself is missing, not just the value, and that counts as success too.
    EXPECT_TRUE(deleteValue(HKEY_CURRENT_USER, L"Software\\VelmoraTests\\Absent", L"Velmora"));
}

TEST(Registry, TooLongOrOtherTypeReadsAsAbsent) {
    // 3000 characters of two bytes each plus the two-byte terminator make the 6002 bytes, over the
    // default limit but under the 8192 passed further down.
    ASSERT_TRUE(writeString(HKEY_CURRENT_USER, kOtherKey, L"Long", std::wstring(3000, L'x')));
    EXPECT_EQ(readString(HKEY_CURRENT_USER, kOtherKey, L"Long"), std::nullopt); // 6002 bytes > 4096
    EXPECT_TRUE(readString(HKEY_CURRENT_USER, kOtherKey, L"Long", 8192).has_value());
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, kOtherKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    DWORD one = 1;
    // Written with the raw call to get a value that is not a string: readString must treat it as
    // absent while readDword reads it.
    RegSetValueExW(key, L"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegCloseKey(key);
    EXPECT_EQ(readString(HKEY_CURRENT_USER, kOtherKey, L"Number"), std::nullopt);
    EXPECT_EQ(readDword(HKEY_CURRENT_USER, kOtherKey, L"Number"), 1u);
    // Removes the key with its values, so nothing of this test stays in the registry.
    RegDeleteTreeW(HKEY_CURRENT_USER, kOtherKey.c_str());
}
