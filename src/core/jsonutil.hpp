// JSON for the whole program. Json keeps keys in insertion order, so records are written in
// the order their fields are declared. Reading is typed and strict: a value of the wrong kind
// or out of range is an error, never a silent conversion.
#pragma once
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

namespace nlohmann {
template <typename T>
struct adl_serializer<std::optional<T>> {
    template <typename J>
    static void to_json(J& j, const std::optional<T>& v) {
        if (v) j = *v;
        else j = nullptr;
    }
    template <typename J>
    static void from_json(const J& j, std::optional<T>& v) {
        if (j.is_null()) v.reset();
        else v = j.template get<T>();
    }
};
}  // namespace nlohmann

namespace jsonutil {

// The deepest nesting of arrays and objects any reader takes; far beyond any real file, and
// shallow enough that neither parsing nor copying a value can exhaust the stack.
inline constexpr std::size_t MAX_DEPTH = 128;

template <typename T>
struct Read;
template <typename T>
T read(const Json& j);

// A value that doesn't have the expected shape. The text reads like
// "invalid type: string \"x\", expected u32" or "missing field `name`".
class ReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The member `key` as a pointer: none when there is no object or no such member. Chains through
// absent objects: find_member(find_member(&j, "a"), "b").
inline const Json* find_member(const Json* object, std::string_view key) {
    if (!object || !object->is_object()) return nullptr;
    const auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}
inline const Json* find_member(const Json& object, std::string_view key) {
    return find_member(&object, key);
}

// The member `key` of an object; null when `object` isn't one or has no such member.
inline const Json& member(const Json& object, std::string_view key) {
    static const Json NONE;
    const Json* found = find_member(&object, key);
    return found ? *found : NONE;
}

// A string value as text; any other value gives "".
inline std::string text_or_empty(const Json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

// How a value is described in reading errors: "string \"abc\"", "integer `-1`", "map", ...
std::string describe(const Json& j);
[[noreturn]] void invalid_type(const Json& j, std::string_view expected);
[[noreturn]] void invalid_value(const Json& j, std::string_view expected);

// Reads a T from j, strictly. Records are read through their field list (below), so their
// own fields are read just as strictly.
template <typename T>
T read(const Json& j) {
    return Read<T>::from(j);
}

template <typename T>
constexpr std::string_view int_name() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    else return "i64";
}

template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Read<T> {
    static T from(const Json& j) {
        constexpr auto name = int_name<T>();
        if (j.is_number_unsigned()) {
            const auto v = j.get<std::uint64_t>();
            if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) invalid_value(j, name);
            return static_cast<T>(v);
        }
        if (j.is_number_integer()) {
            const auto v = j.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) invalid_value(j, name);
            } else {
                if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) invalid_value(j, name);
            }
            return static_cast<T>(v);
        }
        invalid_type(j, name);
    }
};

template <>
struct Read<bool> {
    static bool from(const Json& j) {
        if (!j.is_boolean()) invalid_type(j, "a boolean");
        return j.get<bool>();
    }
};

template <typename T>
    requires std::is_floating_point_v<T>
struct Read<T> {
    static T from(const Json& j) {
        if (!j.is_number()) invalid_type(j, "f64");
        return j.get<T>();
    }
};

template <>
struct Read<std::string> {
    static std::string from(const Json& j) {
        if (!j.is_string()) invalid_type(j, "a string");
        return j.get<std::string>();
    }
};

template <>
struct Read<Json> {
    static Json from(const Json& j) { return j; }
};

template <typename T>
struct Read<std::optional<T>> {
    static std::optional<T> from(const Json& j) {
        if (j.is_null()) return std::nullopt;
        return read<T>(j);
    }
};

template <typename T>
struct Read<std::vector<T>> {
    static std::vector<T> from(const Json& j) {
        if (!j.is_array()) invalid_type(j, "a sequence");
        std::vector<T> out;
        out.reserve(j.size());
        for (const auto& item : j) out.push_back(read<T>(item));
        return out;
    }
};

// std::map or std::unordered_map by text.
template <typename M>
concept TextMap = requires {
    typename M::key_type;
    typename M::mapped_type;
} && std::is_same_v<typename M::key_type, std::string>;

template <TextMap M>
struct Read<M> {
    static M from(const Json& j) {
        if (!j.is_object()) invalid_type(j, "a map");
        M out;
        for (const auto& [k, v] : j.items()) out.emplace(k, read<typename M::mapped_type>(v));
        return out;
    }
};

