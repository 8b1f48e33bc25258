// Applying one planned update: the new build is downloaded into .quarven-updates and checked,
// then renamed straight onto its place, so the instance never lacks the file and a failed move
// leaves everything as it was. The undo snapshot may hold hard links to the live files, which
// is why a file is only ever replaced by a rename, never rewritten.
#include <cerrno>

#include "catalog/modrinth.hpp"
#include "catalog/modrinth_records.hpp"
#include "content/updates.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "game/options.hpp"
#include "instance/mods_managed.hpp"
#include "instance/packs.hpp"
#include "net/net_download.hpp"
#include "net/net_hash.hpp"

namespace updates {
namespace {

namespace fs = std::filesystem;

// Whether two paths name one file now; false when either is missing.
bool same_file(const fs::path& a, const fs::path& b) {
    if (a == b) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

void remove_old(const fs::path& old) {
    try {
        if (test_hooks::before_remove_old) test_hooks::before_remove_old(old);
        fs::remove(old);
    } catch (const std::exception& e) {
        paths::log(fmt::format("Update: couldn't delete the old {}: {}", old.string(), errors::reason(e)));
    }
}

void rename_in_records(std::string_view mc, const Target& target, const std::string& new_name) {
    if (target.managed_kind) {
        mods::rename_managed(mc, *target.managed_kind, target.file, new_name);
    } else {
        try {
            packs::rename_recorded(mc, target.kind, target.file, new_name);
        } catch (const errors::UserError& e) {
            throw std::runtime_error(e.what());
        }
    }
    if (target.kind == KIND_SHADER) packs::shader_renamed(mc, target.file, new_name);
    else if (target.kind == KIND_RESOURCEPACK) options::rename_resource_pack(mc, target.file, new_name);
}

}  // namespace

void apply(std::string_view mc, const Plan& plan, const mods::ContentRun&, const std::function<void()>& before_change) {
    const Target& target = plan.target;
    const modrinth::VersionFile* file = modrinth::chosen_file(plan.version);
    if (!file) throw std::runtime_error("This Modrinth version has no files.");
    const std::string name = file_name_for(target.kind, file->filename);
    // Downloaded code is only ever put in place after its checksum proved it.
    if (!modrinth::verifiable(*file))
        throw std::runtime_error(fmt::format("Refusing {}: it has no checksum or a safe address to check it by", name));

    const fs::path staging = paths::instance_dir(mc) / ".quarven-updates";
    fs::create_directories(staging);
    const fs::path staged = staging / name;
    net::download(net::Download::sha1(file->url, staged, file->hashes.sha1, file->size));

    const fs::path destination = target.folder(mc) / (target.disabled ? name + ".disabled" : name);
    const fs::path old = target.path(mc);
    const bool replaces_old = same_file(destination, old);
    if (test_hooks::before_move) test_hooks::before_move(destination);
    if (before_change) before_change();
    if (replaces_old) {
        // rename(2) replaces the old build in one step; a failure leaves it.
        fs::rename(staged, destination);
    } else {
        // A new name may be another file's, a user's own jar: that one is never replaced.
        switch (files::move_unless_taken(staged, destination)) {
        case files::Moved::done: break;
        case files::Moved::taken:
            throw std::runtime_error(fmt::format("{} is already another file in {}", destination.filename().string(),
                                                 destination.parent_path().filename().string()));
        case files::Moved::failed:
            throw fs::filesystem_error("rename", staged, destination, std::error_code(errno, std::generic_category()));
        }
        remove_old(old);
    }

    rename_in_records(mc, target, name);
    paths::log(fmt::format("Updated {} in {}: {} -> {}", target.source, mc, target.file, name));
}

}  // namespace updates
