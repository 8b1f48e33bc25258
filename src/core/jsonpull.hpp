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
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "core/jsonpull_reader.hpp"
#include "core/jsonutil_fields.hpp"
#include "core/jsonutil_value.hpp"

namespace jsonpull {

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

template <typename E>
struct Pull<jsonutil::OpenEnum<E>> {
    static void into(Reader& r, jsonutil::OpenEnum<E>& out) { out = jsonutil::OpenEnum<E>::of(r.text()); }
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
