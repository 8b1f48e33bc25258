/*
 * Moves one cursor, pos_, through JSON bytes and turns them into C++ values, or drops them. A
 * value is first classified by peek(), which skips white space and looks at one byte; the typed
 * reader then consumes it or fails through wrong_type(). Containers are opened by begin_object()
 * or begin_array() and walked with next_key() or next_item(), and after each true the caller must
 * consume exactly one value before asking again. The levels share depth_, fresh_ and scratch_, so
 * nested reads overwrite what an outer one left there. Failures end in fail(), which throws Error.
 */
#include "core/jsonpull_reader.hpp"

#include <charconv>
#include <cmath>
#include <unordered_map>

#include "core/jsonutil.hpp"
#include "core/text.hpp"

namespace jsonpull {

namespace {

std::string_view token_name(Reader::Token t) {
    switch (t) {
    case Reader::Token::object: return "an object";
    case Reader::Token::array: return "a list";
    case Reader::Token::text: return "a text";
    case Reader::Token::number: return "a number";
    case Reader::Token::boolean: return "a boolean";
    case Reader::Token::null: return "null";
    }
    return "a value";
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Gives -1 for anything that isn't a hexadecimal digit, which escape() tests before using the
// value.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The length of the valid UTF-8 sequence at s[i] (lead byte 0x80 or above), or 0.
std::size_t utf8_length(std::string_view s, std::size_t i) {
    // Reads past the end give 0, which is neither a continuation byte nor inside a second-byte
    // range, so a sequence cut off by the end of the input comes out as invalid.
    const auto b = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    const auto cont = [&](std::size_t k) { return (b(k) & 0xC0u) == 0x80u; };
    const unsigned c = b(0);
    // 0xC0 and 0xC1 are left out because they could only start overlong forms. They, stray
    // continuation bytes and leads above 0xF4 reach the final return 0.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;  // no overlongs, no surrogates
        return b(1) >= lo && b(1) <= hi && cont(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;  // at most U+10FFFF
        return b(1) >= lo && b(1) <= hi && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

// Bytes outside printable ASCII are written in hexadecimal, so a message never holds half of a
// UTF-8 sequence or a raw control character: a newline shows as byte 0x0A.
std::string shown(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F) return fmt::format("byte 0x{:02X}", u);
    return fmt::format("`{}`", c);
}

}  // namespace

Error::Error(Kind k, std::string key_, std::size_t line_, std::size_t column_, const std::string& message)
    : jsonutil::ReadError(message), kind(k), key(std::move(key_)), line(line_), column(column_) {}

void Reader::fail(Kind kind, const std::string& message, std::size_t at, std::string_view key) const {
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < at && i < in_.size(); ++i)
        if (in_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    const std::size_t column = at - line_start + 1;
    // Messages of these two kinds already contain the key, so it isn't appended again; the Error
    // still carries it.
    const bool names_key = kind != Kind::missing_key && kind != Kind::duplicate_key && !key.empty();
    throw Error(kind, std::string(key), line, column,
                fmt::format("{}{} at line {} column {}", message, names_key ? fmt::format(" (key `{}`)", key) : "", line, column));
}

void Reader::space() {
    while (pos_ < in_.size()) {
        const char c = in_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
        ++pos_;
    }
}

// Doesn't advance. Once it has returned, in_[pos_] is within bounds, and callers index it directly
// on that ground.
char Reader::need() {
    if (pos_ >= in_.size()) fail(Kind::end_of_input, "the input ends early");
    return in_[pos_];
}

// Leaves the cursor on the value's first byte, so calling it again is harmless. One byte decides:
// `tru` counts as a boolean here and is refused only when literal() compares the word.
Reader::Token Reader::peek() {
    space();
    const char c = need();
    switch (c) {
    case '{': return Token::object;
    case '[': return Token::array;
    case '"': return Token::text;
    case 't':
    case 'f': return Token::boolean;
    case 'n': return Token::null;
    default:
        if (c == '-' || is_digit(c)) return Token::number;
        fail(Kind::malformed, fmt::format("expected a value, found {}", shown(c)));
    }
}

void Reader::wrong_type(std::string_view expected) {
    const Token t = peek();
    // A literal or number that isn't well formed is malformed, not merely of the wrong kind.
    const std::size_t at = pos_;
    // The scan throws its own error first for something like `nul` where a text was expected. It
    // also moves the cursor, hence the position saved above. Texts and containers are judged by
    // their opening byte alone.
    if (t == Token::boolean || t == Token::null || t == Token::number) skip();
    fail(Kind::wrong_type, fmt::format("expected {}, found {}", expected, token_name(t)), at, key_);
}

// Checks the word's own bytes and not what follows: in `truex` the x is left for the next
// separator check or end() to refuse.
void Reader::literal(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) {
        // Find the first byte that differs, or the end.
        std::size_t i = 0;
        while (pos_ + i < in_.size() && i < word.size() && in_[pos_ + i] == word[i]) ++i;
        // Moving the cursor makes both errors below point at the mismatch: for `nulx` it advances
        // 3 bytes, to the x.
        pos_ += i;
        if (pos_ >= in_.size()) fail(Kind::end_of_input, "the input ends early");
        fail(Kind::malformed, fmt::format("expected `{}`, found {}", word, shown(in_[pos_])));
    }
    pos_ += word.size();
}

bool Reader::take_null() {
    if (peek() != Token::null) return false;
    literal("null");
    return true;
}

bool Reader::boolean() {
    if (peek() != Token::boolean) wrong_type("a boolean");
    if (in_[pos_] == 't') {
        literal("true");
        return true;
    }
    literal("false");
    return false;
}

std::string Reader::text() {
    if (peek() != Token::text) wrong_type("a text");
    std::string out;
    const std::string_view v = string(true, &out);
    // The view points into out itself when escapes were decoded, and into the input otherwise;
    // only the second case still needs copying.
    if (v.data() != out.data()) out.assign(v);
    return out;
}

// With a null buf the escape is validated all the same and only the result is dropped, so skipped
// texts can't hide a malformed escape.
void Reader::escape(std::string* buf) {
    // At the byte after the backslash.
    const char c = need();
    ++pos_;
    char plain = 0;
    switch (c) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': break;
    // Steps back so that the error points at the unknown character instead of the one after it.
    default: --pos_; fail(Kind::malformed, fmt::format("invalid escape {}", shown(c)));
    }
    if (c != 'u') {
        if (buf) *buf += plain;
        return;
    }
    const auto unit = [&]() -> char32_t {
        char32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const int h = hex_value(need());
            if (h < 0) fail(Kind::malformed, fmt::format("expected a hexadecimal digit, found {}", shown(in_[pos_])));
            v = v * 16 + static_cast<char32_t>(h);
            ++pos_;
        }
        return v;
    };
    // The cursor is just past the u, so this is the backslash; surrogate errors point at the start
    // of the first escape.
    const std::size_t at = pos_ - 2;
    char32_t cp = unit();
    if (cp >= 0xDC00 && cp <= 0xDFFF) fail(Kind::malformed, "a lone low surrogate escape", at, key_);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        // Near the end of the input substr gives fewer than two bytes, which also compares
        // unequal, so a missing second half is malformed here and not end_of_input.
        if (in_.substr(pos_, 2) != "\\u") fail(Kind::malformed, "a high surrogate escape without its low half", at, key_);
        pos_ += 2;
        const char32_t low = unit();
        if (low < 0xDC00 || low > 0xDFFF) fail(Kind::malformed, "a high surrogate escape without its low half", at, key_);
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (buf) text::append_utf8(*buf, cp);
}

