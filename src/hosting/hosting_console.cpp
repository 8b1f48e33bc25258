// A hosted server's console and its ends: the rules that read its output, the one writer of
// its input, the orderly stop with its watchdog, and the commands of the page.
#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "hosting/hosting.hpp"
#include "hosting/hosting_info.hpp"
#include "hosting/hosting_run.hpp"
#include "hosting/state.hpp"

namespace hosting {

namespace {

// Turns a server's output lines into state changes and the page's commands into lines on its
// input. Output goes through parse_line, which only classifies, and handle_line, which applies the
// meaning to the process entry and announces the new state. Both entry points for stopping meet in
// stop, which marks the entry as stopping before "stop" is written and a watchdog is set. The
// process table is shared with other threads, so its lock is held only for short lookups and
// changes, not while writing to a server.
constexpr std::string_view CONSOLE_PORT_ERROR =
    "The port is already used by another program. Pick another port in the server settings.";
// Counted in bytes, after trimming and after leading slashes are gone, so a command in non-Latin
// script reaches it with fewer characters.
constexpr std::size_t CONSOLE_COMMAND_MAX = 1000;

// A positive test value replaces the built-in limit; zero means no override.
std::chrono::milliseconds console_write_limit() {
    return test_hooks::write_limit.count() > 0 ? test_hooks::write_limit : WRITE_LIMIT;
}

std::chrono::milliseconds console_stop_grace() {
    return test_hooks::stop_grace.count() > 0 ? test_hooks::stop_grace : STOP_GRACE;
}

bool console_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The watchdog of one orderly stop: it ends only the process it was started for, and only
// while that one is still stopping.
void console_watchdog(const std::string& id, std::uint64_t spawn) {
    // The id and spawn number are captured by value because the callback runs after the caller has
    // returned. If the server ended and was started again under the same id, the spawn number
    // differs and the new process is left alone.
    tasks::after(console_stop_grace(), [id, spawn] {
        const auto still_stopping = [&] {
            auto& p = procs();
            const std::lock_guard hold(p.lock);
            const auto it = p.table.find(id);
            return it != p.table.end() && it->second.state == 3 && it->second.spawn == spawn;
        };
        if (!still_stopping()) return;
        paths::log(fmt::format("Hosted server {} didn't stop in time; killing it", id));
        auto& p = procs();
        const std::lock_guard hold(p.lock);
        const auto it = p.table.find(id);
        // The lock was released for the log line, so the entry may have gone or been replaced
        // since the first check; it has to be looked up again.
        if (it == p.table.end() || it->second.spawn != spawn || !it->second.kill) return;
        // The sender is moved out and the slot emptied before sending, so later code finds no
        // sender here to use a second time.
        auto sender = std::move(*it->second.kill);
        it->second.kill.reset();
        sender.send();
    });
}

// The page's command as the server gets it; nothing when there is nothing to send.
std::optional<std::string> console_clean(std::string_view command) {
    // "  /say hi " becomes "say hi", since the console takes commands without the slash; "//"
    // leaves nothing and gives nullopt rather than an error.
    std::string_view c = text::trim_unicode(command);
    while (c.starts_with('/')) c.remove_prefix(1);
    if (c.empty()) return std::nullopt;
    if (c.size() > CONSOLE_COMMAND_MAX) throw errors::UserError("That command can't be sent.");
    // One line of text only: a control character could end the line early or reach the
    // server's terminal handling.
    for (std::size_t i = 0; i < c.size();)
        if (text::is_control(text::next_codepoint(c, i))) throw errors::UserError("That command can't be sent.");
    return std::string(c);
}

}  // namespace

// Accepts 1 to 16 letters, digits or underscores before the suffix. "Alex joined the game" gives
// "Alex", while "<Alex> Bob joined the game" gives nothing because of the brackets and the space.
std::optional<std::string> player_before(std::string_view message, std::string_view suffix) {
    if (!message.ends_with(suffix)) return std::nullopt;
    const std::string_view name = text::trim_unicode(message.substr(0, message.size() - suffix.size()));
    if (name.empty() || name.size() > 16 || !std::ranges::all_of(name, console_name_char)) return std::nullopt;
    return std::string(name);
}

LineMeaning parse_line(std::string_view line) {
    constexpr std::string_view MARK = "]: ";
    std::string_view m = line;
    // Cuts the log prefix at the last mark: "[12:00:00] [Server thread/INFO]: Alex left the game"
    // leaves "Alex left the game". A line without the mark is examined whole.
    if (const auto at = line.rfind(MARK); at != std::string_view::npos) m = line.substr(at + MARK.size());
    m = text::trim_unicode(m);
    if (m.starts_with("Done (") && m.find("For help") != std::string_view::npos) return {LineMeaning::Kind::ready, {}};
    if (m.find("FAILED TO BIND TO PORT") != std::string_view::npos ||
        m.find("Address already in use: bind") != std::string_view::npos)
        return {LineMeaning::Kind::port_in_use, {}};
    if (auto name = player_before(m, " joined the game")) return {LineMeaning::Kind::joined, std::move(*name)};
    if (auto name = player_before(m, " left the game")) return {LineMeaning::Kind::left, std::move(*name)};
    return {};
}

void handle_line(std::string_view id, std::string_view line) {
    const LineMeaning meaning = parse_line(line);
    // Ordinary output leaves here, without taking the lock or announcing a state.
    if (meaning.kind == LineMeaning::Kind::nothing) return;
    {
        auto& p = procs();
        const std::lock_guard hold(p.lock);
        const auto it = p.table.find(id);
        if (it == p.table.end()) return;
        Proc& entry = it->second;
        switch (meaning.kind) {
            case LineMeaning::Kind::ready:
                // Only a starting server (1) becomes ready (2); a late "Done" line must not turn a
                // stopping one (3) back into a running one.
                if (entry.state == 1) entry.state = 2;
                break;
            // Only the error text is kept; the state stays as it was.
            case LineMeaning::Kind::port_in_use: entry.error = std::string(CONSOLE_PORT_ERROR); break;
            case LineMeaning::Kind::joined: entry.players.insert(meaning.player); break;
            case LineMeaning::Kind::left: entry.players.erase(meaning.player); break;
            case LineMeaning::Kind::nothing: break;
        }
    }
    emit_state(id);
}

void write_stdin(std::string_view id, std::string_view text, std::chrono::milliseconds limit) {
    std::shared_ptr<Input> input;
    {
        // The shared pointer is copied under the table lock and used after it, so the input
        // outlives a removed entry and a slow write doesn't block other users of the table.
        auto& p = procs();
        const std::lock_guard hold(p.lock);
        if (const auto it = p.table.find(id); it != p.table.end()) input = it->second.stdin;
    }
    if (!input) throw errors::UserError("The server isn't running.");
    // One limit for the wait behind another writer and the write itself: a server that stops
    // reading can't hang its writers.
    const auto deadline = tasks::Clock::now() + (limit.count() > 0 ? limit : console_write_limit());
    std::unique_lock hold(input->writing, std::defer_lock);
    if (!hold.try_lock_until(deadline)) throw errors::UserError("Couldn't send that to the server.");
    std::string line(text);
    line += '\n';
    if (!input->fd.valid() || process::write_within(input->fd.get(), line, deadline) != 0)
        throw errors::UserError("Couldn't send that to the server.");
}

// When "stop" can't be delivered there is nothing to wait for, so the server is killed at once and
// no watchdog is set.
void send_stop(const std::string& id, std::uint64_t spawn) {
    try {
        write_stdin(id, "stop");
    } catch (const errors::UserError&) {
        kill(id);
        return;
    }
    console_watchdog(id, spawn);
}

void stop(std::string_view id, bool restart) {
    std::uint64_t spawn = 0;
    {
        auto& p = procs();
        const std::lock_guard hold(p.lock);
        const auto it = p.table.find(id);
        if (it == p.table.end()) throw errors::UserError("The server isn't running.");
        // Set before the check for a stop already under way, so the latest call decides whether
        // the server comes back, while "stop" is sent and the watchdog started only once.
        it->second.restart = restart;
        if (it->second.state == 3) return;
        // Must come before send_stop: the watchdog acts only on an entry in state 3.
        it->second.state = 3;
        spawn = it->second.spawn;
    }
    emit_state(id);
    push_console(id, "[Quarven] Stopping the server");
    send_stop(std::string(id), spawn);
}

// For a running server this only leaves the restart wish in its entry and begins the stop; it
// returns without waiting for the end.
void restart(const std::string& id) {
    if (status_of(id) == 0) start(id);
    else stop(id, true);
}

namespace {

void register_console_commands(commands::Table& table) {
    const commands::Arg<std::string> ID{"id"};
    table.task("hosting_console", commands::page::hosting_api("console"), ID, [](const std::string& id) {
        // Checks the form of the id only, so a server without a console yet gives an empty list
        // instead of an error.
        if (!valid_id(id)) throw errors::UserError("That server isn't there anymore.");
        auto& c = consoles();
        const std::lock_guard hold(c.lock);
        const auto it = c.table.find(id);
        if (it == c.table.end()) return std::vector<std::string>{};
        return std::vector<std::string>(it->second.begin(), it->second.end());
    });
    const commands::Arg<std::string> COMMAND{"command"};
    table.task("hosting_command", commands::page::hosting_api("command"), ID, COMMAND,
               [](const std::string& id, const std::string& command) {
        check_id(id);
        const auto clean = console_clean(command);
        if (!clean) return;
        push_console(id, "> " + *clean);
        // A typed "stop" or "/stop" takes the orderly way, so the state changes and the watchdog
        // runs as with the stop button.
        if (*clean == "stop") stop(id, false);
        else write_stdin(id, *clean);
    });
    table.task("hosting_stop", commands::page::hosting_api("stop"), ID, [](const std::string& id) {
        check_id(id);
        stop(id, false);
    });
    table.task("hosting_kill", commands::page::hosting_api("kill"), ID, [](const std::string& id) {
        check_id(id);
        kill(id);
    });
    table.task("hosting_start", commands::page::hosting_api("start"), ID, [](const std::string& id) {
        check_id(id);
        start(id);
        // Read after the start, so the answer carries the record as it is on disk by then.
        auto config = load_config(id);
        if (!config) throw errors::UserError("That server isn't there anymore.");
        return info(std::move(*config));
    });
    table.task("hosting_restart", commands::page::hosting_api("restart"), ID, [](const std::string& id) {
        check_id(id);
        restart(id);
    });
}

const commands::Registration REG_HOSTING_CONSOLE(register_console_commands);

}  // namespace

}  // namespace hosting
