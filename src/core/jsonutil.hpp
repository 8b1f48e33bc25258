// JSON for the whole program. Json keeps keys in insertion order, so records are written in
// the order their fields are declared. Reading is typed and strict: a value of the wrong kind
// or out of range is an error, never a silent conversion.
#pragma once
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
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

// How a value is described in reading errors: "string \"abc\"", "integer `-1`", "map", ...
std::string describe(const Json& j);
[[noreturn]] void invalid_type(const Json& j, std::string_view expected);
[[noreturn]] void invalid_value(const Json& j, std::string_view expected);

// Reads a T from j, strictly. Records are read through their from_json, which should use
// Fields below so that their own fields are read just as strictly.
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

template <typename T>
struct Read<std::map<std::string, T>> {
    static std::map<std::string, T> from(const Json& j) {
        if (!j.is_object()) invalid_type(j, "a map");
        std::map<std::string, T> out;
        for (const auto& [k, v] : j.items()) out.emplace(k, read<T>(v));
        return out;
    }
};

// Records: their from_json. nlohmann's own errors are reworded as ReadError.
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

// Reads the fields of one record from a JSON object.
class Fields {
public:
    explicit Fields(const Json& j) : j_(j) {
        if (!j.is_object()) invalid_type(j, "a map");
    }
    // Optional key: a missing key leaves `out` as it is (its default).
    template <typename T>
    void get(std::string_view key, T& out) const {
        const auto it = j_.find(key);
        if (it != j_.end()) out = read<T>(*it);
    }
    // Required key; for std::optional members a missing key also gives "no value".
    template <typename T>
    void need(std::string_view key, T& out) const {
        const auto it = j_.find(key);
        if (it == j_.end()) throw ReadError(fmt::format("missing field `{}`", key));
        out = read<T>(*it);
    }
    bool has(std::string_view key) const { return j_.contains(key); }

private:
    const Json& j_;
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
// list order. Records that need more than a list keep their own to_json/from_json.

enum class Rule {
    optional,   // a missing key keeps the default; always written (null for no value)
    required,   // a missing key is "missing field `key`"; always written
    skip_none,  // like optional, but an empty std::optional is not written at all
    read_only,  // read like optional, never written
    write_only, // written, never read (values the program works out)
};

template <typename R, typename M>
struct Field {
    std::string_view key;
    M R::*member;
    Rule rule;
};

// A member record whose own fields sit at the top level of the same object.
template <typename R, typename M>
struct Flat {
    M R::*member;
};

template <typename R, typename M>
constexpr Field<R, M> field(std::string_view key, M R::*member, Rule rule = Rule::optional) {
    return {key, member, rule};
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
    const M& v = r.*(f.member);
    if constexpr (is_optional<M>::value)
        if (f.rule == Rule::skip_none && !v) return;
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

// Reads the record's keys from the object j, strictly; keys it doesn't list are ignored.
template <typename R>
void read_fields(const Json& j, R& r) {
    if (!j.is_object()) invalid_type(j, "a map");
    std::apply([&](const auto&... f) { (detail::read_one(j, r, f), ...); }, R::FIELDS);
}

template <Record R>
struct Read<R> {
    static R from(const Json& j) {
        R out{};
        read_fields(j, out);
        return out;
    }
};

// The deepest nesting of arrays and objects any reader takes; far beyond any real file, and
// shallow enough that neither parsing nor copying a value can exhaust the stack.
constexpr std::size_t MAX_DEPTH = 128;

// Parses JSON text; a syntax error, or nesting deeper than MAX_DEPTH, becomes a ReadError.
Json parse(std::string_view text);
// Like parse, but a key given twice in one object is refused ("duplicate field `key`").
Json parse_strict(std::string_view text);
// Two-space indented text, as the data files are written.
std::string pretty(const Json& j);

}  // namespace jsonutil

// Records with a field list convert through nlohmann as any other type.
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
}  // namespace nlohmann
