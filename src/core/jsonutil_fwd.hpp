// The name Json without the JSON library itself: enough for a header that only passes values
// along (parameters, return types, references). Holding, making or reading a value takes the
// library (core/jsonutil_value.hpp). Enums written as text convert here already, so no file
// that can name Json can write one of them as its number.
#pragma once
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json_fwd.hpp>

using Json = nlohmann::ordered_json;

namespace jsonutil {

// A value that doesn't have the expected shape. The text reads like
// "invalid type: string \"x\", expected u32" or "missing field `name`".
class ReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a T from j, strictly (core/jsonutil_read.hpp). Records are read through their field
// list (core/jsonutil.hpp), so their own fields are read just as strictly.
template <typename T>
struct Read;
template <typename T>
T read(const Json& j) {
    return Read<T>::from(j);
}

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

}  // namespace jsonutil

// Enums with their texts convert through nlohmann as any other type.
namespace nlohmann {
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
