/*
 * Turns "--play" and "--server" arguments into a play request for the page, and writes desktop
 * shortcuts that carry those same arguments. At start the process reads its own command line; a
 * later start hands its arguments to second_start through the handoff hook. Both routes go through
 * request_from and leave the result in PENDING, which play_request_take empties. Only a later
 * start also emits an event, since the page may already be up by then.
 */
#include "desktop/shortcut.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "app/handoff_state.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "desktop/tray.hpp"
#include "game/gamefiles.hpp"
#include "instance/mods_record.hpp"
#include "launch/launch.hpp"
#include "shell/events.hpp"

namespace shortcut {

namespace fs = std::filesystem;

// Accepts "--play X" and "--play=X", and skips arguments it doesn't know. A repeated flag replaces
// the earlier value, and a flag in last place with no value clears it. In the spaced form the next
// argument is taken as the value whatever it looks like.
std::pair<std::optional<std::string>, std::optional<std::string>> parse_args(const std::vector<std::string>& argv) {
    std::optional<std::string> play;
    std::optional<std::string> server;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        std::string_view name = argv[i];
        std::optional<std::string> inline_value;
        if (name.starts_with("--")) {
            if (const auto eq = name.find('='); eq != std::string_view::npos) {
                // The value is copied before name is shortened, since the cut drops it. Only the
                // first '=' splits, so "--server=a=b" gives "a=b", and "--play=" gives an empty
                // string rather than nothing.
                inline_value = std::string(name.substr(eq + 1));
                name = name.substr(0, eq);
            }
        }
        std::optional<std::string>* target = name == "--play" ? &play : name == "--server" ? &server : nullptr;
        if (!target) continue;
        if (inline_value) {
            *target = std::move(inline_value);
        } else if (i + 1 < argv.size()) {
            *target = argv[++i];
        } else {
            *target = std::nullopt;
        }
    }
    return {play, server};
}

std::optional<PlayRequest> request_from(const std::vector<std::string>& argv) {
    const auto [play, server] = parse_args(argv);
    if (!play) return std::nullopt;
    PlayRequest request{std::string(text::trim(*play)), std::nullopt};
    if (!gamefiles::valid_mc(request.mc)) return std::nullopt;
    if (server) {
        const std::string_view trimmed = text::trim(*server);
        // A server that fails the rule is left out, but the play request stands without it. An
        // invalid installation key above drops the whole request.
        if (launch::valid_server(trimmed)) request.server = std::string(trimmed);
    }
    return request;
}

namespace {

const shell::Event<PlayRequest> PLAY{"launcher://play", commands::page::events("playRequest")};

// One slot, so a newer request replaces one the page has not taken yet.
void shortcut_store(PlayRequest request) {
    const std::lock_guard hold(PENDING_LOCK);
    PENDING = std::move(request);
}

std::vector<std::string> shortcut_own_args() {
    // The kernel's file (files::try_read: no FIFO, its size the kernel's to bound).
    const auto raw = files::try_read("/proc/self/cmdline");
    // An empty list is fine for the callers: parse_args starts at index 1 and finds nothing.
    if (!raw) return {};
    const auto args = text::split_nul(*raw);
    return {args.begin(), args.end()};
}

}  // namespace

void init_from_args(const std::vector<std::string>& argv) {
    auto request = request_from(argv);
    if (!request) return;
    paths::log(fmt::format("Started from a shortcut: play {}{}", request->mc,
                           request->server ? fmt::format(" on {}", *request->server) : std::string()));
    shortcut_store(std::move(*request));
}

void init_from_env() { init_from_args(shortcut_own_args()); }

void second_start(const std::vector<std::string>& argv) {
    // The window comes forward even when the arguments hold no request, as with a plain second
    // start.
    tray::show_window();
    auto request = request_from(argv);
    if (!request) return;
    paths::log(fmt::format("Shortcut while running: play {}", request->mc));
    // Stored before the event goes out, so a page that reacts by taking the request finds it.
    shortcut_store(*request);
    try {
        PLAY.emit(*request);
    } catch (...) {  // a failed emit is ignored: the page still takes the stored copy
    }
}

