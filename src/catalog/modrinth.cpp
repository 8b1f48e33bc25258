/*
 * Talks to Modrinth's v2 API and shapes its answers for the rest of the program. URL builders
 * encode the parameters, net fetches and jsonpull parses, and choose picks one version from a
 * list. lookup_many puts a cache file in front of version queries and falls back on old entries
 * when a request fails, while version_files posts hashes in batches with its own retries. The
 * built-in catalogues combine project details, version checks and authors into rows; there a
 * failed request costs details or availability, not the row. Parallel requests go through
 * in_flight, whose jobs each write to their own index.
 */
#include "catalog/modrinth.hpp"
#include "catalog/modrinth_catalogue.hpp"
#include "catalog/modrinth_records.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>

#include "core/commands.hpp"
#include "core/endpoints.hpp"
#include "core/files.hpp"
#include "core/jsonpull.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/timing.hpp"
#include "net/net.hpp"
#include "net/net_client.hpp"
#include "net/net_download.hpp"

namespace modrinth {
namespace {

using namespace std::chrono_literals;

// A list parameter: the compact JSON array of the texts, encoded.
std::string encoded_list(const std::vector<std::string>& items) {
    // The replace handler swaps invalid UTF-8 for a replacement character, where the default would
    // throw while the URL is being built.
    return encode(Json(items).dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string versions_url(std::string_view project, const std::vector<std::string>& loaders) {
    return fmt::format("{}/project/{}/version?loaders={}", base(), encode(project), encoded_list(loaders));
}

std::string versions_url(std::string_view project, const std::vector<std::string>& loaders, std::string_view mc) {
    return fmt::format("{}&game_versions={}", versions_url(project, loaders), encoded_list({std::string(paths::mc_of(mc))}));
}

std::string projects_url(const std::vector<std::string>& ids) {
    return fmt::format("{}/projects?ids={}", base(), encoded_list(ids));
}

// --- the lookup cache

constexpr std::uint64_t FRESH_MS = 21'600'000;  // six hours
constexpr std::size_t LOOKUPS_IN_FLIGHT = 8;
constexpr auto KNOWN_LIMIT = 6s;
constexpr auto UNKNOWN_LIMIT = 25s;

std::filesystem::path looked_file() {
    return paths::data_dir() / "modrinth-lookups.json";
}

bool fresh(const Looked& entry, std::uint64_t now) {
    // An entry stamped later than now, as after the clock was set back, gets age 0 rather than a
    // huge unsigned difference, and so counts as fresh.
    const std::uint64_t age = now > entry.at ? now - entry.at : 0;
    return age < FRESH_MS;
}

// Overlapping lookups write the file one at a time, each over the file as it is then.
std::mutex& looked_write() {
    // Allocated once and never deleted, so a thread still saving while the process exits doesn't
    // meet a destroyed mutex.
    static auto* m = new std::mutex();
    return *m;
}

// Adds this call's fetched entries to the file as it is now, and writes it whole; failures
// are ignored.
void remember(const LookedMap& fetched) {
    try {
        const std::lock_guard lock(looked_write());
        // Read again under the lock: the copy lookup_many loaded earlier may be out of date, and
        // writing from that would drop entries another lookup saved meanwhile.
        LookedMap all = load_looked();
        for (const auto& [key, entry] : fetched) all.insert_or_assign(key, entry);
        Json out = Json::object();
        for (const auto& [key, entry] : all) out[key] = Json(entry);
        files::write_atomic(looked_file(), out.dump());
    } catch (...) {
    }
}

// Runs job(i) for every i below n, at most `limit` at once, starting them in order; the
// calling thread takes part.
template <typename F>
void in_flight(std::size_t n, std::size_t limit, const F& job) {
    // The shared counter hands out each index exactly once. Every worker overshoots n by one step
    // before it stops, which does no harm.
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next++) < n;) job(i);
    };
    std::vector<std::future<void>> helpers;
    // Counts from 1 because the calling thread is a worker too: n = 20 with limit 8 starts 7
    // helpers, and n = 1 starts none.
    for (std::size_t k = 1; k < std::min(n, limit); ++k) helpers.push_back(tasks::run(work));
    work();
    // Helpers use next and job by reference, so they have to finish before this returns. get()
    // also passes on an exception from a helper.
    for (auto& h : helpers) h.get();
}

// --- version files

constexpr std::size_t HASHES_PER_REQUEST = 400;
constexpr unsigned VERSION_FILES_ATTEMPTS = 3;
constexpr auto VERSION_FILES_LIMIT = 20s;
constexpr auto VERSION_FILES_BACKOFF = 500ms;

bool worth_retrying(int status) {
    return status == 408 || status == 425 || status == 429 || status >= 500;
}

// Posts one batch, trying up to three times. Transfer errors without an answer and the statuses in
// worth_retrying lead to another attempt, and the last failure is kept for the caller. Other
// statuses, cancellation and an unparsable body end it at once.
VersionFiles version_files_batch(const std::string& url, const std::string& payload) {
    const auto& cancel = tasks::exiting();
    std::exception_ptr kept;
    for (unsigned attempt = 1; attempt <= VERSION_FILES_ATTEMPTS; ++attempt) {
        // The first attempt starts without delay; the second and third pass 1 and 2 to
        // backoff_delay. The wait listens to the exit signal, so a shutdown isn't held up by a
        // pending retry.
        if (attempt > 1 && !cancel.sleep(net::backoff_delay(attempt - 1, VERSION_FILES_BACKOFF, std::nullopt)))
            throw net::TransferError("cancelled", net::TransferError::Kind::cancelled, false);
        int status = 0;
        std::string body;
        try {
            net::client().send(
                net::Request{.method = "POST",
                             .url = url,
                             .headers = {{"Content-Type", "application/json"}},
                             .body = payload,
                             .limit = std::chrono::duration_cast<std::chrono::milliseconds>(VERSION_FILES_LIMIT),
                             .cancel = cancel},
                [&](const net::Head& head) {
                    // Kept outside the callback, because the choice between parsing, retrying and
                    // giving up is made after send returns.
                    status = head.status;
                    return status >= 200 && status <= 299;
                },
                [&](std::string_view piece) {
                    // Tested before appending, so body never grows past the limit, whatever length
                    // the server announced.
                    if (body.size() + piece.size() > net::MAX_JSON_BYTES)
                        throw std::runtime_error(fmt::format("the answer is larger than {} bytes", net::MAX_JSON_BYTES));
                    body.append(piece);
                    return true;
                });
        } catch (const net::TransferError& e) {
            if (e.kind == net::TransferError::Kind::cancelled || e.answered) throw;
            kept = std::current_exception();
            continue;
        }
        // Outside the try block, so a parse error goes straight to the caller and isn't retried.
        if (status >= 200 && status <= 299) return jsonpull::read<VersionFiles>(body);
        const std::runtime_error refused(fmt::format("Modrinth answered {}", net::status_text(status)));
        // A 404 throws here on the first attempt; a 503 is kept and tried again.
        if (!worth_retrying(status)) throw refused;
        kept = std::make_exception_ptr(refused);
    }
    // Reached only when the last attempt failed too. Both ways of going round the loop set kept
    // first, so it is never null here.
    std::rethrow_exception(kept);
}

}  // namespace

