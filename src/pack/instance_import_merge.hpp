// What an instance import merges rather than copies: the target's options.txt key by key, and
// its servers.dat entry by entry, duplicates told apart by address.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "importer/instance_import.hpp"

namespace instance_import {

// What each copied unit became: (item, its name in the source) -> its name in the target, or
// nothing when it was skipped.
using Outcome = std::map<std::pair<Item, std::string>, std::optional<std::string>, std::less<>>;

struct MergedOptions {
    std::string text;
    std::uint32_t options = 0;   // option keys taken
    std::uint32_t keybinds = 0;  // "key_" keys taken
    bool operator==(const MergedOptions&) const = default;
};

// The target's options.txt ("" when it has none) with the chosen kinds of the source's keys
// taken. A target with 30 distinct keys, "version" among them, takes only keys it already has.
// With options chosen, the source's resource packs are renamed as `outcome` says and kept where
// something of that name is in `packs_dir`.
MergedOptions merge_options(std::string_view target, std::string_view source, bool options, bool keybinds,
                            const Outcome& outcome = {}, const std::filesystem::path& packs_dir = {});

// A "resourcePacks" value renamed and filtered against packs_dir, as compact JSON; nothing when
// the value isn't a JSON array of strings.
std::optional<std::string> pick_packs(std::string_view value, const Outcome& outcome,
                                      const std::filesystem::path& packs_dir);

// The text with its first "resourcePacks:" line set to the value (appended when there is none),
// lines joined by "\n" and ending in one.
std::string set_option(std::string_view text, std::string_view value);

struct MergedServers {
    std::string bytes;  // plain NBT
    std::uint32_t added = 0;
    std::uint32_t skipped = 0;
};

// The target's server list with the source's servers it lacks appended (moved, not copied),
// all within the budget of SERVERS_DAT. A target that is missing, damaged or odd counts as
// empty. Throws errors::UserError, with the reading error nested: "The source's server list is
// damaged" when the source doesn't read; "The source's server list is too big to import" when
// it is past the reader's bounds; "The two server lists are too big to merge, so this
// instance's list was left as it is" when the target, or the two together, are: a sound list
// is never taken for a damaged one and overwritten.
MergedServers merge_servers(std::string_view source, std::optional<std::string_view> target);

}  // namespace instance_import