// Other types with nlohmann's from_json; its own errors are reworded as ReadError. Records
// list their fields (below) instead.
template <typename T>
struct Read {
    static T from(const Json& j) {
        try {
            T out{};
            from_json(j, out);
            return out;
        } catch (const nlohmann::json::exception& e) {
            throw ReadError(e.what());
        }
    }
};

// Enums written as text name their texts once, in a function found beside the enum:
//
//     enum class Mode { system, session };
//     constexpr std::array<std::pair<Mode, std::string_view>, 2> json_texts(Mode) {
//         return {{{Mode::system, "system"}, {Mode::session, "session"}}};
//     }
//
// Such an enum is written as its text and read back strictly from it.
template <typename E>
concept TextEnum = std::is_enum_v<E> && requires(E e) { json_texts(e); };

template <TextEnum E>
std::string_view text_of(E e) {
    for (const auto& [value, text] : json_texts(e))
        if (value == e) return text;
    throw std::logic_error("an enum value without a text");
}

template <TextEnum E>
struct Read<E> {
    static E from(const Json& j) {
        if (!j.is_string()) invalid_type(j, "a string");
        const auto& given = j.template get_ref<const std::string&>();
        std::string known;
        for (const auto& [value, text] : json_texts(E{})) {
            if (text == given) return value;
            known += fmt::format("{}`{}`", known.empty() ? "" : ", ", text);
        }
        throw ReadError(fmt::format("unknown variant `{}`, expected one of {}", given, known));
    }
};

// ---------------------------------------------------------------------------------------------
// Field lists: one list per record serves both reading and writing. A record lists its fields
// once, each with its key, its member and its rule; the member's initialiser is its default.
//
//     struct ReportSettings {
//         bool enabled = false;
//         static constexpr auto FIELDS = jsonutil::fields(
//             jsonutil::field("enabled", &ReportSettings::enabled));
//     };
//
// Such a record converts with Json(r), j.get<R>() and jsonutil::read<R>(j), keys written in
// list order. A key written only while the record says so names a const member function:
//
//     bool is_file() const { return type == "file"; }
//     ... jsonutil::field("executable", &RuntimeFile::executable).when(&RuntimeFile::is_file)

enum class Rule {
    optional,   // a missing key keeps the default; always written (null for no value)
    required,   // a missing key is "missing field `key`"; always written
    skip_none,  // like optional, but an empty std::optional is not written at all
    skip_zero,  // like optional, but false or 0 is not written at all
    read_only,  // read like optional, never written
    write_only, // written, never read (values the program works out)
};

template <typename R, typename M>
struct Field {
    std::string_view key;
    M R::*member;
    Rule rule;
    bool (R::*written)() const;  // nullptr: as the rule says

    constexpr Field when(bool (R::*condition)() const) const {
        Field f = *this;
        f.written = condition;
        return f;
    }
};

// A member record whose own fields sit at the top level of the same object.
template <typename R, typename M>
struct Flat {
    M R::*member;
};

template <typename R, typename M>
constexpr Field<R, M> field(std::string_view key, M R::*member, Rule rule = Rule::optional) {
    return {key, member, rule, nullptr};
}

template <typename R, typename M>
constexpr Flat<R, M> flat(M R::*member) {
    return {member};
}

template <typename... F>
constexpr std::tuple<F...> fields(F... f) {
    return {f...};
}

template <typename R>
concept Record = requires { R::FIELDS; };

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

template <typename R>
void write_fields(Json& j, const R& r);
template <typename R>
void read_fields(const Json& j, R& r);