// The first file marked primary wins, otherwise the first file listed. The pointer leads into
// version, so it is valid only while that object lives unchanged; null means the version has no
// files.
const VersionFile* chosen_file(const Version& version) {
    for (const auto& file : version.files)
        if (file.primary) return &file;
    return version.files.empty() ? nullptr : &version.files.front();
}

std::string base() {
    return endpoints::url(endpoints::MODRINTH, "/v2");
}

std::string encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Without the cast, a byte above 127 could be negative where char is signed, and the shift
        // below would index outside HEX.
        const auto u = static_cast<unsigned char>(c);
        const bool plain = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out += c;
        } else {
            // Works on bytes, not characters: a space becomes %20, and é, two bytes in UTF-8,
            // becomes %C3%A9.
            out += '%';
            out += HEX[u >> 4];
            out += HEX[u & 0xF];
        }
    }
    return out;
}

// The loader tags to search with for an instance's loader. No loader counts as Fabric, Quilt also
// takes Fabric builds, and NeoForge takes Forge builds on 1.20.1 alone. An unknown loader gives an
// empty list, which best_version_for and lookup_many answer without a request.
std::vector<std::string> loaders_of(const std::optional<std::string>& loader, std::string_view mc) {
    if (!loader || *loader == "fabric") return {"fabric"};
    if (*loader == "quilt") return {"quilt", "fabric"};
    if (*loader == "forge") return {"forge"};
    if (*loader == "neoforge") {
        if (paths::mc_of(mc) == "1.20.1") return {"neoforge", "forge"};
        return {"neoforge"};
    }
    return {};
}

