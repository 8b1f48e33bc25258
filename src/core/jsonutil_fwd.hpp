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

// One of an enum's texts, or any other text kept as it came: a kind read from a stored record
// or from another program, which passes through unchanged where this build lists no such text.
// E lists its texts and has a value `other`, which has none:
//
//     enum class Role { quarven, user, other };
//     constexpr std::array<std::pair<Role, std::string_view>, 2> json_texts(Role) { ... }
//     jsonutil::OpenEnum<Role> role = Role::user;        // written "user"
//     role = jsonutil::OpenEnum<Role>::of("experiment");  // Role::other, written "experiment"
//
// It is written as its text and read from any text; its shape lists the texts.
template <TextEnum E>
class OpenEnum {
public:
    OpenEnum() = default;
    OpenEnum(E known) : value_(known) {}  // a listed value, not `other`
    // The value the text names, or `other` carrying the text.
    static OpenEnum of(std::string_view text) {
        OpenEnum out(E::other);
        for (const auto& [value, listed] : json_texts(E{}))
            if (listed == text) out.value_ = value;
        if (out.value_ == E::other) out.other_ = std::string(text);
        return out;
    }
    E value() const { return value_; }
    std::string_view text() const { return value_ == E::other ? std::string_view(other_) : text_of(value_); }
    bool operator==(const OpenEnum&) const = default;

private:
    E value_{};
    std::string other_;
};

template <typename T>
struct is_open_enum : std::false_type {};
template <typename E>
struct is_open_enum<OpenEnum<E>> : std::true_type {};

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

template <typename E>
struct adl_serializer<jsonutil::OpenEnum<E>> {
    template <typename J>
    static void to_json(J& j, const jsonutil::OpenEnum<E>& e) {
        j = std::string(e.text());
    }
    template <typename J>
    static void from_json(const J& j, jsonutil::OpenEnum<E>& e) {
        e = jsonutil::read<jsonutil::OpenEnum<E>>(j);
    }
};
}  // namespace nlohmann
