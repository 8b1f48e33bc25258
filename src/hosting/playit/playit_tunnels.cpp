// The tunnels of public hosted servers: made or reused when a server starts, the agent
// stopped when the last public server stops, deleted with their server.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "hosting/hosting.hpp"
#include "hosting/playit/playit.hpp"
#include "hosting/playit/playit_agent.hpp"
#include "hosting/playit/playit_api.hpp"
#include "hosting/playit/playit_tunnels.hpp"
#include "hosting/playit/playit_waits.hpp"
#include "hosting/state.hpp"

namespace playit {
namespace {

using namespace std::chrono_literals;

// Gets a public hosted server its tunnels and keeps their ids in its record. server_started brings
// up the agent, waits until it is online, then takes the TunnelLock, loads the record again, finds
// or makes the tunnels and saves their ids. The address watchers start once that lock is released.
// A failed main tunnel ends the path before the extra ports are tried, while a failed extra port
// still lets the ones made before it be saved. The waits for the agent and between tries go
// through the clock and sleep in waits, which tests can replace.
constexpr auto TUNNEL_AGENT_LIMIT = 60s;
constexpr auto TUNNEL_AGENT_STEP = 500ms;
constexpr auto TUNNEL_RETRY_PAUSE = 5s;
// Four tries have three pauses between them, so the pauses add at most 15 s to the requests' own
// time.
constexpr int TUNNEL_ATTEMPTS = 4;
constexpr std::size_t TUNNEL_NAME_CHARS = 30;
// How often a waiter for the tunnel lock looks at its cancel flag, which can't wake it.
constexpr auto TUNNEL_CANCEL_CHECK = 20ms;

// Guards only TUNNEL_HELD, for moments at a time. The flag is the real lock: it stays set across
// requests and pauses, while waiters can still get the mutex to look at it and at their cancel
// flag.
std::mutex TUNNEL_M;
std::condition_variable TUNNEL_FREED;
bool TUNNEL_HELD = false;

std::mutex TUNNEL_WAITS_M;
timing::Now TUNNEL_NOW = timing::steady_now();
// Empty means the real sleep, the one of the cancel flag itself.
test_hooks::Sleep TUNNEL_SLEEP;

std::string tunnel_text(const Json& j, std::string_view key) {
    return jsonutil::text_or_empty(jsonutil::member(j, key));
}

// The answer refers into `j` or to the shared empty array, so `j` must outlive it. Callers can
// loop over it without testing for a missing or mistyped member.
const Json& tunnel_array(const Json& j, std::string_view key) {
    static const Json empty = Json::array();
    const Json& found = jsonutil::member(j, key);
    return found.is_array() ? found : empty;
}

// The first element of the list whose "id" is this text.
const Json* tunnel_find(const Json& list, std::string_view id) {
    // The pointer handed out points into `list` and is good only as long as that document lives.
    for (const auto& t : list) {
        const Json& tid = jsonutil::member(t, "id");
        if (tid.is_string() && tid.get_ref<const std::string&>() == id) return &t;
    }
    return nullptr;
}

bool tunnel_listed(const Json& list, std::string_view id) { return tunnel_find(list, id) != nullptr; }

Json tunnel_create_body(std::string name, std::string type, std::string port_type, const std::string& agent_id,
                        std::uint16_t local_port) {
    Json body = Json::object();
    body["name"] = std::move(name);
    body["tunnel_type"] = std::move(type);
    body["port_type"] = std::move(port_type);
    body["port_count"] = 1;
    // A brace list made up only of pairs that start with a text becomes a JSON object, so "origin"
    // and "data" are objects here, not arrays. The local end is the loopback address with the
    // server's own port.
    body["origin"] = {{"type", "agent"},
                      {"data", {{"agent_id", agent_id}, {"local_ip", "127.0.0.1"}, {"local_port", local_port}}}};
    body["enabled"] = true;
    body["alloc"] = nullptr;
    body["firewall_id"] = nullptr;
    body["proxy_protocol"] = nullptr;
    return body;
}

// One try at the server's tunnel: its id, or the user's sentence.
std::expected<std::string, std::string> tunnel_try(const std::string& secret, const hosting::ServerConfig& record) {
    const auto rundata = call("/agents/rundata", Json::object(), secret);
    if (!rundata) {
        on_auth_error(rundata.error());
        return std::unexpected(rundata.error().text());
    }
    const std::string agent_id = tunnel_text(*rundata, "agent_id");
    const Json& tunnels = tunnel_array(*rundata, "tunnels");
    const Json& pending = tunnel_array(*rundata, "pending");
    const std::string port = std::to_string(record.port);

    if (record.tunnelId) {
        // A listed tunnel is kept only when its local port equals the record's, compared as text:
        // with port 25566, a tunnel whose field says "25565" is deleted and the search goes on. A
        // listed tunnel without that field counts as a mismatch too.
        if (const Json* listed = tunnel_find(tunnels, *record.tunnelId)) {
            if (field(*listed, "local_port") == port) return *record.tunnelId;
            delete_tunnel(*record.tunnelId);
        } else if (tunnel_listed(pending, *record.tunnelId)) {
            // A pending tunnel is kept by its id alone, without comparing ports. Falling through
            // here would make a second tunnel while the first is still being set up.
            return *record.tunnelId;
        }
    }

    // Main tunnel ids that other servers' records name. Without leaving them out, two servers set
    // to the same port could end up sharing one tunnel.
    std::set<std::string, std::less<>> others;
    for (const auto& other : hosting::all_configs())
        if (other.id != record.id && other.tunnelId) others.insert(*other.tunnelId);
    for (const auto& t : tunnels) {
        const std::string id = tunnel_text(t, "id");
        // A tunnel without an id can't be named again: it is no tunnel to adopt.
        if (id.empty()) continue;
        // `tunnels` was read before any deletion above, so the deleted tunnel may still be in it.
        // Its port differs from the record's, so this test passes over it.
        if (tunnel_text(t, "tunnel_type") == "minecraft-java" && field(t, "local_port") == port && !others.contains(id))
            return id;
    }

    std::string name = tunnel_name("quarven " + record.name);
    // Checked only here because keeping or adopting a tunnel doesn't need the agent's id; a new
    // one names it as its origin.
    if (agent_id.empty())
        return std::unexpected(
            fmt::format("{0} didn't say which agent this is. Disconnect {0} and link it again.", SERVICE_NAME));
    const auto made = call("/tunnels/create", tunnel_create_body(std::move(name), "minecraft-java", "tcp", agent_id, record.port),
                           secret);
    if (!made) {
        on_auth_error(made.error());
        const std::string sentence = made.error().text();
        paths::log(fmt::format("{}: creating a tunnel failed: {}", SERVICE_NAME, sentence));
        return std::unexpected(sentence);
    }
    // An answer without an id counts as a failed try. The next try reads the list afresh and can
    // adopt the tunnel by its port if it shows up there.
    if (std::string id = tunnel_text(*made, "id"); !id.empty()) {
        paths::log(fmt::format("{}: tunnel created for hosted server {}", SERVICE_NAME, record.id));
        return id;
    }
    return std::unexpected(fmt::format("{} didn't say which tunnel it made.", SERVICE_NAME));
}

// A port whose tunnel was made now: its new id (none when the answer named none).
struct TunnelMade {
    std::string port_id;
    std::optional<std::string> tunnel_id;
};

// Tunnels for the extra ports the service doesn't have yet, in list order, until one fails:
// what was made, and the failure's sentence.
std::pair<std::vector<TunnelMade>, std::optional<std::string>> tunnel_extras(const std::string& secret,
                                                                           const hosting::ServerConfig& record) {
    std::vector<TunnelMade> made;
    const auto rundata = call("/agents/rundata", Json::object(), secret);
    if (!rundata) {
        on_auth_error(rundata.error());
        return {made, rundata.error().text()};
    }
    const std::string agent_id = tunnel_text(*rundata, "agent_id");
    const Json& tunnels = tunnel_array(*rundata, "tunnels");
    const Json& pending = tunnel_array(*rundata, "pending");
    for (const auto& port : record.extraPorts) {
        // Being in either list is enough to leave the port alone. A port without an id, or with
        // one the service no longer lists, gets a new tunnel.
        if (port.tunnelId && (tunnel_listed(tunnels, *port.tunnelId) || tunnel_listed(pending, *port.tunnelId))) continue;
        const auto answer =
            call("/tunnels/create",
                 tunnel_create_body(tunnel_name(fmt::format("quarven {} {}", port.name, port.port)), "minecraft-bedrock",
                                    port.protocol, agent_id, port.port),
                 secret);
        if (!answer) {
            on_auth_error(answer.error());
            const std::string sentence = answer.error().text();
            paths::log(fmt::format("{}: creating a port tunnel failed: {}", SERVICE_NAME, sentence));
            return {made, sentence};
        }
        std::optional<std::string> id;
        if (const Json& given = jsonutil::member(*answer, "id"); given.is_string()) id = given.get<std::string>();
        made.push_back({port.id, std::move(id)});
    }
    return {made, std::nullopt};
}

// Waits for the agent to be online; the state it ended in otherwise.
std::expected<void, std::string> tunnel_wait_online() {
    const auto deadline = waits::now() + TUNNEL_AGENT_LIMIT;
    for (;;) {
        const std::string state = status().agent;
        if (state == "online") return {};
        if (state == "off" || state == "error") return std::unexpected(state);
        if (waits::now() > deadline || !waits::sleep(TUNNEL_AGENT_STEP)) return std::unexpected(state);
    }
}

}  // namespace

namespace waits {

timing::Steady::time_point now() {
    const std::lock_guard lock(TUNNEL_WAITS_M);
    // The clock is called with TUNNEL_WAITS_M held, so a replacement must not call back into waits
    // or set_tunnel_waits.
    return TUNNEL_NOW();
}

bool sleep(timing::Steady::duration wait) { return sleep(wait, tasks::exiting()); }

bool sleep(timing::Steady::duration wait, const tasks::Cancel& wake) {
    // The hook is copied out so that the sleep runs without the mutex. Otherwise one waiter's
    // pause would block the others' now() and sleep() for its whole length.
    test_hooks::Sleep hooked;
    {
        const std::lock_guard lock(TUNNEL_WAITS_M);
        hooked = TUNNEL_SLEEP;
    }
    if (hooked) return hooked(wake, wait);
    return wake.sleep(wait);
}

}  // namespace waits

// The moved-from object gives up its claim, so only the last holder releases. tunnel_lock depends
// on this: its local is destroyed while TUNNEL_M is still locked, and a destructor that locked it
// again there would deadlock.
TunnelLock::TunnelLock(TunnelLock&& other) noexcept : held_(std::exchange(other.held_, false)) {}

TunnelLock::~TunnelLock() {
    if (!held_) return;
    {
        const std::lock_guard lock(TUNNEL_M);
        TUNNEL_HELD = false;
    }
    // Notified after the mutex is released, so a woken waiter doesn't run straight into it.
    TUNNEL_FREED.notify_all();
}

std::optional<TunnelLock> tunnel_lock(const tasks::Cancel& cancel) {
    std::unique_lock lock(TUNNEL_M);
    while (TUNNEL_HELD) {
        // The cancel flag matters only while someone else holds the lock; a free lock is taken
        // even if the flag is already raised.
        if (cancel.cancelled()) return std::nullopt;
        TUNNEL_FREED.wait_for(lock, TUNNEL_CANCEL_CHECK);
    }
    TUNNEL_HELD = true;
    TunnelLock held;
    held.held_ = true;
    return held;
}

std::optional<std::string> field(const Json& tunnel, std::string_view name) {
    const Json& fields = jsonutil::member(jsonutil::member(tunnel, "agent_config"), "fields");
    if (!fields.is_array()) return std::nullopt;
    for (const auto& f : fields) {
        const Json& n = jsonutil::member(f, "name");
        if (!n.is_string() || n.get_ref<const std::string&>() != name) continue;
        const Json& v = jsonutil::member(f, "value");
        if (v.is_string()) return v.get<std::string>();
        // The first entry with the name decides, even when its value isn't a text; later ones of
        // the same name aren't looked at.
        return std::nullopt;
    }
    return std::nullopt;
}

// Characters that are dropped don't count towards the limit. With the prefix "quarven " taking 8
// of the 30, up to 22 characters of a server's name remain, and a name wholly outside ASCII leaves
// just "quarven". Trimming comes last because the cut can leave a blank at the end.
std::string tunnel_name(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (out.size() == TUNNEL_NAME_CHARS) break;
        if (c >= 0x20 && c <= 0x7e) out += c;
    }
    return std::string(text::trim(out));
}