std::vector<std::vector<std::string>> search_facets(std::string_view kind, const std::vector<std::string>& loaders,
                                                    const std::optional<std::string>& mc) {
    // Modrinth joins the outer groups with "and" and the texts inside a group with "or". A mod
    // search for quilt and fabric on 1.20.1 gives [project_type:mod], [categories:quilt,
    // categories:fabric], [versions:1.20.1]: either loader will do, but type and game version must
    // match.
    std::vector<std::vector<std::string>> groups{{fmt::format("project_type:{}", kind)}};
    if (kind == "shader") {
        // Shaders are filtered by shader loader, so the loaders argument has no effect for them.
        groups.push_back({"categories:iris", "categories:optifine"});
    } else if ((kind == "mod" || kind == "modpack") && !loaders.empty()) {
        auto& group = groups.emplace_back();
        for (const auto& l : loaders) group.push_back(fmt::format("categories:{}", l));
    }
    if (mc) {
        const auto trimmed = text::trim(*mc);
        if (!trimmed.empty()) groups.push_back({fmt::format("versions:{}", paths::mc_of(trimmed))});
    }
    return groups;
}

// Relies on the order of the list and doesn't sort: the first release wins even behind a beta, and
// without a release the first entry is taken. Empty only for an empty list.
std::optional<Version> choose(const std::vector<Version>& versions) {
    const auto release = std::find_if(versions.begin(), versions.end(), [](const Version& v) { return v.version_type == "release"; });
    if (release != versions.end()) return *release;
    if (!versions.empty()) return versions.front();
    return std::nullopt;
}

std::vector<Project> projects(const std::vector<std::string>& ids) {
    return net::get_json(projects_url(ids), jsonpull::read<std::vector<Project>>);
}

std::vector<Project> projects_within(const std::vector<std::string>& ids, std::chrono::milliseconds timeout) {
    return net::get_json_within(projects_url(ids), timeout, 2, jsonpull::read<std::vector<Project>>);
}

std::vector<Version> versions(std::string_view project, const std::vector<std::string>& loaders, std::string_view mc) {
    return net::get_json(versions_url(project, loaders, mc), jsonpull::read<std::vector<Version>>);
}

std::optional<Version> best_version_for(std::string_view project, std::string_view mc, const std::vector<std::string>& loaders) {
    // An empty list means that no loader fits, so it is answered here rather than sent as a filter
    // without values.
    if (loaders.empty()) return std::nullopt;
    return choose(versions(project, loaders, mc));
}

std::optional<Version> newest_any_version(std::string_view project, const std::vector<std::string>& loaders) {
    return choose(net::get_json(versions_url(project, loaders), jsonpull::read<std::vector<Version>>));
}

// Loader order is part of the key, so {quilt, fabric} and {fabric, quilt} are cached apart. With
// 1.20.1 from mc_of, the first gives "1.20.1|quilt,fabric|sodium" for the slug sodium. Changing
// the format orphans the entries already saved.
std::string looked_key(std::string_view slug, const std::vector<std::string>& loaders, std::string_view mc) {
    return fmt::format("{}|{}|{}", paths::mc_of(mc), fmt::join(loaders, ","), slug);
}

LookedMap load_looked() {
    const auto text = files::read_regular(looked_file(), files::LIST_MAX);
    // An unreadable or malformed file counts as an empty cache, so lookups go to the network and
    // the next save replaces the file.
    if (!text) return {};
    try {
        return jsonpull::read<LookedMap>(*text);
    } catch (const jsonpull::Error&) {
        return {};
    }
}