std::string_view Reader::string(bool check, std::string* buf) {
    ++pos_;  // the opening quote
    const std::size_t start = pos_;
    bool escaped = false;
    while (true) {
        const char c = need();
        const auto u = static_cast<unsigned char>(c);
        if (c == '"') break;
        if (c == '\\') {
            // Nothing is copied until the first escape. Then the plain run before it replaces
            // whatever buf held, and later bytes are appended, so escaped also tells which storage
            // the result lives in.
            if (buf && !escaped) buf->assign(in_.substr(start, pos_ - start));
            escaped = true;
            ++pos_;
            escape(buf);
            continue;
        }
        if (u < 0x20) fail(Kind::malformed, fmt::format("{} inside a text", shown(c)));
        std::size_t n = 1;
        // Without check, multi-byte sequences pass one byte at a time. The closing quote is still
        // found, since a quote or backslash byte is below 0x80.
        if (u >= 0x80 && check) {
            n = utf8_length(in_, pos_);
            if (n == 0) fail(Kind::invalid_utf8, fmt::format("invalid UTF-8 ({})", shown(c)));
        }
        if (buf && escaped) buf->append(in_.substr(pos_, n));
        pos_ += n;
    }
    const std::string_view out = buf && escaped ? std::string_view(*buf) : in_.substr(start, pos_ - start);
    ++pos_;  // the closing quote
    return out;
}