bool uuid_form(std::string_view id) {
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    const auto all_hex = [&](std::string_view s) { return std::ranges::all_of(s, hex); };
    if (id.size() == 32) return all_hex(id);
    // The prefix is 9 characters, so 9 + 36 = 45; braces add 2, so 38. Both forms are cut down to
    // the hyphenated 36 and share the check below.
    if (id.size() == 45 && id.substr(0, 9) == "urn:uuid:") id.remove_prefix(9);
    else if (id.size() == 38 && id.front() == '{' && id.back() == '}') id = id.substr(1, 36);
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? id[i] != '-' : !hex(id[i])) return false;
    }
    return true;
}

std::expected<std::string, std::string> ensure_tunnel_retrying(const std::string& secret,
                                                               const hosting::ServerConfig& record) {
    std::string last;
    for (int attempt = 0; attempt < TUNNEL_ATTEMPTS; ++attempt) {
        if (attempt > 0 && !waits::sleep(TUNNEL_RETRY_PAUSE)) break;
        // Asked before each try, since the link can be removed during a pause; then the remaining
        // tries are pointless.
        if (!load_secret()) return std::unexpected(fmt::format("Link {} first.", SERVICE_NAME));
        auto got = tunnel_try(secret, record);
        if (got) return got;
        last = std::move(got.error());
    }
    // Reached after the last try or when the exit cuts a pause short; the sentence is the latest
    // try's.
    return std::unexpected(last);
}

