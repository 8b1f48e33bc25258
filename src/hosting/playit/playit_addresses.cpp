// The public addresses of tunnels: the rules that read them from the service's answers, the
// watchers that poll until they are known, and the voice-chat mod told its public host.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "hosting/hosting.hpp"
#include "hosting/hosting_props.hpp"
#include "hosting/playit/playit.hpp"
#include "hosting/playit/playit_agent.hpp"
#include "hosting/playit/playit_api.hpp"
#include "hosting/playit/playit_tunnels.hpp"
#include "hosting/playit/playit_waits.hpp"
#include "launch/state.hpp"

namespace playit {
namespace {

using namespace std::chrono_literals;

// After polls 0 to 9 a watcher pauses 3 seconds and after polls 10 to 39 it pauses 10, so one that
// finds nothing gives up after 10 × 3 + 30 × 10 = 330 seconds of pauses, plus the time its
// requests take.
constexpr int ADDRESS_POLLS = 40;
constexpr int ADDRESS_QUICK_POLLS = 10;
constexpr auto ADDRESS_QUICK_PAUSE = 3s;
constexpr auto ADDRESS_SLOW_PAUSE = 10s;
constexpr std::uint64_t ADDRESS_DEFAULT_PORT = 25565;

// Thrown inside a record change that finds nothing to change, so nothing is saved.
struct AddressNoChange {};

// The address kept: one that can be handed on as a server address (to the record, the page,
// invites and a properties file) without changing what it means there.
std::optional<std::string> address_kept(std::string address) {
    if (!launch::valid_server(address)) return std::nullopt;
    return address;
}

// A number that is a whole number from 0 up.
std::optional<std::uint64_t> address_whole(const Json& j) {
    // Unsigned goes first, because is_number_integer is true for unsigned values too and a number
    // above the int64 range must not pass through the signed read. A string or a fraction yields
    // nothing, and so does 25565.0.
    if (j.is_number_unsigned()) return j.get<std::uint64_t>();
    if (j.is_number_integer()) {
        const auto v = j.get<std::int64_t>();
        return v >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(v)) : std::nullopt;
    }
    return std::nullopt;
}

std::string address_text(const Json& j, std::string_view key) {
    return jsonutil::text_or_empty(jsonutil::member(j, key));
}

// The first tunnel of the answer's "tunnels" with this id.
const Json* address_tunnel(const Json& data, std::string_view id) {
    // The pointer returned points into `data`, so the answer must outlive it.
    const Json& tunnels = jsonutil::member(data, "tunnels");
    if (!tunnels.is_array()) return nullptr;
    for (const auto& t : tunnels) {
        const Json& tid = jsonutil::member(t, "id");
        if (tid.is_string() && tid.get_ref<const std::string&>() == id) return &t;
    }
    return nullptr;
}

// The pause after poll `n` (from 0); false when the launcher exits meanwhile.
bool address_pause(int n) { return waits::sleep(n < ADDRESS_QUICK_POLLS ? ADDRESS_QUICK_PAUSE : ADDRESS_SLOW_PAUSE); }

// One poll of the server's address: true once the watcher is done.
bool address_poll(const std::string& id) {
    // Read afresh at each poll, so the watcher ends by itself once the server is deleted, loses
    // its tunnel or is no longer public.
    const auto record = hosting::load_config(id);
    if (!record || !record->tunnelId || !record->isPublic) return true;
    const auto secret = load_secret();
    if (!secret) return true;
    const std::string tunnel_id = *record->tunnelId;
    std::optional<std::string> address;
    if (const auto list = call("/v1/tunnels/list", Json::object(), secret))
        if (const Json* t = address_tunnel(*list, tunnel_id)) address = connect_address(*t);
    if (!address)
        if (const auto rundata = call("/agents/rundata", Json::object(), secret))
            if (const Json* t = address_tunnel(*rundata, tunnel_id)) address = rundata_address(*t);
    if (!address) return false;
    try {
        hosting::update_config(id, [&](hosting::ServerConfig& now) {
            // The requests above take time and the record may have changed meanwhile: the address
            // is saved only if the server is still public and still has the tunnel it was read
            // for. Throwing also skips emit when the stored address is already this one.
            if (!now.isPublic || now.tunnelId != tunnel_id || now.publicAddress == address) throw AddressNoChange{};
            now.publicAddress = address;
        });
        emit();
    } catch (const AddressNoChange&) {
    } catch (const std::exception&) {
        // Found again at the next start or refresh.
    }
    return true;
}

// One poll of the extra ports: true once the watcher is done.
bool address_poll_extras(const std::string& id) {
    const auto record = hosting::load_config(id);
    if (!record) return true;
    std::vector<hosting::ExtraPort> pending;
    // Only ports with a tunnel but no address are looked at, so each one found drops out at the
    // next poll.
    for (const auto& port : record->extraPorts)
        if (port.tunnelId && !port.address) pending.push_back(port);
    const auto secret = load_secret();
    if (!secret || !record->isPublic || pending.empty()) return true;
    for (const auto& port : pending) {
        const auto list = call("/v1/tunnels/list", Json::object(), secret);
        if (!list) continue;
        const Json* t = address_tunnel(*list, *port.tunnelId);
        if (!t) continue;
        const auto address = port_address(*t);
        if (!address) continue;
        // Taken after the request, so the lock isn't held during the network call; it covers the
        // second read of the record, the voice chat file and the save.
        const auto held = tunnel_lock();
        if (!held) return true;
        const auto now = hosting::load_config(id);
        if (!now) return true;
        // The port may have been removed or given another tunnel since `record` was read. Both ids
        // must match, or the address would land on a port it doesn't belong to.
        const auto same = [&](const hosting::ExtraPort& p) { return p.id == port.id && p.tunnelId == port.tunnelId; };
        if (std::ranges::none_of(now->extraPorts, same)) continue;
        if (port.kind == "voicechat") tell_voice_chat(*now, port, *address);
        try {
            hosting::update_config(id, [&](hosting::ServerConfig& saved) {
                for (auto& p : saved.extraPorts)
                    if (same(p)) p.address = address;
            });
        } catch (const std::exception&) {
            // Found again at the next start or refresh.
        }
        emit();
    }
    // Not done even if each port was found: the next poll sees an empty pending list and ends the
    // watcher there.
    return false;
}

// The watchers that run, and the flag that ends them.
std::mutex ADDRESS_M;
std::condition_variable ADDRESS_ENDED;
int ADDRESS_LIVE = 0;
tasks::Cancel ADDRESS_STOP;

// The count goes up before the task is spawned, so stop_watchers also waits for a watcher that
// hasn't begun to run. The stop flag is taken under the same lock, because stop_watchers replaces
// ADDRESS_STOP.
void address_watch(const std::string& id, bool (*poll)(const std::string&)) {
    tasks::Cancel stop;
    {
        const std::lock_guard lock(ADDRESS_M);
        stop = ADDRESS_STOP;
        ++ADDRESS_LIVE;
    }
    tasks::spawn([id, poll, stop] {
        for (int n = 0; n < ADDRESS_POLLS && !stop.cancelled(); ++n) {
            if (poll(id) || !address_pause(n)) break;
        }
        const std::lock_guard lock(ADDRESS_M);
        --ADDRESS_LIVE;
        ADDRESS_ENDED.notify_all();
    });
}

}  // namespace

