// The curated picks' records: the launcher service's listing (read from the answer's bytes
// with jsonpull::read<Listing>) and the cache of picks joined with their Modrinth projects in
// picks-cache.json (read with jsonpull::read<Cache>, written with Json(cache)).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonutil.hpp"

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

}  // namespace picks
