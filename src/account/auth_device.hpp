// Device-code sign-in: the code the user enters on Microsoft's page, the poll that waits for
// the approval, and its events to the page.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "account/auth_session.hpp"
#include "core/jsonutil_fields.hpp"
#include "core/tasks.hpp"
#include "core/timing.hpp"

namespace auth {

// Advanced by every start and cancel of a sign-in, by a sign-out and by a switch of accounts;
// a sign-in whose generation is no longer the current value falls silent.
extern std::atomic<std::uint64_t> FLOW_GEN;

// The identity platform's device-code answer.
struct DeviceCodeResp {
    std::string device_code;  // what the poll sends; never shown or logged
    std::string user_code;
    std::string verification_uri;
    std::uint64_t expires_in = 0;         // seconds
    std::optional<std::uint64_t> interval;  // seconds between polls
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("device_code", &DeviceCodeResp::device_code, jsonutil::Rule::required),
        jsonutil::field("user_code", &DeviceCodeResp::user_code, jsonutil::Rule::required),
        jsonutil::field("verification_uri", &DeviceCodeResp::verification_uri, jsonutil::Rule::required),
        jsonutil::field("expires_in", &DeviceCodeResp::expires_in, jsonutil::Rule::required),
        jsonutil::field("interval", &DeviceCodeResp::interval));
};

// The answer of auth_start.
struct DeviceCode {
    std::string userCode;
    std::string verificationUri;
    std::uint64_t expiresIn = 0;
    std::uint64_t interval = 0;  // as the poll uses it
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("userCode", &DeviceCode::userCode), jsonutil::field("verificationUri", &DeviceCode::verificationUri),
        jsonutil::field("expiresIn", &DeviceCode::expiresIn), jsonutil::field("interval", &DeviceCode::interval));
};

// The payload of "auth://step": "microsoft", "xbox", "minecraft" or "profile".
struct AuthStep {
    std::string step;
    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("step", &AuthStep::step));
};

// The payload of "auth://done".
struct AuthDone {
    bool ok = false;
    std::optional<Profile> profile;
    std::optional<std::string> error;
    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("ok", &AuthDone::ok), jsonutil::field("profile", &AuthDone::profile),
                         jsonutil::field("error", &AuthDone::error));
};

// How the poll waits between requests: `sleep` waits the time unless `exit` is raised first
// (false then). The real one sleeps on tasks::exiting(), so a sign-in never holds up the exit.
using PollSleep = std::function<bool(const tasks::Cancel& exit, timing::Steady::duration wait)>;
struct PollWaits {
    PollSleep sleep;
    tasks::Cancel exit;
};

// One running sign-in, as auth_start hands it to its poll task.
struct DeviceFlow {
    std::uint64_t generation = 0;
    std::string client_id;
    std::string device_code;
    std::uint64_t interval = 0;    // seconds, at least 1
    std::uint64_t expires_in = 0;  // seconds
};

// A sign-in the user approved: the session and the refresh token that came with it.
struct SignedIn {
    Session session;
    std::optional<std::string> refresh_token;
};

// Asks for a device code, opens the verification page in the browser (https addresses
// only), starts the poll task and answers the code. Fails with the user's sentence, having
// changed nothing.
DeviceCode auth_start();

// Polls the token endpoint until the user approved (then runs the sign-in chain, reporting
// its steps), the code expired or was refused (the user's sentence is thrown), or the flow
// was overtaken or the program exits (nothing).
std::optional<SignedIn> poll_device_code(const DeviceFlow& flow, const PollWaits& waits);
// The poll task: polls, then stores the account, caches the session and emits "auth://done"
// while the flow is still current.
void run_device_flow(const DeviceFlow& flow, const PollWaits& waits);

namespace test_hooks {
// The waits of the poll tasks that start from now on; empty restores the real ones.
void set_poll_waits(std::optional<PollWaits> waits);
// How many poll tasks are running.
int running_flows();
}

}  // namespace auth
