// Mod synchronisation: the content an instance's record asks for, resolved on Modrinth for its
// game version and loader, and the content folders, options.txt and the managed list brought in
// step with it before a launch, in a repair and after a Fabric profile is prepared.
#include <algorithm>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "account/api.hpp"
#include "catalog/modrinth.hpp"
#include "catalog/modrinth_records.hpp"
#include "core/endpoints.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "game/options.hpp"
#include "instance/mods.hpp"
#include "instance/mods_files.hpp"
#include "instance/packs.hpp"
#include "net/net_download.hpp"
#include "net/net_hash.hpp"

namespace mods {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view JAR_SUFFIX[] = {".jar"};
constexpr std::string_view ZIP[] = {".zip"};
constexpr std::string_view DISABLED_SUFFIX = ".disabled";
constexpr std::string_view STAGE = "mods";

using Results = std::unordered_map<std::string, modrinth::Outcome>;

// Decides which ending a recorded file name must have: .zip for packs, .jar for the rest.
bool is_pack_kind(std::string_view kind) {
    return kind == KIND_SHADER || kind == KIND_RESOURCEPACK;
}

// Whether `folder` holds `name` or its ".disabled" form. A name that isn't a plain file name
// is never there: it would point outside the folder.
bool present(const fs::path& folder, std::string_view name, std::string_view suffix = {}) {
    if (name.empty() || name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
        name.find("..") != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return false;
    // lstat looks at the directory entry itself, so a link whose target is gone still counts as
    // present.
    return files::lstat(folder / (std::string(name) + std::string(suffix))).has_value();
}

bool present_either(const fs::path& folder, std::string_view name) {
    return present(folder, name) || present(folder, name, DISABLED_SUFFIX);
}

// The identity of a file: its kind's folder and its name with ASCII letters lower-cased.
std::pair<std::string, std::string> identity(std::string_view kind, std::string_view file) {
    // Only the folder's last part is used, so no instance key is needed. Kinds that share a folder
    // share identities: "Sodium.jar" and "sodium.jar" there are the same file, whichever kind each
    // has.
    return {kind_dir({}, kind).filename().native(), text::ascii_lower(file)};
}

bool is_hex(std::string_view text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// The first half's working state.
class Resolver {
public:
    Resolver(std::string_view mc, const SyncProgress& progress) : mc_(mc), progress_(progress) {}

    // The order matters. The old list and the disk are read first, as later steps ask what was
    // there. The client mod comes before the queue because distinct_wants keeps the first of two
    // equal files. The safety net comes last, since it must see which sources already have a want.
    Wanted run(const api::LatestAsset& asset) {
        const fs::path mods = mods_dir(mc_);
        fs::create_directories(mods);
        out_.record = get_instance(mc_);
        out_.old = load_managed(mc_);
        for (const ManagedFile& entry : out_.old.files) {
            managed_sources_.insert(entry.source);
            // Counts as switched off only when the ".disabled" form is there and the enabled one
            // isn't; with both on disk the mod counts as on.
            if (is_mod_entry(entry) && !present(mods, entry.file) && present(mods, entry.file, DISABLED_SUFFIX))
                disabled_sources_.insert(entry.source);
        }
        client_mod(asset);
        fill_queue();
        progress_(std::string(STAGE), "Looking up mods", 0, 0);
        loaders_ = modrinth::loaders_of(out_.record.loader, mc_);
        walk_queue();
        keep_user_files();
        packs();
        if (lookup_failed_) safety_net();
        // Moves the result out of the member, so a Resolver can be run just once.
        return std::move(out_);
    }

private:
    void client_mod(const api::LatestAsset& asset) {
        const std::string file = safe_file_name(asset.name, JAR_SUFFIX);
        // The launcher's own mod runs in the game: it is only fetched when it can be checked.
        if (!is_hex(asset.sha256, 64) || !endpoints::secure_address(asset.url))
            throw errors::UserError("The launcher's own mod can't be verified, so it isn't installed.");
        out_.wants.push_back({net::Download::sha256(asset.url, mods_dir(mc_) / file, asset.sha256), std::string(KIND_QUARVEN),
                              file, std::string(KIND_QUARVEN)});
    }

    // Required slugs go in first because walk_queue honours a slug's first place alone. With
    // shaders chosen and "sodium" also among the optimizations, sodium is queued twice and taken
    // as required, so it can't stay switched off.
    void fill_queue() {
        queue_.emplace_back("fabric-api", KIND_REQUIRED);
        queue_.emplace_back("modmenu", KIND_REQUIRED);
        if (!out_.record.shaders.empty()) {
            queue_.emplace_back("iris", KIND_REQUIRED);
            queue_.emplace_back("sodium", KIND_REQUIRED);
        }
        if (out_.record.optimizations)
            for (const auto& slug : *out_.record.optimizations) queue_.emplace_back(slug, KIND_OPTIMIZATION);
        for (const auto& slug : out_.record.mods) queue_.emplace_back(slug, KIND_OPTIONAL);
    }

    void walk_queue() {
        // Indexes, not iterators: the queue grows while it is walked.
        for (std::size_t i = 0; i < queue_.size(); ++i) {
            // Copies, not references: want_mod appends to the queue, which may move its elements.
            const std::string slug = queue_[i].first;
            const std::string kind = queue_[i].second;
            // Also ends dependency cycles. A project queued once by slug and once by id passes
            // twice, as the strings differ; distinct_wants later drops the second want for the
            // same file.
            if (!seen_.insert(slug).second) continue;
            if (!mod_results_.contains(slug)) look_up_from(i);
            std::optional<modrinth::Outcome> result;
            // Moving out of the map is fine, as seen_ lets each slug get here once.
            if (const auto it = mod_results_.find(slug); it != mod_results_.end()) result = std::move(it->second);
            // Three layers: no answer or an answer without a version means there is no build, an
            // error means the lookup failed, and otherwise the innermost value is the version.
            if (!result || (*result && !**result)) {
                no_mod_version(slug);
            } else if (!*result) {
                mod_lookup_failed(slug, result->error());
            } else {
                want_mod(slug, kind, ***result);
            }
        }
    }

    // One lookup for the slug at `from` and every later one without an answer.
    void look_up_from(std::size_t from) {
        // Batches keep the number of lookups low. If three slugs are queued at the start, the
        // first call asks for all three; a dependency they add at index 3 is asked for when the
        // walk gets there, along with whatever else was queued by then.
        std::vector<std::string> batch;
        for (std::size_t j = from; j < queue_.size(); ++j)
            if (!mod_results_.contains(queue_[j].first)) batch.push_back(queue_[j].first);
        for (auto& [slug, outcome] : modrinth::lookup_many(batch, mc_, loaders_, managed_sources_))
            mod_results_.insert_or_assign(slug, std::move(outcome));
    }

    void no_mod_version(const std::string& slug) {
        // Fabric API is the one mod the sync can't do without; for another slug a missing build is
        // logged and the walk goes on.
        if (slug == "fabric-api") errors::user("Fabric API isn't available for Minecraft {} yet.", paths::mc_of(mc_));
        paths::log(fmt::format("{} has no Fabric build for {}; skipped", slug, mc_));
    }

    void mod_lookup_failed(const std::string& slug, const std::string& error) {
        // Fatal only when no Fabric API is recorded. With a recorded one, the failure is noted and
        // safety_net can keep the file on disk.
        if (slug == "fabric-api" && !managed_sources_.contains(slug))
            errors::user("Couldn't look up Fabric API on Modrinth: {}", error);
        lookup_failed(slug, error);
    }

    void lookup_failed(const std::string& slug, const std::string& error) {
        // Quiet: a network failure is no fault of the launcher's to report.
        paths::log_quiet(fmt::format("Modrinth lookup for {} failed: {}", slug, error));
        // Makes run call safety_net. Without it, drop_unwanted would delete the files of mods
        // whose lookup merely failed.
        lookup_failed_ = true;
    }

    void want_mod(const std::string& slug, const std::string& kind, const modrinth::Version& version) {
        const modrinth::VersionFile* file = modrinth::chosen_file(version);
        if (!file) throw errors::UserError("This Modrinth version has no files.");
        // The name is checked before it becomes part of a path. Unlike in want_pack, a bad name or
        // an unverifiable file here ends the whole sync.
        const std::string name = safe_file_name(file->filename, JAR_SUFFIX);
        if (!modrinth::verifiable(*file)) throw errors::UserError(std::string(modrinth::UNVERIFIABLE));
        const fs::path mods = mods_dir(mc_);
        const fs::path enabled = mods / name;
        const fs::path disabled = mods / (name + std::string(DISABLED_SUFFIX));
        fs::path target = enabled;
        // The user's choice to switch a mod off outlives its updates; required mods are always on.
        if (kind != KIND_REQUIRED) {
            // The first test carries the switched-off state over to a new file name: with a
            // recorded a-1.jar.disabled, the update lands as a-2.jar.disabled. The second covers a
            // file of this very name that is switched off on disk though its source isn't recorded
            // so.
            if (disabled_sources_.contains(slug)) target = disabled;
            else if (!files::lstat(enabled) && files::lstat(disabled)) target = disabled;
        }
        // The want records the plain name even when the target ends in ".disabled", so identities
        // and the managed list are the same for both forms.
        out_.wants.push_back({net::Download::sha1(file->url, target, file->hashes.sha1, file->size), slug, name, kind});
        // What an optional mod needs is required, and so always switched on; dependencies of
        // required mods and optimizations take their parent's kind.
        const std::string dependency_kind = kind == KIND_OPTIONAL ? std::string(KIND_REQUIRED) : kind;
        for (const modrinth::Dependency& dependency : version.dependencies)
            if (dependency.dependency_type == "required" && dependency.project_id)
                queue_.emplace_back(*dependency.project_id, dependency_kind);
    }

    void keep_user_files() {
        const fs::path mods = mods_dir(mc_);
        // These entries get a want without a download, which is enough to stop drop_unwanted from
        // deleting them. A source the queue has already handled is left out, as the walk has
        // decided about it.
        for (const ManagedFile& entry : out_.old.files)
            if (entry.kind == KIND_USER_LAUNCHER && !seen_.contains(entry.source) && present_either(mods, entry.file))
                out_.wants.push_back({std::nullopt, entry.source, entry.file, std::string(KIND_USER_LAUNCHER)});
    }

    void packs() {
        const auto& shaders = out_.record.shaders;
        const auto& resource_packs = out_.record.resourcePacks;
        const std::vector<std::string> shader_loaders{"iris"}, pack_loaders{"minecraft"};
        Results shader_results, pack_results;
        // Shaders and resource packs are looked up apart because they need different loaders; an
        // empty list costs no request.
        if (!shaders.empty()) shader_results = modrinth::lookup_many(shaders, mc_, shader_loaders, managed_sources_);
        if (!resource_packs.empty()) pack_results = modrinth::lookup_many(resource_packs, mc_, pack_loaders, managed_sources_);
        for (const auto& slug : shaders) want_pack(slug, KIND_SHADER, shader_results);
        for (const auto& slug : resource_packs) want_pack(slug, KIND_RESOURCEPACK, pack_results);
    }

    void want_pack(const std::string& slug, std::string_view kind, Results& results) {
        std::optional<modrinth::Version> version;
        if (const auto it = results.find(slug); it != results.end()) {
            // A failed lookup isn't the same as no build: it sets the flag that lets safety_net
            // keep the recorded pack.
            if (!it->second) return lookup_failed(slug, it->second.error());
            // The answer may hold no version; it then goes the same way as a slug without an
            // answer.
            version = std::move(*it->second);
        }
        // Shaders get no substitute, whereas a resource pack falls back below to its newest build
        // for any game version.
        if (!version && kind == KIND_SHADER) {
            paths::log(fmt::format("{} has no build for {}; skipped", slug, mc_));
            return;
        }
        if (!version) {
            try {
                version = modrinth::newest_any_version(slug, {"minecraft"});
            } catch (const std::exception&) {
                version.reset();
            }
            if (!version) {
                paths::log(fmt::format("{} has no build at all; skipped", slug));
                return;
            }
            paths::log(fmt::format("{} has no build for {}; installing {} made for another version (it may not work)", slug, mc_,
                                   version->version_number));
        }
        const modrinth::VersionFile* file = modrinth::chosen_file(*version);
        if (!file) return;
        std::string name;
        try {
            name = safe_file_name(file->filename, ZIP);
        } catch (const errors::UserError&) {
            // The emptied name leads to the skip below, so one odd file name doesn't stop the
            // sync.
            name.clear();
        }
        // A pack is skipped rather than fetched unchecked.
        if (name.empty() || !modrinth::verifiable(*file)) {
            paths::log(fmt::format("{}: unexpected file {}; skipped", slug, printable_name(file->filename)));
            return;
        }
        out_.wants.push_back(
            {net::Download::sha1(file->url, kind_dir(mc_, kind) / name, file->hashes.sha1, file->size), slug, name, std::string(kind)});
    }

    // After a failed lookup no recorded file still on disk is given up.
    void safety_net() {
        for (const ManagedFile& entry : out_.old.files) {
            std::string kept;
            // An entry without a kind is judged by its source: "fabric-api" is required, "quarven"
            // is left out, anything else counts as an optimization.
            if (entry.kind.empty()) {
                if (entry.source == "fabric-api") kept = KIND_REQUIRED;
                else if (entry.source != "quarven") kept = KIND_OPTIMIZATION;
            } else if (entry.kind == KIND_SHADER || entry.kind == KIND_OPTIMIZATION || entry.kind == KIND_RESOURCEPACK ||
                       entry.kind == KIND_REQUIRED || entry.kind == KIND_OPTIONAL) {
                kept = entry.kind;
            }
            // Left empty for kinds not named above, such as the client mod and KIND_USER_LAUNCHER,
            // which client_mod and keep_user_files deal with. A file gone from disk isn't kept
            // either, so it drops off the managed list.
            if (kept.empty() || !present_either(kind_dir(mc_, kept), entry.file)) continue;
            // Compared by source, not by file. If sodium has a want for b.jar, its recorded a.jar
            // may go; if lithium's lookup failed, it has no want and its recorded file gets one
            // without a download.
            const bool wanted = std::any_of(out_.wants.begin(), out_.wants.end(), [&](const Want& w) { return w.source == entry.source; });
            if (!wanted) out_.wants.push_back({std::nullopt, entry.source, entry.file, kept});
        }
    }

    std::string mc_;
    // A reference, so the caller's callback must outlive the Resolver; wanted_content uses it
    // within one expression.
    const SyncProgress& progress_;
    Wanted out_;
    std::vector<std::pair<std::string, std::string>> queue_;  // (slug or project id, kind)
    std::set<std::string> seen_;
    std::set<std::string> managed_sources_;
    // Taken from the disk before anything is placed, as want_mod needs the state the user left.
    std::set<std::string> disabled_sources_;
    std::vector<std::string> loaders_;
    Results mod_results_;
    bool lookup_failed_ = false;
};

void log_options_failure(const std::exception& e) {
    paths::log(fmt::format("Couldn't update options.txt: {}", errors::chain(e)));
}

// A missing file is no error, and a failed removal is ignored so that the sync can go on.
void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// Follows a pack renamed from old_name to new_name in options.txt or the Iris settings.
void follow_pack(std::string_view mc, std::string_view kind, const std::string& old_name, const std::string& new_name) {
    if (kind == KIND_SHADER) {
        packs::shader_renamed(mc, old_name, new_name);
    } else if (kind == KIND_RESOURCEPACK) {
        try {
            options::rename_resource_pack(mc, old_name, new_name);
        } catch (const std::exception& e) {
            log_options_failure(e);
        }
    }
}

// An old entry kept by a want of the same name in another letter case. Identities ignore case,
// but this file system doesn't: the old spelling would stay beside the new file as a second
// copy the game loads too, so it goes, unless it is the want's own file or the want has no
// file on disk to take its place.
void drop_old_spelling(std::string_view mc, const std::string& kind, const std::string& old_name, const Want& want) {
    const fs::path folder = kind_dir(mc, kind);
    if (old_name == want.file || !present_either(folder, want.file)) return;
    const fs::path forms[] = {folder / want.file, folder / (want.file + std::string(DISABLED_SUFFIX))};
    bool removed = false;
    for (const std::string_view suffix : {std::string_view(), DISABLED_SUFFIX}) {
        const fs::path old_path = folder / (old_name + std::string(suffix));
        if (!files::lstat(old_path)) continue;
        // On a file system that ignores case, or with hard links, the old spelling can be the very
        // file the want uses, and removing it would lose the new one. A comparison that fails
        // counts as different.
        const bool same = std::any_of(std::begin(forms), std::end(forms), [&](const fs::path& form) {
            std::error_code error;
            return fs::equivalent(old_path, form, error) && !error;
        });
        if (same) continue;
        remove_quietly(old_path);
        removed = true;
    }
    // The settings follow the new spelling only if an old file really went.
    if (removed) follow_pack(mc, kind, old_name, want.file);
}

}  // namespace

// Keeps the first want for each identity and the order of the rest, so the order in which Resolver
// adds wants decides which one wins. Every later step of place_wanted relies on one want per file.
std::vector<Want> distinct_wants(const std::vector<Want>& wants) {
    std::vector<Want> out;
    std::set<std::pair<std::string, std::string>> seen;
    for (const Want& want : wants)
        if (seen.insert(identity(want.kind, want.file)).second) out.push_back(want);
    return out;
}

Wanted wanted_content(std::string_view mc, const api::LatestAsset& asset, const SyncProgress& progress) {
    return Resolver(mc, progress).run(asset);
}

namespace {

// Downloads the wants that need it. A required file just placed enabled replaces the copy the
// user had switched off.
void fetch_wants(std::string_view mc, const std::vector<Want>& wants, const SyncProgress& progress,
                 const tasks::Cancel& cancel) {
    std::vector<net::Download> downloads;
    for (const Want& want : wants)
        if (want.download) downloads.push_back(*want.download);
    const std::string stage(STAGE);
    net::download_all(
        std::move(downloads), [&](std::uint64_t done, std::uint64_t total) { progress(stage, "Installing mods", done, total); }, cancel);

    // Runs after download_all has returned, so the switched-off copy goes once its replacement is
    // there. Optimizations and optional mods are left out because their own target may be the
    // ".disabled" file.
    for (const Want& want : wants)
        if (want.download && (want.kind == KIND_REQUIRED || want.kind == KIND_QUARVEN))
            remove_quietly(mods_dir(mc) / (want.file + std::string(DISABLED_SUFFIX)));
}

// Removes the old entries' files that no want keeps; the resource packs removed with no
// successor to follow.
std::vector<std::string> drop_unwanted(std::string_view mc, const Managed& old, const std::vector<Want>& wants) {
    std::map<std::pair<std::string, std::string>, const Want*> keep;
    // Holds pointers into `wants`, which must stay unchanged while the map is in use.
    for (const Want& want : wants) keep.emplace(identity(want.kind, want.file), &want);

    std::vector<std::string> removed_packs;
    for (const ManagedFile& entry : old.files) {
        const std::string kind = effective_kind(entry);
        std::string name;
        try {
            name = safe_file_name(entry.file, is_pack_kind(kind) ? ZIP : JAR_SUFFIX);
        } catch (const errors::UserError&) {
            // The name comes from a stored list and is about to be used for deleting, so an entry
            // whose name doesn't pass is left alone.
            continue;
        }
        if (const auto kept = keep.find(identity(kind, entry.file)); kept != keep.end()) {
            // The want's file stays; at most a copy under another letter case is removed.
            drop_old_spelling(mc, kind, name, *kept->second);
            continue;
        }
        const fs::path folder = kind_dir(mc, kind);
        remove_quietly(folder / name);
        remove_quietly(folder / (name + std::string(DISABLED_SUFFIX)));
        // A successor is a want of the same kind and source under another name. When pack a-1.zip
        // becomes a-2.zip, the settings follow to the new name; a resource pack without one is
        // returned, so that sync_pack_options can take it out of options.txt.
        const auto successor = std::find_if(wants.begin(), wants.end(), [&](const Want& w) {
            return w.kind == kind && w.source == entry.source;
        });
        if (successor != wants.end()) follow_pack(mc, kind, name, successor->file);
        else if (kind == KIND_RESOURCEPACK) removed_packs.push_back(name);
    }
    return removed_packs;
}

// Switches on the record's one resource pack and drops the removed ones from the settings.
void sync_pack_options(std::string_view mc, const Wanted& wanted, const std::vector<Want>& wants,
                       const std::vector<std::string>& removed_packs) {
    std::optional<std::string> enable;
    // With several packs none is switched on here. A single pack that was skipped has no want, and
    // then `enable` stays empty.
    if (wanted.record.resourcePacks.size() == 1) {
        const auto pack = std::find_if(wants.begin(), wants.end(), [](const Want& w) { return w.kind == KIND_RESOURCEPACK; });
        if (pack != wants.end()) enable = pack->file;
    }
    if (enable || !removed_packs.empty()) {
        try {
            options::update_resource_packs(mc, enable, removed_packs);
        } catch (const std::exception& e) {
            log_options_failure(e);
        }
    }
}

// The list of the wants, each keeping the name, icon and version its old entry had.
Managed managed_of_wants(const std::vector<Want>& wants, const Managed& old) {
    Managed managed;
    for (const Want& want : wants) {
        ManagedFile entry{want.source, want.file, want.kind, std::nullopt, std::nullopt, std::nullopt};
        // Both source and file name must match, letter case aside, so an update that changes the
        // file name starts without the old name, icon and version.
        const auto found = std::find_if(old.files.begin(), old.files.end(), [&](const ManagedFile& o) {
            return o.source == want.source && text::equal_ci(o.file, want.file);
        });
        if (found != old.files.end()) {
            entry.name = found->name;
            entry.icon = found->icon;
            entry.version = found->version;
        }
        managed.files.push_back(std::move(entry));
    }
    return managed;
}

}  // namespace

void place_wanted(std::string_view mc, const Wanted& wanted, const SyncProgress& progress, const tasks::Cancel& cancel) {
    const std::vector<Want> wants = distinct_wants(wanted.wants);
    // Downloads come first: if one throws, the old files, the settings and the managed list are
    // still untouched. The list is written last, from the same wants the files were placed by.
    fetch_wants(mc, wants, progress, cancel);
    const std::vector<std::string> removed_packs = drop_unwanted(mc, wanted.old, wants);
    sync_pack_options(mc, wanted, wants, removed_packs);
    const Managed managed = managed_of_wants(wants, wanted.old);
    files::locked(managed_file(mc), [&] { save_managed(mc, managed); });
}

void sync_mods(std::string_view mc, const api::LatestAsset& asset, const SyncProgress& progress, const tasks::Cancel& cancel) {
    // Must live to the end of the function: it holds the folder against other runs during both
    // lookup and placing. It is empty when the wait was cancelled.
    const auto run = content_run(mc, cancel);
    if (!run) throw std::runtime_error("Mod synchronisation was cancelled");
    // The lookups finish before place_wanted starts, so an error there leaves the installed files
    // as they were.
    place_wanted(mc, wanted_content(mc, asset, progress), progress, cancel);
}

}  // namespace mods
