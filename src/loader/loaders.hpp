// Mod loaders: the loaders' names and version order, merging a loader's profile into the
// game's version file, profiles made with a chosen loader, and each loader's own profile:
// from the Fabric and Quilt meta services, or written by the Forge and NeoForge installers.
#pragma once
#include <chrono>
#include <compare>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands.hpp"
#include "core/jsonutil.hpp"
#include "core/progress.hpp"
#include "core/tasks.hpp"
#include "instance/instances.hpp"
#include "instance/mods_record.hpp"

namespace loaders {

// The loader's id: exactly "vanilla", "fabric", "quilt", "forge" or "neoforge". Throws
// UserError "Unknown mod loader." for anything else.
std::string check_loader(std::string_view name);
// 1 to 64 bytes of ASCII letters, digits and "+-._", without "..".
bool safe_version(std::string_view version);
// "Fabric", "Quilt", "Forge" or "NeoForge" for those ids (exactly); "Vanilla" for any other text.
std::string_view display_name(std::string_view loader);

// The order of loader versions, older first. The text before the first "-" is compared by
// its digit runs (api::compare_mc); with equal bases a version without a suffix is newer than
// one with a suffix (even an empty one), and two suffixes compare by their digit runs.
std::strong_ordering cmp_version(std::string_view a, std::string_view b);

// One Minecraft version a loader can be installed for.
struct GameVersion {
    std::string id;
    bool stable = false;
    bool operator==(const GameVersion&) const = default;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &GameVersion::id, jsonutil::Rule::required),
        jsonutil::field("stable", &GameVersion::stable, jsonutil::Rule::required));
};

// The rows of Mojang's list that `keep` accepts, in Mojang's order: a version Mojang doesn't
// list never appears.
std::vector<GameVersion> in_mojang_order(const std::vector<GameVersion>& mojang,
                                         const std::function<bool(const GameVersion&)>& keep);

// ---------------------------------------------------------------------------------------------
// Loader version lists (loaders_lists.cpp): what the services offer at the moment of the call.
// Nothing is cached; the choice is checked again when the profile is created.

// One version of a loader for a game version; `recommended` is set on exactly one row of a
// list that isn't empty.
struct LoaderVersion {
    std::string version;
    bool stable = false;
    bool recommended = false;
    bool operator==(const LoaderVersion&) const = default;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("version", &LoaderVersion::version, jsonutil::Rule::required),
        jsonutil::field("stable", &LoaderVersion::stable, jsonutil::Rule::required),
        jsonutil::field("recommended", &LoaderVersion::recommended, jsonutil::Rule::required));
};

// Mojang's version manifest, as far as the lists read it.
struct ManifestEntry {
    std::string id;
    std::string type;  // "release" and "snapshot" are listed, anything else is dropped

    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("id", &ManifestEntry::id, jsonutil::Rule::required),
                         jsonutil::field("type", &ManifestEntry::type, jsonutil::Rule::required));
};
struct Manifest {
    std::vector<ManifestEntry> versions;

    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("versions", &Manifest::versions, jsonutil::Rule::required));
};

// A row of a meta service's /versions/game.
struct MetaGame {
    std::string version;
    bool stable = false;

    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("version", &MetaGame::version, jsonutil::Rule::required),
                         jsonutil::field("stable", &MetaGame::stable));
};

// The loader of a row of a meta service's /versions/loader/{mc}; a missing `stable` isn't false.
struct MetaLoader {
    std::string version;
    std::optional<bool> stable;

    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("version", &MetaLoader::version, jsonutil::Rule::required),
                         jsonutil::field("stable", &MetaLoader::stable));
};
struct MetaLoaderEntry {
    MetaLoader loader;

    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("loader", &MetaLoaderEntry::loader, jsonutil::Rule::required));
};

// The game versions the loader (a canonical id) can be installed for. Vanilla: Mojang's list;
// Fabric and Quilt: their meta service's list as served; Forge: Mojang's rows from 1.12.2 on that
// the Forge maven has versions for; NeoForge: Mojang's rows that the NeoForge maven's artifacts
// neoforge or forge (the latter when it can be had) have versions for. Fetches that the loader
// needs together run at once, and the first failure is thrown without waiting for the others.
// Blocking.
std::vector<GameVersion> game_versions(std::string_view loader);

// The loader's versions for the game version `mc` (trimmed), newest first but for Fabric (the
// service's order), one of them recommended; none for Vanilla, without a request. Throws
// UserError "That doesn't look like a Minecraft version." before any fetch, or the fetch's
// failure. Blocking.
std::vector<LoaderVersion> loader_versions(std::string_view loader, std::string_view mc);

// Mojang's releases (stable) and snapshots (not stable), in the manifest's order. Blocking.
std::vector<GameVersion> mojang_versions();

