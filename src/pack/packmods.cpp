/*
 * Works out which Modrinth or CurseForge project the files of an instance come from and notes it
 * in the instance's records. Files are matched on Modrinth by digest, with the download address as
 * a fallback; the resulting Records go through apply, which notes only files that are on disk.
 * after_import does this at the end of an import, and mods_identify does it for jars still unknown
 * later. Both write a marker file only if no digest lookup and no save failed. While the marker
 * exists mods_identify does nothing, so incomplete work is tried again.
 */
#include "pack/packmods.hpp"

#include <set>

#include "catalog/modrinth.hpp"
#include "content/curseforge_choice.hpp"
#include "content/curseforge_records.hpp"
#include "core/commands.hpp"
#include "core/endpoints.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"
#include "instance/mods.hpp"
#include "instance/mods_files.hpp"
#include "instance/packs.hpp"
#include "launch/state.hpp"
#include "net/net_hash.hpp"

namespace packmods {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t IDS_PER_REQUEST = 100;
// Passed with each request of up to IDS_PER_REQUEST ids, so it doesn't bound project_infos as a
// whole.
constexpr auto PROJECTS_LIMIT = 20s;
constexpr std::string_view DISABLED = ".disabled";

// Written once an instance's jars were identified completely; while it is there, mods_identify
// does nothing.
std::filesystem::path marker_of(std::string_view mc) {
    return paths::instance_dir(mc) / ".quarven-identified";
}

// The versions of one digest kind; a failed pass is logged and leaves `complete` false.
void look_up_pass(const std::vector<std::string>& hashes, std::string_view algorithm, FoundVersions& found, bool& complete) {
    if (hashes.empty()) return;
    // When version_files throws, this pass adds nothing, but what the other pass found stays
    // usable.
    try {
        for (auto& [hash, version] : modrinth::version_files(hashes, algorithm)) found.insert_or_assign(hash, std::move(version));
    } catch (const std::exception& e) {
        paths::log(fmt::format("Couldn't look up the pack's files on Modrinth: {}", errors::chain(e)));
        complete = false;
    }
}

// Notes one pack record whose file is in its folder in the pack record; false when it isn't
// there or can't be noted (logged).
enum class Noted { absent, noted, failed };

Noted note_pack(std::string_view mc, const Record& r) {
    // Record kinds are folder names and are translated to the kinds of packs here. Anything but
    // shaderpacks counts as a resource pack, so the caller must sort out mods first, as apply
    // does.
    const std::string kind(r.kind == KIND_SHADERPACKS ? packs::KIND_SHADER : packs::KIND_RESOURCEPACK);
    // A slash would lead out of the kind's own folder. Absent is not a failure: apply neither
    // counts it nor marks the notes as unsaved.
    if (r.file.find('/') != std::string::npos || !files::is_regular(packs::dir(mc, kind) / r.file)) return Noted::absent;
    std::string name;
    // Without a name in the record, the file name up to its last ".zip" serves: "Stone.zip" is
    // noted as "Stone".
    if (r.name) name = *r.name;
    else if (const auto zip = r.file.rfind(".zip"); zip != std::string::npos) name = r.file.substr(0, zip);
    try {
        packs::record_added(mc, kind, r.file, r.source, name, r.icon);
        return Noted::noted;
    } catch (const std::exception& e) {
        paths::log(fmt::format("Couldn't note {} in {}: {}", r.file, mc, e.what()));
        return Noted::failed;
    }
}

}  // namespace

// Decides which pack paths are handled at all. The folder comes back in lower case and the name in
// its own case: "Mods/Foo.jar" gives "mods" and "Foo.jar". A path without a folder, such as
// "Foo.jar", or with a deeper one, such as "mods/sub/Foo.jar", gives none.
std::optional<std::pair<std::string, std::string>> place_of(std::string_view path) {
    const auto slash = path.find('/');
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    const std::string_view name = path.substr(slash + 1);
    if (name.find('/') != std::string_view::npos) return std::nullopt;
    const std::string folder = text::ascii_lower(path.substr(0, slash));
    const std::string lower = text::ascii_lower(name);
    if (folder == KIND_RESOURCEPACKS && lower.ends_with(".zip")) return std::pair{std::string(folder), std::string(name)};
    if (folder == KIND_SHADERPACKS && lower.ends_with(".zip")) return std::pair{std::string(folder), std::string(name)};
    if (folder != KIND_MODS) return std::nullopt;
    std::string_view file = name;
    // 13 is the length of ".jar.disabled"; the last 9 characters go, so "Foo.jar.disabled" is
    // recorded as "Foo.jar". A mod thus has the same name in the records whether enabled or
    // disabled, and apply looks for both forms on disk.
    if (file.size() >= 13 && lower.ends_with(".jar.disabled")) file.remove_suffix(DISABLED.size());
    if (!text::ends_with_ci(file, ".jar")) return std::nullopt;
    return std::pair{std::string(folder), std::string(file)};
}

