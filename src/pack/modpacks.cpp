// Browsing modpacks: the rules of the filters and of the records, the searches and the version
// lists on Modrinth and through the CurseForge proxy, and the module's commands.
#include <algorithm>
#include <array>
#include <charconv>

#include "account/api.hpp"
#include "catalog/modrinth.hpp"
#include "content/curseforge.hpp"
#include "content/curseforge_records.hpp"
#include "content/curseforge_requests.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/jsonpull.hpp"
#include "core/jsonutil.hpp"
#include "core/mcversion.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"
#include "net/net.hpp"
#include "pack/modpacks.hpp"

namespace modpacks {
namespace {

// Searches Modrinth and CurseForge for modpacks and lists a pack's versions, bringing both
// services' records into the same row types. search and versions check and tidy their arguments
// first, then pass them to the function for the chosen service, which sends the request and
// converts the records one by one. The service functions rely on those checks and don't repeat
// them all. A failed request is logged with its full chain of causes, and the user gets a short
// UserError that keeps the error code. The commands at the end of the unnamed namespace connect
// the page to these functions.
constexpr std::array<std::string_view, 4> MODPACK_LOADERS = {"fabric", "quilt", "forge", "neoforge"};
constexpr std::string_view MODPACK_NOT_A_PACK = "That isn't a modpack.";

using Pairs = std::vector<std::pair<std::string, std::string>>;

bool modpack_has_text(std::string_view s) {
    return !text::trim_unicode(s).empty();
}

// Encodes both keys and values. The pairs query=sky and limit=20 give "?query=sky&limit=20"; no
// pairs give an empty string, so an address without filters stays as it is.
std::string modpack_query(const Pairs& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        out += out.empty() ? '?' : '&';
        out += text::form_encode(key);
        out += '=';
        out += text::form_encode(value);
    }
    return out;
}

// The callers compare with "modrinth" alone and send everything else to CurseForge, so this must
// run before they choose.
void check_source(std::string_view source) {
    if (source != "modrinth" && source != "curseforge") throw errors::UserError("Unknown source.");
}

ModpackHit hit_of_modrinth(MrHit hit) {
    ModpackHit row;
    row.source = "modrinth";
    // Copied and not moved, because the address below may still need the project id.
    row.id = hit.project_id;
    // Must come before slug is moved into the row. A record without a slug is addressed by its
    // project id.
    row.url = fmt::format("{}/modpack/{}", MODRINTH_SITE, hit.slug.empty() ? hit.project_id : hit.slug);
    row.slug = std::move(hit.slug);
    row.name = std::move(hit.title);
    row.description = std::move(hit.description);
    // A blank author leaves the field unset, so the page doesn't get an empty name.
    if (hit.author && modpack_has_text(*hit.author)) row.author = std::move(hit.author);
    // An icon address with any other scheme is dropped and the row has no icon.
    if (hit.icon_url && hit.icon_url->starts_with("https://")) row.iconUrl = std::move(hit.icon_url);
    row.downloads = hit.downloads;
    row.mcVersions = sorted_versions(std::move(hit.versions));
    // Modrinth lists loaders among the categories, so both category lists are searched for them.
    // loader_tags drops the other words and the repeats: "adventure", "fabric" and "fabric" give
    // just "fabric".
    std::vector<std::string> tags = std::move(hit.categories);
    tags.insert(tags.end(), hit.display_categories.begin(), hit.display_categories.end());
    row.loaders = loader_tags(tags);
    row.updated = std::move(hit.date_modified);
    return row;
}

ModpackHit hit_of_curseforge(curseforge::CfHit hit, const std::optional<std::string>& mc,
                             const std::optional<std::string>& loader) {
    ModpackHit row;
    row.source = "curseforge";
    row.id = std::to_string(hit.id);
    row.slug = std::move(hit.slug);
    row.name = std::move(hit.name);
    row.description = std::move(hit.description);
    if (!hit.authors.empty()) row.author = std::move(hit.authors.front());
    row.iconUrl = std::move(hit.iconUrl);
    row.downloads = hit.downloads;
    // Versions and loaders are taken from the search's filters, not from the record. A search for
    // 1.20.1 with forge puts those two in every row; without a filter the list stays empty, which
    // means unknown and not unsupported.
    if (mc) row.mcVersions = {*mc};
    if (loader) row.loaders = {*loader};
    row.url = std::move(hit.url);
    row.updated = std::move(hit.updated);
    return row;
}

ModpackVersion version_of_modrinth(MrVersion version, const MrFile& pack) {
    ModpackVersion row;
    row.id = std::move(version.id);
    // Only the chosen string is moved from; the version number stands in for a blank name.
    row.name = modpack_has_text(version.name) ? std::move(version.name) : std::move(version.version_number);
    row.mcVersions = sorted_versions(std::move(version.game_versions));
    row.loaders = loader_tags(version.loaders);
    row.date = std::move(version.date_published);
    row.releaseType = version.version_type.empty() ? "release" : std::move(version.version_type);
    // The size is that of the pack file alone, not of all the version's files.
    row.size = pack.size;
    return row;
}

ModpackVersion version_of_curseforge(const curseforge::CfFile& file) {
    ModpackVersion row;
    row.id = std::to_string(file.fileId);
    row.name = file.name.empty() ? file.file_name() : file.name;
    row.mcVersions = sorted_versions(file.gameVersions);
    // Lower-cased to match the spelling of the loader filter, so "NeoForge" becomes "neoforge".
    for (const std::string& loader : file.loaders) row.loaders.push_back(text::ascii_lower(loader));
    row.date = file.date;
    row.releaseType = release_word(file.releaseType);
    row.size = file.size;
    // A page for downloading by hand is offered only when the file has no direct download address,
    // and only over https.
    if (!file.downloadUrl && file.manualUrl && file.manualUrl->starts_with("https://")) row.manualUrl = file.manualUrl;
    return row;
}

ModpackSearch search_modrinth(const std::string& query, const std::optional<std::string>& mc,
                              const std::optional<std::string>& loader, std::string_view sort, std::uint32_t offset) {
    std::vector<std::string> loaders;
    if (loader) loaders.push_back(*loader);
    const Json facets = modrinth::search_facets("modpack", loaders, mc);
    const std::string base = modrinth::base() + "/search";
    // Tested apart from the request so that an unusable base address isn't reported as a
    // connection problem.
    if (!curseforge::detail::parse_url(base)) throw errors::UserError("Couldn't search Modrinth.");
    // The offset counts results and not pages: with 20 to a page, the third page starts at 40.
    const std::string url = base + modpack_query({{"query", query},
                                                  {"facets", facets.dump()},
                                                  {"index", modrinth_index(sort)},
                                                  {"limit", "20"},
                                                  {"offset", std::to_string(offset)}});
    MrSearch answer;
    try {
        answer = net::get_json(url, jsonpull::read<MrSearch>);
    } catch (const std::exception& e) {
        paths::log(fmt::format("modpack_search modrinth: {}", errors::chain(e)));
        throw errors::UserError("Couldn't search Modrinth. Check your internet connection.", errors::code_of(e));
    }
    // The total covers all matches of the search, while results holds just this page.
    ModpackSearch found{.available = true, .total = answer.total_hits, .results = {}};
    for (MrHit& hit : answer.hits) found.results.push_back(hit_of_modrinth(std::move(hit)));
    return found;
}

ModpackSearch search_curseforge(const std::string& query, const std::optional<std::string>& mc,
                                const std::optional<std::string>& loader, std::string_view sort, std::uint32_t offset) {
    const auto keys = curseforge::search_params("modpack", loader, mc, query, curseforge_sort(sort), offset);
    curseforge::Answer<curseforge::CfSearch> answer;
    try {
        answer = curseforge::search_raw(keys);
    } catch (const std::exception& e) {
        paths::log(fmt::format("modpack_search curseforge: {}", errors::chain(e)));
        throw errors::UserError("Couldn't search CurseForge. Check your internet connection.", errors::code_of(e));
    }
    // An unavailable proxy is a normal answer here, not an error: the page gets available = false.
    // This test must come before ready is read.
    if (answer.unavailable()) return {.available = false, .total = 0, .results = {}};
    ModpackSearch found{.available = true, .total = answer.ready->total, .results = {}};
    for (auto& hit : answer.ready->results) found.results.push_back(hit_of_curseforge(std::move(hit), mc, loader));
    return found;
}

std::vector<ModpackVersion> versions_modrinth(std::string_view id, const std::optional<std::string>& mc,
                                              const std::optional<std::string>& loader) {
    Pairs keys;
    // Modrinth expects these filters as JSON arrays in text form. The loader fabric becomes
    // ["fabric"], which modpack_query then encodes for the address.
    if (loader) keys.emplace_back("loaders", Json::array({*loader}).dump());
    if (mc) keys.emplace_back("game_versions", Json::array({*mc}).dump());
    // The id goes into the path as it is, which relies on versions having called safe_id.
    const std::string base = fmt::format("{}/project/{}/version", modrinth::base(), id);
    if (!curseforge::detail::parse_url(base)) throw errors::UserError(std::string(MODPACK_NOT_A_PACK));
    const std::string url = base + modpack_query(keys);
    std::vector<MrVersion> answer;
    try {
        answer = net::get_json(url, jsonpull::read<std::vector<MrVersion>>);
    } catch (const std::exception& e) {
        paths::log(fmt::format("modpack_versions modrinth {}: {}", id, errors::chain(e)));
        throw errors::UserError("Couldn't load the versions from Modrinth. Check your internet connection.", errors::code_of(e));
    }
    std::vector<ModpackVersion> out;
    for (MrVersion& version : answer) {
        const MrFile* pack = version.pack_file();
        // A version without an .mrpack file can't be installed as a pack, so it is left out of the
        // list.
        if (!pack) continue;
        // pack points into version.files, and version is moved from in the next statement, so the
        // file is copied first.
        const MrFile file = *pack;
        out.push_back(version_of_modrinth(std::move(version), file));
    }
    return out;
}

std::vector<ModpackVersion> versions_curseforge(std::string_view id, const std::optional<std::string>& mc,
                                                const std::optional<std::string>& loader) {
    // Outside the try block, so a bad id keeps its own message. The address is built from the
    // parsed number, not from the text given.
    const std::uint64_t project = cf_id(id);
    Pairs keys;
    if (mc) keys.emplace_back("gameVersion", *mc);
    if (loader) keys.emplace_back("loader", *loader);
    std::vector<curseforge::CfFile> files;
    try {
        auto answer = curseforge::get<curseforge::FileList>(curseforge::proxy_url(fmt::format("/mod/{}/files", project), keys));
        // Thrown inside the try block so that it is logged and reported like a failed request.
        // Unlike the search result, a list of versions has no field to say that the service is
        // unavailable.
        if (answer.unavailable()) throw std::runtime_error("CurseForge isn't available yet.");
        files = std::move(*answer.ready).take_files();
    } catch (const std::exception& e) {
        paths::log(fmt::format("modpack_versions curseforge {}: {}", id, errors::chain(e)));
        throw errors::UserError("Couldn't load the versions from CurseForge. Check your internet connection.", errors::code_of(e));
    }
    std::vector<ModpackVersion> out;
    for (const auto& file : files) out.push_back(version_of_curseforge(file));
    return out;
}

const commands::Arg<std::string> SOURCE{"source"};
const commands::Arg<std::string> ID{"id"};
const commands::Opt<std::string> MC{"mc"};
const commands::Opt<std::string> LOADER{"loader"};

// The arguments of each command are listed in the order of its function's parameters. A missing
// offset counts as 0, the first page.
void register_modpack_commands(commands::Table& table) {
    table.task("modpack_search", commands::page::api("modpackSearch"), SOURCE, commands::Arg<std::string>{"query"}, MC,
               LOADER,
               commands::Arg<std::string>{"sort"}, commands::Or<std::uint32_t>{"offset", 0}, search);
    table.task("modpack_versions", commands::page::api("modpackVersions"), SOURCE, ID, MC, LOADER, versions);
    table.task("modpack_download", commands::page::api("modpackDownload"), SOURCE, ID,
               commands::Arg<std::string>{"versionId"},
               commands::Arg<std::string>{"name"}, modpack_download);
    table.immediate("modpack_forget", commands::page::api("modpackForget"), commands::Arg<std::string>{"path"},
                    forget_download);
}

// Must stay below the argument constants: objects at namespace scope in one source file are
// initialized from top to bottom, and the registered function uses them.
const commands::Registration REG_MODPACKS(register_modpack_commands);

}  // namespace

