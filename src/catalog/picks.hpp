// The curated picks: the launcher service's listing (read from the answer's bytes with
// jsonpull::read<Listing>), joined with the Modrinth projects the picks name, kept in memory and
// in picks-cache.json (read with jsonpull::read<Cache>, written with Json(cache)), and the views
// of them the interface gets for one installation key.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/modrinth_records.hpp"
#include "core/jsonutil_fields.hpp"
#include "core/timing.hpp"

namespace commands {
class Table;
}

namespace picks {

using jsonutil::field;
using jsonutil::Rule;

// One pick as the service lists it.
struct Listed {
    std::string slug;
    std::string kind;
    std::string note;
    bool operator==(const Listed&) const = default;
    static constexpr std::string_view NAME = "picks::Listed";
    static constexpr auto FIELDS = jsonutil::fields(field("slug", &Listed::slug, Rule::required),
                                                    field("kind", &Listed::kind, Rule::required), field("note", &Listed::note));
};

struct Listing {
    std::vector<Listed> items;
    bool operator==(const Listing&) const = default;
    static constexpr std::string_view NAME = "picks::Listing";
    static constexpr auto FIELDS = jsonutil::fields(field("items", &Listing::items));
};

// One pick joined with its Modrinth project; every key but icon_url must be there.
struct Entry {
    std::string slug;
    std::string id;
    std::string kind;
    std::string note;
    std::string name;
    std::string description;
    std::optional<std::string> icon_url;
    std::uint64_t downloads = 0;
    bool fabric = false;
    std::vector<std::string> game_versions;
    bool operator==(const Entry&) const = default;
    static constexpr std::string_view NAME = "picks::Entry";
    static constexpr auto FIELDS = jsonutil::fields(
        field("slug", &Entry::slug, Rule::required), field("id", &Entry::id, Rule::required),
        field("kind", &Entry::kind, Rule::required), field("note", &Entry::note, Rule::required),
        field("name", &Entry::name, Rule::required), field("description", &Entry::description, Rule::required),
        field("icon_url", &Entry::icon_url), field("downloads", &Entry::downloads, Rule::required),
        field("fabric", &Entry::fabric, Rule::required), field("game_versions", &Entry::game_versions, Rule::required));
};

// picks-cache.json: when the entries were fetched (seconds since the Unix epoch) and the entries.
struct Cache {
    std::uint64_t fetched = 0;
    std::vector<Entry> entries;
    bool operator==(const Cache&) const = default;
    static constexpr std::string_view NAME = "picks::Cache";
    static constexpr auto FIELDS =
        jsonutil::fields(field("fetched", &Cache::fetched, Rule::required), field("entries", &Cache::entries, Rule::required));
};

// One pick as the interface gets it for one key: the entry and whether it is available, under
// the interface's keys ("iconUrl"; neither "fabric" nor "game_versions").
struct Pick : Entry {
    bool available = false;
    bool operator==(const Pick&) const = default;
    static constexpr auto FIELDS = jsonutil::fields(
        field("slug", &Pick::slug), field("id", &Pick::id), field("kind", &Pick::kind), field("note", &Pick::note),
        field("name", &Pick::name), field("description", &Pick::description), field("iconUrl", &Pick::icon_url),
        field("downloads", &Pick::downloads), field("available", &Pick::available));
};

struct PicksView {
    std::vector<Pick> picks;
    std::uint64_t ageSecs = 0;
    bool operator==(const PicksView&) const = default;
    static constexpr auto FIELDS =
        jsonutil::fields(field("picks", &PicksView::picks), field("ageSecs", &PicksView::ageSecs));
};

// The service's picks of the kinds "mod", "shader" and "resourcepack" (exactly), in order. A
// listing fetched less than 60 s ago is answered again without a request. Throws UserError
// with the user's sentence (the cause is logged).
std::vector<Listed> fetch_listing();

// The picks joined with the projects (looked up by slug or id without ASCII case): picks
// whose project isn't there are left out, and of picks with the same kind and project the
// first one counts.
std::vector<Entry> join(const std::vector<Listed>& listing, const std::vector<modrinth::Project>& projects);

// The picks for key `mc`: a mod is available when it supports Fabric and lists the key's game
// version exactly; the other kinds always are.
PicksView view(const Cache& cache, std::string_view mc);

// data folder / picks-cache.json
std::filesystem::path cache_file();
// The stored picks: from memory, else read once from picks-cache.json (none when it is
// missing, unreadable or has no entries). Blocking.
std::optional<Cache> load_cache();
// Keeps the cache in memory and writes picks-cache.json; failures to write are ignored.
// Blocking.
void store_cache(const Cache& cache);

void register_commands(commands::Table& table);

namespace test_hooks {
// The clock of the listing's reuse; both memories start empty again, as in a new run.
void set_clock(timing::Now now);
}

}  // namespace picks
