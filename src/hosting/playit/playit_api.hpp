// The tunnel service's API: POST requests with a JSON body, answered in an envelope.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/jsonutil_fwd.hpp"

namespace playit {

// A failed call: the service refused ("fail", with its code), rejected the agent's key
// ("error" of the type "auth", with its message), or anything else (with the user's sentence).
struct ApiErr {
    enum class Kind { Fail, Auth, Other };
    Kind kind = Kind::Other;
    std::string value;
    // The sentence for the user.
    std::string text() const;
    bool operator==(const ApiErr&) const = default;
};

// Posts `body` (keys in ascending order) to the API's base address followed by `path`, with
// the secret as "Agent-Key" when given, under a 20-second limit, and answers the envelope's
// "data" (null when missing). The key travels only to a secure address and never follows a
// redirect to another host; the answer is read up to 1 MiB. Blocking; never throws.
std::expected<Json, ApiErr> call(std::string_view path, const nlohmann::json& body,
                                 const std::optional<std::string>& secret);

// For an Auth error: logs it, stops the agent, forgets the secret and tells the page.
void on_auth_error(const ApiErr& err);

}  // namespace playit
