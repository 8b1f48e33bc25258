// The cloud backup of the client mod's settings: whether the service holds one, and copying it
// into an instance's config/quarven.json.
#include <system_error>

#include "account/cloud.hpp"
#include "core/commands.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "game/gamefiles.hpp"

namespace cloud {
namespace {

// Marked noreturn so that code after a failed check may rely on it: backup_pull dereferences
// config right after the call that refuses a missing one.
[[noreturn]] void backup_fail(const char* sentence) {
    throw errors::UserError(sentence);
}

using jsonutil::find_member;

BackupInfo read_info(const Json& answer) {
    BackupInfo info;
    const Json* exists = find_member(&answer, "exists");
    // Only an explicit false means no backup. With {"saved": 5} or {"exists": null} this still
    // gives true, since a 200 already says that the service found something.
    info.exists = !(exists && exists->is_boolean() && !exists->get<bool>());
    info.saved = detail::int64_member(&answer, "saved");
    if (const std::string* source = detail::text_member(&answer, "source")) info.source = *source;
    return info;
}

void register_commands(commands::Table& table) {
    table.task("cloud_backup_info", commands::page::api("cloudBackupInfo"), [] { return backup_info(); });
    table.task("cloud_backup_pull", commands::page::api("cloudBackupPull"), commands::Arg<std::string>{"mc"},
               [](const std::string& mc) { backup_pull(mc); });
}

const commands::Registration REG_CLOUD_BACKUP(register_commands);

}  // namespace

// A 404 is an ordinary answer here and gives the default BackupInfo, with exists false. The
// context text is part of what gets signed, so this signature doesn't fit the load request below,
// which signs another context.
BackupInfo backup_info() {
    const Posted answer = post("/v1/config/meta", signed_body_with("quarven-config-meta-v1", {}));
    if (answer.status == 200) return read_info(answer.value);
    if (answer.status == 404) return {};
    throw errors::UserError(website_error(answer.status, answer.value));
}

void backup_pull(std::string_view mc) {
    // The key names the folder written below: nothing may lead out of instances/.
    gamefiles::check_mc(mc);
    const Posted answer = post("/v1/config/load", signed_body_with("quarven-config-load-v1", {}));
    if (answer.status == 404) backup_fail("You don't have a Cloud Backup yet. Turn on the Cloud Backup module in Quarven first.");
    if (answer.status != 200) throw errors::UserError(website_error(answer.status, answer.value));
    // Checked before the disk is touched, so an answer without settings changes nothing. The
    // settings arrive as one string and are written as they are, without parsing.
    const Json* config = find_member(&answer.value, "config");
    if (!config || !config->is_string()) backup_fail("The Quarven website sent an empty backup.");

    const auto folder = paths::instance_dir(mc) / "config";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // A folder that already exists sets no error, so a second pull passes here as well.
    if (ec || !std::filesystem::is_directory(folder, ec)) backup_fail("Couldn't create the config folder.");
    const auto file = folder / "quarven.json";
    if (files::is_regular(file)) {
        try {
            // The copy comes first, and its failure ends the pull while the current settings are
            // still untouched. Each pull replaces the copy of the one before, so it holds the
            // settings from just before the latest pull.
            files::write_atomic(folder / "quarven.json.before-sync", files::read(file, files::LIST_MAX));
        } catch (const std::exception&) {
            backup_fail("Couldn't keep a copy of your current Quarven settings.");
        }
    }
    // Replaced whole, so a failed write leaves the old settings in place.
    try {
        files::write_atomic(file, config->get_ref<const std::string&>());
    } catch (const std::exception&) {
        backup_fail("Couldn't write the Quarven settings.");
    }
    paths::log(fmt::format("Cloud Backup loaded into {}", mc));
}

}  // namespace cloud