// Each file is asked about by one digest only, sha512 when it has one, so a file unknown by its
// sha512 isn't tried again by sha1. complete is only ever set to false here; the caller must start
// it as true.
FoundVersions lookup(const std::vector<PackFile>& files, bool& complete) {
    std::vector<std::string> by_sha512, by_sha1;
    for (const PackFile& f : files) {
        if (!place_of(f.path)) continue;
        if (f.sha512) by_sha512.push_back(*f.sha512);
        else if (f.sha1) by_sha1.push_back(*f.sha1);
    }
    FoundVersions found;
    look_up_pass(by_sha512, "sha512", found, complete);
    look_up_pass(by_sha1, "sha1", found, complete);
    return found;
}

ProjectInfos project_infos(const std::vector<std::string>& project_ids) {
    std::vector<std::string> ids;
    std::set<std::string> seen;
    // Drops repeated ids but keeps the order of first appearance, so no project is asked for
    // twice.
    for (const std::string& id : project_ids)
        if (seen.insert(id).second) ids.push_back(id);
    ProjectInfos infos;
    // Goes through the ids in steps of 100: 250 ids make requests of 100, 100 and 50.
    for (std::size_t start = 0; start < ids.size(); start += IDS_PER_REQUEST) {
        const auto first = ids.begin() + static_cast<std::ptrdiff_t>(start);
        const std::vector<std::string> chunk(first, first + static_cast<std::ptrdiff_t>(std::min(IDS_PER_REQUEST, ids.size() - start)));
        try {
            for (auto& project : modrinth::projects_within(chunk, PROJECTS_LIMIT))
                infos.insert_or_assign(project.id, ProjectInfo{std::move(project.title), std::move(project.icon_url)});
        } catch (const std::exception& e) {
            // A failed chunk costs only names and icons: its projects are missing from the result
            // and their records are made without them. It isn't reported to the caller, so it
            // doesn't hold back the marker.
            paths::log(fmt::format("Couldn't look up mod names: {}", errors::chain(e)));
        }
    }
    return infos;
}

// Reads project and version from the path of a Modrinth CDN address:
// "/data/AABB/versions/CCDD/foo.jar" gives "AABB" and "CCDD". Any other host or shape gives none.
std::optional<std::pair<std::string, std::string>> ids_from_url(std::string_view url) {
    const auto parts = curseforge::detail::parse_url(std::string(url));
    if (!parts || parts->host.empty()) return std::nullopt;
    // A host name may end in a dot and still mean the same host, so trailing dots are removed
    // before the comparison.
    std::string host = text::ascii_lower(parts->host);
    while (!host.empty() && host.back() == '.') host.pop_back();
    if (host != text::ascii_lower(endpoints::host(endpoints::MODRINTH_CDN))) return std::nullopt;
    std::vector<std::string_view> segments;
    // Drops the leading "/" so that the first segment is "data" and not empty. parse_url has to
    // give at least one character of path, as substr(1) throws on an empty one.
    const std::string_view path = std::string_view(parts->path).substr(1);
    // The bound is <= so that a path ending in "/" still yields its last, empty segment. When no
    // slash is left, min turns npos into the path's end, and start then moves one past it, which
    // ends the loop.
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        segments.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    const auto is_id = [](std::string_view id) {
        return !id.empty() && id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-._") ==
                                  std::string_view::npos;
    };
    // The count comes first because the checks after it index up to segments[3]. Five are needed:
    // the file name must follow the version id.
    if (segments.size() < 5 || segments[0] != "data" || segments[2] != "versions" || !is_id(segments[1]) || !is_id(segments[3]))
        return std::nullopt;
    return std::pair{std::string(segments[1]), std::string(segments[3])};
}

