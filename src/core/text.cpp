/*
 * Decodes UTF-8 in next_codepoint and builds the counting, cutting, trimming and repairing of text
 * on it, so they agree on where a character starts and treat a bad byte as a unit of its own. The
 * string_view results point into the caller's text and are valid only as long as it is. Letter
 * case is handled in two ways: byte by byte for ASCII, and through ICU in lower, which repairs its
 * input first.
 */
#include "core/text.hpp"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace text {

// Needs i < s.size(). A sequence that breaks off costs only its first byte, so the next call looks
// at the byte after it: E2 82 41 gives U+FFFD, U+FFFD and "A", and the letter isn't swallowed.
char32_t next_codepoint(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The lead byte gives the length, the top bits and the smallest value that needs this length.
    // E2 82 AC starts with 2, then becomes 0x82 and 0x20AC.
    if ((b0 & 0xE0) == 0xC0) len = 2, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0) len = 3, cp = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0) len = 4, cp = b0 & 0x07, min = 0x10000;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return U'\uFFFD';
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return U'\uFFFD';
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms (C0 80 decodes to 0, below the minimum 0x80), values past the end of
    // Unicode and surrogate halves, none of which are valid UTF-8.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return U'\uFFFD';
    }
    i += len;
    return cp;
}

// c isn't checked: a surrogate half would come out as three bytes that valid_utf8 refuses, so pass
// scalar values only. U+1F600 becomes F0 9F 98 80.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t start = i;
        if (next_codepoint(s, i) == U'\uFFFD' && i - start == 1) return false;
    }
    return true;
}

// Whatever follows the fourth digit is ignored. The value may be a surrogate half, such as D83D,
// which the caller has to pair before append_utf8.
std::optional<char32_t> hex4(std::string_view s) {
    if (s.size() < 4) return std::nullopt;
    char32_t v = 0;
    for (const char c : s.substr(0, 4)) {
        v <<= 4;
        if (c >= '0' && c <= '9') v |= static_cast<char32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') v |= static_cast<char32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') v |= static_cast<char32_t>(c - 'A' + 10);
        else return std::nullopt;
    }
    return v;
}

std::size_t scalar_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) next_codepoint(s, i);
    return n;
}

std::string_view first_scalars(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < s.size(); ++k) next_codepoint(s, i);
    return s.substr(0, i);
}

std::string_view last_scalars(std::string_view s, std::size_t n) {
    // Counts from the front and then skips total - n characters, since only forward decoding tells
    // bad bytes and characters apart the way the other functions do. With 5 characters and n = 2,
    // 3 are skipped.
    const std::size_t total = scalar_count(s);
    if (total <= n) return s;
    std::size_t i = 0;
    for (std::size_t k = 0; k < total - n; ++k) next_codepoint(s, i);
    return s.substr(i);
}

std::string_view first_bytes(std::string_view s, std::size_t n) {
    if (s.size() <= n) return s;
    std::size_t end = 0;
    for (std::size_t i = 0; i < s.size();) {
        next_codepoint(s, i);
        // end stays at the last whole character that fits: for "aé" (3 bytes) and n = 2, i goes
        // from 1 to 3, and the result is "a".
        if (i > n) break;
        end = i;
    }
    return s.substr(0, end);
}

bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

namespace {
// Unlike std::tolower it doesn't depend on the C locale and takes negative char values, so the
// bytes of UTF-8 characters pass through unchanged.
char lower_byte(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower_byte(c);
    return out;
}

bool equal_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower_byte(a[i]) != lower_byte(b[i])) return false;
    return true;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equal_ci(s.substr(0, prefix.size()), prefix);
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
    // The size test must come first: with a longer suffix the subtraction would wrap around and
    // substr would throw.
    return s.size() >= suffix.size() && equal_ci(s.substr(s.size() - suffix.size()), suffix);
}

std::string_view trim(std::string_view s) {
    const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_unicode_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // Decodes with a trial index, so the first character that isn't white space stays in the
        // result.
        std::size_t next = i;
        if (!is_space(next_codepoint(s, next))) break;
        i = next;
    }
    return s.substr(i);
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        // Without a final line end the rest is the last line, and start then passes the end and
        // stops the loop. "a\r\n\nb" gives "a", "" and "b".
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(start, nl - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        start = nl + 1;
    }
    return out;
}