// A primary .mrpack wins at once, otherwise the first .mrpack does. With a.zip marked primary,
// then b.mrpack and c.mrpack, the result is b.mrpack. The pointer leads into files, so it is lost
// when they are moved or changed; null means there is no pack.
const MrFile* MrVersion::pack_file() const {
    const MrFile* first = nullptr;
    for (const MrFile& file : files) {
        if (!text::ends_with_ci(file.filename, ".mrpack")) continue;
        if (file.primary) return &file;
        if (!first) first = &file;
    }
    return first;
}

// Missing and blank both mean no filter. " fabric " is trimmed and accepted, but "Fabric" throws,
// because the comparison respects case.
std::optional<std::string> check_loader(const std::optional<std::string>& loader) {
    if (!loader) return std::nullopt;
    const std::string_view word = text::trim_unicode(*loader);
    if (word.empty()) return std::nullopt;
    if (std::find(MODPACK_LOADERS.begin(), MODPACK_LOADERS.end(), word) == MODPACK_LOADERS.end())
        throw errors::UserError("Unknown mod loader.");
    return std::string(word);
}

// Blank text means no filter, as in check_loader; other text must pass as a Minecraft version. The
// result is a trimmed copy that doesn't depend on the caller's string.
std::optional<std::string> check_mc_filter(const std::optional<std::string>& mc) {
    if (!mc) return std::nullopt;
    const std::string_view version = text::trim_unicode(*mc);
    if (version.empty()) return std::nullopt;
    if (!gamefiles::valid_version(version)) throw errors::UserError("That doesn't look like a Minecraft version.");
    return std::string(version);
}

