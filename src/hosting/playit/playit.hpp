// The public tunnels of hosted servers, through the playit service and its agent program.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/jsonutil_value.hpp"
#include "core/tasks.hpp"
#include "core/timing.hpp"

namespace hosting {
struct ServerConfig;
struct ExtraPort;
}  // namespace hosting

namespace playit {

namespace fs = std::filesystem;

// How messages and log lines name the tunnel service.
inline constexpr std::string_view SERVICE_NAME = "playit";

// The keystore entry that holds the agent secret of the linked account.
inline constexpr std::string_view SECRET_ENTRY = "playit-agent-secret";

// A stored value trimmed of white space at both ends when it is 1 to 256 ASCII hex digits;
// anything else counts as no secret.
std::optional<std::string> valid_secret(std::string_view stored);

// The stored secret; a keystore failure or an invalid value reads as none, and nothing is
// logged. Sets the linked flag to the answer.
std::optional<std::string> load_secret();
// Stores the secret of a newly linked account in the keystore entry, and only there; sets the
// flag when it was stored. The error is the keystore's own text.
std::expected<void, std::string> store_secret(std::string_view secret);
// Deletes the keystore entry, then the secret file; failures are ignored. Clears the flag.
void forget_secret();
// Whether the last load_secret found a secret (and no forget_secret came after it).
bool linked();

// The agent's folder (data folder / "playit"); not made here.
fs::path dir();
// The agent's folder / "agent-secret.toml".
fs::path secret_file();

// Writes the secret for the agent: the private folder is made, an existing file (or a link
// planted in its place) is unlinked, and the file is created exclusively with mode 0600, so
// it never reuses a file that someone else made. The error is the system's own text.
std::expected<void, std::string> write_secret_file(std::string_view secret);
// Deletes the secret file; a missing file or folder is no failure.
void cleanup();

// The agent's socket path as bytes: with Unix sockets `folder` / "quarven-playit-<pid>.sock",
// else the named pipe of that pid.
std::string agent_socket(bool unix_sockets, const fs::path& folder, long pid);
// The socket of the launcher with this pid in the runtime folder (paths::runtime_dir), whose
// paths stay short; none without a runtime folder.
std::optional<std::string> agent_socket_for(long pid);

// The line without terminal escape sequences: an escape goes with the character after it,
// and after "[" with everything up to and including the first ASCII letter.
std::string strip_ansi(std::string_view line);
// The line with the secret (when it has 8 bytes or more) and every run of 48 or more hex
// digits replaced by "[secret]", so no agent line can carry a secret into a log.
std::string redact(std::string_view line, std::string_view secret);

// ---------------------------------------------------------------------------------------------
// The tunnel service's API: POST requests with a JSON body, answered in an envelope.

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

// ---------------------------------------------------------------------------------------------
// The agent program and the tunnel status.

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
};
void to_json(Json& j, const PlayitStatus& s);

// The most agent lines kept for the log command.
inline constexpr std::size_t AGENT_LOG_LINES = 300;

// The agent program to run: QUARVEN_PLAYIT_AGENT when it is an absolute path, else the first
// executable "playit" in an absolute entry of PATH; none when neither names one.
std::optional<fs::path> installed_agent();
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

// ---------------------------------------------------------------------------------------------
// Tunnels of hosted servers and their public addresses.

// Held by whoever changes a server's tunnel ids or addresses in its record, across load,
// requests and save, so no two such changes overlap. Released when it goes.
class TunnelLock {
public:
    TunnelLock(TunnelLock&& other) noexcept;
    TunnelLock& operator=(TunnelLock&&) = delete;
    ~TunnelLock();

private:
    friend std::optional<TunnelLock> tunnel_lock(const tasks::Cancel& cancel);
    TunnelLock() = default;
    bool held_ = false;
};
// Waits until no one else holds it and takes it; nothing when `cancel` ends the wait.
std::optional<TunnelLock> tunnel_lock(const tasks::Cancel& cancel = tasks::exiting());

// The value of the first "agent_config"."fields" entry named `name`, when it is a text.
std::optional<std::string> field(const Json& tunnel, std::string_view name);
// The name a tunnel is created with: printable ASCII of the text only, the first 30 of those
// characters, trimmed.
std::string tunnel_name(std::string_view text);
// 32 hex digits plain, hyphenated 8-4-4-4-12, in braces or as "urn:uuid:".
bool uuid_form(std::string_view id);

// After a public server's process has started: the agent, the server's tunnel and its extra
// ports' tunnels, saved in the record, then the address watchers. Blocking; never throws.
void server_started(const std::string& id);
// The agent stops when no public server has a process any more.
void server_stopped();
// The server's tunnel: the one the record names when the service still has it for the
// server's port, else a free one on that port, else a new one; up to 4 tries 5 s apart.
// Answers the id or the user's sentence.
std::expected<std::string, std::string> ensure_tunnel_retrying(const std::string& secret,
                                                               const hosting::ServerConfig& record);
// Asks the service to delete a tunnel of UUID form; a failure is only logged.
void delete_tunnel(const std::string& tunnel_id);
// Deletes the tunnels the record names: the server's, then its extra ports' in list order.
void delete_tunnels(const hosting::ServerConfig& record);

// The address of a tunnel of "/v1/tunnels/list" for the server, of "/agents/rundata" as the
// fallback, and of "/v1/tunnels/list" for an extra port. Only addresses that can be passed
// on as a server address come out; anything else counts as none.
std::optional<std::string> connect_address(const Json& tunnel);
std::optional<std::string> rundata_address(const Json& tunnel);
std::optional<std::string> port_address(const Json& tunnel);
// Polls until the server's public address is known and stores it; starts a task.
void watch_address(const std::string& id);
// Polls until the extra ports' addresses are known and stores them; starts a task.
void watch_extra_addresses(const std::string& id);
// Sets "port" and "voice_host" in the voice-chat mod's settings of the server, written whole.
// A failure is logged.
void tell_voice_chat(const hosting::ServerConfig& record, const hosting::ExtraPort& port, const std::string& address);

// The clock and the sleep of every tunnel wait; the sleep answers false when the launcher exits.
namespace waits {
timing::Steady::time_point now();
bool sleep(timing::Steady::duration wait);
// The same, ended early (false) when `wake` is raised instead of at the launcher's exit.
bool sleep(timing::Steady::duration wait, const tasks::Cancel& wake);
}  // namespace waits

namespace test_hooks {
// The watcher's clock and the sleep of its one-second tick while the agent starts; an empty
// sleep restores the real ones. The sleep answers false when its flag was raised.
using Sleep = std::function<bool(const tasks::Cancel& wake, timing::Steady::duration wait)>;
void set_waits(timing::Now now, Sleep sleep);
// Forgets the agent record, the link statics and the log (no agent may run).
void reset();
// The one clock and sleep of the tunnel waits (the agent's 60 s, the 5 s between tries, the
// watchers' polls); empty ones restore the real ones. The sleep answers false to end the wait.
void set_tunnel_waits(timing::Now now, Sleep sleep);
// Ends the address watchers after their current poll and waits up to `limit` for them; true
// when none runs any more.
bool stop_watchers(std::chrono::milliseconds limit);
// Waits up to `limit` until no link task runs; true when none does.
bool links_ended(std::chrono::milliseconds limit);
}  // namespace test_hooks

}  // namespace playit