// The texts between "<version>" and "</version>" in a maven metadata file, trimmed, in the
// document's order, duplicates kept; empty ones and an opening tag without a closing one give
// nothing.
std::vector<std::string> maven_versions(std::string_view text);

// Forge's rows for `mc` from the maven's versions "{mc}-{forge version}" (the Forge version
// without a further "-" and safe), all stable; recommended: the promotions' "{mc}-recommended",
// else "{mc}-latest", when the list has it, else as finish marks one.
std::vector<LoaderVersion> forge_versions_for(const std::vector<std::string>& versions, const Json& promotions,
                                              std::string_view mc);

// NeoForge's rows for `mc`: the neoforge artifact's versions that belong to it, then the forge
// artifact's "{mc}-…" versions whole; safe versions only, stable when the part after the game
// version has no "-"; finished without a named recommendation.
std::vector<LoaderVersion> neoforge_versions_for(const std::vector<std::string>& neoforge,
                                                 const std::vector<std::string>& forge, std::string_view mc);

// The list sorted newest first (stable: equal versions keep their order), with `recommended`
// set on the first row of that version; when none has it (or none is named), on the first
// stable row, else the first row.
std::vector<LoaderVersion> finish(std::vector<LoaderVersion> list, const std::optional<std::string>& recommended);

// The version file with the profile of the instance's loader folded in (see merge_inherited).
// No profile (Vanilla): an unchanged copy. A version that isn't an object gives a copy of the
// profile, a profile that isn't an object a copy of the version. A "forge" or "neoforge" result
// is named `id` (the game version), whatever its installer called it. Never fails.
Json merged_for(std::string_view loader, const Json& version, const Json* profile, std::string_view id);

// The profile's libraries, then the version's; its "arguments" lists "game" and "jvm" appended
// to the version's; every other key of the profile but "inheritsFrom", "jar" and "_comment_"
// replacing the version's; no "inheritsFrom" in the result. Both must be objects.
Json merge_inherited(const Json& version, const Json& profile);

namespace detail {
// Stores under "libraries" of `merged` (a copy of the version file, an object) the profile's
// "libraries" list (none when it isn't one) followed by the list that was there, if any.
void put_libraries(Json& merged, const Json& profile);
// Appends the lists "game" and then "jvm" of the profile's "arguments" to the lists of the
// same key in `merged` (created empty when missing); an entry that isn't a list gets nothing.
void append_arguments(Json& merged, const Json& profile_arguments);

// "profile.json" in the folder of version id `id`: where a fetched loader profile is kept.
std::filesystem::path saved_profile(std::string_view id);
// The meta service's API root for "fabric" (…/v2) or "quilt" (…/v3).
std::string meta_base(std::string_view loader);
// {meta_base}/versions/loader/{mc}: the loader versions for game version mc, which the caller
// has checked.
std::string meta_loader_list_url(std::string_view loader, std::string_view mc);
// {meta_loader_list_url}/{loader_version}/profile/json. Throws UserError "That loader
// version doesn't look right." when mc isn't a valid version or the loader version unsafe.
std::string meta_profile_url(std::string_view loader, std::string_view mc, std::string_view loader_version);
// What `fetch` answers, saved over `saved`; when it throws, the saved copy. Without a readable
// copy the fetch's failure is rethrown, inside `context` when one is given; a copy that isn't
// JSON throws UserError `damaged` caused by the parse error.
Json fetch_saved(const std::filesystem::path& saved, const std::function<Json()>& fetch, const std::string& damaged,
                 const std::optional<std::string>& context = std::nullopt);
}  // namespace detail

// A new extra instance whose record names the loader (and for Fabric, optionally the
// launcher's own client mod). Nothing is downloaded. Throws UserError.
instances::InstanceEntry profile_create(std::string_view name, std::string_view loader, std::string_view mc,
                                        const std::optional<std::string>& loader_version, bool quarven);

// ---------------------------------------------------------------------------------------------
// Loader profiles (loaders_profiles.cpp)

// The profile of the instance's loader for the game version `mc`: none for Vanilla (or no
// loader: nothing reported, read or fetched); Fabric's and Quilt's from their meta services
// (meta_profile); Forge's and NeoForge's the version file their installer writes (forge_like,
// which runs the installer with `java`). Reports "Setting up {loader} {version}" first once the
// record's loader version passed safe_version. Throws UserError "This profile has no {} version.",
// "This profile's loader version doesn't look right.", "Unknown mod loader.", or the failure of
// the loader's own step.
std::optional<Json> loader_json(const progress::Sink& sink, const mods::Instance& instance, std::string_view mc,
                                const std::filesystem::path& java, const tasks::Cancel& cancel = tasks::exiting());

