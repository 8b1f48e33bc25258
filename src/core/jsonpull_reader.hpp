// The cursor under the JSON pull readers (core/jsonpull.hpp): one pass over the bytes, values
// read or skipped in place, and the one Error every failure of a read is. A type that reads
// itself specialises Pull here and drives the cursor; jsonpull.hpp has the readers of values,
// lists, maps and records.
#pragma once
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/core.h>

#include "core/jsonutil_fwd.hpp"

namespace jsonpull {

enum class Kind {
    missing_key,
    duplicate_key,
    wrong_type,  // also a value out of range, or a number with a fraction or exponent
    malformed,
    trailing,
    end_of_input,
    too_deep,
    invalid_utf8,
};

class Error : public jsonutil::ReadError {
public:
    Error(Kind kind, std::string key, std::size_t line, std::size_t column, const std::string& message);
    Kind kind;
    std::string key;   // the missing or repeated key, else the key whose value was being read
    std::size_t line;  // from 1
    std::size_t column;  // from 1, in bytes
};

// A cursor over one input. The readers below drive it; a record type of its own may too.
class Reader {
public:
    explicit Reader(std::string_view input) : in_(input) {}

    enum class Token { object, array, text, number, boolean, null };
    // The kind of the next value, white space skipped.
    Token peek();
    // Consumes a null when one comes next.
    bool take_null();
    std::string text();
    bool boolean();
    template <std::integral T>
    T whole();
    // Any number; out of a double's range fails.
    double real();
    // Any value as a tree: numbers without fraction or exponent stay whole (unsigned when not
    // negative) unless they pass 64 bits; of two equal keys the later value stays.
    Json raw();
    // Any value, scanned for its end and dropped (its texts aren't checked for UTF-8).
    void skip();

    // Objects: begin, then next_key until it answers false (it consumes the closing brace).
    // After each key the caller reads or skips its value. The key stays valid until the next
    // call on the reader.
    void begin_object(std::string_view what);
    bool next_key(std::string_view& key);
    // Lists: begin, then next_item until false; after each true the caller reads one value.
    void begin_array(std::string_view what);
    bool next_item();
    // Only white space may follow.
    void end();

    std::size_t key_at() const { return key_at_; }      // where the last key began
    std::size_t value_at() const { return pos_; }       // the cursor, once peek() has skipped white space
    std::string_view key() const { return key_; }       // the key errors name now
    std::size_t close_at() const { return close_at_; }  // where the last object closed

    // The key named by errors while a value is read.
    class KeyScope {
    public:
        KeyScope(Reader& r, std::string_view key) : r_(r), saved_(std::exchange(r.key_, key)) {}
        ~KeyScope() { r_.key_ = saved_; }
        KeyScope(const KeyScope&) = delete;
        KeyScope& operator=(const KeyScope&) = delete;

    private:
        Reader& r_;
        std::string_view saved_;
    };

    [[noreturn]] void fail(Kind kind, const std::string& message, std::size_t at, std::string_view key) const;
    [[noreturn]] void fail(Kind kind, const std::string& message) const { fail(kind, message, pos_, key_); }
    // The value at the cursor isn't what `expected` names.
    [[noreturn]] void wrong_type(std::string_view expected);

private:
    void space();
    char need();  // the byte at the cursor; end of input fails
    void open(std::string_view what, Token token);
    void close();
    void literal(std::string_view word);
    // The text at the cursor: escapes decoded into *buf when there are any (else the view is
    // into the input); UTF-8 checked when `check`. Without buf it only finds the end.
    std::string_view string(bool check, std::string* buf);
    void escape(std::string* buf);
    // A whole number's magnitude and sign; fractions, exponents and overflow fail naming `expected`.
    std::uint64_t magnitude(bool& negative, std::string_view expected);
    void number();  // scans any number

    std::string_view in_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    bool fresh_ = false;  // the container just opened has had no key or item yet
    std::size_t key_at_ = 0;
    std::size_t close_at_ = 0;
    std::string_view key_;
    std::string scratch_;  // keys with escapes
};

template <std::integral T>
T Reader::whole() {
    if constexpr (std::is_same_v<T, bool>) {
        return boolean();
    } else {
        constexpr std::string_view expected = std::is_signed_v<T> ? "a signed whole number" : "an unsigned whole number";
        peek();
        const std::size_t at = pos_;
        bool negative = false;
        const std::uint64_t m = magnitude(negative, expected);
        const auto out_of_range = [&] {
            fail(Kind::wrong_type,
                 fmt::format("expected {} of at most {} bits, found {}", expected, std::numeric_limits<T>::digits + std::is_signed_v<T>,
                             in_.substr(at, pos_ - at)),
                 at, key_);
        };
        if constexpr (std::is_unsigned_v<T>) {
            if ((negative && m != 0) || m > std::numeric_limits<T>::max()) out_of_range();
            return static_cast<T>(m);
        } else {
            using U = std::make_unsigned_t<T>;
            const auto limit = static_cast<std::uint64_t>(static_cast<U>(std::numeric_limits<T>::max())) + (negative ? 1 : 0);
            if (m > limit) out_of_range();
            return negative ? static_cast<T>(static_cast<U>(0) - static_cast<U>(m)) : static_cast<T>(m);
        }
    }
}

// Pull<T>::into(reader, out) reads one value into out, which holds T's defaults.
template <typename T>
struct Pull;

}  // namespace jsonpull
