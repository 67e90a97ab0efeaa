#include "platform/windows/dpapi.h"

#include <windows.h>
#include <dpapi.h>

#include <algorithm>
#include <cstddef>

namespace velmora::win {

namespace {

static_assert(sizeof(DATA_BLOB) == 16 && offsetof(DATA_BLOB, cbData) == 0 && offsetof(DATA_BLOB, pbData) == 8,
              "DATA_BLOB: count at 0, pointer at 8");

using CryptFunction = BOOL(WINAPI*)(DATA_BLOB*, LPCWSTR, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD,
                                    DATA_BLOB*);

// Bound on first use: crypt32.dll stays out of processes that never seal.
struct Crypt32 {
    CryptFunction protectData = nullptr;
    CryptFunction unprotectData = nullptr;
    Crypt32() {
        HMODULE module = LoadLibraryW(L"crypt32.dll");
        if (!module)
            return;
        protectData =
            reinterpret_cast<CryptFunction>(reinterpret_cast<void*>(GetProcAddress(module, "CryptProtectData")));
        unprotectData =
            reinterpret_cast<CryptFunction>(reinterpret_cast<void*>(GetProcAddress(module, "CryptUnprotectData")));
    }
};

const Crypt32& crypt32() {
    static const Crypt32 functions;
    return functions;
}

std::vector<std::uint8_t> run(CryptFunction function, const std::vector<std::uint8_t>& input) {
    if (!function)
        throw ProtectError();
    if (input.size() > MAXDWORD)
        throw ProtectError();
    // Scratch copy of the input, at least one byte so the pointer is never null;
    // released when this step ends, whatever the outcome.
    std::vector<BYTE> scratch(std::max<std::size_t>(input.size(), 1), 0);
    std::copy(input.begin(), input.end(), scratch.begin());
    DATA_BLOB in{static_cast<DWORD>(input.size()), scratch.data()};
    DATA_BLOB out{0, nullptr};
    if (!function(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        throw ProtectError(); // Windows allocated nothing
    std::vector<std::uint8_t> result(out.pbData, out.pbData + out.cbData);
    SecureZeroMemory(scratch.data(), scratch.size());
    LocalFree(out.pbData);
    return result;
}

} // namespace

std::vector<std::uint8_t> protect(const std::vector<std::uint8_t>& plain) {
    return run(crypt32().protectData, plain);
}

std::vector<std::uint8_t> unprotect(const std::vector<std::uint8_t>& sealed) {
    return run(crypt32().unprotectData, sealed);
}

} // namespace velmora::win
