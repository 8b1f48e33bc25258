// How the table turns a declared command into one it can dispatch: the arguments read in
// their declared order (so a refusal names the first key that is wrong), the handler called
// with their values, its answer written as JSON. Included by core/commands.hpp.
#pragma once
#include <cstddef>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/commands.hpp"
#include "core/jsonutil_shape.hpp"

namespace commands::detail {

template <typename T>
Json shape_of(jsonutil::Records* records) {
    return jsonutil::shape<T>(records);
}

// What the page sends for a key its caller leaves out: an Or's fallback; nothing for the rest.
template <typename P>
std::function<Json()> fallback_of(const P& param) {
    if constexpr (requires { param.fallback; }) return [fallback = param.fallback] { return Json(fallback); };
    else return {};
}

// The last parameter of a lambda's call: a later handler's Reply<R>.
template <typename M>
struct last_param;
template <typename C, typename Result, typename... A>
struct last_param<Result (C::*)(A...) const> {
    using type = std::decay_t<std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>>;
};
template <typename C, typename Result, typename... A>
struct last_param<Result (C::*)(A...)> : last_param<Result (C::*)(A...) const> {};

template <typename R>
struct reply_answer;
template <typename R>
struct reply_answer<Reply<R>> {
    using type = R;
};

// A handler that reads the raw arguments itself, registered before commands were declared:
// the table keeps no signature for it.
template <Form FORM, typename F>
Command undeclared(std::string name, F&& handler) {
    if constexpr (FORM == Form::later) return {std::move(name), FORM, nullptr, LaterHandler(std::forward<F>(handler)), {}};
    else return {std::move(name), FORM, Handler(std::forward<F>(handler)), nullptr, {}};
}

template <Form FORM, typename All, std::size_t... I>
Command declared(std::string name, All&& all, std::index_sequence<I...>) {
    using Fn = std::tuple_element_t<sizeof...(I), std::decay_t<All>>;
    if constexpr (sizeof...(I) == 0 &&
                  (FORM == Form::later ? std::is_invocable_v<Fn&, const Args&, Responder>
                                       : std::is_invocable_v<Fn&, const Args&>)) {
        return undeclared<FORM>(std::move(name), std::get<0>(std::forward<All>(all)));
    } else {
        using Params = std::tuple<std::tuple_element_t<I, std::decay_t<All>>...>;
        using Values = std::tuple<typename std::tuple_element_t<I, Params>::Value...>;
        Params params(std::get<I>(all)...);
        Fn handler = std::get<sizeof...(I)>(std::forward<All>(all));
        Command c{std::move(name), FORM, nullptr, nullptr, {}};
        c.signature.params = {Param{std::get<I>(params).key, std::tuple_element_t<I, Params>::REQUIRED,
                                    &shape_of<typename std::tuple_element_t<I, Params>::Value>,
                                    fallback_of(std::get<I>(params))}...};
        // Braced, so the keys are read in their declared order.
        const auto read = [params](const Args& args) { return Values{std::get<I>(params).read(args)...}; };
        if constexpr (FORM == Form::later) {
            using R = typename reply_answer<typename last_param<decltype(&Fn::operator())>::type>::type;
            c.signature.answer = &shape_of<R>;
            c.later = [read, handler](const Args& args, Responder respond) mutable {
                [[maybe_unused]] Values values = read(args);  // none for a command without arguments
                handler(std::get<I>(std::move(values))..., Reply<R>(std::move(respond)));
            };
        } else {
            using R = std::invoke_result_t<Fn&, typename std::tuple_element_t<I, Params>::Value...>;
            c.signature.answer = &shape_of<std::decay_t<R>>;
            c.handler = [read, handler](const Args& args) mutable -> Json {
                Values values = read(args);
                if constexpr (std::is_void_v<R>) {
                    handler(std::get<I>(std::move(values))...);
                    return Json();
                } else {
                    return Json(handler(std::get<I>(std::move(values))...));
                }
            };
        }
        return c;
    }
}

}  // namespace commands::detail