// Parses digits and sign only; whole() compares the result with the limits of its type, which is
// why -0 can still be accepted for an unsigned one.
std::uint64_t Reader::magnitude(bool& negative, std::string_view expected) {
    if (peek() != Token::number) wrong_type(expected);
    const std::size_t at = pos_;
    negative = in_[pos_] == '-';
    if (negative) ++pos_;
    if (!is_digit(need())) fail(Kind::malformed, fmt::format("expected a digit, found {}", shown(in_[pos_])));
    std::uint64_t m = 0;
    bool overflow = false;
    // A leading zero stands alone. In `012` the cursor stops at the 1, which the next separator
    // check or end() refuses.
    if (in_[pos_] == '0') {
        ++pos_;
    } else {
        while (pos_ < in_.size() && is_digit(in_[pos_])) {
            const auto d = static_cast<std::uint64_t>(in_[pos_] - '0');
            // Tests before multiplying, so m never wraps. With m at 1844674407370955161, a next
            // digit of 5 gives exactly the 64-bit maximum and 6 overflows. The loop runs on after
            // an overflow so that the message can quote the whole number.
            if (m > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
            else m = m * 10 + d;
            ++pos_;
        }
    }
    if (pos_ < in_.size() && (in_[pos_] == '.' || in_[pos_] == 'e' || in_[pos_] == 'E')) {
        // Rescans from the start with number(), so that `1.` fails as malformed before the
        // wrong_type error, and a well-formed `1.5e3` is quoted in full.
        pos_ = at;
        number();
        fail(Kind::wrong_type,
             fmt::format("expected {}, found a number with a fraction or exponent ({})", expected, in_.substr(at, pos_ - at)), at, key_);
    }
    if (overflow)
        fail(Kind::wrong_type, fmt::format("expected {} of at most 64 bits, found {}", expected, in_.substr(at, pos_ - at)), at, key_);
    return m;
}

// Only moves the cursor; callers save the start and slice or convert the bytes themselves. The
// cursor must already be on a minus or a digit, as peek() ensures.
void Reader::number() {
    if (in_[pos_] == '-') ++pos_;
    const auto digits = [&] {
        if (!is_digit(need())) fail(Kind::malformed, fmt::format("expected a digit, found {}", shown(in_[pos_])));
        while (pos_ < in_.size() && is_digit(in_[pos_])) ++pos_;
    };
    if (need() == '0') ++pos_;
    else digits();
    if (pos_ < in_.size() && in_[pos_] == '.') {
        ++pos_;
        digits();
    }
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
        ++pos_;
        if (need() == '+' || in_[pos_] == '-') ++pos_;
        digits();
    }
}

double Reader::real() {
    if (peek() != Token::number) wrong_type("a number");
    const std::size_t at = pos_;
    number();
    double v = 0;
    if (std::from_chars(in_.data() + at, in_.data() + pos_, v).ec == std::errc()) return v;
    // Out of range: too small a number is read as the nearest double (0 or a subnormal), too large
    // a one is refused.
    long double wide = 0;
    // Where long double has the wider range, 1e-400 parses here and narrows to 0, while 1e400
    // parses but exceeds the double maximum and is refused.
    if (std::from_chars(in_.data() + at, in_.data() + pos_, wide).ec != std::errc() ||
        std::fabs(wide) > std::numeric_limits<double>::max())
        fail(Kind::wrong_type, fmt::format("expected a number within a double's range, found {}", in_.substr(at, pos_ - at)), at, key_);
    return static_cast<double>(wide);
}