void server_started(const std::string& id) {
    const auto secret = load_secret();
    if (!secret) return;
    const auto first = hosting::load_config(id);
    if (!first || !first->isPublic) return;
    ensure_agent();
    if (const auto waited = tunnel_wait_online(); !waited) {
        // An agent in state "error" keeps the message it already has, which says more than this
        // general one.
        if (waited.error() != "error")
            set_agent_error(fmt::format("The {} agent didn't connect. Check your internet connection or the agent log.",
                                        SERVICE_NAME));
        return;
    }

    std::optional<std::string> extra_error;
    {
        const auto held = tunnel_lock();
        if (!held) return;
        // Loaded again because the wait for the agent and for the lock can be long, and the server
        // may have been deleted or made private meanwhile.
        auto record = hosting::load_config(id);
        if (!record || !record->isPublic) return;
        const auto tunnel = ensure_tunnel_retrying(*secret, *record);
        if (!tunnel) {
            set_agent_error(tunnel.error());
            return;
        }
        std::vector<TunnelMade> made;
        if (!record->extraPorts.empty()) std::tie(made, extra_error) = tunnel_extras(*secret, *record);
        // An unchanged id keeps the stored public address. A new id clears it, since the old
        // address belonged to another tunnel.
        const bool changed = record->tunnelId != *tunnel;
        // Only the tunnel fields go in, onto the record as it is now: a settings change made
        // meanwhile stays.
        try {
            hosting::update_config(id, [&](hosting::ServerConfig& now) {
                if (changed) {
                    now.tunnelId = *tunnel;
                    now.publicAddress.reset();
                }
                for (const auto& m : made)
                    for (auto& port : now.extraPorts)
                        if (port.id == m.port_id) {
                            port.tunnelId = m.tunnel_id;
                            port.address.reset();
                        }
            });
        } catch (const std::exception& e) {
            paths::log_quiet(fmt::format("{}: the tunnels of hosted server {} weren't saved: {}", SERVICE_NAME, id,
                                         errors::chain(e)));
        }
        // Set after the save, so a failed extra port doesn't cost the main tunnel or the ports
        // made before it.
        if (extra_error) set_agent_error(*extra_error);
    }
    watch_address(id);
    watch_extra_addresses(id);
    ensure_agent();
}

