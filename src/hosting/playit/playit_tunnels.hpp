// Tunnels of hosted servers and their public addresses.
#pragma once
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/jsonutil_fwd.hpp"
#include "core/tasks.hpp"

namespace hosting {
struct ServerConfig;
struct ExtraPort;
}  // namespace hosting

namespace playit {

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

namespace test_hooks {
// Ends the address watchers after their current poll and waits up to `limit` for them; true
// when none runs any more.
bool stop_watchers(std::chrono::milliseconds limit);
}  // namespace test_hooks

}  // namespace playit
