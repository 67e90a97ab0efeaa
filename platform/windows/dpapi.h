#pragma once

// Sealing bytes for the current Windows user with the data protection API
// (CryptProtectData / CryptUnprotectData): no entropy, no description, no prompt.

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace velmora::win {

// UTF-8 text of every refusal, for sealing and opening alike.
inline constexpr const char* kProtectFailure = "\xc3\x89"
                                               "chec du chiffrement Windows";

// Windows refused (another user's or machine's data, damaged bytes, no profile).
class ProtectError : public std::runtime_error {
public:
    ProtectError() : std::runtime_error(kProtectFailure) {}
};

std::vector<std::uint8_t> protect(const std::vector<std::uint8_t>& plain);
std::vector<std::uint8_t> unprotect(const std::vector<std::uint8_t>& sealed);

} // namespace velmora::win
