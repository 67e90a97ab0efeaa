// Real CryptProtectData / CryptUnprotectData (under Wine in the Windows lane).

#include "platform/windows/dpapi.h"

#include <gtest/gtest.h>

#include <string>

using velmora::win::ProtectError;

namespace {
// Seals bytes with protect and opens them with unprotect, checking that the same bytes come back
// and that foreign or damaged input raises ProtectError with one fixed message. The helper turns
// text into the byte vector that both calls work on.
std::vector<std::uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}
} // namespace

TEST(Dpapi, RoundTripOfTextAndBinary) {
    std::vector<std::uint8_t> binary;
    // 70000 bytes exceed what a 16-bit length can hold, and since 31 is odd the products run
    // through all 256 byte values, zero included.
    for (int i = 0; i < 70000; ++i)
        binary.push_back(static_cast<std::uint8_t>(i * 31));
    for (const auto& plain : {bytes("{\"deviceId\":\"abc\",\"token\":\"t\"}"), binary}) {
        auto sealed = velmora::win::protect(plain);
        EXPECT_NE(sealed, plain);
        EXPECT_EQ(velmora::win::unprotect(sealed), plain);
    }
}

TEST(Dpapi, EmptyInputSealsAndOpensToEmpty) {
    auto sealed = velmora::win::protect({});
    // Sealing nothing still yields a blob, unlike the empty vector that the next test expects to
    // be refused.
    EXPECT_FALSE(sealed.empty());
    EXPECT_TRUE(velmora::win::unprotect(sealed).empty());
}

TEST(Dpapi, ForeignOrDamagedBytesAreRefusedWithTheOneText) {
    auto sealed = velmora::win::protect(bytes("secret"));
    // Wine checks the blob's signature (its last bytes) and its length, not
    // every field, so the damage goes there.
    ASSERT_GT(sealed.size(), 16u);
    std::vector<std::uint8_t> lastFlipped;
    for (std::size_t i = 0; i < sealed.size(); ++i)
        lastFlipped.push_back(i + 1 == sealed.size() ? static_cast<std::uint8_t>(sealed[i] ^ 0x5a) : sealed[i]);
    auto truncated = sealed;
    truncated.resize(sealed.size() / 2);
    const std::vector<std::uint8_t> inputs[] = {bytes("not sealed at all"), {}, lastFlipped, truncated};
    for (std::size_t i = 0; i < std::size(inputs); ++i) {
        try {
            velmora::win::unprotect(inputs[i]);
            // Reached only when nothing was thrown; the loop then goes on to the remaining inputs.
            ADD_FAILURE() << "input " << i << " opened";
        } catch (const ProtectError& error) {
            // The literal is split because a hex escape takes every hex digit that follows, and
            // the "c" of the next word is one.
            EXPECT_STREQ(error.what(), "\xc3\x89"
                                       "chec du chiffrement Windows");
        }
    }
}