std::vector<std::string_view> split_nul(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        // find gives npos, the largest size_t, when no NUL is left, so min turns it into the end
        // of the text. The min below likewise keeps the removal within the text when there is no
        // NUL to skip.
        const auto end = std::min(text.find('\0'), text.size());
        out.push_back(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return out;
}

std::string_view trim_unicode(std::string_view s) {
    s = trim_unicode_start(s);
    std::size_t end = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        // end moves past each character that isn't white space, so blanks inside stay and those at
        // the end are left out: "a b " sets it to 1, then 3. It stays 0 for an all-blank text.
        if (!is_space(next_codepoint(s, i))) end = i;
    }
    return s.substr(0, end);
}

std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        // An invalid byte decodes to U+FFFD on its own; a real U+FFFD takes three bytes.
        if (next_codepoint(s, i) == U'\uFFFD' && i - start == 1)
            out += "\uFFFD";
        else
            out.append(s.substr(start, i - start));
    }
    return out;
}

std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

namespace {
// The UTF-16 surrogate half written in 3 bytes at s[i] (ED A0..BF, one continuation byte), or 0.
char32_t surrogate_at(std::string_view s, std::size_t i) {
    if (i + 3 > s.size()) return 0;
    const auto b0 = static_cast<unsigned char>(s[i]);
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    const auto b2 = static_cast<unsigned char>(s[i + 2]);
    if (b0 != 0xED || (b1 & 0xE0) != 0xA0 || (b2 & 0xC0) != 0x80) return 0;
    // ED A0 BD gives 0xD000 | 0x800 | 0x3D = 0xD83D. The check on the second byte keeps the result
    // within D800 to DFFF, so it can't be mistaken for the 0 of no match.
    return 0xD000 | (char32_t{b1 & 0x3Fu} << 6) | (b2 & 0x3Fu);
}
}  // namespace

std::string lossy_java_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t copied = 0;  // s up to here is in out
    for (std::size_t i = 0; i < s.size();) {
        const char32_t high = surrogate_at(s, i);
        // The low half is looked for only after a high one; surrogate_at checks the bounds itself.
        // A half without its partner stays in the uncopied stretch, where lossy_utf8 turns its
        // three bytes into three U+FFFD.
        const char32_t low = high >= 0xD800 && high <= 0xDBFF ? surrogate_at(s, i + 3) : 0;
        if (low >= 0xDC00 && low <= 0xDFFF) {
            out += lossy_utf8(s.substr(copied, i - copied));
            // For ED A0 BD ED B8 80 the halves are D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            append_utf8(out, 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
            copied = i += 6;
            continue;
        }
        // Whole sequences at a time, so i stays where lossy_utf8 would start its next one.
        next_codepoint(s, i);
    }
    out += lossy_utf8(s.substr(copied));
    return out;
}

std::string form_encode(std::string_view s) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (const char ch : s) {
        // char may be signed; without this cast the shift below could give a negative index into
        // HEX. "é" (C3 A9) becomes "%C3%A9".
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' || c == '-' || c == '.' || c == '_') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

std::string lower(std::string_view s) {
    // The root locale's map; a const map is safe to share between threads.
    static const std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> ROOT = [] {
        // Runs once, on the first call; if it throws, the static stays uninitialised and the next
        // call tries again.
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap* map = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
        if (U_FAILURE(status)) throw std::runtime_error(std::string("ucasemap_open: ") + u_errorName(status));
        return std::unique_ptr<UCaseMap, void (*)(UCaseMap*)>(map, ucasemap_close);
    }();
    const std::string in = lossy_utf8(s);
    // Lower-casing can lengthen the text: "İ" takes 2 bytes, its lower case 3. The 8 spare bytes
    // cover most such cases without a second call.
    std::string out(in.size() + 8, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = ucasemap_utf8ToLower(ROOT.get(), out.data(), static_cast<int32_t>(out.size()), in.data(),
                                               static_cast<int32_t>(in.size()), &status);
        // On overflow ICU still reports the full length needed, so the second attempt has room.
        // Nine "İ" are 18 bytes and get a buffer of 26, but need 27.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(n), '\0');
            continue;
        }
        if (U_FAILURE(status)) throw std::runtime_error(std::string("ucasemap_utf8ToLower: ") + u_errorName(status));
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    throw std::runtime_error("ucasemap_utf8ToLower: the output keeps growing");
}

}  // namespace text
