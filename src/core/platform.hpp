// The machine the launcher is built for, fixed at build time. Every OS-specific fact the
// program uses sits in the table in platform.cpp, the macOS values beside the Linux ones.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/jsonutil_fwd.hpp"

namespace platform {

enum class Os { windows, macos, linux_ };
enum class Arch { x64, arm64, x86 };

std::string_view rules_name(Os os);  // as version-file rules write it: "windows", "osx", "linux"
std::string_view info_name(Os os);   // as system information reports it: "windows", "macos", "linux"
const std::vector<std::string_view>& rule_arch_names(Arch arch);  // lower-case names rules may use
std::string_view info_name(Arch arch);                            // "x64", "arm64", "x86"

// The info names, as JSON writes the two enums.
constexpr std::array<std::pair<Os, std::string_view>, 3> json_texts(Os) {
    return {{{Os::windows, "windows"}, {Os::macos, "macos"}, {Os::linux_, "linux"}}};
}
constexpr std::array<std::pair<Arch, std::string_view>, 3> json_texts(Arch) {
    return {{{Arch::x64, "x64"}, {Arch::arm64, "arm64"}, {Arch::x86, "x86"}}};
}

// What differs between operating systems in the files the launcher fetches and runs.
struct Facts {
    Os os;
    std::string_view runtime_key;        // key of Mojang's Java runtime index
    std::string_view natives_key;        // key of a library's "natives" map
    std::string_view natives_classifier; // classifier of the native jars for this system
    std::vector<std::string_view> native_suffixes;  // file endings of native libraries
    std::string_view java_program;       // Java program inside a runtime component
    std::string_view display_name;       // how messages name the platform
    std::string_view clock_off;          // the sentence when a service finds the clock wrong
    std::string_view no_shortcuts;       // the shortcut writer's refusal where none are written
    // Public tunnels: the refusal where the tunnel agent can't run (empty where it can), and,
    // where it can, the sentence when no agent program is to be had ("{}": the service's name).
    std::string_view no_tunnels;
    std::string_view no_agent;
    // Where other launchers keep their folders. The per-user application data folder: the
    // environment variable when it holds an absolute path (none on macOS), else this folder
    // in the home folder.
    std::string_view app_data_env;
    std::string_view app_data_in_home;
    // The official launcher's game folder: this name in the home folder or in the
    // application data folder.
    bool official_in_home;
    std::string_view official_game_folder;
};

struct Platform {
    Os os;
    Arch arch;
    const Facts& facts() const;

    // Whether a version file's "rules" array admits the item it guards on this machine.
    // `rules` is the item's "rules" value, or nullptr when the item has none.
    bool rules_allow(const Json* rules) const;
};

// The long name of the running system with its version, as error reports carry it: on macOS
// the product name and version; here "Linux {VERSION_ID} {NAME}" from /etc/os-release. The
// platform's info name when the system doesn't say.
std::string long_os_name();

// A standard folder of the user as xdg-user-dirs names it ("DOWNLOAD", "DESKTOP"):
// XDG_<KIND>_DIR of user-dirs.dirs, else the home folder's `fallback` ("Downloads"). Nothing
// when that isn't an existing folder, or is the home folder itself (a kind turned off).
std::optional<std::filesystem::path> user_dir(std::string_view kind, std::string_view fallback);

// The per-user application data folder where other launchers keep their files
// ($XDG_DATA_HOME, else ~/.local/share); nothing when neither is known.
std::optional<std::filesystem::path> app_data_dir();

// Writes a desktop shortcut (a shell link) at `file` that runs `target` with `arguments`;
// the error sentence when it can't. Neither macOS nor Linux gets one written: both refuse.
std::optional<std::string> write_shortcut(const std::filesystem::path& file, const std::filesystem::path& target,
                                          std::string_view arguments, std::string_view description);
// The official Minecraft launcher's game folder (~/.minecraft), given the application data
// folder; nothing when it lies in a home folder that isn't known. Creates nothing.
std::optional<std::filesystem::path> official_game_dir(const std::filesystem::path& app_data);
// The user's Documents folder (XDG DOCUMENTS, else ~/Documents) when it exists.
std::optional<std::filesystem::path> documents_dir();

// The machine's physical memory in bytes; nothing when the system doesn't say.
std::optional<std::uint64_t> total_memory_bytes();

// The platform this build runs on: Linux on x64.
const Platform& current();
// The facts of the macOS build, kept for reference and for tests of shared logic.
const Facts& macos_facts();

}  // namespace platform
