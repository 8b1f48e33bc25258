// JSON values for the whole program (the name alone: core/jsonutil_fwd.hpp). Json keeps keys
// in insertion order, so records are written in the order their fields are declared. Reading
// is strict: a value of the wrong kind or out of range is an error, never a silent conversion
// (typed reading: core/jsonutil_read.hpp; records with field lists: core/jsonutil.hpp).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/jsonutil_fwd.hpp"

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
// Parses JSON text; a syntax error, or nesting deeper than MAX_DEPTH, becomes a ReadError.
Json parse(std::string_view text);
// What one parse may build, refused as soon as it is passed, before the rest is read: nesting
// deeper than `depth` levels (MAX_DEPTH at most), more than `values` values (every object,
// array and scalar counts one; keys don't).
struct Bounds {
    std::size_t depth = MAX_DEPTH;
    std::size_t values = SIZE_MAX;
};
Json parse(std::string_view text, Bounds bounds);
// Like parse, but a key given twice in one object is refused ("duplicate field `key`").
Json parse_strict(std::string_view text);
// Two-space indented text, as the data files are written.
std::string pretty(const Json& j);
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
