// Inside the auth module: the one way its requests go out.
#pragma once
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/errors.hpp"
#include "core/timing.hpp"
#include "net/net_client.hpp"

namespace auth {
// What a request that got no answer tells the user.
inline constexpr std::string_view NETWORK_SENTENCE =
    "Couldn't reach the sign-in servers. Check your internet connection.";
}  // namespace auth

namespace auth::detail {

struct Answer {
    int status = 0;
    net::Headers headers;
    // The body, when it was asked for and came whole (and within net::MAX_JSON_BYTES).
    std::optional<std::string> body;
    bool ok() const { return status >= 200 && status <= 299; }
};

// Sends `request` once. Every request here carries a secret: it goes only to a secure address
// and follows no redirect to another host. No answer (or an address that isn't secure) throws
// UserError with `no_answer`. The body of a refusal is read only when `refusal_body` says so.
Answer send(net::Request request, bool refusal_body, std::string_view no_answer = NETWORK_SENTENCE);

// application/x-www-form-urlencoded, the fields in the order given.
std::string form(std::initializer_list<std::pair<std::string_view, std::string_view>> fields);

// The clock of session lifetimes and sign-in deadlines (test_hooks::set_clock).
timing::Steady::time_point now();

// t plus `seconds`, or the clock's last instant when that lies beyond it.
timing::Steady::time_point add_saturating(timing::Steady::time_point t, std::uint64_t seconds);

}  // namespace auth::detail
