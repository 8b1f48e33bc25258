#include "core/settings.hpp"

#include <mutex>
#include <system_error>

#include "core/commands.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"

namespace settings {
namespace {

// One load-change-save (or whole replacement) at a time, so no change is lost.
std::mutex UPDATE;

void save_locked(const Settings& given) {
    Settings s = given;
    s.memoryMb = std::clamp(s.memoryMb, MIN_MEMORY_MB, MAX_MEMORY_MB);
    if (auto refusal = s.advanced.validate()) throw errors::UserError(*refusal);
    std::error_code ec;
    std::filesystem::create_directories(paths::make_data_dir(), ec);
    if (ec) errors::user("Couldn't create the data folder: {}", errors::os_text(ec.value()));
    try {
        // A file that can't be read is kept aside, not lost to this save: every setting the
        // user made may still be in it. A folder in its place is no one's settings.
        if (const auto st = files::lstat(paths::config_file()); !st || !st->directory)
            files::keep_broken(paths::config_file(), files::RECORD_MAX, [](std::string_view text) { return jsonutil::parse_as<Settings>(text).has_value(); });
        files::write_atomic(paths::config_file(), jsonutil::pretty(Json(s)));
    } catch (const std::system_error& e) {
        errors::user("Couldn't save the settings: {}", errors::os_text(e.code().value()));
    }
}

}  // namespace

Settings load() {
    const auto text = files::read_regular(paths::config_file(), files::RECORD_MAX);
    if (!text) return {};
    return jsonutil::parse_as<Settings>(*text).value_or(Settings{});
}

void save(const Settings& s) {
    std::lock_guard lock(UPDATE);
    save_locked(s);
}

void update(const std::function<void(Settings&)>& change) {
    std::lock_guard lock(UPDATE);
    Settings s = load();
    change(s);
    save_locked(s);  // load gave defaults for a file it couldn't read; the save keeps that file
}

void register_commands(commands::Table& table) {
    table.task("get_settings", commands::page::api("getSettings"), [] { return load(); });
    table.task("set_settings", commands::page::api("setSettings"), commands::Arg<Settings>{"settings"},
               [](const Settings& s) { save(s); });
}

namespace {
const commands::Registration REG_SETTINGS(register_commands);
}

}  // namespace settings
