/*
 * Builds the picture of each hosted server that the page gets, and deletes servers. The live part
 * comes from shared tables of processes, installations, errors and console lines, each under its
 * own lock; the rest is read from the server's folder. live copies the table part out, and both
 * the full list and the state events are made from that copy, so no table lock is held while files
 * are read or events sent. Deletion first claims the server and its folder, then removes tunnels,
 * files and table entries in that order.
 */
#include <cstdint>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/files_tree.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "hosting/hosting.hpp"
#include "hosting/hosting_info.hpp"
#include "hosting/playit/playit_tunnels.hpp"
#include "hosting/state.hpp"
#include "shell/events.hpp"

namespace hosting {

namespace {

const shell::Event<StateEvent> STATE_EVENT{"hosting://state", commands::page::hosting_events("state")};
const shell::Event<ConsoleEvent> CONSOLE_EVENT{"hosting://console", commands::page::hosting_events("console")};
const shell::Event<ProgressEvent> PROGRESS_EVENT{"hosting://progress", commands::page::hosting_events("progress")};

constexpr std::uint64_t ICON_MAX = 262'144;
constexpr std::uint64_t EULA_MAX = 64 * 1024;
// The length is given as 4 because the signature is one byte, 0x89, and three letters.
constexpr std::string_view PNG_START{"\x89PNG", 4};

// A copy taken under the locks, so it can be used and moved from after they are released.
struct Live {
    std::string status;
    std::vector<std::string> players;
    std::optional<std::string> error;
};

// State 0 and any unknown number read as "stopped". "installing" and "deleted" aren't process
// states; live and remove supply them.
constexpr const char* status_name(std::uint8_t state) {
    switch (state) {
        case 1: return "starting";
        case 2: return "running";
        case 3: return "stopping";
        default: return "stopped";
    }
}

// The tables' view of one id: the process entry when there is one (its own error; the last
// one of an earlier run is not shown then), else installing or stopped with the last error.
Live live(std::string_view id) {
    Live out;
    auto& p = procs();
    // Held to the end, so a start can't add an entry between the look here and the looks at the
    // other tables. This sets the lock order: code that holds the installing or errors lock must
    // not ask for this one, or the two can deadlock.
    const std::lock_guard hold(p.lock);
    if (const auto it = p.table.find(id); it != p.table.end()) {
        out.status = status_name(it->second.state);
        out.players.assign(it->second.players.begin(), it->second.players.end());
        out.error = it->second.error;
        return out;
    }
    {
        auto& i = installing();
        const std::lock_guard hold_installing(i.lock);
        out.status = i.table.contains(id) ? "installing" : "stopped";
    }
    auto& e = errors();
    const std::lock_guard hold_errors(e.lock);
    if (const auto it = e.table.find(id); it != e.table.end()) out.error = it->second;
    return out;
}

// Read only as a regular file of bounded size: a FIFO or a huge file there never blocks or
// fills memory.
std::optional<std::string> icon_of(const fs::path& folder) {
    const auto bytes = files::read_regular(folder / "server-icon.png", ICON_MAX);
    // Content that doesn't start as a PNG gives no icon, whatever the file's name says.
    if (!bytes || bytes->size() < PNG_START.size() || !bytes->starts_with(PNG_START)) return std::nullopt;
    return "data:image/png;base64," + base64::encode(*bytes);
}

// Drops the console lines and the last error of an id. The two locks are taken one after the
// other, not together.
void forget(std::string_view id) {
    {
        auto& c = consoles();
        const std::lock_guard hold(c.lock);
        if (const auto it = c.table.find(id); it != c.table.end()) c.table.erase(it);
    }
    auto& e = errors();
    const std::lock_guard hold(e.lock);
    if (const auto it = e.table.find(id); it != e.table.end()) e.table.erase(it);
}

}  // namespace

// One matching line anywhere is enough, even after an "eula=false". Case and surrounding blanks
// don't matter, so " EULA=TRUE " counts, while "eula = true" and "#eula=true" don't. A missing or
// oversized file counts as not accepted.
bool eula_accepted(const fs::path& folder) {
    const auto bytes = files::read_regular(folder / "eula.txt", EULA_MAX);
    // The lossy conversion replaces invalid bytes, so a result that differs from the input means
    // the file isn't valid UTF-8.
    if (!bytes || text::lossy_utf8(*bytes) != *bytes) return false;
    for (const auto line : text::split_lines(*bytes))
        if (text::equal_ci(text::trim_unicode(line), "eula=true")) return true;
    return false;
}

ServerInfo info(ServerConfig config) {
    const fs::path folder = server_dir(config.id);
    Live now = live(config.id);
    ServerInfo out;
    out.status = std::move(now.status);
    out.players = std::move(now.players);
    out.error = std::move(now.error);
    out.eulaAccepted = eula_accepted(folder);
    out.path = text::path_text(folder);
    out.icon = icon_of(folder);
    // Moved last, since the folder and the live state are looked up by config.id above.
    out.config = std::move(config);
    return out;
}

void emit_state(std::string_view id) {
    Live now = live(id);
    STATE_EVENT.emit(StateEvent{std::string(id), std::move(now.status), std::move(now.players), std::move(now.error)});
}

// Stores the line, dropping the oldest beyond CONSOLE_LINES, then sends it to the page. The event
// goes out after the lock is released, so lines from two readers at once may arrive in another
// order than they are stored.
void push_console(std::string_view id, std::string_view line) {
    {
        auto& c = consoles();
        const std::lock_guard hold(c.lock);
        auto it = c.table.find(id);
        if (it == c.table.end()) it = c.table.emplace(std::string(id), std::deque<std::string>()).first;
        it->second.emplace_back(line);
        while (it->second.size() > CONSOLE_LINES) it->second.pop_front();
    }
    CONSOLE_EVENT.emit(ConsoleEvent{std::string(id), std::string(line)});
}

void emit_progress(std::string_view id, std::string_view message, std::uint64_t done, std::uint64_t total) {
    PROGRESS_EVENT.emit(ProgressEvent{std::string(id), std::string(message), done, total});
}

namespace {

std::vector<ServerInfo> list() {
    std::vector<ServerInfo> out;
    for (auto& config : all_configs()) out.push_back(info(std::move(config)));
    return out;
}

// Blocks until the folder is gone or the removal has failed. The claims come before any change, so
// a refusal there leaves the server as it was.
void remove(const std::string& id) {
    check_id(id);
    const auto record = load_config(id);
    // Names the server by its record, or by its id when the record can't be loaded.
    const auto busy = [&] {
        return errors::UserError(fmt::format("{} is busy. Try again when it's done.", record ? record->name : id));
    };
    // Kept until the function returns, so the id stays claimed during the whole deletion.
    auto claim = Busy::claim(id);
    if (!claim) {
        switch (claim.error()) {
            case Busy::Refused::process: throw errors::UserError("Stop the server before deleting it.");
            case Busy::Refused::installing: throw errors::UserError("The server is still being set up.");
            case Busy::Refused::held: throw busy();
        }
    }
    const fs::path folder = server_dir(id);
    // A backup in the making holds the folder too.
    const auto hold = files::claim_folder(folder);
    if (!hold) throw busy();
    // Its tunnels go first: a failed deletion is only logged, and the server still goes.
    if (record) playit::delete_tunnels(*record);
    // Guards the recursive removal: a folder that isn't directly inside hosted-servers is refused.
    if (folder.parent_path() != paths::data_dir() / "hosted-servers") throw errors::UserError("That server isn't there anymore.");
    files::Removal removal;
    try {
        removal = tasks::run([&] {
            if (test_hooks::remove_folder)
                if (const auto hooked = test_hooks::remove_folder(folder)) return files::Removal{hooked.value(), {}};
            // The record goes last: a server that keeps anything stays listed, to be deleted again.
            return files::remove_tree(folder, "quarven-server.json");
        }).get();
        hold->removed();
    } catch (...) {
        throw errors::UserError("Couldn't delete the server.");
    }
    // Runs after a partial removal too, so a server that stays listed has lost its console lines
    // and last error.
    forget(id);
    if (!removal.whole()) {
        paths::log(fmt::format("Deleting hosted server {} failed: {}", id, removal.text()));
        throw errors::UserError("Couldn't delete everything in the server folder. Close anything that uses it and try again.");
    }
    paths::log(fmt::format("Hosted server {} deleted", id));
    // Sent directly because emit_state would find no entry for the id and report "stopped".
    STATE_EVENT.emit(StateEvent{id, "deleted", {}, std::nullopt});
}

void register_state_commands(commands::Table& table) {
    table.task("hosting_list", commands::page::hosting_api("list"), [] {
        try {
            // get passes on an exception from list, and the page then receives an empty list
            // instead of an error.
            return tasks::run(list).get();
        } catch (const std::exception&) {
            return std::vector<ServerInfo>{};
        }
    });
    table.task("hosting_delete", commands::page::hosting_api("remove"), commands::Arg<std::string>{"id"}, remove);
}

const commands::Registration REG_HOSTING_STATE(register_state_commands);

}  // namespace

}  // namespace hosting