std::optional<PlayRequest> play_request_take() {
    const std::lock_guard hold(PENDING_LOCK);
    auto out = std::move(PENDING);
    // A moved-from optional still counts as holding a value, so without this reset the next call
    // would return a hollow request.
    PENDING.reset();
    return out;
}

namespace {
constexpr std::size_t SHORTCUT_NAME_CHARS = 120;
}  // namespace

// Builds the label from the version, the instance name and the server. "1.21@pack" with the
// recorded name "Skyblock" gives "Quarven 1.21 · Skyblock" before unsafe characters are handled;
// with no name or a blank one, "pack" stands in.
std::string shortcut_name(std::string_view mc, const std::optional<std::string>& server) {
    const auto at = mc.find('@');
    std::string label(mc.substr(0, at));
    if (at != std::string_view::npos) {
        const auto record = mods::get_instance(mc);
        // This view points into record, so it is used up before the block ends.
        const std::string_view named = record.name ? text::trim_unicode(*record.name) : std::string_view();
        label = fmt::format("{} · {}", label, named.empty() ? mc.substr(at + 1) : named);
    }
    if (server) label = fmt::format("{} · {}", label, *server);
    const std::string safe = gamefiles::file_safe(fmt::format("Quarven {}", label));
    // The cut comes before the trimming loop, because cutting can leave a dot or space at the end.
    std::string name(text::first_scalars(safe, SHORTCUT_NAME_CHARS));
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    return name;
}

// Checks the input, then finds the desktop and the program, and writes only when all of that has
// worked. A bad server is refused here, while request_from would just leave it out.
std::string create(std::string_view mc_in, const std::optional<std::string>& server_in) {
    const std::string mc(text::trim(mc_in));
    if (!gamefiles::valid_mc(mc)) throw errors::UserError("That doesn't look like a Minecraft version.");
    std::optional<std::string> server;
    // A blank server counts as none, so an empty field on the page makes a plain play shortcut.
    if (server_in && !text::trim(*server_in).empty()) {
        server = std::string(text::trim(*server_in));
        if (!launch::valid_server(*server)) throw errors::UserError("That server address doesn't look right.");
    }
    const auto desktop = platform::user_dir("DESKTOP", "Desktop");
    if (!desktop) throw errors::UserError("Couldn't find your desktop folder.");
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec || program.empty()) throw errors::UserError("Couldn't find the launcher program.");

    const std::string name = shortcut_name(mc, server);
    const fs::path file = *desktop / fmt::format("{}.lnk", name);
    // The same flags parse_args reads when the shortcut is later opened.
    const std::string arguments = server ? fmt::format("--play {} --server {}", mc, *server) : fmt::format("--play {}", mc);
    const std::string description = server ? fmt::format("Play Minecraft {} on {} with Quarven", mc, *server)
                                           : fmt::format("Play Minecraft {} with Quarven", mc);
    // The writer can fail in two ways: a returned refusal is shown as it is, and an exception
    // becomes the general message. The refusal is thrown after the try block, or the catch-all
    // would replace its text.
    std::optional<std::string> refused;
    try {
        refused = platform::write_shortcut(file, program, arguments, description);  // already on a pool thread
    } catch (...) {
        throw errors::UserError("Couldn't create the shortcut.");
    }
    if (refused) throw errors::UserError(*refused);
    paths::log(fmt::format("Created the desktop shortcut \"{}\"", name));
    return name;
}

namespace {

void shortcut_commands(commands::Table& table) {
    table.immediate("play_request_take", commands::page::api("playRequestTake"), play_request_take);
    table.task("shortcut_create", commands::page::api("shortcutCreate"), commands::Arg<std::string>{"mc"},
               commands::Or<std::optional<std::string>>{"server", std::nullopt}, create);
}

void shortcut_start_step() {
    // Set in the same step that reads this process's own arguments, so both sources of requests
    // are in place once it ends.
    handoff::SECOND_START = second_start;
    init_from_env();
}

const commands::Registration REG_SHORTCUT(shortcut_commands);
const commands::StepRegistration SHORTCUT_STEP(commands::Phase::start, 70, "shortcut::init_from_env",
                                               shortcut_start_step);

}  // namespace

}  // namespace shortcut
