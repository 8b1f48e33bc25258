/*
 * Fetches the launcher service's list of picks, joins it with Modrinth projects and keeps the
 * result in memory and in a cache file. A refresh starts from the stored picks, asks for their
 * projects while the listing loads, requests the projects still missing, then joins, stores and
 * returns a view for one key. The cached command answers from memory or the file alone. Two
 * guarded slots hold the shared state: the last listing and the last picks. Availability is worked
 * out for each view, so one cache serves different keys.
 */
#include "catalog/picks.hpp"

#include <algorithm>
#include <exception>
#include <future>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include "catalog/modrinth.hpp"
#include "catalog/modrinth_records.hpp"
#include "core/commands.hpp"
#include "core/endpoints.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonpull.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "net/net.hpp"

namespace picks {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto LISTING_REUSE = 60s;
constexpr auto LISTING_LIMIT = 8s;
constexpr unsigned LISTING_ATTEMPTS = 2;
constexpr auto PROJECTS_LIMIT = 15s;
constexpr const char* LISTING_FAILED = "Couldn't load the picks. Check your internet connection.";
constexpr const char* MODRINTH_FAILED = "Couldn't reach Modrinth. Check your internet connection.";

// A value some threads share; the lock is held only to copy or replace it.
template <typename T>
struct Guarded {
    std::mutex m;
    std::optional<T> value;

