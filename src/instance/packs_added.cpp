// The follow-up to a pack added by an install or import.
#include <fmt/format.h>

#include "core/paths.hpp"
#include "instance/mods.hpp"
#include "instance/packs.hpp"

namespace packs {

void after_added(std::string_view mc, std::string_view kind, std::string_view file, const mods::ContentRun& held) {
    if (kind == KIND_RESOURCEPACK) {
        try {
            set_pack_enabled(mc, file, true);
        } catch (const std::exception&) {
        }
        return;
    }
    if (!iris_installed(mc)) {
        if (const auto mod = shader_mod(mc)) {
            try {
                mods::mods_add(mc, mod->first, held);
            } catch (const std::exception& e) {
                paths::log(fmt::format("Adding {} for a shader pack failed: {}", mod->first, e.what()));
            }
        }
    }
    // A pack the user already selected and uses stays selected.
    const IrisState state = iris_get(mc);
    if (state.pack && state.enabled) return;
    try {
        iris_set(mc, std::string(file));
    } catch (const std::exception&) {
    }
}

}  // namespace packs
