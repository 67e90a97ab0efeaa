/*
 * Turns OpenSSL and libsodium calls into functions over std::string, where a string holds raw
 * bytes as often as text. The functions share no state; a Sealer holds only its key, whose length
 * the constructor checks so that seal and open can rely on it. Input that does not decode, match
 * or authenticate comes back as nullopt or false, while a failed random, digest or hashing call
 * throws.
 */
#include "server/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace velmora::server {

std::string randomBytes(std::size_t count) {
    std::string out(count, '\0');
    // The result is checked because an unfilled buffer would go out as zeros, a predictable key or
    // id.
    if (count && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("RAND_bytes failed");
    return out;
}

std::string randomDigits(int count) {
    std::string out;
    out.reserve(static_cast<std::size_t>(count));
    // Drawing digit by digit keeps leading zeros. A random byte modulo 10 would favour 0 to 5,
    // since 256 is 25 * 10 + 6.
    for (int i = 0; i < count; ++i)
        out.push_back(static_cast<char>('0' + randombytes_uniform(10)));
    return out;
}

std::string base64(std::string_view bytes) {
    // Four characters for each started group of three bytes: 4 bytes give 8. EVP_EncodeBlock also
    // writes a NUL, which lands on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string base64url(std::string_view bytes) {
    std::string out = base64(bytes);
    while (!out.empty() && out.back() == '=')
        out.pop_back();
    for (char& c : out) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return out;
}

std::optional<std::string> fromBase64(std::string_view text) {
    std::vector<unsigned char> out(text.size() + 3);
    std::size_t len = 0;
    // With no characters to ignore and no end pointer, the whole text must be padded standard
    // base64; a line break or a "-" fails it.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    return std::string(reinterpret_cast<char*>(out.data()), len);
}

std::string base32(std::string_view bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (unsigned char b : bytes) {
        buffer = (buffer << 8) | b;
        bits += 8;
        // Fewer than 5 bits stay pending between bytes, so old bits shifted out of the buffer no
        // longer matter. "f" (01100110) gives 01100, "M", then 110 padded to 11000, "Y".
        while (bits >= 5) {
            out.push_back(alphabet[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    if (bits > 0)
        out.push_back(alphabet[(buffer << (5 - bits)) & 31]);
    return out;
}

std::string hexLower(std::string_view bytes) {
    // sodium_bin2hex needs room for a final NUL, dropped again below.
    std::string out(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    out.pop_back();
    return out;
}

std::string sha256(std::string_view bytes) {
    std::string out(32, '\0');
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(out.data()), &len, EVP_sha256(),
                   nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return out;
}

std::string hmacSha1(std::string_view key, std::string_view message) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &len))
        throw std::runtime_error("HMAC failed");
    return std::string(reinterpret_cast<char*>(out), len);
}

bool equalConstantTime(std::string_view a, std::string_view b) {
    // Only the contents are compared in constant time; a difference in length shows.
    if (a.size() != b.size())
        return false;
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string totpCode(std::string_view secret, std::int64_t step) {
    unsigned char counter[8];
    // The step is hashed as 8 bytes, most significant first.
    for (int i = 7; i >= 0; --i) {
        counter[i] = static_cast<unsigned char>(step & 0xff);
        step >>= 8;
    }
    std::string mac = hmacSha1(secret, std::string_view(reinterpret_cast<char*>(counter), 8));
    // The low 4 bits of the last of the 20 MAC bytes pick an offset of 0 to 15, so the four bytes
    // read end at index 18 at most. The 0x7f mask keeps the value within 31 bits.
    int offset = static_cast<unsigned char>(mac[19]) & 0x0f;
    std::uint32_t value =
        ((static_cast<unsigned char>(mac[offset]) & 0x7f) << 24) | (static_cast<unsigned char>(mac[offset + 1]) << 16) |
        (static_cast<unsigned char>(mac[offset + 2]) << 8) | static_cast<unsigned char>(mac[offset + 3]);
    std::string code = std::to_string(value % 1000000);
    // Restores leading zeros: 5924 becomes "005924".
    return std::string(6 - code.size(), '0') + code;
}

std::string hashPassword(std::string_view password, bool fast) {
    char out[crypto_pwhash_STRBYTES];
    auto ops = fast ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
    auto mem = fast ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
    // The result carries its own random salt and limits, so equal passwords give different strings
    // and verifyPassword needs no "fast" flag.
    if (crypto_pwhash_str(out, password.data(), password.size(), ops, mem) != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return out;
}

bool verifyPassword(const std::string& stored, std::string_view password) {
    return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

Sealer::Sealer(std::string key) : _key(std::move(key)) {
    if (_key.size() != crypto_secretbox_KEYBYTES)
        throw std::invalid_argument("sealing key must be 32 bytes");
}

std::string Sealer::newKey() {
    return randomBytes(crypto_secretbox_KEYBYTES);
}

std::string Sealer::seal(std::string_view plain) const {
    // Layout: 24-byte nonce, 16-byte MAC, then the ciphertext; 10 plain bytes seal to 50.
    std::string out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    // A nonce must not repeat under one key; 24 random bytes make that negligible without a
    // counter.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), nonce, reinterpret_cast<const unsigned char*>(_key.data()));
    return out;
}

std::optional<std::string> Sealer::open(std::string_view sealed) const {
    // Without this check the size subtraction below would wrap around. Exactly 40 bytes can still
    // open, to an empty string.
    if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return std::nullopt;
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
    std::string out(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    // The MAC is verified first, so a wrong key or a changed byte gives nullopt, not garbled text.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()), nonce + crypto_secretbox_NONCEBYTES,
                                   sealed.size() - crypto_secretbox_NONCEBYTES, nonce,
                                   reinterpret_cast<const unsigned char*>(_key.data())) != 0)
        return std::nullopt;
    return out;
}

std::size_t codePoints(std::string_view text) {
    std::size_t n = 0;
    // Skips continuation bytes (10xxxxxx): "é", C3 A9, counts once. The text is not validated.
    for (unsigned char c : text)
        if ((c & 0xc0) != 0x80)
            ++n;
    return n;
}

} // namespace velmora::server
