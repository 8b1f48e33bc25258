// What a pack holds and needs, for the dialog before it is imported.
#include <set>

#include <fmt/format.h>

#include "account/api.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/jsonutil.hpp"
#include "core/mcversion.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"
#include "importer/instance_import.hpp"
#include "pack/instance_pack.hpp"
#include "pack/instance_pack_inspect.hpp"
#include "pack/instance_pack_read.hpp"
#include "pack/instance_pack_rules.hpp"
#include "shell/transfers.hpp"

namespace instance_pack {
namespace {

namespace fs = std::filesystem;

// The "/"-separated parts of a pack path.
std::vector<std::string_view> inspect_parts(std::string_view rel) {
    // The parts are views into `rel`, so its text must outlive them.
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    // With no further '/', `end` is the size and `at` moves one past it, which ends the loop.
    // "mods/a.jar" gives "mods" at 0 to 4, then "a.jar" at 5 to 10, and `at` is 11. Empty parts
    // are skipped, so "mods//a.jar" gives the same two.
    while (at <= rel.size()) {
        const std::size_t end = std::min(rel.find('/', at), rel.size());
        if (end > at) parts.push_back(rel.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

// Accepts 1 to 64 letters, digits, '+', '-', '.' or '_', with no two dots in a row: "0.15.7"
// passes, "1..2" doesn't.
bool inspect_loader_version_ok(const std::string& v) {
    if (v.empty() || v.size() > 64 || v.find("..") != std::string::npos) return false;
    return std::all_of(v.begin(), v.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
               c == '.' || c == '_';
    });
}

// The first thing that stops the import, or nothing. The words returned are the ones import_refuse
// turns into sentences, so the two must change together.
std::optional<std::string> inspect_problem(const std::string& mc, const Target& target, ModAvailable mod_available) {
    if (!gamefiles::valid_version(mc)) return "version";
    const Target::Profile* p = target.profile();
    if (!p) {
        // Only a definite no refuses the pack; an unset answer lets it through.
        if (mod_available == false) return "quarven";
        return std::nullopt;
    }
    if (p->loader == "vanilla") return std::nullopt;
    const bool known = p->loader == "fabric" || p->loader == "quilt" || p->loader == "forge" || p->loader == "neoforge";
    // Forge alone has a lowest Minecraft version here: 1.12.2 passes, 1.7.10 ends as "loader". An
    // unknown loader, or a known one with no version, ends there too.
    if (known && p->version && inspect_loader_version_ok(*p->version) &&
        (p->loader != "forge" || mcversion::order()->compare(mc, "1.12.2") >= 0))
        return std::nullopt;
    return "loader";
}

// Takes the extras' name, else the index's, else the file's stem, passing over names that are
// blank once trimmed.
std::string inspect_name(const fs::path& path, const Pack& pack) {
    std::string candidate = path.stem().string();
    if (pack.extras && !text::trim_unicode(pack.extras->name).empty()) candidate = pack.extras->name;
    else if (!text::trim_unicode(pack.index.name).empty()) candidate = pack.index.name;
    else candidate = text::lossy_utf8(candidate);
    std::string kept;
    std::size_t count = 0;
    // Counts code points, not bytes, so a character is never cut in half; next_codepoint moves `i`
    // past the one it reads. Control characters are dropped without using up any of the 32.
    for (std::size_t i = 0; i < candidate.size() && count < 32;) {
        const std::size_t start = i;
        if (text::is_control(text::next_codepoint(candidate, i))) continue;
        kept.append(candidate, start, i - start);
        ++count;
    }
    return std::string(text::trim_unicode(kept));
}

}  // namespace

std::string group_of(std::string_view rel) {
    const auto parts = inspect_parts(rel);
    // inspect_parts drops the empty part before a leading '/', so "/mods/a.jar" would pass for
    // "mods" without this check. Testing for no parts first also keeps front() off an empty path.
    if (parts.empty() || rel.front() == '/') return "other";
    const std::string first = text::ascii_lower(parts.front());
    for (const std::string_view folder : {"mods", "resourcepacks", "shaderpacks", "screenshots", "config"})
        if (first == folder) return first;
    if (first == "saves") return "worlds";
    if (first == "options.txt" || first == "optionsof.txt" || first == "optionsshaders.txt" || first == "servers.dat")
        return "settings";
    return "other";
}

namespace {

// The first host of each kept file none of whose downloads comes from an allowed host.
std::vector<std::string> inspect_foreign_hosts(const std::vector<const IndexFile*>& kept) {
    // A set, so a host shared by many files is listed once, in sorted order.
    std::set<std::string> foreign;
    for (const IndexFile* f : kept) {
        std::optional<std::string> first;
        bool accepted = false;
        for (const auto& url : f->downloads) {
            const auto host = url_host(url);
            if (!host) continue;
            if (!first) first = host;
            accepted = accepted || host_allowed(*host);
        }
        // One allowed download is enough to keep a file off the list. A file with no readable
        // https host at all shows as "?".
        if (!accepted) foreign.insert(first.value_or("?"));
    }
    return {foreign.begin(), foreign.end()};
}

// The overrides' size, the mod jars and the worlds among them.
void inspect_overrides(const Pack& pack, PackInfo& info) {
    // Views into the pack's own override paths, which outlive this set. Many files under
    // "saves/Home/" count as one world.
    std::set<std::string_view> worlds;
    for (const auto& o : pack.overrides) {
        info.overrideSize += o.size;
        const auto parts = inspect_parts(o.path);
        // Exactly two parts: "mods/a.jar" is listed, "mods/old/a.jar" isn't.
        if (parts.size() == 2 && parts[0] == "mods" && instance_import::ends_with(o.path, ".jar"))
            info.customJars.emplace_back(parts[1]);
        if (parts.size() >= 2 && parts[0] == "saves") worlds.insert(parts[1]);
    }
    info.worlds = static_cast<std::uint32_t>(worlds.size());
}

// The downloads, their size and the mods among them, the required CurseForge files counted in.
void inspect_downloads(const Pack& pack, const std::vector<const IndexFile*>& kept, PackInfo& info) {
    std::uint32_t required = 0;
    if (pack.curseforge_files)
        for (const auto& f : *pack.curseforge_files) required += f.required ? 1 : 0;
    std::uint32_t kept_mods = 0;
    // Once a file without a size clears the total, later sizes can't bring it back: 5, 0, 7 leaves
    // no total rather than 7.
    for (const IndexFile* f : kept) {
        kept_mods += f->path.starts_with("mods/") ? 1 : 0;
        // A size of 0 is no size: packs give it for every file when their tool didn't know.
        if (f->fileSize == 0) info.downloadSize.reset();
        else if (info.downloadSize) *info.downloadSize += f->fileSize;
    }
    // Required CurseForge files count both as downloads and as mods. With 3 kept files, 2 of them
    // under "mods/", 4 required ones and 1 custom jar, this gives 7 downloads and 2 + 4 + 1 = 7
    // mods.
    info.downloads = static_cast<std::uint32_t>(kept.size()) + required;
    info.mods = kept_mods + required + static_cast<std::uint32_t>(info.customJars.size());
}

}  // namespace

// Shared by the dialog and import_pack, so both judge a pack by the same rules; import_pack
// refuses when `problem` is set.
PackInfo info_for(const fs::path& path, const Pack& pack, bool asProfile, ModAvailable mod_available) {
    PackInfo info;
    auto [loader, version] = loader_of(pack);
    const auto mc_it = pack.index.dependencies.find("minecraft");
    info.mc = mc_it == pack.index.dependencies.end() ? "" : mc_it->second;
    info.loader = loader;
    info.loaderVersion = version;

    const std::set<std::string> own = launcher_links(pack.extras);
    // Pointers into the pack's index, good only while `pack` lives and its file list isn't
    // changed.
    std::vector<const IndexFile*> kept;
    for (const auto& f : pack.index.files)
        if (client_wants(f) && !own.contains(text::ascii_lower(f.path))) kept.push_back(&f);
    info.foreignHosts = inspect_foreign_hosts(kept);
    // Has to run before inspect_downloads, which adds the custom jars found here to the mod count.
    inspect_overrides(pack, info);

    // The target needs a plain yes, so an unset answer counts as no here, while inspect_problem
    // below gets the answer unreduced and can tell the two apart.
    const Target target = target_of(pack, asProfile, mod_available == true);
    info.profile = target.profile() != nullptr;
    info.quarven = pack.extras.has_value();
    info.format = pack.curseforge_files ? "curseforge" : "modrinth";
    inspect_downloads(pack, kept, info);

    info.problem = inspect_problem(info.mc, target, mod_available);
    info.name = inspect_name(path, pack);
    info.path = text::path_text(path);
    info.fileName = text::path_text(path.filename());
    info.size = pack.size;
    return info;
}

// Has three outcomes: yes, no, or unset. It stays unset, with no request made, for CurseForge
// packs and for loaders other than Fabric, and also when the request fails.
ModAvailable mod_available_of(const Pack& pack) {
    ModAvailable mod_available;
    if (loader_of(pack).first == "fabric" && !pack.curseforge_files) {
        const auto mc_it = pack.index.dependencies.find("minecraft");
        const std::string mc = mc_it == pack.index.dependencies.end() ? "" : mc_it->second;
        try {
            const api::Latest latest = api::latest();
            // Yes only if an asset of the latest release names exactly the pack's Minecraft
            // version.
            mod_available = std::any_of(latest.assets.begin(), latest.assets.end(),
                                        [&](const api::LatestAsset& a) { return a.mc == mc; });
        } catch (const std::exception&) {
            // No answer: the pack is judged without it.
        }
    }
    return mod_available;
}

// Reads the pack afresh and keeps nothing; import_pack repeats these steps itself instead of
// relying on an earlier answer.
PackInfo inspect(std::string_view given, bool asProfile) {
    const fs::path path = pack_path(given);
    const Pack pack = read_pack(path);
    return info_for(path, pack, asProfile, mod_available_of(pack));
}

namespace {
// A pack file a browser sends: only the free space bounds it, as a picked one.
const shell::transfers::KindRegistration PACK_UPLOADS({"pack", std::nullopt, "", std::nullopt});

const commands::Registration REG_INSTANCE_PACK_INSPECT([](commands::Table& table) {
    table.task("instance_pack_inspect", commands::page::instance_api("packInspect"), commands::Arg<std::string>{"path"},
               commands::Or<bool>{"asProfile", false},
               inspect);
});
}  // namespace

}  // namespace instance_pack