// Answers every slug with one of three outcomes: a version, nothing when Modrinth has no match, or
// the error text when the request failed and no old entry exists. Fresh cache entries are used
// first, the remaining slugs are fetched in parallel, and the new answers are saved at the end.
// The slugs in known only get a shorter time limit.
std::unordered_map<std::string, Outcome> lookup_many(const std::vector<std::string>& slugs, std::string_view mc,
                                                     const std::vector<std::string>& loaders, const std::set<std::string>& known) {
    std::unordered_map<std::string, Outcome> out;
    if (loaders.empty()) {
        // No loader means no possible match, so this is a plain "nothing", not an error, and it
        // isn't cached.
        for (const auto& slug : slugs) out.insert_or_assign(slug, std::nullopt);
        return out;
    }
    const std::uint64_t now = timing::millis(timing::wall_now());
    // This one snapshot serves twice: for fresh hits now, and for expired entries should the
    // request fail.
    const LookedMap cache = load_looked();
    std::vector<std::string> fetch;
    for (const auto& slug : slugs) {
        // A repeated slug is already in out or in fetch, so it is requested only once.
        if (out.contains(slug) || std::find(fetch.begin(), fetch.end(), slug) != fetch.end()) continue;
        const auto hit = cache.find(looked_key(slug, loaders, mc));
        if (hit != cache.end() && fresh(hit->second, now)) out.insert_or_assign(slug, hit->second.version);
        else fetch.push_back(slug);
    }
    if (fetch.empty()) return out;

    // One slot per slug, sized beforehand: the jobs write to different elements and need no lock.
    // Merging into the maps waits until all of them are done.
    std::vector<std::expected<std::vector<Version>, std::string>> answers(fetch.size());
    in_flight(fetch.size(), LOOKUPS_IN_FLIGHT, [&](std::size_t i) {
        const auto limit = known.contains(fetch[i]) ? KNOWN_LIMIT : UNKNOWN_LIMIT;
        try {
            answers[i] = net::get_json_within(versions_url(fetch[i], loaders, mc), limit, 2, jsonpull::read<std::vector<Version>>);
        } catch (const std::exception& e) {
            // The error is stored as this slug's answer; thrown out of the job, it would end the
            // whole lookup.
            answers[i] = std::unexpected(std::string(e.what()));
        }
    });

    LookedMap fetched;
    for (std::size_t i = 0; i < fetch.size(); ++i) {
        const auto& slug = fetch[i];
        auto key = looked_key(slug, loaders, mc);
        if (answers[i]) {
            auto choice = choose(*answers[i]);
            out.insert_or_assign(slug, choice);
            // An answer without a match is saved too, so a slug known to have none isn't asked for
            // again while the entry is fresh. All entries carry the time taken before the requests
            // began.
            fetched.insert_or_assign(std::move(key), Looked{now, std::move(choice)});
        } else if (const auto old = cache.find(key); old != cache.end()) {
            // An expired answer is preferred to an error. It isn't added to fetched, so it keeps
            // its old time and the next call tries the network again.
            out.insert_or_assign(slug, old->second.version);
        } else {
            out.insert_or_assign(slug, std::unexpected(answers[i].error()));
        }
    }
    remember(fetched);
    return out;
}

// Looks hashes up in batches of 400, one after another: 900 hashes make requests of 400, 400 and
// 100. An exception in one batch ends the call and drops what earlier batches found. Hashes
// missing from the answers are missing from the result, and without hashes no request is sent.
VersionFiles version_files(const std::vector<std::string>& hashes, std::string_view algorithm) {
    VersionFiles out;
    const std::string url = base() + "/version_files";
    for (std::size_t start = 0; start < hashes.size(); start += HASHES_PER_REQUEST) {
        // Capped at the list's size, since the last batch is usually shorter than the rest.
        const auto end = hashes.begin() + static_cast<std::ptrdiff_t>(std::min(hashes.size(), start + HASHES_PER_REQUEST));
        // "hashes" first, as the API documents the body.
        nlohmann::ordered_json body = nlohmann::ordered_json::object();
        body["hashes"] = std::vector<std::string>(hashes.begin() + static_cast<std::ptrdiff_t>(start), end);
        body["algorithm"] = algorithm;
        // Keys are stored in lower case, so callers have to search with lower-case hashes.
        for (auto& [hash, version] : version_files_batch(url, body.dump(-1, ' ', false, Json::error_handler_t::replace)))
            out.insert_or_assign(text::ascii_lower(hash), std::move(version));
    }
    return out;
}

SearchResult search_mods(std::string_view query, const std::vector<std::vector<std::string>>& facets) {
    const std::string facets_text = Json(facets).dump(-1, ' ', false, Json::error_handler_t::replace);
    // The facets are JSON text inside a query parameter, so they are serialised first and then
    // encoded as a whole.
    const std::string url = fmt::format("{}/search?query={}&facets={}&limit=20", base(), encode(query), encode(facets_text));
    return net::get_json(url, jsonpull::read<SearchResult>);
}