Json Reader::raw() {
    switch (peek()) {
    case Token::object: {
        begin_object("an object");
        // Built as a list with an index, not key by key: an ordered object looks keys up in order.
        Json out = Json::object();
        // Appending to the underlying container bypasses the object's own key lookup, so the index
        // below is what keeps keys unique.
        auto& items = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
        std::unordered_map<std::string, std::size_t> at;
        std::string_view key;
        while (next_key(key)) {
            // The key may be a view into scratch_, which a nested object with escaped keys
            // overwrites, so it is copied. KeyScope holds a view of this copy, so k must be
            // declared before scope to outlive it.
            std::string k(key);
            const KeyScope scope(*this, k);
            Json v = raw();
            if (const auto it = at.find(k); it != at.end()) {
                // The entry keeps its first position and takes the later value: keys a, b, a with
                // 1, 2, 3 give a as 3, then b as 2.
                items[it->second].second = std::move(v);
            } else {
                // Must come before k is moved from, and before the append, while size() is still
                // the index the new entry will get.
                at.emplace(k, items.size());
                items.emplace_back(std::move(k), std::move(v));
            }
        }
        return out;
    }
    case Token::array: {
        begin_array("a list");
        Json out = Json::array();
        while (next_item()) out.push_back(raw());
        return out;
    }
    case Token::text: return text();
    case Token::boolean: return boolean();
    case Token::null: literal("null"); return nullptr;
    case Token::number: break;
    }
    const std::size_t at = pos_;
    number();
    const std::string_view n = in_.substr(at, pos_ - at);
    // A whole number past 64 bits falls out of both branches and becomes a double:
    // 18446744073709551615 stays unsigned, 18446744073709551616 does not.
    if (n.find_first_of(".eE") == std::string_view::npos) {
        if (n.front() == '-') {
            std::int64_t v = 0;
            if (std::from_chars(n.data(), n.data() + n.size(), v).ec == std::errc()) return v;
        } else {
            std::uint64_t v = 0;
            if (std::from_chars(n.data(), n.data() + n.size(), v).ec == std::errc()) return v;
        }
    }
    // real() expects the cursor at the start of the number, which number() has already passed.
    pos_ = at;
    return real();
}

// Nested containers go through the same begin and next calls as real reads, so depth, separators
// and the UTF-8 of keys are still enforced in dropped values.
void Reader::skip() {
    switch (peek()) {
    case Token::object: {
        begin_object("an object");
        std::string_view key;
        while (next_key(key)) skip();
        return;
    }
    case Token::array:
        begin_array("a list");
        while (next_item()) skip();
        return;
    case Token::text: string(false, nullptr); return;
    case Token::number: number(); return;
    case Token::boolean: literal(in_[pos_] == 't' ? "true" : "false"); return;
    case Token::null: literal("null"); return;
    }
}

void Reader::open(std::string_view what, Token token) {
    if (peek() != token) wrong_type(what);
    // Exactly MAX_DEPTH containers may be open at once. The cursor hasn't moved yet, so the error
    // points at the bracket that goes one too deep.
    if (++depth_ > jsonutil::MAX_DEPTH)
        fail(Kind::too_deep, fmt::format("nesting too deep (more than {} levels)", jsonutil::MAX_DEPTH));
    ++pos_;
    fresh_ = true;
}

void Reader::close() {
    // Lists and nested containers set this too, so a missing-key error has to use it right after
    // next_key() returns false, before anything else is read.
    close_at_ = pos_;
    ++pos_;
    --depth_;
}

void Reader::begin_object(std::string_view what) {
    open(what, Token::object);
}

void Reader::begin_array(std::string_view what) {
    open(what, Token::array);
}

bool Reader::next_key(std::string_view& key) {
    space();
    char c = need();
    if (c == '}') {
        close();
        // The enclosing container has now had a value, so its next one needs a comma. If the flag
        // of an empty inner container stayed set, `[[]1]` would be accepted.
        fresh_ = false;
        return false;
    }
    if (!std::exchange(fresh_, false)) {
        if (c != ',') fail(Kind::malformed, fmt::format("expected `,` or `}}`, found {}", shown(c)));
        ++pos_;
        space();
        c = need();
    }
    // A closing brace after a comma ends up here, so `{"a":1,}` is refused.
    if (c != '"') fail(Kind::malformed, fmt::format("expected a key, found {}", shown(c)));
    key_at_ = pos_;
    // The view is into scratch_ only if the key had escapes; the next such key replaces it.
    key = string(true, &scratch_);
    space();
    if (need() != ':') fail(Kind::malformed, fmt::format("expected `:`, found {}", shown(in_[pos_])));
    ++pos_;
    return true;
}

// True means only that a value is due: whether one really starts at the cursor is decided by the
// caller's peek().
bool Reader::next_item() {
    space();
    const char c = need();
    if (c == ']') {
        close();
        fresh_ = false;
        return false;
    }
    if (!std::exchange(fresh_, false)) {
        if (c != ',') fail(Kind::malformed, fmt::format("expected `,` or `]`, found {}", shown(c)));
        ++pos_;
        space();
        if (need() == ']') fail(Kind::malformed, "expected a value, found `]`");
    }
    return true;
}

void Reader::end() {
    space();
    if (pos_ < in_.size()) fail(Kind::trailing, fmt::format("trailing characters ({})", shown(in_[pos_])), pos_, {});
}

}  // namespace jsonpull
