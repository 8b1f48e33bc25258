// The launcher settings in config.json. Read on the spot by whoever needs them; never cached.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/jsonutil_fields.hpp"
#include "core/jvm.hpp"

namespace commands {
class Table;
}

namespace settings {

struct Settings {
    std::uint32_t memoryMb = 4096;
    bool closeOnLaunch = false;
    bool keepLauncherOpen = true;
    std::optional<std::string> lastVersion;
    bool updateOnClose = true;
    bool keepModsUpdated = false;
    bool showWhatsNew = true;
    jvm::Advanced advanced;  // its keys sit at the top level of the same object

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("memoryMb", &Settings::memoryMb),
        jsonutil::field("closeOnLaunch", &Settings::closeOnLaunch),
        jsonutil::field("keepLauncherOpen", &Settings::keepLauncherOpen),
        jsonutil::field("lastVersion", &Settings::lastVersion),
        jsonutil::field("updateOnClose", &Settings::updateOnClose),
        jsonutil::field("keepModsUpdated", &Settings::keepModsUpdated),
        jsonutil::field("showWhatsNew", &Settings::showWhatsNew),
        jsonutil::flat(&Settings::advanced));
};

inline constexpr std::uint32_t MIN_MEMORY_MB = 1024;
inline constexpr std::uint32_t MAX_MEMORY_MB = 65536;

// config.json, or the defaults when it is missing or unreadable. Never fails, never writes.
Settings load();
// Clamps the memory, validates the JVM part and writes config.json atomically. Throws
// UserError with the user's sentence; on a refusal nothing is written.
void save(const Settings& s);
// load, change, save, under one process-wide lock so overlapping updates lose nothing. A
// config.json that is there but doesn't read is kept as config.json.broken before the save.
void update(const std::function<void(Settings&)>& change);

void register_commands(commands::Table& table);

}  // namespace settings
