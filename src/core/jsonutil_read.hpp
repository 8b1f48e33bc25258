// Typed, strict reading of JSON values: read<T>(j) for numbers (range-checked), text,
// booleans, optionals, lists, maps by text, enums written as text, and types with their own
// from_json. Records read through their field lists (core/jsonutil.hpp).
#pragma once
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <fmt/core.h>

#include "core/jsonutil_value.hpp"

namespace jsonutil {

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

// Enums written as text (core/jsonutil_fwd.hpp), read strictly from their texts.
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
// An enum's text or any other (core/jsonutil_fwd.hpp): any text, and only a text.
template <typename E>
struct Read<OpenEnum<E>> {
    static OpenEnum<E> from(const Json& j) {
        if (!j.is_string()) invalid_type(j, "a string");
        return OpenEnum<E>::of(j.template get_ref<const std::string&>());
    }
};

// The text parsed strictly and read as a T; nothing when either fails.
template <typename T>
std::optional<T> parse_as(std::string_view text) {
    try {
        return read<T>(parse_strict(text));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
}  // namespace jsonutil