namespace detail {
// R may derive from the record B that lists the field.
template <typename R, typename B, typename M>
void write_one(Json& j, const R& r, const Field<B, M>& f) {
    if (f.rule == Rule::read_only) return;
    if (f.written && !(r.*(f.written))()) return;
    const M& v = r.*(f.member);
    if constexpr (is_optional<M>::value) {
        if (f.rule == Rule::skip_none && !v) return;
    } else if constexpr (std::is_arithmetic_v<M>) {
        if (f.rule == Rule::skip_zero && v == M{}) return;
    }
    j[std::string(f.key)] = v;
}
template <typename R, typename B, typename M>
void write_one(Json& j, const R& r, const Flat<B, M>& f) {
    write_fields(j, r.*(f.member));
}
template <typename R, typename B, typename M>
void read_one(const Json& j, R& r, const Field<B, M>& f) {
    if (f.rule == Rule::write_only) return;
    const auto it = j.find(f.key);
    if (it == j.end()) {
        if (f.rule == Rule::required) throw ReadError(fmt::format("missing field `{}`", f.key));
        return;
    }
    r.*(f.member) = read<M>(*it);
}
template <typename R, typename B, typename M>
void read_one(const Json& j, R& r, const Flat<B, M>& f) {
    read_fields(j, r.*(f.member));
}
}  // namespace detail

// Adds the record's keys to the object j (made an object when it is null).
template <typename R>
void write_fields(Json& j, const R& r) {
    if (j.is_null()) j = Json::object();
    std::apply([&](const auto&... f) { (detail::write_one(j, r, f), ...); }, R::FIELDS);
}

// Reads the record's keys from the object j, strictly; keys it doesn't list are ignored. A
// record that names itself (static constexpr std::string_view NAME) is named in the error for
// a value that isn't an object: "expected struct {NAME}".
template <typename R>
void read_fields(const Json& j, R& r) {
    if (!j.is_object()) {
        if constexpr (requires { R::NAME; }) invalid_type(j, fmt::format("struct {}", R::NAME));
        else invalid_type(j, "a map");
    }
    std::apply([&](const auto&... f) { (detail::read_one(j, r, f), ...); }, R::FIELDS);
}

// Reads the record from an array of its values in field order, the other form a struct's
// arguments may take. More values than fields are refused; so are fewer, unless the missing
// trailing fields keep their defaults (`trailing_defaults`): "invalid length {n}, expected
// struct {name} with {fields} elements".
template <Record R>
void read_fields_array(const Json& j, R& r, std::string_view name, bool trailing_defaults) {
    constexpr std::size_t FIELD_COUNT = std::tuple_size_v<decltype(R::FIELDS)>;
    if (j.size() > FIELD_COUNT || (!trailing_defaults && j.size() < FIELD_COUNT))
        throw ReadError(fmt::format("invalid length {}, expected struct {} with {} elements", j.size(), name, FIELD_COUNT));
    std::size_t i = 0;
    const auto one = [&](const auto& f) {
        if (i < j.size()) r.*(f.member) = read<std::remove_cvref_t<decltype(r.*(f.member))>>(j[i]);
        ++i;
    };
    std::apply([&](const auto&... f) { (one(f), ...); }, R::FIELDS);
}

template <Record R>
struct Read<R> {
    static R from(const Json& j) {
        R out{};
        read_fields(j, out);
        return out;
    }
};

namespace detail {
// Reads an object of records from text event by event, for files of thousands of entries: a
// document of that size held in a Json would cost time quadratic in its keys. A record's
// fields hold plain values here (text, numbers, true/false, null).
template <typename R, typename Map>
class RecordMapReader : public nlohmann::json_sax<Json> {
public:
    explicit RecordMapReader(Map& out) : out_(out) {}

