// Finding resource packs and shader packs on Modrinth, and installing one with what it needs.
#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "catalog/modrinth.hpp"
#include "catalog/modrinth_records.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonpull.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"
#include "instance/mods.hpp"
#include "instance/mods_files.hpp"
#include "instance/packs.hpp"
#include "instance/packs_internal.hpp"
#include "net/net.hpp"
#include "net/net_download.hpp"
#include "net/net_hash.hpp"

namespace packs {
namespace {

namespace fs = std::filesystem;

// The Modrinth loaders whose files fit a pack kind.
std::vector<std::string> loaders_of(std::string_view kind) {
    // Two loaders are named for shader packs; any other text gets "minecraft", so the kind must
    // have been checked first, as packs_add does through kind_of.
    if (kind == KIND_SHADER) return {"iris", "optifine"};
    return {"minecraft"};
}

// The file name a pack is stored under: a plain .zip name. A control character or a leading
// "." is refused too: the pack list hides such a name and `checked` refuses it, so the pack
// could never be seen or removed.
std::string zip_name(std::string_view given) {
    // Trimming comes before the checks and the trimmed text is what is returned, so " Pack.zip "
    // is stored as "Pack.zip".
    const std::string_view name = text::trim_unicode(given);
    // The name is later joined to the kind's folder, so a separator or ".." must not get through.
    // The ".." test covers the whole name, which means "a..b.zip" is refused as well.
    const bool plain = name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
                       name.find("..") == std::string_view::npos && !name.starts_with('.') && !has_control(name);
    // The ending is compared without regard to case and the name keeps its own spelling:
    // "Pack.ZIP" passes and stays "Pack.ZIP".
    if (!plain || !text::ends_with_ci(name, ".zip"))
        throw errors::UserError("This pack isn't a .zip file, so it can't be added here.");
    return std::string(name);
}

// The version to install; `allow_other` falls back to one for any game version.
modrinth::Version choose_version(std::string_view mc, std::string_view slug, const std::vector<std::string>& loaders,
                                 bool allow_other) {
    std::optional<modrinth::Version> version;
    try {
        version = modrinth::best_version_for(slug, mc, loaders);
        // The fallback runs only when Modrinth answered that nothing fits this game version. A
        // request that failed throws past it, so a lost connection never leads to a pack for some
        // other game version.
        if (!version && allow_other) {
            version = modrinth::newest_any_version(slug, loaders);
            if (!version) throw errors::UserError("This pack has nothing to download.");
        }
    } catch (const errors::UserError&) {
        // This handler has to stand before the general one, which would replace the "nothing to
        // download" sentence thrown above with the one about the connection.
        throw;
    } catch (const std::exception& e) {
        paths::log(fmt::format("packs_add {}: {}", slug, errors::chain(e)));
        throw errors::UserError("Couldn't reach Modrinth. Check your internet connection.", errors::code_of(e));
    }
    // Reached when nothing fits and allow_other is false. The NO_VERSION code sets this case apart
    // from the connection failure above, so a caller can tell when asking again with allow_other
    // makes sense.
    if (!version) throw errors::UserError(mods::no_version_text(mc, std::nullopt), errors::codes::NO_VERSION);
    return std::move(*version);
}

// The project's title and icon; empty and none when Modrinth can't say.
std::pair<std::string, std::optional<std::string>> project_details(const std::string& slug) {
    // Title and icon are only for display, so a failure here must not stop the install. With an
    // empty title recorded, the pack list falls back to a name made from the file's.
    try {
        const auto found = modrinth::projects({slug});
        if (!found.empty()) return {found.front().title, found.front().icon_url};
    } catch (const std::exception&) {
    }
    return {};
}

void register_commands(commands::Table& table) {
    const commands::Arg<std::string> MC{"mc"};
    const commands::Arg<std::string> KIND{"kind"};
    table.task("packs_search", commands::page::api("packsSearch"), MC, KIND, commands::Arg<std::string>{"query"},
               [](const std::string& mc, const std::string& kind, const std::string& query) {
                   return packs_search(mc, kind, query);
               });
    table.task("packs_add", commands::page::api("packsAdd"), MC, KIND, commands::Arg<std::string>{"slug"},
               commands::Or<bool>{"allowOther", false},
               [](const std::string& mc, const std::string& kind, const std::string& slug, bool allow_other) {
                   return packs_add(mc, kind, slug, allow_other);
               });
}

const commands::Registration REG_PACKS_INSTALL(register_commands);

}  // namespace

std::vector<mods::SearchHit> packs_search(std::string_view mc, std::string_view kind, std::string_view query) {
    // Called only for the exception it throws on an unknown kind; a kind that passes is already
    // spelled exactly, so the result isn't needed.
    kind_of(kind);
    std::string url;
    try {
        const Json facets(modrinth::search_facets(kind, {}, std::string(mc)));
        // Words and facets are form-encoded one by one before being joined, so an "&" or "=" typed
        // into the search stays part of the words and can't start another parameter.
        url = fmt::format("{}/search?{}={}&{}={}&{}={}", modrinth::base(), text::form_encode("query"),
                          text::form_encode(text::trim_unicode(query)), text::form_encode("facets"),
                          text::form_encode(facets.dump()), text::form_encode("limit"), text::form_encode("20"));
    } catch (const std::exception&) {
        throw errors::UserError("Couldn't search Modrinth.");  // a key that isn't UTF-8
    }
    modrinth::SearchResult found;
    try {
        found = net::get_json(url, jsonpull::read<modrinth::SearchResult>);
    } catch (const std::exception& e) {
        paths::log(fmt::format("packs_search: {}", errors::chain(e)));
        throw errors::UserError("Couldn't search Modrinth. Check your internet connection.", errors::code_of(e));
    }
    // packs_add records the project text it was given, which may be a slug or a project id, so
    // this set can hold both forms. Entries of the other kind are left out.
    std::set<std::string> recorded;
    for (const Recorded& entry : load_record(mc).packs)
        if (entry.kind == kind) recorded.insert(entry.slug);
    return mods::search_hits(found.hits, recorded);
}

PackList packs_add(std::string_view mc, std::string_view given_kind, std::string_view given_slug, bool allow_other) {
    // The key is checked before it is used for the content run, a folder path or a request.
    gamefiles::check_mc(mc);
    const std::string kind = kind_of(given_kind);
    not_busy();
    // One content run for the whole install; the mods it brings run inside it.
    const auto run = mods::content_run(mc, tasks::exiting());
    // An empty run is treated as the launcher shutting down, and nothing has been fetched or
    // written by then.
    if (!run) throw std::runtime_error("the launcher is closing");
    const std::string slug(text::trim_unicode(given_slug));
    // From here on the trimmed slug is the one used in requests, in the record and in the log.
    if (!mods::project_text(slug)) throw errors::UserError("That isn't a Modrinth project.");

    // The version stays in a local until the end, because the chosen file is reached through a
    // pointer and the dependencies are read from it after the download.
    const modrinth::Version version = choose_version(mc, slug, loaders_of(kind), allow_other);
    const modrinth::VersionFile* chosen = modrinth::chosen_file(version);
    if (!chosen) throw errors::UserError("This Modrinth version has no files.");
    const modrinth::VersionFile& file = *chosen;
    const std::string name = zip_name(file.filename);

    const fs::path folder = dir(mc, kind);
    std::error_code error;
    // A folder that exists already is no error for create_directories; only a real failure sets
    // the code.
    fs::create_directories(folder, error);
    if (error) throw errors::UserError("Couldn't create the folder.");
    // A file already there stays as it is: not fetched again, so not checked either.
    if (!files::lstat(folder / name)) {
        if (!modrinth::verifiable(file)) throw errors::UserError(std::string(modrinth::UNVERIFIABLE));
        try {
            // The empty callback drops the progress reports. A failure throws before the record
            // and the settings are touched, so neither ever names a pack that didn't arrive.
            net::download_all({net::Download::sha1(file.url, folder / name, file.hashes.sha1, file.size)},
                              [](std::uint64_t, std::uint64_t) {});
        } catch (const std::exception& e) {
            paths::log(fmt::format("packs_add download {}: {}", slug, errors::chain(e)));
            throw errors::UserError("Couldn't download it. Try again in a moment.");
        }
    }

    const auto [title, icon] = project_details(slug);
    // Entries with the same slug or file give way to this one. If "a-1.zip" was recorded and the
    // project now brings "a-2.zip", only "a-2.zip" stays recorded; the older file remains in the
    // folder and is listed as a user's own.
    record_added(mc, kind, name, slug, title, icon);
    if (kind == KIND_RESOURCEPACK) {
        for (const modrinth::Dependency& dependency : version.dependencies) {
            // Optional dependencies are passed over, and so are those without a project id, since
            // mods_add is given a project to install.
            if (dependency.dependency_type != "required" || !dependency.project_id) continue;
            try {
                // The held run is handed on so the mod is added inside it. Each dependency has its
                // own try: one that fails is logged, and the rest and the pack itself still go
                // ahead.
                mods::mods_add(mc, *dependency.project_id, *run);
            } catch (const std::exception& e) {
                paths::log(fmt::format("Adding {}, which the pack {} needs, failed: {}", *dependency.project_id, slug, e.what()));
            }
        }
    }
    // Runs last, once the file is in its folder and the required mods have been tried, so the pack
    // is switched on only when it can be found.
    after_added(mc, kind, name, *run);
    paths::log(fmt::format("Added the {} {} ({}) to {}", kind, slug, name, mc));
    return packs_list(mc, kind);
}

}  // namespace packs
