// Mod loaders: the checks of a loader and its version, and profiles made with a chosen loader.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/commands.hpp"
#include "instance/instances.hpp"

namespace loaders {

// The loader's id: exactly "vanilla", "fabric", "quilt", "forge" or "neoforge". Throws
// UserError "Unknown mod loader." for anything else.
std::string check_loader(std::string_view name);
// 1 to 64 bytes of ASCII letters, digits and "+-._", without "..".
bool safe_version(std::string_view version);
// "Fabric", "Quilt", "Forge", "NeoForge" or "Vanilla" for a loader id.
std::string_view display_name(std::string_view loader);

// A new extra instance whose record names the loader (and for Fabric, optionally the
// launcher's own client mod). Nothing is downloaded. Throws UserError.
instances::InstanceEntry profile_create(std::string_view name, std::string_view loader, std::string_view mc,
                                        const std::optional<std::string>& loader_version, bool quarven);

// profile_create.
void register_commands(commands::Table& table);

}  // namespace loaders
