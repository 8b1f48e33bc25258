// Where the launcher keeps its data, and the launcher log. Nothing here is cached: each call
// works the answer out again, so a changed environment (tests) takes effect at once.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace paths {

namespace fs = std::filesystem;

// The user's home folder: $HOME when it is absolute, else the password entry's.
std::optional<fs::path> home_dir();

// $XDG_CONFIG_HOME (else ~/.config) joined with "QuarvenLauncher".
fs::path data_dir();
// Makes the data folder when it is missing, for its owner alone (0700: it holds the log,
// settings, account names, screenshots and backups), its parents as usual. An existing folder
// keeps the mode its user gave it. Answers the folder; errors are left to its writers.
fs::path make_data_dir();
fs::path config_file();                       // data folder / config.json
fs::path assets_dir();                        // data folder / assets
fs::path instance_dir(std::string_view key);  // data folder / instances / instance_folder(key)
fs::path log_file();                          // data folder / logs / launcher.log
fs::path old_log_file();                      // data folder / logs / launcher.old.log

// Where this user's sockets go: $XDG_RUNTIME_DIR when it is an absolute folder of ours, else
// a private /tmp folder of ours (made here); none when neither can be had. A socket path holds
// 107 bytes, so sockets never go into the data folder, which may be deeper.
std::optional<fs::path> runtime_dir();

// The folder name of an installation key: "{version}@{name}", each part sanitised; "@" for a
// key whose folder name would be "", "." or "..", so every key stays inside instances/.
std::string instance_folder(std::string_view key);
// The Minecraft version part of a key: the text before its first "@".
std::string_view mc_of(std::string_view key);
// Every character other than ASCII letters, digits, "+", "-", "." and "_" becomes one "_".
std::string sanitize(std::string_view text);

// Appends "[time] message" to the launcher log with one write; never fails.
void log_quiet(std::string_view message);
// log_quiet, and the line goes to the log listener (the automatic error reports).
void log(std::string_view message);

// The one listener of paths::log; set at start-up, null for none.
using LogListener = void (*)(std::string_view line);
void set_log_listener(LogListener listener);

// A log larger than 2 MiB becomes launcher.old.log; called once at start-up.
void rotate_log();

inline constexpr std::uintmax_t LOG_ROTATE_BYTES = 0x200000;

}  // namespace paths
