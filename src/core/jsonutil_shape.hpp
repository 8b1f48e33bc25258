// The shape of a type's JSON as the build writes it for the page (its generated types and its
// tests): "string", "number", "boolean", "json" (any value), "null" (no value), {"nullable": S},
// {"array": S}, {"map": S}, {"enum": [texts]} (with "open": true where any other text may
// come too) or {"record": "<namespace>::<Name>"}. A record is
// named, not expanded: its fields are listed once, under its name, in the Records the shapes
// are collected into. A type with a reader of its own names its shape in a static member SHAPE
// ("json" for an id sent as a number or as its text).
#pragma once
#include <cxxabi.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>

#include "core/jsonutil.hpp"

namespace jsonutil {

// The field lists of the records a set of shapes names, each under its name and in list order
// (a flat member's fields stand in its place):
//   {"key": "...", "type": T, "read": R, "written": W, "null": bool}
// R, whether the back end reads the key: "required", "optional" or "never". W, whether it
// writes it: "always", "sometimes" (left out when empty, zero or when the record says so) or
// "never". "null": whether it may write null there.
struct Records {
    std::map<std::string, Json> fields;
};

// The type's name as written in the code ("mods::ModEntry").
inline std::string type_name(const std::type_info& type) {
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                           &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

template <typename>
constexpr bool NO_SHAPE = false;

template <typename T>
Json shape(Records* records = nullptr);

template <typename R>
void add_fields(Json& out, Records* records);

template <typename B, typename M>
void add_field(Json& out, const Field<B, M>& f, Records* records) {
    const bool sometimes = f.written != nullptr || f.rule == Rule::skip_none || f.rule == Rule::skip_zero;
    out.push_back({{"key", std::string(f.key)},
                   {"type", shape<M>(records)},
                   {"read", f.rule == Rule::write_only ? "never" : f.rule == Rule::required ? "required" : "optional"},
                   {"written", f.rule == Rule::read_only ? "never" : sometimes ? "sometimes" : "always"},
                   {"null", is_optional<M>::value && f.rule != Rule::skip_none && f.rule != Rule::read_only}});
}

template <typename B, typename M>
void add_field(Json& out, const Flat<B, M>&, Records* records) {
    add_fields<M>(out, records);
}

template <typename R>
void add_fields(Json& out, Records* records) {
    std::apply([&](const auto&... f) { (add_field(out, f, records), ...); }, R::FIELDS);
}

// A record's shape, and its fields (and those of the records they name) into records.
template <typename R>
Json record_shape(Records* records) {
    const std::string name = type_name(typeid(R));
    if (records && !records->fields.contains(name)) {
        records->fields[name] = Json::array();  // before its fields, which may name it again
        Json fields = Json::array();
        add_fields<R>(fields, records);
        records->fields[name] = std::move(fields);
    }
    return {{"record", name}};
}

template <typename T>
Json shape(Records* records) {
    if constexpr (std::is_void_v<T> || std::is_same_v<T, std::nullptr_t>) {
        return "null";
    } else if constexpr (std::is_same_v<T, bool>) {
        return "boolean";
    } else if constexpr (std::is_arithmetic_v<T>) {
        return "number";
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::filesystem::path>) {
        return "string";
    } else if constexpr (std::is_same_v<T, Json> || std::is_same_v<T, nlohmann::json>) {
        return "json";
    } else if constexpr (requires { T::SHAPE; }) {
        return std::string(T::SHAPE);  // a type read its own way names its shape
    } else if constexpr (is_optional<T>::value) {
        return {{"nullable", shape<typename T::value_type>(records)}};
    } else if constexpr (TextEnum<T>) {
        Json texts = Json::array();
        for (const auto& [value, text] : json_texts(T{})) texts.push_back(std::string(text));
        return {{"enum", texts}};
    } else if constexpr (is_open_enum<T>::value) {
        Json out = shape<decltype(std::declval<T>().value())>(records);
        out["open"] = true;
        return out;
    } else if constexpr (Record<T>) {
        return record_shape<T>(records);
    } else if constexpr (TextMap<T>) {
        return {{"map", shape<typename T::mapped_type>(records)}};
    } else if constexpr (requires { typename T::value_type; std::declval<T>().begin(); }) {
        return {{"array", shape<typename T::value_type>(records)}};
    } else {
        static_assert(NO_SHAPE<T>, "a type whose JSON has no shape the page can be told");
    }
}

}  // namespace jsonutil