// Needs both a well-formed SHA-1, 40 hex digits in either case, and an address that secure_address
// accepts. It checks only the form of the hash; no file is read here.
bool verifiable(const VersionFile& file) {
    const auto& sha1 = file.hashes.sha1;
    if (!sha1 || sha1->size() != 40) return false;
    const bool hex = std::all_of(sha1->begin(), sha1->end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    return hex && endpoints::secure_address(file.url);
}

}  // namespace modrinth

// --- The built-in catalogues

namespace modrinth {
namespace {

// The loaders an extras table's rows are looked up with.
std::vector<std::string> loaders_of_kind(std::string_view kind) {
    if (kind == "shader") return {"iris"};
    // Modrinth lists resource packs under the loader name "minecraft".
    if (kind == "resourcepack") return {"minecraft"};
    return {"fabric"};
}

// The projects of the ids, or none when the request fails.
std::vector<Project> projects_or_none(const std::vector<std::string>& ids) {
    try {
        return projects(ids);
    } catch (const std::exception&) {
        return {};
    }
}

// Whether a version of the project exists for those loaders and the game version of `mc`; a
// failed lookup finds none.
bool has_version(std::string_view slug, const std::vector<std::string>& loaders, std::string_view mc) {
    try {
        return !versions(slug, loaders, mc).empty();
    } catch (const std::exception&) {
        return false;
    }
}

bool has_any_version(std::string_view slug, const std::vector<std::string>& loaders) {
    try {
        return newest_any_version(slug, loaders).has_value();
    } catch (const std::exception&) {
        return false;
    }
}

// The catalogue's project of a slug: the first one whose slug is the same text exactly.
const Project* project_of(const std::vector<Project>& found, std::string_view slug) {
    const auto it = std::find_if(found.begin(), found.end(), [&](const Project& p) { return p.slug == slug; });
    return it == found.end() ? nullptr : &*it;
}

// A GET of "{path}?ids=[...]" read as T; empty without ids or when the request fails.
template <typename T>
T by_ids_or_none(std::string_view path, const std::vector<std::string>& ids) {
    // Returns before any request: without ids there is nothing to ask for, and both callers may
    // pass an empty list.
    if (ids.empty()) return {};
    try {
        return net::get_json(fmt::format("{}{}?ids={}", base(), path, encoded_list(ids)), jsonpull::read<T>);
    } catch (const std::exception&) {
        return {};
    }
}

// The member a team's project is credited to: owners ("Owner" exactly) first, then the lowest
// ordering; among equals the first in answer order.
const TeamMember* credited(const Teams& teams, std::string_view team) {
    const TeamMember* best = nullptr;
    // Pairs compare left to right and false sorts before true, so an owner with ordering 5,
    // (false, 5), beats another member with ordering 0, (true, 0). The strict < below keeps the
    // earlier member on a tie.
    const auto key = [](const TeamMember& m) { return std::pair(m.role != "Owner", m.ordering); };
    for (const auto& members : teams)
        for (const auto& m : members)
            if (m.team_id == team && (!best || key(m) < key(*best))) best = &m;
    return best;
}

// Title, description and icon of a row from its project, or the slug alone without one.
template <typename Row>
void describe(Row& row, const Project* project) {
    if (!project) {
        row.name = row.slug;
        return;
    }
    row.name = project->title;
    row.description = project->description;
    row.iconUrl = project->icon_url;
}

Extras extras(std::string_view mc) {
    Extras out;
    // Two lists run as tasks while the calling thread builds the third. Each task holds its own
    // copy of mc, because a string_view could outlive the text it points to.
    auto mods = tasks::run([mc = std::string(mc)] { return extra_list(EXTRA_MODS, "mod", mc); });
    auto shaders = tasks::run([mc = std::string(mc)] { return extra_list(EXTRA_SHADERS, "shader", mc); });
    out.resourcePacks = extra_list(EXTRA_PACKS, "resourcepack", mc);
    out.mods = mods.get();
    out.shaders = shaders.get();
    return out;
}

}  // namespace

// Fills the rows in two steps: availability in parallel, then the texts from a single projects
// request. Rows keep the order of OPTIMIZATION_SLUGS, and a failed projects request leaves rows
// named by their slugs.
std::vector<OptMod> optimization_mods(std::string_view mc) {
    const std::vector<std::string> slugs(OPTIMIZATION_SLUGS.begin(), OPTIMIZATION_SLUGS.end());
    const std::vector<Project> found = projects_or_none(slugs);
    const std::vector<std::string> fabric{"fabric"};
    std::vector<OptMod> rows(slugs.size());
    in_flight(slugs.size(), slugs.size(), [&](std::size_t i) { rows[i].available = has_version(slugs[i], fabric, mc); });
    for (std::size_t i = 0; i < slugs.size(); ++i) {
        rows[i].slug = slugs[i];
        // Recommendation goes by position, so reordering OPTIMIZATION_SLUGS changes which mods are
        // recommended.
        rows[i].recommended = i < RECOMMENDED_OPTIMIZATIONS;
        describe(rows[i], project_of(found, slugs[i]));
    }
    return rows;
}

// slugs, candidates and rows share one index throughout, so row i always belongs to candidate i. A
// candidate Modrinth doesn't return still gets a row, with its slug as the name and no author.
std::vector<Extra> extra_list(std::span<const Candidate> candidates, std::string_view kind, std::string_view mc) {
    const auto loaders = loaders_of_kind(kind);
    std::vector<std::string> slugs;
    for (const auto& c : candidates) slugs.emplace_back(c.slug);
    const std::vector<Project> found = projects_or_none(slugs);
    const auto by_project = authors(found);

    std::vector<Extra> rows(candidates.size());
    in_flight(candidates.size(), candidates.size(), [&](std::size_t i) {
        if (has_version(slugs[i], loaders, mc)) {
            // A match for this game version ends the check, so the second request is made only for
            // resource packs without one. otherVersion marks those as available, but for a
            // different game version.
            rows[i].available = true;
        } else if (kind == "resourcepack" && has_any_version(slugs[i], loaders)) {
            rows[i].available = true;
            rows[i].otherVersion = true;
        }
    });
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        auto& row = rows[i];
        const Project* project = project_of(found, slugs[i]);
        row.slug = slugs[i];
        describe(row, project);
        row.kind = kind;
        row.group = candidates[i].group;
        if (candidates[i].impact) row.impact = std::string(*candidates[i].impact);
        if (project)
            if (const auto a = by_project.find(project->id); a != by_project.end()) row.author = a->second;
    }
    return rows;
}