// Makes no requests itself: it joins the files with what lookup and project_infos returned. Files
// with no place or no known project are left out, so the result can be shorter than files.
std::vector<Record> modrinth_records(const std::vector<PackFile>& files, const FoundVersions& found, const ProjectInfos& infos) {
    std::vector<Record> out;
    for (const PackFile& f : files) {
        const auto place = place_of(f.path);
        if (!place) continue;
        std::optional<std::pair<std::string, std::string>> ids;
        // sha512 is tried before sha1, and the first hit wins. The digest is put in lower case so
        // that a pack written with upper case hex still matches.
        for (const auto& digest : {f.sha512, f.sha1}) {
            if (!digest) continue;
            if (const auto it = found.find(text::ascii_lower(*digest)); it != found.end()) {
                ids.emplace(it->second.project_id, it->second.id);
                break;
            }
        }
        // Reached when no digest matched, which includes a lookup that failed, so files with a CDN
        // address can be identified even then.
        if (!ids && f.url) ids = ids_from_url(*f.url);
        if (!ids) continue;
        Record record{place->first, place->second, ids->first, ids->second, std::nullopt, std::nullopt};
        if (const auto it = infos.find(ids->first); it != infos.end()) {
            record.name = it->second.title;
            record.icon = it->second.icon;
        }
        out.push_back(std::move(record));
    }
    return out;
}

std::vector<Record> curseforge_records(const std::vector<curseforge::BatchFile>& files) {
    std::vector<Record> out;
    for (const curseforge::BatchFile& f : files) {
        // Without a project id there is nothing to build the "cf:" source from.
        if (f.modId == 0) continue;
        const auto folder = f.folder();
        if (!folder) continue;
        // The name passes through place_of like a pack path, so one with a slash or an unsuitable
        // ending is left out.
        const auto place = place_of(fmt::format("{}/{}", *folder, f.fileName));
        if (!place) continue;
        std::optional<std::string> name;
        // A blank name becomes none, not an empty text. With modId 12 and fileId 34 the record
        // gets source "cf:12" and version "34".
        if (const auto trimmed = text::trim_unicode(f.modName); !trimmed.empty()) name = std::string(trimmed);
        out.push_back({place->first, place->second, fmt::format("cf:{}", f.modId), std::to_string(f.fileId), std::move(name),
                       std::nullopt});
    }
    return out;
}

std::optional<Record> record_of_added(std::string_view source, std::string_view file, const std::optional<std::string>& name) {
    const auto place = place_of(fmt::format("mods/{}", file));
    if (!place) return std::nullopt;
    // A plain source has no colon, so "cf:12" isn't plain and must be accepted by
    // curseforge::id_of instead. An empty source isn't plain either.
    const bool plain = !source.empty() && source.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") ==
                                              std::string_view::npos;
    if (!plain && !curseforge::id_of(source)) return std::nullopt;
    return Record{place->first, place->second, std::string(source), std::nullopt, name, std::nullopt};
}

Identified identify_files(const std::vector<PackFile>& files) {
    Identified result;
    const FoundVersions found = lookup(files, result.complete);
    std::vector<std::string> projects;
    // modrinth_records runs twice: this first pass, without names, only shows which projects the
    // files belong to, including those known from their address alone. The second fills in the
    // names and icons fetched for them.
    for (const Record& r : modrinth_records(files, found, {})) projects.push_back(r.source);
    result.records = modrinth_records(files, found, projects.empty() ? ProjectInfos{} : project_infos(projects));
    return result;
}

std::vector<PackFile> identify_unknown(std::string_view mc) {
    std::vector<PackFile> out;
    // These files carry only a sha1, so lookup puts them in its sha1 pass, and there is no address
    // to fall back on.
    for (const auto& [name, path] : mods::unknown_jars(mc)) {
        // An unreadable jar stays unknown.
        if (auto sha1 = net::file_sha1(path))
            out.push_back({fmt::format("mods/{}", name), std::move(*sha1), std::nullopt, std::nullopt});
    }
    return out;
}

// The unnamed ContentRun is never read; asking for it makes callers hold a run while the records
// change. Packs are noted one by one, mods are gathered and written in one call.
Applied apply(std::string_view mc, const std::vector<Record>& records, const mods::ContentRun&) {
    const auto folder = mods::mods_dir(mc);
    Applied out;
    std::vector<mods::ManagedFile> kept;
    for (const Record& r : records) {
        if (r.kind == KIND_RESOURCEPACKS || r.kind == KIND_SHADERPACKS) {
            const Noted noted = note_pack(mc, r);
            if (noted == Noted::noted) ++out.noted;
            if (noted == Noted::failed) out.saved = false;
            continue;
        }
        if (r.kind != KIND_MODS) continue;
        // A record whose file is there neither enabled nor disabled is skipped without counting as
        // a failure.
        if (!files::is_regular(folder / r.file) && !files::is_regular(folder / (r.file + std::string(DISABLED)))) continue;
        kept.push_back({r.source, r.file, std::string(mods::KIND_USER_LAUNCHER), r.name, r.icon, r.version});
    }
    if (kept.empty()) return out;
    try {
        // If this throws, none of these mods are counted, while packs noted above stay counted;
        // saved turns false so that the marker isn't written.
        out.noted += mods::record_identified(mc, kept);
    } catch (const std::exception& e) {
        paths::log(fmt::format("Couldn't note the mods of {}: {}", mc, errors::chain(e)));
        out.saved = false;
    }
    return out;
}

