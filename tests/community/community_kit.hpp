// What the community tests share: a signed-in player on the sign-in fakes, the launcher-service
// fake with its community routes, and a check that a body was signed over the expected text.
#pragma once
#include <string>
#include <vector>

#include "account/service_kit.hpp"
#include "community/social.hpp"
#include "core/base64.hpp"
#include "support/calls.hpp"
#include "support/community_fake.hpp"

namespace communitykit {

inline constexpr const char* NOT_VERIFIED = "The Quarven website couldn't verify your account. Try again later.";
inline constexpr const char* LINUX_CLOCK = "Your computer's clock is off. Fix the time in your system settings, then try again.";
inline constexpr const char* DOWN = "The Quarven server is down right now. Try again later.";
inline constexpr const char* UNKNOWN_PLAYER = "That player isn't known.";
inline constexpr const char* OTHER_PLAIN = "0A1B2C3D4E5F60718293A4B5C6D7E8F9";
inline constexpr const char* OTHER = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";

struct CommunityFixture : servicekit::Fixture {
    fake::Community community{service};
};

// Whether the body's "sig" signs "{context}:{uuid}:{ts}:{extra}..." with the player's key.
inline bool signs(const Json& body, const std::string& context, const std::vector<std::string>& extras) {
    std::string text = fmt::format("{}:{}:{}", context, body.at("uuid").get<std::string>(), body.at("ts").get<std::int64_t>());
    for (const auto& extra : extras) text += ":" + extra;
    const auto sig = base64::decode(body.at("sig").get<std::string>());
    return sig && fake::rsa_verifies(fake::player_key(0).public_der, text, *sig);
}

// The body without the members of the signature.
inline Json fields_of(Json body) {
    for (const char* key : {"uuid", "ts", "sig", "cert"}) body.erase(key);
    return body;
}

// The one body a path received, verified by the fake.
inline Json only_body(const fake::Community& community, const std::string& path) {
    const auto bodies = community.bodies(path);
    EXPECT_EQ(bodies.size(), 1u) << path;
    return bodies.empty() ? Json() : bodies.back();
}

}  // namespace communitykit
