/*
 * Checks the base64 decoders against tables that pair a text with its exact bytes, or with nullopt
 * where it must be refused. One test takes the padded standard alphabet and also encodes, the
 * other the unpadded URL-safe one. Each refuses the other's special characters and padding style.
 */
#include <gtest/gtest.h>

#include "core/base64.hpp"

namespace {

TEST(Base64, OnlyTheCanonicalSpellingDecodes) {
    // "QR==" carries the bits 010000 010001: the first eight make "A", and the left-over 0001
    // should be zero as in "QQ==".
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"", ""},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"+/8=", "\xfb\xff"},
        {"AA==", std::string(1, '\0')},
        {"QR==", std::nullopt},    // unused bits set
        {"QUJ=", std::nullopt},    // unused bits set
        {"QQ", std::nullopt},      // padding missing
        {"QQ=", std::nullopt},
        {"QQ===", std::nullopt},
        {"QUJD====", std::nullopt},
        {"Q===", std::nullopt},
        {"====", std::nullopt},
        {"Q=Q=", std::nullopt},    // "=" inside
        {" QQ==", std::nullopt},   // white space
        {"QQ==\n", std::nullopt},
        {"-_8=", std::nullopt},    // the URL-safe alphabet
        {"QU*D", std::nullopt},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(base64::decode(text), bytes) << text;
    for (const std::string bytes : {"", "A", "AB", "ABC", "\xfb\xff\x00\x01"})
        EXPECT_EQ(base64::decode(base64::encode(bytes)), bytes);
    EXPECT_EQ(base64::encode("\xfb\xff"), "+/8=");
}

TEST(Base64, UrlSafeUnpadded) {
    // A lone "Q" holds six bits, too few for a byte, while "QQ" holds twelve: one byte and four
    // zero bits.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"", ""},
        {"QQ", "A"},
        {"QUI", "AB"},
        {"QUJD", "ABC"},
        {"-_8", "\xfb\xff"},
        {"Q", std::nullopt},     // no whole byte
        {"QR", std::nullopt},    // unused bits set
        {"QQ==", std::nullopt},  // padding is the caller's to drop
        {"+/8", std::nullopt},   // the standard alphabet
        {"Q Q", std::nullopt},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(base64::decode_url(text), bytes) << text;
}

}  // namespace