    // Hands out a copy, so the caller works on it without the lock. A get followed by a set is not
    // one step: with overlapping writers the last set wins.
    std::optional<T> get() {
        std::lock_guard lock(m);
        return value;
    }
    void set(std::optional<T> v) {
        std::lock_guard lock(m);
        value = std::move(v);
    }
};

struct Recent {
    timing::Steady::time_point at;
    std::vector<Listed> items;
};

namespace recent_listing {
// The last listing fetched, kept after filtering.
Guarded<Recent>& L() {
    // Allocated once and never freed, so a thread still running while the program exits doesn't
    // meet a destroyed mutex.
    static auto* l = new Guarded<Recent>();
    return *l;
}
}  // namespace recent_listing

namespace memory {
// The last known picks, from a refresh or from the file.
Guarded<Cache>& M() {
    static auto* m = new Guarded<Cache>();
    return *m;
}
}  // namespace memory

std::mutex CLOCK_LOCK;
timing::Now& clock_fn() {
    static auto* now = new timing::Now(timing::steady_now());
    return *now;
}

// Copies the clock function under the lock and calls it after release, so the lock isn't held
// while the clock runs.
timing::Steady::time_point steady_now() {
    timing::Now now;
    {
        std::lock_guard lock(CLOCK_LOCK);
        now = clock_fn();
    }
    return now();
}

// Whole seconds since the Unix epoch on the wall clock; 0 before it.
std::uint64_t unix_secs() {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(timing::wall_now().time_since_epoch()).count();
    // A wall clock set before 1970 gives a negative count, which the cast alone would turn into a
    // huge unsigned number.
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

bool wanted_kind(std::string_view kind) {
    return kind == "mod" || kind == "shader" || kind == "resourcepack";
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Stored picks as the commands read them: a failed read is none.
std::optional<Cache> stored_or_none() {
    try {
        // The read runs as a task and this thread waits for it; an exception thrown in the task
        // comes out of get().
        return tasks::run([] { return load_cache(); }).get();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A listing with the projects known for it so far.
struct PicksFetched {
    std::vector<Listed> listing;
    std::vector<modrinth::Project> projects;
};

// The listing, and the projects of the stored picks, asked for while the listing is fetched: a
// listing that names only those needs no further request.
PicksFetched picks_fetch_warm() {
    std::vector<std::string> warm_ids;
    if (const auto stored = stored_or_none())
        for (const auto& e : stored->entries) warm_ids.push_back(e.slug);

    std::optional<std::future<std::vector<modrinth::Project>>> warm;
    if (!warm_ids.empty())
        warm = tasks::run([ids = std::move(warm_ids)] { return modrinth::projects_within(ids, PROJECTS_LIMIT); });
    PicksFetched fetched;
    // A listing failure is held back until the early request has been collected, then rethrown.
    std::exception_ptr listing_failed;
    try {
        fetched.listing = fetch_listing();
    } catch (...) {
        listing_failed = std::current_exception();
    }
    if (warm) {
        try {
            // A failure here only loses the head start: projects stays empty, so picks_add_missing
            // asks for the whole listing.
            fetched.projects = warm->get();
        } catch (const std::exception&) {
        }
    }
    if (listing_failed) std::rethrow_exception(listing_failed);
    return fetched;
}

// No picks: none kept in memory or in the file.
PicksView picks_cleared(std::string_view mc) {
    const Cache empty{.fetched = unix_secs()};
    // The empty cache is set rather than the slot cleared, so load_cache() returns it without
    // turning to the file, and the cached command gives an empty view instead of none.
    memory::M().set(empty);
    try {
        tasks::run([] {
            std::error_code ignored;
            fs::remove(cache_file(), ignored);
        }).get();
    } catch (const std::exception&) {
    }
    return view(empty, mc);
}

// Fetches the projects of the listing that `fetched` has none for.
void picks_add_missing(PicksFetched& fetched) {
    std::set<std::string> known;
    for (const auto& p : fetched.projects) {
        // Both names are recorded because a listing may name a project by slug or by id.
        known.insert(text::ascii_lower(p.slug));
        known.insert(text::ascii_lower(p.id));
    }
    std::vector<std::string> missing;
    for (const auto& pick : fetched.listing)
        if (!known.contains(text::ascii_lower(pick.slug))) missing.push_back(pick.slug);
    if (missing.empty()) return;
    try {
        auto more = modrinth::projects_within(missing, PROJECTS_LIMIT);
        fetched.projects.insert(fetched.projects.end(), std::make_move_iterator(more.begin()),
                                std::make_move_iterator(more.end()));
    } catch (const std::exception& e) {
        paths::log(fmt::format("picks details: {}", errors::chain(e)));
        // Ends the refresh before anything is stored, so the earlier picks remain. A project
        // merely absent from a successful answer is no error; join() leaves its pick out.
        throw errors::UserError(MODRINTH_FAILED, errors::code_of(e));
    }
}

PicksView refresh(std::string_view mc) {
    PicksFetched fetched = picks_fetch_warm();
    if (fetched.listing.empty()) return picks_cleared(mc);
    picks_add_missing(fetched);

    const Cache cache{.fetched = unix_secs(), .entries = join(fetched.listing, fetched.projects)};
    try {
        // The task gets its own copy of the cache, and waiting for it means the write has been
        // tried before the view is returned.
        tasks::run([cache] { store_cache(cache); }).get();
    } catch (const std::exception&) {
    }
    return view(cache, mc);
}

}  // namespace

std::vector<Listed> fetch_listing() {
    const auto asked = steady_now();
    if (const auto recent = recent_listing::L().get();
        recent && std::chrono::duration_cast<std::chrono::seconds>(asked - recent->at) < LISTING_REUSE)
        return recent->items;

    Listing listing;
    try {
        listing = net::get_json_within(endpoints::url(endpoints::LAUNCHER_SERVICE, "/v1/picks"), LISTING_LIMIT,
                                       LISTING_ATTEMPTS, jsonpull::read<Listing>);
    } catch (const std::exception& e) {
        paths::log(fmt::format("picks list: {}", errors::chain(e)));
        throw errors::UserError(LISTING_FAILED, errors::code_of(e));
    }
    std::vector<Listed> kept;
    for (auto& item : listing.items)
        if (wanted_kind(item.kind)) kept.push_back(std::move(item));
    // Stamped after the answer arrived, so the reuse time doesn't include the request. An empty
    // listing is remembered too; a failed request isn't, since it throws before this.
    recent_listing::L().set(Recent{steady_now(), kept});
    return kept;
}

std::vector<Entry> join(const std::vector<Listed>& listing, const std::vector<modrinth::Project>& projects) {
    // The pointers lead into the caller's projects, which must stay unchanged while the map is in
    // use. Where two projects share a key, the later one replaces the earlier.
    std::unordered_map<std::string, const modrinth::Project*> by_key;
    for (const auto& p : projects) {
        by_key.insert_or_assign(text::ascii_lower(p.slug), &p);
        by_key.insert_or_assign(text::ascii_lower(p.id), &p);
    }
    std::set<std::pair<std::string, std::string>> produced;  // (kind, project id)
    std::vector<Entry> out;
    for (const auto& pick : listing) {
        const auto found = by_key.find(text::ascii_lower(pick.slug));
        if (found == by_key.end()) continue;
        const modrinth::Project& p = *found->second;
        // Compares project ids, not the listing's spelling: a mod listed once by slug and once by
        // id gives one entry, while the same project under two kinds gives two.
        if (!produced.emplace(pick.kind, p.id).second) continue;
        Entry& e = out.emplace_back(Entry{.slug = p.slug,
                                          .id = p.id,
                                          .kind = pick.kind,
                                          .note = pick.note,
                                          .name = p.title,
                                          .description = p.description,
                                          .icon_url = p.icon_url,
                                          .downloads = p.downloads});
        // Other kinds keep false and an empty list here; view() doesn't look at these fields for
        // them.
        if (pick.kind == "mod") {
            e.fabric = contains(p.loaders, "fabric");
            e.game_versions = p.game_versions;
        }
    }
    return out;
}

PicksView view(const Cache& cache, std::string_view mc) {
    const std::string_view version = paths::mc_of(mc);
    PicksView out;
    for (const auto& e : cache.entries) {
        const bool available = e.kind != "mod" || (e.fabric && contains(e.game_versions, version));
        out.picks.push_back(Pick{e, available});
    }
    const std::uint64_t now = unix_secs();
    // Fetched at 1000 and viewed at 1090 gives 90; if the clock was set back to 990, the age is 0
    // instead of an unsigned wrap.
    out.ageSecs = now > cache.fetched ? now - cache.fetched : 0;
    return out;
}

fs::path cache_file() {
    return paths::data_dir() / "picks-cache.json";
}

std::optional<Cache> load_cache() {
    if (auto kept = memory::M().get()) return kept;
    const auto text = files::read_regular(cache_file(), files::LIST_MAX);
    if (!text) return std::nullopt;
    Cache cache;
    try {
        cache = jsonpull::read<Cache>(*text);
    } catch (const jsonutil::ReadError&) {
        // An unreadable cache counts as none, and the next successful write replaces it.
        return std::nullopt;
    }
    if (cache.entries.empty()) return std::nullopt;
    // Only a usable file fills the memory; after a miss the next call tries the file again.
    memory::M().set(cache);
    return cache;
}

void store_cache(const Cache& cache) {
    // Memory comes first, so this run has the new picks even if the text can't be made or written.
    memory::M().set(cache);
    std::string text;
    try {
        text = Json(cache).dump();
    } catch (const std::exception& e) {
        paths::log(fmt::format("picks cache: {}", e.what()));
        return;
    }
    // Each writer has its own temporary, so overlapping refreshes never mix their bytes; the
    // last rename wins. A failure leaves the old file; the picks are in memory anyway.
    std::error_code ignored;
    fs::create_directories(paths::make_data_dir(), ignored);
    try {
        files::write_atomic(cache_file(), text);
    } catch (const std::exception&) {
    }
}

namespace {
const commands::Arg<std::string> PICKS_MC{"mc"};
}  // namespace

void register_commands(commands::Table& table) {
    table.task("picks_listing", commands::page::api("picksListing"), [] { return fetch_listing(); });
    table.task("picks_refresh", commands::page::api("picksRefresh"), PICKS_MC,
               [](const std::string& mc) { return refresh(mc); });
    // Makes no request. None means nothing is stored, which differs from a view with no picks
    // after an empty listing.
    table.task("picks_cached", commands::page::api("picksCached"), PICKS_MC,
               [](const std::string& mc) -> std::optional<PicksView> {
        const auto stored = stored_or_none();
        if (!stored) return std::nullopt;
        return view(*stored, mc);
    });
}

namespace {
const commands::Registration REG_PICKS(register_commands);
}

namespace test_hooks {

void set_clock(timing::Now now) {
    {
        std::lock_guard lock(CLOCK_LOCK);
        clock_fn() = std::move(now);
    }
    // The remembered listing carries a time from the old clock, which can't be compared with the
    // new one, so it is dropped.
    recent_listing::L().set(std::nullopt);
    memory::M().set(std::nullopt);
}

}  // namespace test_hooks

}  // namespace picks
