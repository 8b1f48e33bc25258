// Records converted by their field lists (core/jsonutil_fields.hpp): Json(r), j.get<R>() and
// jsonutil::read<R>(j), keys written in list order. A file that converts a record includes
// this header; one that doesn't can't convert it (there is no other conversion to fall to).
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/core.h>

#include "core/jsonutil_fields.hpp"
#include "core/jsonutil_read.hpp"

namespace jsonutil {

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
};}  // namespace nlohmann
