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
// list order, where core/jsonutil.hpp is included; declaring the list needs only this header,
// without the JSON library. A key written only while the record says so names a const member
// function:
//
//     bool is_file() const { return type == "file"; }
//     ... jsonutil::field("executable", &RuntimeFile::executable).when(&RuntimeFile::is_file)
#pragma once
#include <string_view>
#include <tuple>

#include "core/jsonutil_fwd.hpp"

namespace jsonutil {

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

}  // namespace jsonutil
