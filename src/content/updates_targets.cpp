// Which content files of an instance may be updated: the ones the launcher placed or the user
// added through it, found where their records say, with the checksum of the file on disk.
#include <set>
#include <utility>

#include "catalog/modrinth.hpp"
#include "content/updates.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "instance/mods_files.hpp"
#include "instance/mods_managed.hpp"
#include "instance/mods_record.hpp"
#include "instance/packs.hpp"
#include "net/net_hash.hpp"

namespace updates {
namespace {

namespace fs = std::filesystem;

// (target kind, lower-cased file) of the targets listed so far.
using Seen = std::set<std::pair<std::string, std::string>>;

std::optional<std::string> accepted_name(std::string_view kind, std::string_view file) {
    try {
        return file_name_for(kind, file);
    } catch (const errors::UserError&) {
        return std::nullopt;
    }
}

bool first_of_its_name(Seen& seen, std::string_view kind, std::string_view file) {
    return seen.emplace(std::string(kind), text::ascii_lower(file)).second;
}

void add_managed(std::string_view mc, Seen& seen, std::vector<Target>& out) {
    for (const mods::ManagedItem& item : mods::managed_files(mc)) {
        // The launcher's own client mod and files the user put there by hand are never updated.
        if (item.kind == mods::KIND_USER || item.kind == mods::KIND_QUARVEN || item.source == mods::KIND_QUARVEN) continue;
        const bool pack = item.kind == mods::KIND_SHADER || item.kind == mods::KIND_RESOURCEPACK;
        const std::string kind = pack ? item.kind : std::string(KIND_MOD);
        const auto file = accepted_name(kind, item.file);
        if (!file) continue;
        const fs::path folder = mods::kind_dir(mc, item.kind);
        bool disabled = false;
        if (!files::is_regular(folder / *file)) {
            if (pack || !files::is_regular(folder / (*file + ".disabled"))) continue;
            disabled = true;
        }
        if (!first_of_its_name(seen, kind, *file)) continue;
        out.push_back({.source = item.source,
                       .file = *file,
                       .managed_kind = item.kind,
                       .kind = kind,
                       .disabled = disabled,
                       .user_added = item.kind == mods::KIND_USER_LAUNCHER});
    }
}

void add_recorded(std::string_view mc, Seen& seen, std::vector<Target>& out) {
    for (const packs::Recorded& pack : packs::load_record(mc).packs) {
        if (pack.kind != KIND_SHADER && pack.kind != KIND_RESOURCEPACK) continue;
        const auto file = accepted_name(pack.kind, pack.file);
        if (!file || !files::is_regular(packs::dir(mc, pack.kind) / *file)) continue;
        if (!first_of_its_name(seen, pack.kind, *file)) continue;
        out.push_back({.source = pack.slug,
                       .file = *file,
                       .name = pack.name.empty() ? std::nullopt : std::optional(pack.name),
                       .kind = pack.kind,
                       .user_added = true});
    }
}

std::optional<std::string> sha1_of(const fs::path& path) {
    try {
        if (test_hooks::before_hash) test_hooks::before_hash(path);
    } catch (const std::exception&) {
        return std::nullopt;  // the hook's failure stands for a file that can't be read
    }
    return net::file_sha1(path);
}

}  // namespace

std::string file_name_for(std::string_view kind, std::string_view name) {
    static constexpr std::string_view JAR[] = {".jar"};
    static constexpr std::string_view ZIP[] = {".zip"};
    return mods::safe_file_name(name, kind == KIND_MOD ? JAR : ZIP);
}

fs::path Target::folder(std::string_view mc) const {
    if (kind == KIND_MOD) return mods::mods_dir(mc);
    return packs::dir(mc, kind);
}

fs::path Target::path(std::string_view mc) const {
    return folder(mc) / (disabled ? file + ".disabled" : file);
}

std::vector<std::string> Target::loaders(std::string_view mc) const {
    if (kind == KIND_MOD) return modrinth::loaders_of(mods::get_instance(mc).loader, mc);
    if (kind == KIND_SHADER) {
        // The launcher's own shader packs are Iris packs; the user's may be OptiFine ones.
        if (managed_kind) return {"iris"};
        return {"iris", "optifine"};
    }
    return {"minecraft"};
}

std::vector<Target> targets(std::string_view mc) {
    Seen seen;
    std::vector<Target> out;
    add_managed(mc, seen, out);
    add_recorded(mc, seen, out);
    const auto names = mods::managed_names(mc);
    for (Target& target : out) {
        target.sha1 = sha1_of(target.path(mc));
        if (target.name) continue;
        if (const auto it = names.find(text::ascii_lower(target.file)); it != names.end()) target.name = it->second;
    }
    return out;
}

}  // namespace updates