    bool null() override { return value(Json(nullptr)); }
    bool boolean(bool v) override { return value(Json(v)); }
    bool number_integer(number_integer_t v) override { return value(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return value(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return value(Json(v)); }
    bool string(string_t& v) override { return value(Json(std::move(v))); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        if (ignoring()) return nest();
        if (depth_ > 1) return false;
        if (++depth_ == 2) {
            entry_ = R{};
            seen_ = 0;
            field_ = NONE;
        }
        return true;
    }
    bool key(string_t& k) override {
        if (skip_ > 0) return true;
        if (depth_ == 1) {
            key_ = std::move(k);
            return true;
        }
        field_ = index_of(k);
        if (field_ == NONE) return true;
        if (seen_ & (1ull << field_)) return false;  // given twice
        seen_ |= 1ull << field_;
        return true;
    }
    bool end_object() override {
        if (skip_ > 0) return unnest();
        if (depth_ == 2) {
            if (!complete()) return false;
            out_.insert_or_assign(std::move(key_), std::move(entry_));
        }
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override { return ignoring() && nest(); }
    bool end_array() override { return unnest(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    static constexpr std::size_t NONE = std::tuple_size_v<decltype(R::FIELDS)>;
    static_assert(NONE < 64);

    static std::size_t index_of(std::string_view key) {
        std::size_t found = NONE, i = 0;
        std::apply([&](const auto&... f) {
            ((found = found == NONE && f.key == key && f.rule != Rule::write_only ? i : found, ++i), ...);
        }, R::FIELDS);
        return found;
    }
    bool complete() const {
        bool all = true;
        std::size_t i = 0;
        std::apply([&](const auto&... f) { ((all = all && (f.rule != Rule::required || ((seen_ >> i) & 1)), ++i), ...); },
                   R::FIELDS);
        return all;
    }
    template <typename B, typename M>
    void read_value(const Field<B, M>& f, const Json& v) {
        entry_.*(f.member) = read<M>(v);
    }
    // Inside a value no field of the record takes.
    bool ignoring() const { return skip_ > 0 || (depth_ == 2 && field_ == NONE); }
    bool nest() {
        if (static_cast<std::size_t>(depth_ + skip_) >= MAX_DEPTH) return false;
        ++skip_;
        return true;
    }
    bool unnest() {
        if (skip_ == 0) return false;
        --skip_;
        return true;
    }
    bool value(const Json& v) {
        if (ignoring()) return true;
        if (depth_ != 2) return false;
        try {
            std::size_t i = 0;
            std::apply([&](const auto&... f) { ((i++ == field_ ? read_value(f, v) : void()), ...); }, R::FIELDS);
            return true;
        } catch (const ReadError&) {
            return false;
        }
    }

    Map& out_;
    int depth_ = 0;
    int skip_ = 0;
    std::string key_;
    std::size_t field_ = NONE;
    std::uint64_t seen_ = 0;
    R entry_;
};
}  // namespace detail

// Reads the text of one JSON object whose values are records R into `out` (entries of a key
// given twice: the last one), as strictly as read<R>. False, with `out` in any state, when the
// text is anything else.
template <Record R, typename Map>
bool read_record_map(std::string_view text, Map& out) {
    detail::RecordMapReader<R, Map> reader(out);
    try {
        return Json::sax_parse(text, &reader, Json::input_format_t::json, true);
    } catch (const std::exception&) {
        return false;
    }
}

// The compact text of an object of records, entry by entry, for the maps read_record_map reads.
template <typename Map>
std::string write_record_map(const Map& map) {
    std::string out;
    for (const auto& [key, record] : map) {
        std::string entry = Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
        entry += ':';
        entry += Json(record).dump(-1, ' ', false, Json::error_handler_t::replace);
        if (out.empty()) {
            out.reserve(map.size() * (entry.size() + 8) + 2);  // entries are alike in size
            out += '{';
        } else {
            out += ',';
        }
        out += entry;
    }
    if (out.empty()) out += '{';
    return out += '}';
}

// Parses JSON text; a syntax error, or nesting deeper than MAX_DEPTH, becomes a ReadError.
Json parse(std::string_view text);
// Like parse, but a key given twice in one object is refused ("duplicate field `key`").
Json parse_strict(std::string_view text);
// Two-space indented text, as the data files are written.
std::string pretty(const Json& j);

// The text parsed strictly and read as a T; nothing when either fails.
template <typename T>
std::optional<T> parse_as(std::string_view text) {
    try {
        return read<T>(parse_strict(text));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether `reader` (text in, throws on refusal) takes the text: the test a data file passes
// before it is replaced (files::keep_broken).
template <typename Reader>
bool parses(std::string_view text, Reader&& reader) {
    try {
        std::forward<Reader>(reader)(text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace jsonutil

// Records with a field list, and enums with their texts, convert through nlohmann as any
// other type.
namespace nlohmann {
template <jsonutil::Record R>
struct adl_serializer<R> {
    template <typename J>
    static void to_json(J& j, const R& r) {
        Json out = Json::object();
        jsonutil::write_fields(out, r);
        j = std::move(out);
    }
    template <typename J>
    static void from_json(const J& j, R& r) {
        jsonutil::read_fields(j, r);
    }
};
template <jsonutil::TextEnum E>
struct adl_serializer<E> {
    template <typename J>
    static void to_json(J& j, const E& e) {
        j = std::string(jsonutil::text_of(e));
    }
    template <typename J>
    static void from_json(const J& j, E& e) {
        e = jsonutil::read<E>(j);
    }
};
}  // namespace nlohmann
