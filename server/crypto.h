#pragma once

// Small wrappers over OpenSSL and libsodium: random, digests, encodings,
// TOTP, password hashing and sealing of stored secrets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::server {

std::string randomBytes(std::size_t count);
// n decimal digits, each uniform in 0..9 from the secure source.
std::string randomDigits(int count);
std::string base64(std::string_view bytes);    // standard, with "=" padding
std::string base64url(std::string_view bytes); // url alphabet, no padding
std::optional<std::string> fromBase64(std::string_view text);
std::string base32(std::string_view bytes); // RFC 4648, upper case, no padding
std::string hexLower(std::string_view bytes);
std::string sha256(std::string_view bytes); // raw 32 bytes
std::string hmacSha1(std::string_view key, std::string_view message);
bool equalConstantTime(std::string_view a, std::string_view b);

// RFC 6238 with SHA-1, 6 digits: the code of one 30-second step.
std::string totpCode(std::string_view secret, std::int64_t step);

// Argon2id. Interactive limits in production; the minimum limits only for tests.
std::string hashPassword(std::string_view password, bool fast);
bool verifyPassword(const std::string& stored, std::string_view password);

// Authenticated encryption of secrets kept in the database (the TOTP seeds).
class Sealer {
public:
    explicit Sealer(std::string key); // 32 bytes
    std::string seal(std::string_view plain) const;
    std::optional<std::string> open(std::string_view sealed) const;
    static std::string newKey();

private:
    std::string _key;
};

// Number of Unicode code points of UTF-8 text.
std::size_t codePoints(std::string_view text);

} // namespace velmora::server