// Goes through the whole list for one entry type before it tries the next, less preferred one.
// With two "auto" entries, "abc:4000" and then "abc", the second attempt skips the first entry for
// its colon and answers "abc"; if only "abc:4000" is there, the third attempt takes it.
std::optional<std::string> connect_address(const Json& tunnel) {
    const Json* entries = jsonutil::find_member(tunnel, "connect_addresses");
    if (!entries || !entries->is_array()) return std::nullopt;
    struct Try {
        const char* type;
        bool skip_colon;
        bool with_port;
    };
    static constexpr Try TRIES[] = {
        {"domain", false, false}, {"auto", true, false}, {"auto", false, false}, {"addr4", false, false}, {"ip4", false, true}};
    for (const auto& attempt : TRIES) {
        for (const auto& entry : *entries) {
            if (address_text(entry, "type") != attempt.type) continue;
            const Json* value = jsonutil::find_member(entry, "value");
            const Json* address = jsonutil::find_member(value, "address");
            // A matching entry without a text address ends the search with nothing, rather than
            // moving on to a less preferred type.
            if (!address || !address->is_string()) return std::nullopt;
            const std::string& text = address->get_ref<const std::string&>();
            if (text.empty() || (attempt.skip_colon && text.find(':') != std::string::npos)) continue;
            if (!attempt.with_port) return address_kept(text);
            const Json* port = jsonutil::find_member(value, "default_port");
            // An "ip4" value has its port in a field of its own: "h" with default_port 4000
            // becomes "h:4000", and with a missing or unusable port "h:25565".
            const std::uint64_t number = port ? address_whole(*port).value_or(ADDRESS_DEFAULT_PORT) : ADDRESS_DEFAULT_PORT;
            return address_kept(fmt::format("{}:{}", text, number));
        }
    }
    return std::nullopt;
}