// The Fabric ("fabric", /v2) or Quilt ("quilt", /v3) meta service's profile for the triple,
// saved over profile_cache (pretty-printed, whole) on every good fetch; when the fetch fails the
// saved copy serves, silently. Throws "Couldn't get {loader} {version} for Minecraft {mc}" caused
// by the fetch's failure when there is no copy, UserError "The saved loader profile is damaged."
// when the copy isn't JSON, and UserError "That loader version doesn't look right." for versions
// that can't go into the address. Blocking.
Json meta_profile(std::string_view loader, std::string_view mc, std::string_view loader_version,
                  const tasks::Cancel& cancel = tasks::exiting());

// versions/<loader>-<mc>-<loader version>/profile.json (the id cleaned as version_dir does).
std::filesystem::path profile_cache(std::string_view loader, std::string_view mc, std::string_view loader_version);

// The body of a 2xx answer to GET url, decoded lossily. 3 attempts 500 ms and 1,000 ms apart,
// each limited to 30 s as a whole; only "Couldn't reach {url}" (no answer) and "{url} answered
// 5xx" are tried again. Any other status fails at once with "{url} answered {status}", a body
// that breaks off with "Couldn't read {url}". Blocking.
std::string get_text(const std::string& url, const tasks::Cancel& cancel = tasks::exiting());

// ---------------------------------------------------------------------------------------------
// The Forge and NeoForge installers (loaders_install.cpp)

// The version file that the loader's installer writes for the triple. A triple installed before
// (its marker .quarven-loader names a version file that reads) is answered at once; otherwise the
// installer's published SHA-1 is fetched, the jar downloaded and checked against it, and run with
// `java` ("-jar", the jar, "--installClient", the data folder) in loader-installers, in a process
// group of its own that the time limit or a cancellation kills. Throws installer_url's errors,
// "Couldn't get the checksum of the {} installer" (caused by the fetch's failure), UserError
// "The {} installer's checksum doesn't look right.", the download's failure, the jar readers'
// errors, "The {} installer names an unexpected version.", "Couldn't start the {} installer"
// (caused by the system's error), "The {} installer took too long." and "The {} installer didn't
// finish (exit code N | signal N). The launcher log has its last lines." Blocking.
Json forge_like(const progress::Sink& sink, std::string_view loader, std::string_view mc, std::string_view loader_version,
                const std::filesystem::path& java, const tasks::Cancel& cancel = tasks::exiting());

// versions/<loader>-<mc>-<loader version>/.quarven-loader (the id cleaned): names the version
// the installer of the triple wrote. While it does, forge_like runs no installer.
std::filesystem::path loader_marker(std::string_view loader, std::string_view mc, std::string_view loader_version);

// The installer's address on the loader's maven. Throws UserError "That loader version doesn't
// look right." when either version can't go into it, "{loader} has no installer." for a loader
// other than "forge" and "neoforge".
std::string installer_url(std::string_view loader, std::string_view mc, std::string_view loader_version);

// The JSON of the entry "version.json" of the installer jar. Throws the file's own error, and
// UserError "The installer isn't a valid jar.", "The installer has no version.json." or "The
// installer's version.json is damaged." (with the cause nested). Blocking.
Json installer_version_json(const std::filesystem::path& jar);

// versions/<id>/<id>.json as JSON (the id cleaned). Throws "{path} is missing" caused by the
// system's error, or UserError "The loader's version file is damaged." caused by the parse error.
Json read_version(std::string_view id);

// The step every installer run passes first: UserError "The {shown} installer can't be checked:
// {url} isn't a secure (https) address." unless secure_address allows the url.
void check_installer_address(std::string_view shown, const std::string& url);
// The SHA-1 the maven publishes beside an installer ("{url}.sha1"), after the address check.
// Throws "Couldn't get the checksum of the {shown} installer" caused by the fetch's failure, and
// UserError "The {shown} installer's checksum doesn't look right." unless it starts with 40
// hexadecimal digits. Blocking.
std::string installer_sha1(std::string_view shown, const std::string& url, const tasks::Cancel& cancel);

namespace test_hooks {
// In place of the 30 s limit on each request of get_text.
void set_text_limit(std::chrono::milliseconds limit);
// In place of the 20 min limit on an installer run.
void set_installer_limit(std::chrono::milliseconds limit);
}  // namespace test_hooks

// profile_create.
void register_commands(commands::Table& table);

}  // namespace loaders

// The mod loaders' rule that hosting shares, under hosting's name.
namespace hosting {

// The Minecraft version a NeoForge version serves: A.B.build for 1.A.B (1.A when B is 0) up to
// A = 24, A.B.C.build for A.B.C (A.B when C is 0) from 25 on. Nothing for a text that isn't
// numbers joined by "." (a suffix after "-" ignored) or has too few of them.
std::optional<std::string> neoforge_mc(std::string_view version);

}  // namespace hosting
