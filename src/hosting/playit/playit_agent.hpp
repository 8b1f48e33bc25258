// The agent program of the tunnel service, the status the page shows, and linking an account.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonutil_fields.hpp"
#include "core/tasks.hpp"
#include "core/timing.hpp"
#include "hosting/playit/playit_waits.hpp"

namespace playit {

// An account-link attempt: the address the user opens, and the flag that ends its task (its
// identity too); `wake` ends the task's wait between two requests when the flag goes up.
struct Link {
    std::string claim_url;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    tasks::Cancel wake;
    // Raises the flag and ends the task's wait.
    void stop() const {
        cancel->exchange(true);
        wake.cancel();
    }
};

// The status the page shows, payload of "playit://state".
struct PlayitStatus {
    bool supported = false;
    bool linked = false;
    bool linking = false;
    std::optional<std::string> claimUrl;
    std::string agent = "off";
    std::optional<std::string> agentError;
    std::optional<std::string> linkError;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("supported", &PlayitStatus::supported), jsonutil::field("linked", &PlayitStatus::linked),
        jsonutil::field("linking", &PlayitStatus::linking), jsonutil::field("claimUrl", &PlayitStatus::claimUrl),
        jsonutil::field("agent", &PlayitStatus::agent), jsonutil::field("agentError", &PlayitStatus::agentError),
        jsonutil::field("linkError", &PlayitStatus::linkError));
};

// The most agent lines kept for the log command.
inline constexpr std::size_t AGENT_LOG_LINES = 300;

// The agent program to run: QUARVEN_PLAYIT_AGENT when it is an absolute path, else the first
// executable "playit" in an absolute entry of PATH; none when neither names one.
std::optional<std::filesystem::path> installed_agent();
// Whether an agent program can be had here: an installed one, or a download the build (or the
// environment, QUARVEN_PLAYIT_AGENT_URL with QUARVEN_PLAYIT_AGENT_SHA256) names.
bool agent_available();
// Why no agent can run here, when it can't: the user's sentence.
std::optional<std::string> unavailable();

// Starts the agent unless one runs or is being started, or no secret is stored; a failure
// ends in the state "error" with its sentence. Blocking until the process runs.
void ensure_agent();
// Replaces the agent's state and error, then emits the status.
void set_agent(std::string state, std::optional<std::string> error);
PlayitStatus status();
// Emits "playit://state" with the status; failures are ignored.
void emit();
// Whether an agent started by this launcher runs.
bool agent_running();
// Asks a running agent to stop (an agent being started stops as soon as it runs); its
// watcher sets the state once the process has ended.
void stop_agent_now();
// Waits up to `limit` until no agent runs or is being started and every watcher has cleaned
// up after its agent; true when that happened.
bool wait_agent_gone(std::chrono::milliseconds limit);

// The agent's last output lines, oldest first, redacted.
std::vector<std::string> agent_log_lines();

// The link attempt and the last link error.
std::optional<Link> link();
void set_link(std::optional<Link> attempt);
// Takes the attempt out, leaving none.
std::optional<Link> take_link();
// Holds the attempt unless one is held already; true when it was taken.
bool hold_link(Link attempt);
// Takes out the attempt when it is still the one held (no cancel took it first); true then.
bool release_link(const Link& attempt);
std::optional<std::string> link_error();
void set_link_error(std::optional<std::string> error);

// Replaces the agent's error only, leaving its state, then emits the status.
void set_agent_error(std::optional<std::string> error);

// ---------------------------------------------------------------------------------------------
// Linking an account: the service's claim flow.

// Every two seconds the claim is asked about; after fifteen minutes without approval the
// attempt ends.
inline constexpr auto LINK_POLL = std::chrono::seconds(2);
inline constexpr auto LINK_LIMIT = std::chrono::minutes(15);

// Five random bytes as ten lower-case hex digits: the code the user approves.
std::string claim_code();
// The address where the user approves the code.
std::string claim_url(std::string_view code);
// Starts an attempt: refused with the user's sentence while one is held or an account is
// linked; else holds it, tells the page, opens the claim address in the browser and runs the
// claim flow as a task. Answers the status.
PlayitStatus start_link();

namespace test_hooks {
// The watcher's clock and the sleep of its one-second tick while the agent starts; an empty
// sleep restores the real ones. The sleep answers false when its flag was raised.
void set_waits(timing::Now now, Sleep sleep);
// Forgets the agent record, the link statics and the log (no agent may run).
void reset();
// Waits up to `limit` until no link task runs; true when none does.
bool links_ended(std::chrono::milliseconds limit);
}  // namespace test_hooks

}  // namespace playit