void after_import(std::string_view mc, const std::vector<Record>& added, const std::vector<curseforge::BatchFile>& batch,
                  const std::vector<PackFile>& files, const mods::ContentRun& held) {
    std::size_t noted = 0;
    bool complete = true;
    // Notes that weren't saved leave the files to be identified again later.
    const auto note = [&](const std::vector<Record>& records) {
        const Applied applied = apply(mc, records, held);
        noted += applied.noted;
        complete = complete && applied.saved;
    };
    // The pack's own records first, so the lookup of unmanaged jars below leaves them out.
    note(added);
    note(curseforge_records(batch));
    if (!files.empty()) {
        const Identified identified = identify_files(files);
        note(identified.records);
        complete = complete && identified.complete;
    }
    std::vector<PackFile> unknown;
    try {
        // The lambda takes its own copy of mc, so the task doesn't depend on the view. The list is
        // made only now, after the notes above were written.
        unknown = tasks::run([key = std::string(mc)] { return identify_unknown(key); }).get();
    } catch (const std::exception& e) {
        paths::log(fmt::format("Couldn't look up the jars of {}: {}", mc, errors::chain(e)));
        complete = false;
    }
    if (!unknown.empty()) {
        const Identified identified = identify_files(unknown);
        note(identified.records);
        complete = complete && identified.complete;
    }
    // Any failed lookup or save above leaves the marker out, because with it in place
    // mods_identify would never look at the remaining jars.
    if (complete) {
        try {
            files::write_atomic(marker_of(mc), "");
        } catch (const std::exception&) {
            // mods_identify looks the jars up again then.
        }
    }
    paths::log(fmt::format("Import into {}: {} file(s) identified", mc, noted));
}

// Returns the new mod list only when something was noted; none means there is nothing to refresh,
// whether the call was declined, failed or found no match.
std::optional<std::vector<mods::ModEntry>> mods_identify(std::string_view mc) {
    if (!gamefiles::valid_mc(mc)) return std::nullopt;
    const mods::Instance record = mods::get_instance(mc);
    const std::filesystem::path marker = marker_of(mc);
    // Declines when the instance has no loader, when the marker exists, or when a launch is busy
    // but the game isn't running yet. A game already running doesn't stop it.
    if (!record.loader || files::lstat(marker) || (launch::BUSY.load() && !launch::RUNNING.load())) return std::nullopt;
    std::vector<PackFile> files;
    try {
        files = tasks::run([key = std::string(mc)] { return identify_unknown(key); }).get();
    } catch (const std::exception& e) {
        paths::log(fmt::format("mods_identify {}: {}", mc, errors::chain(e)));
        return std::nullopt;
    }
    std::size_t noted = 0;
    bool complete = true;
    // With no unknown jars complete stays true, so the marker is written without any request.
    if (!files.empty()) {
        const Identified identified = identify_files(files);
        // The run is taken only after the lookups, so it isn't held during network requests. Files
        // may have changed by then, which apply covers by checking the disk again. Without a run
        // the call ends before the marker is written, and a later call starts over.
        auto run = mods::content_run(mc, tasks::exiting());
        if (!run) return std::nullopt;
        const Applied applied = apply(mc, identified.records, *run);
        noted = applied.noted;
        // Files whose notes weren't saved are looked up again next time.
        complete = identified.complete && applied.saved;
    }
    if (complete) {
        try {
            files::write_atomic(marker, "");
        } catch (const std::exception&) {
            // The next call identifies again.
        }
    }
    paths::log(fmt::format("Identified {} mod(s) in {}", noted, mc));
    if (noted == 0) return std::nullopt;
    return mods::mods_list(mc);
}

namespace {
// Nothing refers to this object by name; constructing it at program start hands over the function
// that adds mods_identify to the command table as a task.
const commands::Registration REG_PACKMODS([](commands::Table& table) {
    table.task("mods_identify", commands::page::api("modsIdentify"), commands::Arg<std::string>{"mc"}, mods_identify);
});
}  // namespace

}  // namespace packmods