// Accepts decimal digits with one optional plus sign: "+12" and "0012" both give 12, while "",
// "-5" and "1a" throw.
std::uint64_t cf_id(std::string_view id) {
    std::string_view digits = id;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint64_t value = 0;
    const bool all_digits =
        !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!all_digits) throw errors::UserError("That isn't a CurseForge modpack.");
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Digits alone don't prove that the number fits: 18446744073709551616 is one above the largest
    // 64-bit value and is refused here. Zero is refused as well.
    if (ec != std::errc() || end != digits.data() + digits.size() || value == 0)
        throw errors::UserError("That isn't a CurseForge modpack.");
    return value;
}

// Accepts 1 to 64 ASCII letters, digits, hyphens and underscores. Slashes, dots, question marks
// and percent signs are refused, so an id can't change the shape of the address it is put into.
void safe_id(std::string_view id) {
    const bool fits = !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    if (!fits) throw errors::UserError(std::string(MODPACK_NOT_A_PACK));
}

// An unknown sort word falls back to the service's default order instead of failing;
// curseforge_sort does the same with "popularity".
std::string modrinth_index(std::string_view sort) {
    if (sort == "downloads" || sort == "updated") return std::string(sort);
    return "relevance";
}

std::string curseforge_sort(std::string_view sort) {
    if (sort == "downloads" || sort == "updated") return std::string(sort);
    return "popularity";
}

