// Reading JSON bytes straight into records in one pass, without a document tree. Records are
// read through the field lists that also write them (jsonutil::fields); texts, whole numbers,
// booleans, lists and maps by rules of their own:
// - keys are compared byte for byte; a key the record doesn't list is scanned and dropped;
//   a listed key given twice is an error; a missing required key is an error, any other
//   missing field keeps its default;
// - null is accepted only by std::optional members;
// - whole numbers have no fraction or exponent and must fit their type; floating-point
//   members take any number that fits a double;
// - a Json member takes any value and keeps it as read (whole numbers as whole numbers);
// - a list or map is read whole or not at all; a map keeps the later of two equal keys;
// - keys and texts must be valid UTF-8; nesting deeper than jsonutil::MAX_DEPTH is refused,
//   skipped values included; after the top-level value only white space may follow.
// Every failure is one Error carrying its kind, the key concerned and where it was noticed.
#pragma once
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/jsonutil.hpp"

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

template <typename T>
T read_value(Reader& r) {
    T out{};
    Pull<T>::into(r, out);
    return out;
}

// The whole input as one T.
template <typename T>
T read(std::string_view input) {
    Reader r(input);
    T out = read_value<T>(r);
    r.end();
    return out;
}

template <>
struct Pull<std::string> {
    static void into(Reader& r, std::string& out) { out = r.text(); }
};

template <std::integral T>
struct Pull<T> {
    static void into(Reader& r, T& out) { out = r.whole<T>(); }
};

template <std::floating_point T>
struct Pull<T> {
    static void into(Reader& r, T& out) { out = static_cast<T>(r.real()); }
};

template <>
struct Pull<Json> {
    static void into(Reader& r, Json& out) { out = r.raw(); }
};

// Enums with their texts (jsonutil::TextEnum): exactly one of the texts.
template <jsonutil::TextEnum E>
struct Pull<E> {
    static void into(Reader& r, E& out) {
        r.peek();
        const std::size_t at = r.value_at();
        const std::string given = r.text();
        std::string known;
        for (const auto& [value, text] : json_texts(E{})) {
            if (text == given) {
                out = value;
                return;
            }
            known += fmt::format("{}`{}`", known.empty() ? "" : ", ", text);
        }
        r.fail(Kind::wrong_type, fmt::format("unknown variant `{}`, expected one of {}", given, known), at, r.key());
    }
};

template <typename T>
struct Pull<std::optional<T>> {
    static void into(Reader& r, std::optional<T>& out) {
        if (r.take_null()) out.reset();
        else out = read_value<T>(r);
    }
};

template <typename T>
struct Pull<std::vector<T>> {
    static void into(Reader& r, std::vector<T>& out) {
        r.begin_array("a list");
        std::vector<T> items;
        while (r.next_item()) Pull<T>::into(r, items.emplace_back());
        out = std::move(items);
    }
};

// Objects read as maps: any keys; of two equal keys the later value stays.
template <typename M>
struct PullMap {
    static void into(Reader& r, M& out) {
        r.begin_object("an object");
        M items;
        std::string_view key;
        while (r.next_key(key)) {
            std::string k(key);
            const Reader::KeyScope scope(r, k);
            items.insert_or_assign(std::move(k), read_value<typename M::mapped_type>(r));
        }
        out = std::move(items);
    }
};
template <typename T>
struct Pull<std::map<std::string, T>> : PullMap<std::map<std::string, T>> {};
template <typename T>
struct Pull<std::unordered_map<std::string, T>> : PullMap<std::unordered_map<std::string, T>> {};

// ---------------------------------------------------------------------------------------------
// Records, through their field list. A record may name itself for errors with
// `static constexpr std::string_view NAME`.

namespace detail {

template <typename F>
struct Leaves : std::integral_constant<std::size_t, 1> {};
template <typename R>
constexpr std::size_t leaves() {
    using List = std::remove_cvref_t<decltype(R::FIELDS)>;
    return []<std::size_t... I>(std::index_sequence<I...>) {
        return (std::size_t{0} + ... + Leaves<std::remove_cvref_t<std::tuple_element_t<I, List>>>::value);
    }(std::make_index_sequence<std::tuple_size_v<List>>());
}
template <typename B, typename M>
struct Leaves<jsonutil::Flat<B, M>> : std::integral_constant<std::size_t, leaves<M>()> {};

// Reads the value of `key` into its field of r when the list has it; i counts fields as they
// are passed, so seen[i] belongs to one field however records are nested flat.
template <typename R, typename Seen>
bool take(Reader& rd, R& r, std::string_view key, Seen& seen, std::size_t& i);

template <typename R, typename Seen, typename B, typename M>
bool take_one(Reader& rd, R& r, std::string_view key, Seen& seen, std::size_t& i, const jsonutil::Field<B, M>& f) {
    const std::size_t here = i++;
    if (f.rule == jsonutil::Rule::write_only || f.key != key) return false;
    if (seen[here]) rd.fail(Kind::duplicate_key, fmt::format("duplicate key `{}`", f.key), rd.key_at(), f.key);
    seen[here] = true;
    const Reader::KeyScope scope(rd, f.key);
    Pull<M>::into(rd, r.*(f.member));
    return true;
}
template <typename R, typename Seen, typename B, typename M>
bool take_one(Reader& rd, R& r, std::string_view key, Seen& seen, std::size_t& i, const jsonutil::Flat<B, M>& f) {
    return take(rd, r.*(f.member), key, seen, i);
}
template <typename R, typename Seen>
bool take(Reader& rd, R& r, std::string_view key, Seen& seen, std::size_t& i) {
    return std::apply([&](const auto&... f) { return (take_one(rd, r, key, seen, i, f) || ...); }, R::FIELDS);
}

// The first required field whose key never came fails the read, in declared order.
template <typename R, typename Seen>
void settle(const Reader& rd, const Seen& seen, std::size_t& i);

template <typename Seen, typename B, typename M>
void settle_one(const Reader& rd, const Seen& seen, std::size_t& i, const jsonutil::Field<B, M>& f) {
    if (f.rule == jsonutil::Rule::required && !seen[i])
        rd.fail(Kind::missing_key, fmt::format("missing key `{}`", f.key), rd.close_at(), f.key);
    ++i;
}
template <typename Seen, typename B, typename M>
void settle_one(const Reader& rd, const Seen& seen, std::size_t& i, const jsonutil::Flat<B, M>&) {
    settle<M>(rd, seen, i);
}
template <typename R, typename Seen>
void settle(const Reader& rd, const Seen& seen, std::size_t& i) {
    std::apply([&](const auto&... f) { (settle_one(rd, seen, i, f), ...); }, R::FIELDS);
}

template <typename R>
constexpr std::string_view name_of() {
    if constexpr (requires { R::NAME; }) return R::NAME;
    else return "an object";
}

}  // namespace detail

template <jsonutil::Record R>
struct Pull<R> {
    static void into(Reader& rd, R& r) {
        rd.begin_object(detail::name_of<R>());
        std::array<bool, detail::leaves<R>()> seen{};
        std::string_view key;
        while (rd.next_key(key)) {
            std::size_t i = 0;
            if (!detail::take(rd, r, key, seen, i)) rd.skip();
        }
        std::size_t i = 0;
        detail::settle<R>(rd, seen, i);
    }
};

}  // namespace jsonpull