// A server still stopping has a non-zero state and keeps the agent alive, so this has an effect
// only once the last public server's process entry is gone.
void server_stopped() {
    for (const auto& config : hosting::all_configs())
        if (config.isPublic && hosting::status_of(config.id) != 0) return;
    // With no agent running the shown state is left as it is, including an error set earlier.
    if (!agent_running()) return;
    stop_agent_now();
    set_agent("off", std::nullopt);
}

void delete_tunnels(const hosting::ServerConfig& record) {
    if (record.tunnelId) delete_tunnel(*record.tunnelId);
    for (const auto& port : record.extraPorts)
        if (port.tunnelId) delete_tunnel(*port.tunnelId);
}

// Doesn't take the TunnelLock, so tunnel_try can call it while server_started holds that lock. The
// record isn't touched either: the id stays in it until a caller replaces it.
void delete_tunnel(const std::string& tunnel_id) {
    const auto secret = load_secret();
    if (!secret) return;
    if (!uuid_form(tunnel_id)) return;
    const auto answer = call("/tunnels/delete", Json{{"tunnel_id", tunnel_id}}, secret);
    if (!answer) paths::log(fmt::format("{}: couldn't delete a tunnel: {}", SERVICE_NAME, answer.error().text()));
}

namespace test_hooks {

void set_tunnel_waits(timing::Now now, Sleep sleep) {
    const std::lock_guard lock(TUNNEL_WAITS_M);
    // An empty clock is replaced at once because now() calls it without a test, while an empty
    // sleep is stored as such and sleep() tests for it.
    TUNNEL_NOW = now ? std::move(now) : timing::steady_now();
    TUNNEL_SLEEP = std::move(sleep);
}

}  // namespace test_hooks

}  // namespace playit
