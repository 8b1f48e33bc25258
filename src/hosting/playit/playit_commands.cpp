// The tunnel commands of the page: the status, the agent's log, the account link, disconnecting,
// and per server its public switch, its address and its extra ports.
#include <algorithm>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/ids.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "hosting/hosting.hpp"
#include "hosting/hosting_info.hpp"
#include "hosting/playit/playit.hpp"
#include "hosting/playit/playit_agent.hpp"
#include "hosting/playit/playit_tunnels.hpp"
#include "hosting/state.hpp"

namespace playit {
namespace {

// Used both for an id that fails the check and for a record that can't be loaded, so the user
// reads the same sentence either way.
constexpr const char* PLAYIT_GONE = "That server isn't there anymore.";
constexpr std::size_t PLAYIT_PORT_NAME_CHARS = 30;
constexpr std::uint16_t PLAYIT_LOWEST_PORT = 1024;

// The server's id, checked as it is read, before the other keys and before any path is made of
// it: a "../x" would lead outside hosted-servers/.
struct PlayitServerId {
    std::string_view key;
    using Value = std::string;
    static constexpr bool REQUIRED = true;
    // Throws before the handler runs, so the handlers registered with this argument get an id that
    // has passed valid_id().
    std::string read(const commands::Args& args) const {
        std::string id = args.required<std::string>(key);
        if (!hosting::valid_id(id)) throw errors::UserError(PLAYIT_GONE);
        return id;
    }
};

// Gives a copy of the record as it stands. Changing the copy saves nothing; the commands here
// write through hosting::update_config().
hosting::ServerConfig playit_load(const std::string& id) {
    auto record = hosting::load_config(id);
    if (!record) throw errors::UserError(PLAYIT_GONE);
    return std::move(*record);
}

// Waits for the lock that tunnel work shares. The caller must keep the result in a named variable,
// since a discarded one would end the hold at once.
TunnelLock playit_hold() {
    auto held = tunnel_lock();
    // Only the launcher's exit ends the wait.
    if (!held) throw std::runtime_error("the launcher is closing");
    return std::move(*held);
}

// The record with no tunnel and no address left: private, as after its tunnels are deleted.
void playit_make_private(hosting::ServerConfig& record) {
    record.isPublic = false;
    record.tunnelId.reset();
    record.publicAddress.reset();
    // The ports themselves stay in the list with their name, number and protocol; only what ties
    // them to a tunnel is cleared.
    for (auto& port : record.extraPorts) {
        port.tunnelId.reset();
        port.address.reset();
    }
}

// Runs status() as a task and waits for its result. A failure on the way reaches the user as one
// plain sentence instead of the exception's own text.
PlayitStatus playit_status_answer() {
    try {
        return tasks::run(status).get();
    } catch (const std::exception&) {
        throw errors::UserError(fmt::format("Couldn't read the {} status.", SERVICE_NAME));
    }
}

// Taking the attempt out first settles the race with the link task: a flow that then finds its
// attempt gone stores no secret. With no attempt waiting, this just refreshes the page and answers
// the status.
PlayitStatus playit_link_cancel() {
    if (auto attempt = take_link()) attempt->stop();
    emit();
    return status();
}

PlayitStatus playit_disconnect() {
    // Comes before the wait for the lock, so the agent needn't keep running while other tunnel
    // work finishes.
    stop_agent_now();
    PlayitStatus answer;
    {
        const auto held = playit_hold();
        for (const auto& record : hosting::all_configs()) {
            // The page promises that the tunnels the launcher made go: the extra ports' too.
            delete_tunnels(record);
            // Looks at the copy read before the deletion, so it tells whether the saved record
            // still carries port tunnels or addresses to clear.
            const bool had_ports = std::ranges::any_of(record.extraPorts, [](const hosting::ExtraPort& p) {
                return p.tunnelId.has_value() || p.address.has_value();
            });
            // A private record with no address and no port tunnels isn't written again.
            if (!record.isPublic && !record.publicAddress && !had_ports) continue;
            try {
                hosting::update_config(record.id, playit_make_private);
            } catch (const std::exception&) {
                // The next record is handled all the same.
            }
        }
        // Placed after the loop, so the secret is still stored while delete_tunnels() runs for the
        // records.
        forget_secret();
        set_link_error(std::nullopt);
        paths::log(fmt::format("{}: disconnected", SERVICE_NAME));
        set_agent("off", std::nullopt);
        // Read while the lock is still held, so no other holder can start tunnel work between the
        // disconnect and its answer.
        answer = status();
    }
    return answer;
}

// Going public only saves the flag here and leaves the tunnel to server_started(); going private
// deletes the tunnels first and then saves. Both branches give the lock back before telling the
// page.
hosting::ServerInfo playit_set_public(const std::string& id, bool make_public) {
    hosting::ServerConfig saved;
    if (make_public) {
        {
            const auto held = playit_hold();
            (void)playit_load(id);
            // The checks run in order, missing server, unavailable service, no link, and the flag
            // is saved only when all three pass.
            if (const auto refusal = unavailable()) throw errors::UserError(*refusal);
            if (!load_secret()) throw errors::UserError(fmt::format("Link {} first.", SERVICE_NAME));
            saved = hosting::update_config(id, [](hosting::ServerConfig& now) { now.isPublic = true; });
        }
        emit();
        // With status 0 no task is started and the flag simply stays saved. The id is captured by
        // copy because the task can outlive this call.
        if (hosting::status_of(id) != 0) tasks::spawn([id] { server_started(id); });
        return hosting::info(std::move(saved));
    }
    {
        const auto held = playit_hold();
        // The deletion needs the loaded record, which still names the tunnels;
        // playit_make_private() then erases those ids from the saved one.
        delete_tunnels(playit_load(id));
        saved = hosting::update_config(id, playit_make_private);
    }
    server_stopped();
    emit();
    return hosting::info(std::move(saved));
}

hosting::ServerInfo playit_refresh(const std::string& id) {
    auto record = playit_load(id);
    // The answer is built from the record loaded above, so an address found by this watch isn't in
    // it yet.
    if (record.isPublic) watch_address(id);
    return hosting::info(std::move(record));
}

hosting::ServerInfo playit_add_port(const std::string& id, const std::string& name, std::uint16_t number,
                                    const std::string& protocol, const std::optional<std::string>& kind) {
    const auto held = playit_hold();
    // A missing record is refused before the tests, which run on the record as it is saved.
    auto saved = hosting::update_config(id, [&](hosting::ServerConfig& now) {
        hosting::ExtraPort port;
        // Trimmed before it is cut, so leading spaces don't use up the 30 characters; a name of
        // spaces alone ends up empty and is refused.
        port.name = std::string(text::first_scalars(text::trim_unicode(name), PLAYIT_PORT_NAME_CHARS));
        if (port.name.empty()) throw errors::UserError("Give the port a name.");
        // Only the lower bound needs a test, as a 16-bit number can't pass 65535.
        if (number < PLAYIT_LOWEST_PORT) throw errors::UserError("Use a port from 1024 to 65535.");
        if (protocol != "tcp" && protocol != "udp") throw errors::UserError("A port is UDP or TCP.");
        const bool taken = std::ranges::any_of(now.extraPorts, [&](const hosting::ExtraPort& p) {
            return p.port == number && p.protocol == protocol;
        });
        // A port counts as taken per protocol, and the server's own port only for TCP: with the
        // server on 25565, an extra 25565 over TCP is refused while 25565 over UDP is accepted.
        if (taken || (number == now.port && protocol == "tcp"))
            throw errors::UserError(fmt::format("Port {} is already public.", number));
        // This id is what playit_remove_port() later finds the entry by. It is made once the tests
        // have passed.
        port.id = ids::uuid_v4_hex();
        port.port = number;
        port.protocol = protocol;
        port.kind = kind;
        now.extraPorts.push_back(std::move(port));
    });
    // The new port's tunnel comes with the server's tunnel work, once the lock is free.
    if (saved.isPublic && hosting::status_of(id) != 0) tasks::spawn([id] { server_started(id); });
    return hosting::info(std::move(saved));
}

hosting::ServerInfo playit_remove_port(const std::string& id, const std::string& port_id) {
    const auto held = playit_hold();
    const auto record = playit_load(id);
    const auto it = std::ranges::find(record.extraPorts, port_id, &hosting::ExtraPort::id);
    // The tunnel goes before the entry, because the entry holds its id. An unknown port id is no
    // error: nothing is deleted and the erase below matches nothing.
    if (it != record.extraPorts.end() && it->tunnelId) delete_tunnel(*it->tunnelId);
    auto saved = hosting::update_config(
        id, [&](hosting::ServerConfig& now) { std::erase_if(now.extraPorts, [&](const auto& p) { return p.id == port_id; }); });
    return hosting::info(std::move(saved));
}

// The argument descriptors stand in the order of the handler's parameters, so a change to a
// handler's signature has to be made here too.
void register_playit_commands(commands::Table& table) {
    const PlayitServerId ID{"id"};
    table.task("playit_status", commands::page::hosting_api("playitStatus"), playit_status_answer);
    table.task("playit_log", commands::page::hosting_api("playitLog"), agent_log_lines);
    table.task("playit_link_start", commands::page::hosting_api("playitLinkStart"), start_link);
    table.task("playit_link_cancel", commands::page::hosting_api("playitLinkCancel"), playit_link_cancel);
    table.task("playit_disconnect", commands::page::hosting_api("playitDisconnect"), playit_disconnect);
    table.task("playit_set_public", commands::page::hosting_api("setPublic"), ID, commands::Arg<bool>{"public"},
               playit_set_public);
    table.task("playit_refresh", commands::page::hosting_api("playitRefresh"), ID, playit_refresh);
    table.task("playit_add_port", commands::page::hosting_api("addPort"), ID, commands::Arg<std::string>{"name"},
               commands::Arg<std::uint16_t>{"port"},
               commands::Arg<std::string>{"protocol"}, commands::Opt<std::string>{"kind"}, playit_add_port);
    table.task("playit_remove_port", commands::page::hosting_api("removePort"), ID,
               commands::Arg<std::string>{"portId"}, playit_remove_port);
}

// Constructing this object is what registers the commands; nothing else in the file calls the
// function.
const commands::Registration REG_PLAYIT_COMMANDS(register_playit_commands);

}  // namespace
}  // namespace playit