// The custom domain wins over the assigned one. With port.from 30000 a "minecraft-java" tunnel
// gives just the host, and another type gives "host:30000".
std::optional<std::string> rundata_address(const Json& tunnel) {
    std::string host = address_text(tunnel, "custom_domain");
    if (host.empty()) host = address_text(tunnel, "assigned_domain");
    if (host.empty()) return std::nullopt;
    std::uint64_t port = ADDRESS_DEFAULT_PORT;
    if (const Json* from = jsonutil::find_member(jsonutil::find_member(&tunnel, "port"), "from"))
        port = address_whole(*from).value_or(ADDRESS_DEFAULT_PORT);
    if (port == ADDRESS_DEFAULT_PORT || address_text(tunnel, "tunnel_type") == "minecraft-java") return address_kept(host);
    return address_kept(fmt::format("{}:{}", host, port));
}

std::optional<std::string> port_address(const Json& tunnel) {
    const Json* entries = jsonutil::find_member(tunnel, "connect_addresses");
    if (!entries || !entries->is_array()) return std::nullopt;
    for (const char* type : {"domain", "auto"})
        for (const auto& entry : *entries) {
            if (address_text(entry, "type") != type) continue;
            const std::string address = address_text(jsonutil::member(entry, "value"), "address");
            // Only a text that carries its port counts, since this function has no default port to
            // add. The first such text decides, even if address_kept then refuses it.
            if (address.find(':') != std::string::npos) return address_kept(address);
        }
    return std::nullopt;
}

void watch_address(const std::string& id) { address_watch(id, address_poll); }

void watch_extra_addresses(const std::string& id) { address_watch(id, address_poll_extras); }

namespace test_hooks {

// Cancels the flag the present watchers hold and puts a new one in its place, so watchers started
// later aren't stopped at once. wait_for gives the lock up while it waits, which lets ending
// watchers lower the count.
bool stop_watchers(std::chrono::milliseconds limit) {
    std::unique_lock lock(ADDRESS_M);
    ADDRESS_STOP.cancel();
    ADDRESS_STOP = tasks::Cancel();
    return ADDRESS_ENDED.wait_for(lock, limit, [] { return ADDRESS_LIVE == 0; });
}

}  // namespace test_hooks

// Paper and Purpur have the file under plugins, other loaders under config. A failure is only
// logged, so address_poll_extras still goes on to save the address.
void tell_voice_chat(const hosting::ServerConfig& record, const hosting::ExtraPort& port, const std::string& address) {
    const bool plugin = record.loader == "paper" || record.loader == "purpur";
    const fs::path rel = plugin ? fs::path("plugins") / "voicechat" : fs::path("config") / "voicechat";
    try {
        // The id names the folder: only a checked one, and no link on the way is followed.
        if (!hosting::valid_id(record.id)) throw std::invalid_argument("not a server id");
        const fs::path folder = hosting::server_dir(record.id);
        files::make_dirs_unlinked(folder, rel);
        hosting::edit_props(folder / rel / "voicechat-server.properties",
                            {{"port", std::to_string(port.port)}, {"voice_host", address}});
    } catch (const std::exception&) {
        paths::log("Couldn't write the voice chat settings of a hosted server");
    }
}

}  // namespace playit
