/*
 * Reports to the launcher service that the launcher is open, whether a game runs and when the
 * launcher closes, as long as the setting is on. start loads the setting, notes the session start
 * and spawns heartbeat, which builds each message with body and posts it with send. The exit step
 * sends a last "closed" message. ENABLED is the switch they share: set_enabled changes it while
 * the loop runs, and the loop sees the change at its next check.
 */
#include "core/commands.hpp"
#include "desktop/switch_file.hpp"
#include "desktop/usage.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <mutex>

#include "core/endpoints.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/ids.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/product.hpp"
#include "core/text.hpp"
#include "launch/launch.hpp"
#include "launch/state.hpp"
#include "net/net_client.hpp"

namespace usage {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view SETTINGS_FILE = "usage.json";
constexpr std::string_view ID_FILE = "install-id";
constexpr std::size_t ID_DIGITS = 32;
constexpr std::size_t MOD_VERSION_MAX = 40;

std::mutex SAVE;  // one save at a time, so the file and the flag agree
// Guards HOOKED_WAITS, which start copies and the test hook replaces.
std::mutex HOOKS;
std::optional<LoopWaits> HOOKED_WAITS;
// How many heartbeat loops are spawned and not yet finished.
std::atomic<int> LOOPS{0};

// Only lower-case hex digits pass, so an identifier stored in capitals or with dashes is replaced
// by a new one.
bool valid_id(std::string_view id) {
    return id.size() == ID_DIGITS &&
           std::ranges::all_of(id, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The client mod's version as the launch recorded it in the instance's marker.
std::optional<std::string> mod_version(const fs::path& instance) {
    const auto text = files::read_regular(instance / ".quarven-installed", MAX_GAME_FILE);
    if (!text) return std::nullopt;
    const std::string_view v = text::trim_unicode(*text);
    // Only short, plain text is passed on: "1.4.2+build_7" is kept, while "1.4 beta" is refused
    // for its space.
    const bool plain = !v.empty() && v.size() <= MOD_VERSION_MAX && std::ranges::all_of(v, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '+' || c == '_';
    });
    if (!plain) return std::nullopt;
    return std::string(v);
}

// The server the game side says the player is on, when it said so lately.
std::optional<std::string> presence_server(const fs::path& instance, std::int64_t now_ms) {
    const auto text = files::read_regular(instance / "quarven" / "presence.json", MAX_GAME_FILE);
    if (!text) return std::nullopt;
    Json presence;
    try {
        presence = jsonutil::parse(*text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const Json* updated = jsonutil::find_member(&presence, "updated");
    if (!updated || !updated->is_number_integer()) return std::nullopt;
    // An unsigned value above the signed maximum would turn negative in the signed read below, so
    // it is refused first.
    if (updated->is_number_unsigned() &&
        updated->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    // Worked out in 128 bits because the file can hold any 64-bit number: a positive time minus
    // the smallest one would overflow 64 bits.
    const __int128 off = static_cast<__int128>(now_ms) - updated->get<std::int64_t>();
    // The limit holds both ways, so a stamp too far in the future is refused like one that is too
    // old.
    if (off > PRESENCE_FRESH_MS || off < -PRESENCE_FRESH_MS) return std::nullopt;
    const Json* server = jsonutil::find_member(&presence, "server");
    if (!server || !server->is_string()) return std::nullopt;
    const std::string_view address = text::trim_unicode(server->get_ref<const std::string&>());
    if (!launch::valid_server(address)) return std::nullopt;
    return std::string(address);
}

// The sleep answers false once the launcher is exiting, which is how the heartbeat loop learns to
// stop.
LoopWaits real_waits() {
    return LoopWaits{[](const tasks::Cancel& exit, timing::Steady::duration wait) { return exit.sleep(wait); },
                     timing::steady_now(), tasks::exiting()};
}

}  // namespace

// Returns the stored identifier if it is well formed, and otherwise makes and stores a new one.
// Surrounding white space in the file is ignored.
std::string install_id() {
    const fs::path file = paths::data_dir() / ID_FILE;
    if (const auto text = files::read_regular(file, files::RECORD_MAX)) {
        const std::string_view stored = text::trim_unicode(*text);
        if (valid_id(stored)) return std::string(stored);
    }
    std::string id = ids::uuid_v4_hex();
    try {
        std::error_code ec;
        fs::create_directories(paths::make_data_dir(), ec);
        // Whole or not at all: a cut identifier would count as a new installation.
        files::write_atomic(file, id);
    } catch (const std::exception&) {
        // Unstored: the next call makes another one.
    }
    return id;
}

bool load() {
    return switch_file::load<UsageSettings>(paths::data_dir() / SETTINGS_FILE);
}

// The file is written first. If that throws, ENABLED keeps its old value and still matches what is
// stored.
UsageSettings set_enabled(bool enabled) {
    const UsageSettings settings{enabled};
    std::lock_guard save(SAVE);
    switch_file::save(paths::data_dir() / SETTINGS_FILE, settings, "Couldn't save the setting.");
    ENABLED = enabled;
    return settings;
}

// The game fields start as null, so they are present in every message and are filled in only when
// known.
Sorted body(std::string_view state) {
    Sorted b = Sorted::object();
    b["gameStart"] = nullptr;
    b["mc"] = nullptr;
    b["modVersion"] = nullptr;
    b["server"] = nullptr;
    b["state"] = std::string(state);
    // A closing message leaves the game out even if one is still running. Otherwise a running game
    // turns the given state into "game".
    if (state != "closed") {
        if (const auto game = launch::running_game()) {
            const auto& [key, started] = *game;
            const fs::path instance = paths::instance_dir(key);
            b["state"] = "game";
            // The part before '@' is the version: "1.21@pack" is sent as "1.21", and a key without
            // '@' is sent whole. The folder above needs the full key.
            b["mc"] = key.substr(0, key.find('@'));
            if (auto v = mod_version(instance)) b["modVersion"] = std::move(*v);
            if (auto s = presence_server(instance, timing::now_ms())) b["server"] = std::move(*s);
            // A start time of zero or less counts as unknown and stays null.
            if (started > 0) b["gameStart"] = started;
        }
    }
    b["id"] = install_id();
    b["launcherVersion"] = std::string(product::VERSION);
    b["os"] = std::string(platform::info_name(platform::current().os));
    b["sessionStart"] = SESSION_START.load();
    return b;
}

// Makes one attempt and swallows standard exceptions, so callers can't tell whether the message
// arrived.
void send(const Sorted& body, std::chrono::milliseconds limit, const tasks::Cancel& cancel) {
    try {
        net::Request r{.method = "POST",
                       .url = endpoints::url(endpoints::LAUNCHER_SERVICE, "/v1/presence"),
                       .headers = {{"X-Quarven", "1"}, {"Content-Type", "application/json"}},
                       .body = body.dump(-1, ' ', false, Sorted::error_handler_t::replace),
                       .limit = limit,
                       .cancel = cancel,
                       .same_origin = true};
        // The answer is never read: the transfer ends at its head.
        net::client().send(r, [](const net::Head&) { return false; });
    } catch (const std::exception&) {
        // Dropped: the next heartbeat is due by the usual rules.
    }
}

// Wakes every CHECK_WAIT but sends only when due: on the first enabled check, after
// HEARTBEAT_EVERY, or as soon as a game has started or stopped since the last send. Returns when a
// sleep is cut short by the exit.
void heartbeat(const LoopWaits& waits) {
    if (!waits.sleep(waits.exit, FIRST_WAIT)) return;
    std::optional<timing::Steady::time_point> last;
    bool last_running = false;
    for (;;) {
        if (!ENABLED.load()) {
            last.reset();  // turned on again, the next check sends at once
        } else {
            const bool running = launch::RUNNING.load();
            const auto now = waits.now();
            // The cast drops fractions, so 9.9 s counts as 9 and a heartbeat is never early.
            const bool due = !last || std::chrono::duration_cast<std::chrono::seconds>(now - *last) >= HEARTBEAT_EVERY ||
                             running != last_running;
            if (due) {
                // Recorded before sending, so a failed send counts as sent.
                last = now;
                last_running = running;
                try {
                    // body runs before send is entered, so its exceptions miss the catch inside
                    // send and need this one.
                    send(body("launcher"), waits.send_limit, waits.exit);
                } catch (const std::exception&) {
                    // Dropped as a failed send is.
                }
            }
        }
        if (!waits.sleep(waits.exit, CHECK_WAIT)) return;
    }
}

// The flag and the session start are set before the loop is spawned, because the loop reads both.
void start() {
    ENABLED = load();
    SESSION_START = timing::now_ms();
    LoopWaits waits = [] {
        std::lock_guard lock(HOOKS);
        return HOOKED_WAITS ? *HOOKED_WAITS : real_waits();
    }();
    // Counted before the spawn, so a loop still waiting for its thread is included. The count goes
    // down once, in the catch below if the spawn fails or in Done when the task ends.
    ++LOOPS;
    try {
        tasks::spawn([waits = std::move(waits)] {
            // A destructor lowers the count, so it also happens if heartbeat throws.
            struct Done {
                ~Done() { --LOOPS; }
            } done;
            heartbeat(waits);
        });
    } catch (...) {
        --LOOPS;
        throw;
    }
}

void send_closed(std::chrono::milliseconds limit) {
    // A session start of zero means start never ran, so there is no session to close.
    if (!ENABLED.load() || SESSION_START.load() == 0) return;
    send(body("closed"), limit);
}

void register_commands(commands::Table& table) {
    // Answers from the file rather than from ENABLED.
    table.immediate("usage_settings", commands::page::api("usageSettings"), [] { return UsageSettings{load()}; });
    table.task("usage_set_enabled", commands::page::api("usageSetEnabled"), commands::Arg<bool>{"enabled"},
               set_enabled);
}

namespace {
const commands::Registration REG_USAGE(register_commands);
const commands::StepRegistration USAGE_START_STEP(commands::Phase::setup, 40, "usage::start", start);
const commands::StepRegistration USAGE_CLOSED_STEP(commands::Phase::exit, 20, "usage::send_closed", [] { send_closed(); });
}  // namespace

namespace test_hooks {

// Affects only loops started afterwards, since start gives each loop its own copy.
void set_loop_waits(std::optional<LoopWaits> waits) {
    std::lock_guard lock(HOOKS);
    HOOKED_WAITS = std::move(waits);
}

int running_loops() {
    return LOOPS.load();
}

}  // namespace test_hooks
}  // namespace usage
