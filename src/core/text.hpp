// Small text helpers: UTF-8 decoding, counting and cutting by scalar values, ASCII case.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// Decodes one code point at s[i] and advances i. A byte that doesn't start a valid UTF-8
// sequence is returned as U+FFFD and consumes one byte, so every byte is counted once.
char32_t next_codepoint(std::string_view s, std::size_t& i);
// Appends the code point as UTF-8.
void append_utf8(std::string& out, char32_t c);
// Every byte is part of a valid UTF-8 sequence.
bool valid_utf8(std::string_view s);
// The value of the four hexadecimal digits s starts with (either case); none when it has fewer.
std::optional<char32_t> hex4(std::string_view s);

// How many scalar values (code points) s holds; a byte that isn't UTF-8 counts as one.
std::size_t scalar_count(std::string_view s);
// The first n scalar values of s (all of it when it holds fewer); never splits a character.
std::string_view first_scalars(std::string_view s, std::size_t n);
// The last n scalar values of s.
std::string_view last_scalars(std::string_view s, std::size_t n);
// The longest start of s of at most n bytes that doesn't split a character.
std::string_view first_bytes(std::string_view s, std::size_t n);

// A control character: U+0000 to U+001F, U+007F to U+009F.
bool is_control(char32_t c);

std::string ascii_lower(std::string_view s);
// ASCII case-insensitive: other bytes, UTF-8 included, compare as they are.
bool equal_ci(std::string_view a, std::string_view b);
bool starts_with_ci(std::string_view s, std::string_view prefix);
bool ends_with_ci(std::string_view s, std::string_view suffix);

// Leading and trailing ASCII whitespace removed.
std::string_view trim(std::string_view s);

// Unicode White_Space.
bool is_space(char32_t c);
// Leading and trailing Unicode white space removed.
std::string_view trim_unicode(std::string_view s);
std::string_view trim_unicode_start(std::string_view s);
// Lines split at "\n" with one trailing "\r" removed; a final line end adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text);
// The parts of a NUL-separated list, such as a process's command line; a final NUL adds no
// empty part.
std::vector<std::string_view> split_nul(std::string_view text);

// The text with every byte that isn't part of valid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);
// A path as text to show or log: its bytes, with those that aren't UTF-8 as U+FFFD.
std::string path_text(const std::filesystem::path& p);
// A string Java wrote in its modified UTF-8, as lossy_utf8 reads it, except that a high and a
// low surrogate half that follow each other, each written in 3 bytes, are read as the one
// character beyond U+FFFF they encode.
std::string lossy_java_utf8(std::string_view s);

// One name or value of an application/x-www-form-urlencoded text: ASCII letters, digits and
// "*-._" stay, a blank becomes "+", every other byte "%" and two upper-case hex digits.
std::string form_encode(std::string_view s);

// Full Unicode lower-casing, as in no particular language (special casings and the final
// sigma included); bytes that aren't UTF-8 become U+FFFD first.
std::string lower(std::string_view s);

}  // namespace text
