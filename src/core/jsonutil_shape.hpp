// The shape of a type's JSON as the build's lists write it for the page's tests: "string",
// "number", "boolean", "json" (any value), "null" (no value), {"nullable": S}, {"array": S},
// {"map": S}, {"enum": [texts]} or {"record": "<namespace>::<Name>"}. A record is named, not
// expanded: its fields are listed once, under its name. A type with a reader of its own names
// its shape in a static member SHAPE ("json" for an id sent as a number or as its text).
#pragma once
#include <cxxabi.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "core/jsonutil.hpp"

namespace jsonutil {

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
Json shape() {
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
        return {{"nullable", shape<typename T::value_type>()}};
    } else if constexpr (TextEnum<T>) {
        Json texts = Json::array();
        for (const auto& [value, text] : json_texts(T{})) texts.push_back(std::string(text));
        return {{"enum", texts}};
    } else if constexpr (Record<T>) {
        return {{"record", type_name(typeid(T))}};
    } else if constexpr (TextMap<T>) {
        return {{"map", shape<typename T::mapped_type>()}};
    } else if constexpr (requires { typename T::value_type; std::declval<T>().begin(); }) {
        return {{"array", shape<typename T::value_type>()}};
    } else {
        static_assert(NO_SHAPE<T>, "a type whose JSON has no shape the page can be told");
    }
}

}  // namespace jsonutil
