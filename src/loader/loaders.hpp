// Mod loaders: the loaders' names and version order, merging a loader's profile into the
// game's version file, and profiles made with a chosen loader. The version lists:
// loaders_lists.hpp; each loader's own profile: loaders_profiles.hpp, from the Fabric and Quilt
// meta services, or written by the Forge and NeoForge installers (loaders_install.hpp).
#pragma once
#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "core/jsonutil_fwd.hpp"
#include "instance/instances.hpp"

namespace commands {
class Table;
}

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
}  // namespace detail

// A new extra instance whose record names the loader (and for Fabric, optionally the
// launcher's own client mod). Nothing is downloaded. Throws UserError.
instances::InstanceEntry profile_create(std::string_view name, std::string_view loader, std::string_view mc,
                                        const std::optional<std::string>& loader_version, bool quarven);

// profile_create.
void register_commands(commands::Table& table);

}  // namespace loaders
