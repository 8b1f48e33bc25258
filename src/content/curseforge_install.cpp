// Installing CurseForge content into an instance: a mod with the mods it requires, or a pack.
#include <filesystem>
#include <span>
#include <unordered_set>

#include "content/curseforge.hpp"
#include "content/curseforge_choice.hpp"
#include "content/curseforge_records.hpp"
#include "content/curseforge_requests.hpp"
#include "core/commands.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"
#include "instance/mods_files.hpp"
#include "instance/mods_managed.hpp"
#include "instance/mods_record.hpp"
#include "instance/packs.hpp"
#include "launch/state.hpp"
#include "net/net_download.hpp"
#include "net/net_hash.hpp"

namespace curseforge {
namespace {

namespace fs = std::filesystem;

// The file's size bounds its download; CurseForge's 0 means it didn't say.
std::optional<std::uint64_t> known_size(const CfFile& file) {
    return file.size ? std::optional<std::uint64_t>(file.size) : std::nullopt;
}

constexpr std::string_view JAR[] = {".jar"};
constexpr std::string_view ZIP[] = {".zip"};
constexpr std::string_view UNREACHABLE = "Couldn't reach CurseForge. Check your internet connection.";
constexpr std::string_view UNEXPECTED_LINK = "CurseForge sent an unexpected download link.";
constexpr std::string_view NO_CHECKSUM = "CurseForge didn't send a checksum for this file, so it isn't installed.";

// The inverse of id_of for a plain id. Records and the installed check in install_mod share this
// form, so a change here would stop earlier entries from being recognised.
std::string source_of(std::uint64_t id) {
    return fmt::format("cf:{}", id);
}

// The checks every file passes before anything is fetched: a link CurseForge may send, a SHA-1
// and an acceptable name. Answers the name to store it under.
std::string checked_name(const CfFile& file, std::span<const std::string_view> endings, std::string_view wrong_name) {
    // Both installers hand file.sha1() to the download, so a file without one has to stop here.
    if (!file.sha1()) throw errors::UserError(std::string(NO_CHECKSUM));
    try {
        return mods::safe_file_name(file.file_name(), endings);
    } catch (const errors::UserError&) {
        // The naming error is replaced by the caller's sentence, which can speak of a mod or a
        // pack. Other exceptions pass through.
        throw errors::UserError(std::string(wrong_name));
    }
}

void make_folder(const fs::path& folder, std::string_view sentence) {
    std::error_code error;
    // A folder that already exists is no error for create_directories, so repeated installs pass.
    fs::create_directories(folder, error);
    if (error) throw errors::UserError(std::string(sentence));
}

void register_install_commands(commands::Table& table) {
    table.task("cf_install", commands::page::api("cfInstall"), commands::Arg<std::string>{"mc"},
               commands::Arg<std::string>{"kind"},
               commands::Arg<std::uint64_t>{"id"}, commands::Opt<std::string>{"name"}, commands::Opt<std::string>{"iconUrl"},
               [](const std::string& mc, const std::string& kind, std::uint64_t id, const std::optional<std::string>& name,
                  const std::optional<std::string>& icon_url) { return cf_install(mc, kind, id, name, icon_url); });
}

const commands::Registration REG_CURSEFORGE_INSTALL(register_install_commands);

}  // namespace

std::optional<std::string> normalised_name(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    // Trimming comes before the cut, so leading spaces don't use up the limit, and a name of white
    // space alone ends as none. The cut counts Unicode scalars, not bytes, so it can't split a
    // character's UTF-8 sequence.
    const std::string_view cut = text::first_scalars(text::trim_unicode(*name), NAME_LIMIT);
    if (cut.empty()) return std::nullopt;
    return std::string(cut);
}

namespace {

// The file of `project` to install; nothing for a dependency that has none or can't be looked
// up (skipped). Throws for the project asked for.
std::optional<CfFile> cf_mod_file(std::string_view mc, std::uint64_t project, bool root) {
    std::optional<CfFile> file;
    try {
        file = best_file(mc, "mod", project);
    } catch (const std::exception& e) {
        // Every standard exception of best_file lands here, its error for an instance without a
        // loader included. cf_install tests for a loader beforehand, so that case keeps its own
        // sentence instead of the one about the connection.
        if (root) {
            paths::log(fmt::format("cf_install {}: {}", project, errors::chain(e)));
            throw errors::UserError(std::string(UNREACHABLE), errors::code_of(e));
        }
        paths::log(fmt::format("cf_install: dependency {}: {}", project, errors::chain(e)));
        return std::nullopt;
    }
    if (!file) {
        if (root) throw errors::UserError(mods::no_version_text(mc, mods::get_instance(mc).loader.value_or("fabric")), errors::codes::NO_VERSION);
        paths::log(fmt::format("cf_install: dependency {} has no file for {}; skipped", project, mc));
    }
    return file;
}

// Downloads the mods, then notes their entries in the instance's list.
void cf_fetch_mods(std::string_view mc, std::vector<net::Download> downloads, const std::vector<mods::AddedMod>& entries) {
    try {
        // Downloading comes before recording, so a failed download throws before any entry is
        // written. The empty callback means no progress is passed on.
        net::download_all(std::move(downloads), [](std::uint64_t, std::uint64_t) {});
    } catch (const std::exception& e) {
        paths::log(fmt::format("cf_install download: {}", errors::chain(e)));
        throw errors::UserError("Couldn't download the mod. Try again in a moment.");
    }
    try {
        mods::record_added_mods(mc, entries);
    } catch (const std::exception& e) {
        errors::user("Couldn't save the mod list: {}", errors::reason(e));
    }
}

}  // namespace

// The content run is taken but not read: the parameter obliges a caller to have one in hand before
// the mods folder and its records are changed.
CfInstall install_mod(const std::optional<std::string>& name, std::string_view mc, std::uint64_t id, const mods::ContentRun&) {
    // Read once before the walk. Projects met twice within this install are caught by the handled
    // set instead.
    const std::set<std::string> recorded = mods::installed_sources(mc);
    const fs::path folder = mods::mods_dir(mc);
    make_folder(folder, "Couldn't create the mods folder.");

    std::vector<std::uint64_t> work{id};
    std::unordered_set<std::uint64_t> handled;
    std::vector<net::Download> downloads;
    std::vector<mods::AddedMod> entries;
    CfInstall result;
    // The list grows while it is walked, so the loop goes by index and copies each id, since
    // push_back may move the elements. If A requires B and C, and B requires C, the list becomes
    // A, B, C, C and the second C is dropped as handled. Circular requirements end the same way.
    for (std::size_t i = 0; i < work.size(); ++i) {
        const std::uint64_t project = work[i];
        const bool root = i == 0;
        if (!handled.insert(project).second) continue;
        // The project asked for goes on even when it is recorded already. A recorded dependency is
        // passed over together with its own requirements.
        if (!root && recorded.contains(source_of(project))) continue;

        const std::optional<CfFile> file = cf_mod_file(mc, project, root);
        if (!file) continue;
        // Without a link the user has to fetch the file by hand. For the project asked for this
        // ends the install before anything is downloaded or recorded, while a dependency is listed
        // and the walk goes on without its requirements.
        if (!file->downloadUrl) {
            result.manual.push_back({project, page_of(project, &*file)});
            if (root) return result;
            continue;
        }
        if (!allowed_download(*file->downloadUrl)) {
            paths::log(fmt::format("cf_install: unexpected download host for {}: {}", project, *file->downloadUrl));
            if (root) throw errors::UserError(std::string(UNEXPECTED_LINK));
            continue;
        }
        // Unlike the skips above, a failed check throws for a dependency too and ends the whole
        // install. Nothing has been fetched yet at this point.
        const std::string stored = checked_name(*file, JAR, "This file isn't a mod (.jar).");

        // Requirements are queued before the test for an existing file, so a mod that is already
        // in the folder still gets the ones it lacks.
        for (const CfDependency& dependency : file->dependencies)
            if (dependency.required()) work.push_back(dependency.modId);
        // The given name belongs to the project asked for, so dependencies are recorded without
        // one.
        const std::optional<std::string> shown = root ? name : std::nullopt;
        // A file already in place isn't downloaded or reported as added. The project asked for is
        // still recorded under it, but a dependency's file gets no entry.
        if (mods::has_mod_file(mc, stored)) {
            if (root) entries.push_back({source_of(project), stored, shown});
            continue;
        }
        downloads.push_back(net::Download::sha1(*file->downloadUrl, folder / stored, file->sha1(), known_size(*file)));
        entries.push_back({source_of(project), stored, shown});
        result.added.push_back(stored);
    }

    // Called even when there is nothing to download, because an existing file of the project asked
    // for may have left an entry to record.
    cf_fetch_mods(mc, std::move(downloads), entries);
    return result;
}

CfInstall install_pack(const std::optional<std::string>& name, const std::optional<std::string>& icon_url, std::string_view mc,
                       std::string_view kind, std::uint64_t id, const mods::ContentRun& held) {
    std::optional<CfFile> file;
    try {
        file = best_file(mc, kind, id);
    } catch (const std::exception& e) {
        paths::log(fmt::format("cf_install {} {}: {}", kind, id, errors::chain(e)));
        throw errors::UserError(std::string(UNREACHABLE), errors::code_of(e));
    }
    if (!file) throw errors::UserError(mods::no_version_text(mc, std::nullopt), errors::codes::NO_VERSION);
    // A pack to be fetched by hand returns here, before its folder is created or a record is
    // written.
    if (!file->downloadUrl) return {.added = {}, .manual = {{id, page_of(id, &*file)}}};
    if (!allowed_download(*file->downloadUrl)) throw errors::UserError(std::string(UNEXPECTED_LINK));
    // The name that passed the check is the one that reaches the folder and every record.
    const std::string stored = checked_name(*file, ZIP, "This pack isn't a .zip file, so it can't be added here.");

    const fs::path folder = packs::dir(mc, kind);
    make_folder(folder, "Couldn't create the folder.");
    // A file of that name is kept as it is, without a new download. It is still recorded, followed
    // up and reported as added below, unlike in install_mod.
    if (!files::lstat(folder / stored)) {
        try {
            net::download_all({net::Download::sha1(*file->downloadUrl, folder / stored, file->sha1(), known_size(*file))},
                              [](std::uint64_t, std::uint64_t) {});
        } catch (const std::exception& e) {
            paths::log(fmt::format("cf_install download {}: {}", id, errors::chain(e)));
            throw errors::UserError("Couldn't download it. Try again in a moment.");
        }
    }
    // An icon address that isn't https is dropped, and the install goes on without it.
    const bool https_icon = icon_url && icon_url->starts_with("https://");
    packs::record_added(mc, kind, stored, source_of(id), name.value_or(""), https_icon ? icon_url : std::nullopt);
    packs::after_added(mc, kind, stored, held);
    return {.added = {stored}, .manual = {}};
}

CfInstall cf_install(std::string_view mc, std::string_view kind, std::uint64_t id, const std::optional<std::string>& name,
                     const std::optional<std::string>& icon_url) {
    if (!gamefiles::valid_mc(mc)) throw errors::UserError("That doesn't look like a Minecraft version.");
    // Called for its exception alone: an unknown kind ends here. It accepts "modpack", which is
    // why the next line refuses that kind separately.
    class_of(kind);
    if (kind == "modpack") throw errors::UserError("Unknown kind of content.");
    // Busy but not yet running means a game is starting, and that blocks installs into every
    // instance. Once it runs, only busy_with(mc) decides, so another instance can still be
    // changed. The sentence follows the same flag: close the game when it runs, wait when it
    // doesn't.
    if ((launch::BUSY.load() && !launch::RUNNING.load()) || launch::busy_with(mc))
        throw errors::UserError(launch::RUNNING.load() ? "Close the game first, then try again."
                                                       : "Wait until the game has started, then try again.");
    const std::optional<std::string> shown = normalised_name(name);

    const bool mod = kind == "mod";
    // Tested before the content run is taken, so a refusal doesn't have to wait for other work on
    // the instance.
    if (mod && !cf_loaders(mc)) throw errors::UserError("A Vanilla profile has no mod loader, so it can't have mods.");
    std::string pack_kind;
    if (!mod) {
        packs::not_busy();
        // The mapped kind is kept in a string out here because install_pack receives only a view
        // of it.
        pack_kind = packs::kind_of(kind);
    }
    // Held to the end, network waits included, so two installs into one instance (or an
    // install and a sync or update of it) keep each other's records.
    auto run = mods::content_run(mc, tasks::exiting());
    // No run is given when the launcher is closing, and neither installer may start without one.
    if (!run) throw std::runtime_error("the launcher is closing");
    const CfInstall result = mod ? install_mod(shown, mc, id, *run) : install_pack(shown, icon_url, mc, pack_kind, id, *run);
    // Written for by-hand results as well: a mod without a link logs 0 file(s), 1 by hand.
    paths::log(fmt::format("Added CurseForge project {} ({}) to {}: {} file(s), {} by hand", id, kind, mc, result.added.size(),
                           result.manual.size()));
    return result;
}

}  // namespace curseforge