// Takes the release type as a number or as a word in any case: 2 and "Beta" both give "beta".
// Everything else, including null and unknown numbers, counts as "release".
std::string release_word(const Json& release_type) {
    if (release_type.is_number_integer()) {
        if (release_type == 2) return "beta";
        if (release_type == 3) return "alpha";
    } else if (release_type.is_string()) {
        const auto& word = release_type.get_ref<const std::string&>();
        if (text::equal_ci(word, "alpha")) return "alpha";
        if (text::equal_ci(word, "beta")) return "beta";
    }
    return "release";
}

std::vector<std::string> sorted_versions(std::vector<std::string> versions) {
    std::erase_if(versions, [](const std::string& v) { return !gamefiles::valid_version(v); });
    // The order is fetched once and kept by the comparator, so the whole sort uses the same one.
    // Sorting must come before unique, which removes only neighbouring duplicates.
    std::stable_sort(versions.begin(), versions.end(),
                     [order = mcversion::order()](const std::string& a, const std::string& b) { return order->compare(a, b) < 0; });
    versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
    return versions;
}

// Looping over the known loaders, not the texts, gives each loader at most once and in a fixed
// order. "Forge", "adventure", "fabric" and "forge" give "fabric", "forge".
std::vector<std::string> loader_tags(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const std::string_view word : MODPACK_LOADERS)
        if (std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return text::equal_ci(t, word); }))
            out.emplace_back(word);
    return out;
}

ModpackSearch search(std::string_view source, std::string_view query, const std::optional<std::string>& mc,
                     const std::optional<std::string>& loader, std::string_view sort, std::uint32_t offset) {
    check_source(source);
    const auto loader_filter = check_loader(loader);
    const auto mc_filter = check_mc_filter(mc);
    // An offset beyond the limit is lowered to it without an error.
    const std::uint32_t from = std::min(offset, OFFSET_LIMIT);
    // Trimmed before it is cut, so leading spaces don't use up the limit. The cut counts whole
    // characters and not bytes, so it can't split a UTF-8 sequence.
    const std::string words(text::first_scalars(text::trim_unicode(query), QUERY_LIMIT));
    if (source == "modrinth") return search_modrinth(words, mc_filter, loader_filter, sort, from);
    return search_curseforge(words, mc_filter, loader_filter, sort, from);
}

std::vector<ModpackVersion> versions(std::string_view source, std::string_view id, const std::optional<std::string>& mc,
                                     const std::optional<std::string>& loader) {
    // All the checks run before the choice of service, so a bad argument gives the same error for
    // both and no request is sent.
    check_source(source);
    safe_id(id);
    const auto loader_filter = check_loader(loader);
    const auto mc_filter = check_mc_filter(mc);
    if (source == "modrinth") return versions_modrinth(id, mc_filter, loader_filter);
    return versions_curseforge(id, mc_filter, loader_filter);
}

}  // namespace modpacks
