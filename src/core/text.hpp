// Small text helpers: UTF-8 decoding and ASCII case.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// Decodes one code point at s[i] and advances i. A byte that doesn't start a valid UTF-8
// sequence is returned as U+FFFD and consumes one byte, so every byte is counted once.
char32_t next_codepoint(std::string_view s, std::size_t& i);

std::string ascii_lower(std::string_view s);
bool starts_with_ci(std::string_view s, std::string_view prefix);  // ASCII case-insensitive

// Leading and trailing ASCII whitespace removed.
std::string_view trim(std::string_view s);

// Unicode White_Space.
bool is_space(char32_t c);
// Leading and trailing Unicode white space removed.
std::string_view trim_unicode(std::string_view s);
std::string_view trim_unicode_start(std::string_view s);

// The text with every byte that isn't part of valid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

}  // namespace text
