// How a finished game ended: the launcher-log line, and whether it crashed with the likely
// cause, read from its crash report, the JVM's fatal-error file, latest.log or its output.
// Only reads; never fails (what can't be read counts as absent).
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/jsonutil_fields.hpp"

namespace crash {

namespace fs = std::filesystem;

struct ExitStatus {
    enum class Kind { code, signal };
    Kind kind;
    std::int32_t value;
};

struct CrashInfo {
    std::string summary;
    std::vector<std::string> details;       // at most 12 lines
    std::optional<std::string> reportPath;  // null when only the output was analysed
    // The ids of the suspected mods, as their "Suspected mod: " details name them: the launcher
    // reads them here, never back from the text. Not a field of the payload.
    std::vector<std::string> suspects;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("summary", &CrashInfo::summary),
        jsonutil::field("details", &CrashInfo::details),
        jsonutil::field("reportPath", &CrashInfo::reportPath));
};

struct Analysis {
    std::optional<std::string> summary;
    std::vector<std::string> details;
    std::vector<std::string> suspects;  // those of the "Suspected mod: " details, in their order
};

// "Minecraft was closed (exit code 1)", "Minecraft was stopped from the launcher (signal 9)".
std::string exit_log_line(const std::optional<ExitStatus>& status, bool stopped);

// Nothing when the game didn't crash. Files older than `since` belong to earlier runs.
std::optional<CrashInfo> inspect(std::string_view key, std::chrono::system_clock::time_point since,
                                 std::optional<std::uint32_t> pid, const std::optional<ExitStatus>& status,
                                 const std::vector<std::string>& lines);

std::optional<fs::path> newest_crash_report(std::string_view key, std::chrono::system_clock::time_point since);
std::optional<fs::path> newest_jvm_crash_file(const fs::path& folder, std::optional<std::uint32_t> pid,
                                              std::chrono::system_clock::time_point since);

// (package, mod id) of the jars in a mods folder: the packages of their entrypoints and mixin
// configs (a mixin package without its "mixin" or "mixins" part and what follows), from
// fabric.mod.json, quilt.mod.json, and the mods.toml and manifest of Forge and NeoForge. Jars
// that can't be read give nothing.
using ModPackages = std::vector<std::pair<std::string, std::string>>;
ModPackages mod_packages(const fs::path& mods_folder);

// The summary and details of a crash report or log. Besides what the text names outright, the
// classes of its exceptions and their first stack frames name suspects: a mixin's mod id in a
// method name, else the mod whose package holds the class (through `packages`, asked once and
// only when a frame needs it, then through the report's mod list). The game's, the loaders' and
// Java's own packages name nobody, and a server's hang watchdog names no culprit.
Analysis analyze_text(std::string_view text, const std::function<ModPackages()>& packages = {});
std::optional<std::string> mixin_owner(std::string_view line);
std::vector<std::string> mod_ids_in(std::string_view line);
bool is_exception_line(std::string_view line);
// Adds a trimmed line cut to 300 characters unless empty, already there, or 12 lines are held.
void push(std::vector<std::string>& details, std::string_view line);

}  // namespace crash
