// The game's command line: the argument templates of a version file, their variables, and the
// whole list a start of the game runs Java with.
#pragma once
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/jsonutil_fwd.hpp"

namespace auth {
struct Session;
}
namespace mods {
struct Instance;
}
namespace settings {
struct Settings;
}

namespace launch {

struct Prepared;

namespace fs = std::filesystem;

// The JVM and game argument templates of a version file.
struct Templates {
    std::vector<std::string> jvm;
    std::vector<std::string> game;
};

// The five JVM templates of version files without "arguments".
inline constexpr std::array<std::string_view, 5> LEGACY_JVM = {
    "-Djava.library.path=${natives_directory}", "-Dminecraft.launcher.brand=${launcher_name}",
    "-Dminecraft.launcher.version=${launcher_version}", "-cp", "${classpath}"};

// The game's file decides the form (an "arguments" key, or the legacy string); the templates
// come from the merged file.
Templates build_arguments(const Json& version, const Json& merged);
// The usable entries of one "jvm" or "game" array, rules evaluated for this machine; nothing
// for a missing value or one that isn't an array.
std::vector<std::string> collect_args(const Json* value);

using Variables = std::unordered_map<std::string, std::string>;
// Each "${name}" the map knows replaced by its value, once; unknown names and a "${" without
// "}" stay as they are.
std::string substitute(std::string_view text, const Variables& variables);
// ":" between the paths on Unix, ";" elsewhere; each path as its exact bytes.
std::string join_classpath(const std::vector<fs::path>& paths, bool unix_like);
// On macOS the game's window needs the first thread: "-XstartOnFirstThread" goes first
// unless the list holds it already. Nothing elsewhere.
void add_platform_jvm_args(std::vector<std::string>& args, bool macos);

// The launcher's fixed client identifier, the same for every launch and every user:
// QUARVEN_GAME_CLIENT_ID in the environment when set, else the built-in one.
inline constexpr std::string_view DEFAULT_CLIENT_ID = "5f3b9c1e-8a2d-4e67-b0c4-71d9e2a6f853";
std::string client_id();

// The whole list after the Java program: heap, JVM flags, the version's JVM arguments, main
// class, game arguments, window and quick play. It carries the access token: it never goes
// into the log, an error, an event or a file. Throws UserError "The version file has no main
// class." when the merged file has no text "mainClass".
std::vector<std::string> command_line(std::string_view mc, const Prepared& prepared, const settings::Settings& s,
                                      const mods::Instance& instance, const auth::Session& session,
                                      const std::optional<std::string>& server);

}  // namespace launch