// Maps project ids to a credited name: the organization's name where the project has one,
// otherwise the team member picked by credited. Projects whose credit can't be found are left out,
// so callers must expect missing ids.
std::unordered_map<std::string, std::string> authors(const std::vector<Project>& projects) {
    std::vector<std::string> team_ids, organization_ids;
    for (const auto& p : projects) {
        if (p.organization) organization_ids.push_back(*p.organization);
        else team_ids.push_back(p.team);
    }
    // The task reads team_ids by reference, so get() below has to return before that vector goes
    // away. Meanwhile this thread fetches the organizations.
    auto teams_answer = tasks::run([&team_ids] { return by_ids_or_none<Teams>("/teams", team_ids); });
    const auto organizations = by_ids_or_none<std::vector<Organization>>("/organizations", organization_ids);
    const Teams teams = teams_answer.get();

    std::unordered_map<std::string, std::string> out;
    for (const auto& p : projects) {
        std::optional<std::string> author;
        if (p.organization) {
            const auto it = std::find_if(organizations.begin(), organizations.end(),
                                         [&](const Organization& o) { return o.id == *p.organization; });
            if (it != organizations.end()) author = it->name;
        } else if (const TeamMember* m = credited(teams, p.team)) {
            author = m->user.username;
        }
        if (author) out.insert_or_assign(p.id, std::move(*author));
    }
    return out;
}

namespace {
// Stays above REG_MODRINTH: objects in one file are initialised in order, so this is ready should
// registration call register_commands at once.
const commands::Arg<std::string> CATALOGUE_MC{"mc"};
}  // namespace

void register_commands(commands::Table& table) {
    table.task("optimization_mods", commands::page::api("optimizationMods"), CATALOGUE_MC,
               [](const std::string& mc) { return optimization_mods(mc); });
    table.task("extras", commands::page::api("extras"), CATALOGUE_MC, [](const std::string& mc) { return extras(mc); });
}

namespace {
const commands::Registration REG_MODRINTH(register_commands);
}

}  // namespace modrinth
