// What a pack becomes: its kind of instance, the files the client wants, the launcher's own
// mods, CurseForge downloads and hand downloads, and the download of one file.
#include <algorithm>
#include <cctype>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "content/curseforge_choice.hpp"
#include "content/curseforge_records.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"
#include "importer/instance_import.hpp"
#include "instance/mods_files.hpp"
#include "instance/mods_managed.hpp"
#include "instance/mods_record.hpp"
#include "net/net_download.hpp"
#include "net/net_hash.hpp"
#include "pack/instance_pack.hpp"
#include "pack/instance_pack_read.hpp"
#include "pack/instance_pack_rules.hpp"

namespace instance_pack {
namespace {

namespace fs = std::filesystem;

std::string rules_quoted(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out += '"';
}

// The cast is needed because std::isxdigit is undefined for negative char values. Both letter
// cases pass; digest_of lower-cases afterwards.
bool rules_hex(std::string_view s, std::size_t length) {
    return s.size() == length &&
           std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// The jar, or its ".disabled" form when the jar itself isn't there.
fs::path rules_jar_of(const fs::path& mods, const std::string& name) {
    // When neither form exists the ".disabled" path is returned all the same, so a caller can't
    // take the result as proof of a file.
    const fs::path plain = mods / name;
    if (files::lstat(plain)) return plain;
    return mods / (name + ".disabled");
}

}  // namespace

std::string Target::text() const {
    const Profile* p = profile();
    if (!p) return "Quarven";
    return fmt::format("Profile {{ loader: {}, version: {} }}", rules_quoted(p->loader),
                       p->version ? "Some(" + rules_quoted(*p->version) + ")" : std::string("None"));
}

// The extras are asked first and the dependencies only after them. A plain Modrinth Fabric pack
// for a listed version gives Quarven; the same pack with asProfile set, or a Forge pack, gives a
// Profile with the loader and version from loader_of.
Target target_of(const Pack& pack, bool asProfile, bool listed) {
    auto [loader, version] = loader_of(pack);
    if (pack.extras) {
        // A record that names a loader but no version borrows the version found in the pack's
        // dependencies.
        const auto record = instance_of(*pack.extras);
        if (record && record->loader)
            return {Target::Profile{*record->loader, record->loaderVersion ? record->loaderVersion : version}};
        // Extras without a recorded loader mean the standard instance. With asProfile set, control
        // goes on to the last return, since the Fabric test below also requires asProfile to be
        // false.
        if (!asProfile) return {Target::Quarven{}};
    }
    if (loader == "fabric" && listed && !asProfile && !pack.curseforge_files) return {Target::Quarven{}};
    return {Target::Profile{std::move(loader), std::move(version)}};
}

// A missing env, or an env without "client", counts as wanted, and so does any other value, such
// as "optional".
bool client_wants(const IndexFile& file) {
    if (!file.env) return true;
    const auto client = file.env->find("client");
    return client == file.env->end() || client->second != "unsupported";
}

// "Sodium.jar" is stored as "mods/sodium.jar", so a path has to be lower-cased before it is looked
// up in the result.
std::set<std::string> launcher_links(const std::optional<Extras>& extras) {
    std::set<std::string> out;
    if (!extras) return out;
    for (const auto& b : extras->builtin)
        if (b.kind != "resourcepack" && b.kind != "shader") out.insert(text::ascii_lower("mods/" + b.file));
    return out;
}

// Mods are matched by source, and the file to rename is the one managed_files reports now, not the
// name recorded in the pack. It therefore needs the launcher's mods to be in place already.
void apply_disabled(std::string_view mc, const std::vector<BuiltinMod>& builtin) {
    std::set<std::string> off;
    for (const auto& b : builtin)
        if (!b.enabled && b.kind != "shader" && b.kind != "quarven" && b.kind != "required" && b.kind != "resourcepack")
            off.insert(b.source);
    if (off.empty()) return;
    const fs::path mods = paths::instance_dir(mc) / "mods";
    for (const auto& item : mods::managed_files(mc)) {
        if (!off.contains(item.source) || item.kind == "resourcepack" || item.kind == "shader") continue;
        // A name with a folder part would move something else.
        if (!gamefiles::plain_name(item.file)) continue;
        const fs::path jar = mods / item.file;
        // A jar that is missing, perhaps because it is already switched off, is skipped, as is
        // anything that isn't a regular file.
        const auto st = files::lstat(jar);
        if (!st || !st->regular) continue;
        std::error_code ec;
        fs::rename(jar, mods / (item.file + ".disabled"), ec);  // a failed move is passed over
    }
}

// Works in two passes: the first gathers the mod ids of the launcher's own jars, the second
// compares the other jars in the folder with them. Ids go through norm_id on both sides, so they
// compare in the same form.
std::vector<std::string> drop_duplicate_mods(std::string_view mc) {
    const fs::path mods = paths::instance_dir(mc) / "mods";
    const std::set<std::string> own = mods::launcher_mod_files(mc);
    std::set<std::string> ids;
    for (const auto& name : own) {
        if (!gamefiles::plain_name(name)) continue;
        // rules_jar_of also finds a switched-off jar, so a launcher mod that is disabled still
        // contributes its id.
        if (const auto info = mods::read_mod_info(rules_jar_of(mods, name))) {
            std::string id = instance_import::norm_id(info->id);
            if (!id.empty()) ids.insert(std::move(id));
        }
    }
    std::vector<std::string> dropped;
    if (ids.empty()) return dropped;
    for (const auto& [name, is_dir] : instance_import::entries(mods)) {
        if (is_dir) continue;
        std::string test = text::ascii_lower(name);
        // "a.jar.disabled" is tested as "a.jar", so switched-off duplicates are found too; the
        // deletion below still uses the real name.
        if (test.ends_with(".disabled")) test.resize(test.size() - std::string_view(".disabled").size());
        if (!test.ends_with(".jar") || own.contains(test)) continue;
        const auto info = mods::read_mod_info(mods / name);
        if (!info || !ids.contains(instance_import::norm_id(info->id))) continue;
        std::error_code ec;
        // remove answers false without an error when the file is already gone, so only real
        // deletions are listed.
        if (fs::remove(mods / name, ec) && !ec) dropped.push_back(name);
    }
    return dropped;
}

CfJobs cf_jobs(const std::vector<CfManifestFile>& manifest, const std::vector<curseforge::BatchFile>& batch) {
    std::unordered_map<std::uint64_t, const curseforge::BatchFile*> by_id;
    // The map points into batch, which must stay unchanged while it is used. If a fileId occurs
    // twice, the later record wins.
    for (const auto& b : batch) by_id[b.fileId] = &b;
    std::unordered_set<std::uint64_t> handled;
    CfJobs out;
    for (const auto& m : manifest) {
        // The required test runs before the insert, so an optional entry doesn't use up its fileID
        // and a later required entry with the same one is still handled.
        if (!m.required || !handled.insert(m.fileID).second) continue;
        const auto found = by_id.find(m.fileID);
        // A file the batch doesn't contain becomes a hand download marked missing, with "#" and
        // its fileID as the name and the project page as the link.
        if (found == by_id.end()) {
            out.manual.push_back({m.fileID, m.projectID, fmt::format("#{}", m.fileID), "", curseforge::project_page(m.projectID),
                                  std::nullopt, std::nullopt, 0, true});
            continue;
        }
        const curseforge::BatchFile& b = *found->second;
        const auto folder = b.folder();
        if (!folder) throw errors::UserError(fmt::format("{} isn't a mod or pack file", b.fileName));
        const std::string rel = fmt::format("{}/{}", *folder, b.fileName);
        // The file name comes from the CurseForge answer, not from the index, so read_pack_index
        // hasn't tested this path.
        if (!safe_rel(rel)) throw errors::UserError(fmt::format("The pack wants to put a file at an unsafe place ({}).", rel));
        const auto sha1 = b.sha1();
        const std::string_view trimmed = text::trim_unicode(b.modName);
        const std::string name = trimmed.empty() ? b.fileName : std::string(trimmed);
        // A file with no link, or with one that isn't allowed, goes to the hand list, where a
        // missing SHA-1 is accepted; a download without one stops everything.
        if (b.downloadUrl && curseforge::allowed_download(*b.downloadUrl)) {
            if (!sha1) throw errors::UserError(fmt::format("{} has no checksum, so it can't be checked", b.fileName));
            IndexFile file;
            file.path = rel;
            file.downloads = {*b.downloadUrl};
            file.hashes.sha1 = sha1;
            file.fileSize = b.size;
            out.jobs.push_back({*b.downloadUrl, rel, std::move(file)});
        } else {
            out.manual.push_back({b.fileId, b.modId, name, b.fileName, b.page(), sha1, folder, b.size, false});
        }
    }
    return out;
}

// A malformed SHA-512 doesn't end the search: with 127 digits there and a proper 40-digit SHA-1,
// the SHA-1 is used.
std::optional<Digest> digest_of(const Hashes& hashes) {
    if (hashes.sha512 && rules_hex(*hashes.sha512, 128)) return Digest{net::HashKind::Sha512, text::ascii_lower(*hashes.sha512)};
    if (hashes.sha1 && rules_hex(*hashes.sha1, 40)) return Digest{net::HashKind::Sha1, text::ascii_lower(*hashes.sha1)};
    return std::nullopt;
}

net::Download download_of(const std::string& url, const fs::path& target, const IndexFile& file) {
    net::Download job;
    job.url = url;
    job.target = target;
    // A size of 0 means unknown here; passing it on would declare an empty file.
    if (file.fileSize != 0) job.size = file.fileSize;
    if (const auto digest = digest_of(file.hashes)) {
        job.kind = digest->kind;
        job.hash = digest->hex;
    }
    return job;
}

}  // namespace instance_pack
