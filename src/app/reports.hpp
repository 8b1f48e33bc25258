// Automatic error reports: when the user allows it, a short scrubbed report goes to the
// launcher service for a panic, a log line that mentions an error, or an error the page
// reports itself. Off until the user turns it on.
#pragma once
#include <atomic>
#include <string>
#include <string_view>

#include "core/jsonutil_fields.hpp"
#include "core/timing.hpp"

namespace commands {
class Table;
}

namespace reports {

// reports.json in the data folder.
struct ReportSettings {
    bool enabled = false;
    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("enabled", &ReportSettings::enabled));
};

// The body of one report: its keys go out in alphabetical order.
struct Report {
    std::string context;
    std::string kind;  // "panic" or "error"
    std::string log;   // the end of the launcher log
    std::string message;
    std::string os;
    std::string version;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("context", &Report::context),
        jsonutil::field("kind", &Report::kind),
        jsonutil::field("log", &Report::log),
        jsonutil::field("message", &Report::message),
        jsonutil::field("os", &Report::os),
        jsonutil::field("version", &Report::version));
};

// The live switch: read at start-up and set by every successful set_enabled.
extern std::atomic<bool> ENABLED;
// Set on a thread only while the panic hook logs its own line, so the line isn't reported twice.
extern thread_local bool BUSY;

inline constexpr std::size_t MAX_TEXT_CHARS = 2000;
inline constexpr std::size_t LOG_TAIL_LINES = 200;
inline constexpr std::size_t MAX_LOG_CHARS = 20000;
inline constexpr auto MIN_GAP = std::chrono::seconds(60);

// Loads the switch and installs the hooks that log and report panics: errors::panic (an
// exception that escaped a task) and std::terminate (an uncaught exception on any thread).
// Each keeps the hook it replaces and calls it afterwards.
void init();

// The "enabled" value of reports.json; false on any failure.
bool load();

// Saves the switch and then sets ENABLED. Throws UserError "Couldn't create the data folder."
// or "Couldn't save the setting."; the live switch then keeps its value.
ReportSettings set_enabled(bool enabled);

// Files a report for a log line that mentions an error, failure, panic or "couldn't".
void from_log(std::string_view line);

// Files one report: at most one every 60 seconds, each message once a run. Returns at once;
// sending runs as a task. Never fails and never logs.
void report(std::string_view kind, std::string_view message, std::string_view context);

// User names in paths, and sign-in tokens, session ids and UUIDs, taken out of the text.
std::string scrub(std::string_view text);

void register_commands(commands::Table& table);

namespace test_hooks {
// The clock of the rate limit; the memory of what was sent starts afresh, as in a new run.
void set_clock(timing::Now now);
}

}  // namespace reports
