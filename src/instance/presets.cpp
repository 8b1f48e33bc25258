/*
 * Finds a preset by its name in a fixed table and writes its values to three places in turn: the
 * launcher's settings, the instance's options.txt and the instance's record. The name is looked up
 * before the first write, so an unknown one changes nothing. Only a preset without a fixed heap
 * asks for the machine's memory, through a source the caller passes in; the page command passes
 * the platform's.
 */
#include "instance/presets.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/platform.hpp"
#include "core/settings.hpp"
#include "core/tasks.hpp"
#include "game/gamefiles.hpp"
#include "game/options.hpp"
#include "instance/mods.hpp"

namespace presets {
namespace {

// The optimizations are a view of a list kept in mods, not a copy. clear_shaders false leaves the
// instance's shaders as they are.
struct Preset {
    std::string_view name;
    std::optional<std::uint32_t> heap_mb;  // none: worked out from the machine's memory
    int render_distance;
    int simulation_distance;
    int graphics_mode;
    int particles;
    std::span<const std::string_view> optimizations;
    bool clear_shaders;
};

// The values follow the order of Preset's fields: "low" has a heap of 2048, render distance 6,
// simulation distance 5, graphics mode 0 and particles 2.
constexpr std::array<Preset, 3> PRESETS = {{
    {"low", 2048, 6, 5, 0, 2, mods::OPTIMIZATION_SLUGS, true},
    {"medium", 4096, 10, 8, 1, 1, mods::RECOMMENDED_OPTIMIZATION_SLUGS, false},
    {"high", std::nullopt, 16, 12, 1, 0, mods::RECOMMENDED_OPTIMIZATION_SLUGS, false},
}};

// The data versions of 1.16 (graphicsMode in place of fancyGraphics) and 1.18
// (simulationDistance).
constexpr std::uint32_t GRAPHICS_MODE_DATA_VERSION = 2566;
constexpr std::uint32_t SIMULATION_DISTANCE_DATA_VERSION = 2825;

constexpr std::uint64_t MIB = 1048576;
// Both bounds are multiples of 512, so a heap cut to either one still is.
constexpr std::uint32_t LEAST_HIGH_HEAP_MB = 2048;
constexpr std::uint32_t MOST_HIGH_HEAP_MB = 6144;

std::uint32_t machine_heap_mb(const MemorySource& memory) {
    std::uint64_t total = 0;
    try {
        total = tasks::run([&] { return total_memory_mb(memory); }).get();
    } catch (const std::exception&) {
        // A source that throws counts as unknown memory, so the preset still applies, with the
        // heap high_heap_mb gives for 0.
        total = 0;
    }
    return high_heap_mb(total);
}

}  // namespace

std::uint64_t total_memory_mb(const MemorySource& source) {
    // The division rounds down, so less than one MiB also reads as unknown.
    return source().value_or(0) / MIB;
}

std::uint32_t high_heap_mb(std::uint64_t total_mb) {
    if (total_mb == 0) return MOST_HIGH_HEAP_MB;
    // 70 % of the memory in steps of 512 is 7 * total / 5120, and the whole-number division must
    // come before the * 512 to round down to a step. For 8192: 57344 / 5120 gives 11, so 5632.
    const std::uint64_t m = 7 * total_mb / 5120 * 512;
    if (m <= LEAST_HIGH_HEAP_MB) return LEAST_HIGH_HEAP_MB;
    // The limit is applied in 64 bits before the cast, so a very large memory isn't cut short by
    // the narrower type.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(m, MOST_HIGH_HEAP_MB));
}

void apply_preset(std::string_view mc, std::string_view name, const MemorySource& memory) {
    gamefiles::check_mc(mc);
    const auto preset = std::find_if(PRESETS.begin(), PRESETS.end(), [&](const Preset& p) { return p.name == name; });
    if (preset == PRESETS.end()) throw errors::UserError("Unknown preset.");

    const std::uint32_t heap = preset->heap_mb ? *preset->heap_mb : machine_heap_mb(memory);
    settings::update([&](settings::Settings& s) { s.memoryMb = heap; });

    try {
        options::edit(mc, [&](options::Options& o) {
            o.set("renderDistance", std::to_string(preset->render_distance));
            // The game reads no simulation distance before 1.18, and a fancy flag for the
            // graphics mode before 1.16.
            if (!options::older_than(o, mc, SIMULATION_DISTANCE_DATA_VERSION, "1.18"))
                o.set("simulationDistance", std::to_string(preset->simulation_distance));
            // The older flag knows only two states: mode 0 becomes "false" and mode 1 "true", so
            // "medium" and "high" look alike there.
            if (options::older_than(o, mc, GRAPHICS_MODE_DATA_VERSION, "1.16"))
                o.set("fancyGraphics", preset->graphics_mode > 0 ? "true" : "false");
            else o.set("graphicsMode", std::to_string(preset->graphics_mode));
            o.set("particles", std::to_string(preset->particles));
            return true;
        });
    } catch (const std::exception& e) {
        errors::user("Couldn't write options.txt: {}", errors::reason(e));
    }

    try {
        mods::update_instance(mc, [&](mods::Instance& record) {
            // The list is replaced whole, so optimizations from an earlier preset that this one
            // lacks drop out. The shaders are cleared in the same update, so the record takes both
            // changes together.
            record.optimizations = std::vector<std::string>(preset->optimizations.begin(), preset->optimizations.end());
            if (preset->clear_shaders) record.shaders.clear();
        });
    } catch (const std::exception& e) {
        errors::user("Couldn't save the instance settings: {}", errors::reason(e));
    }
}

void register_commands(commands::Table& table) {
    table.task("apply_preset", commands::page::api("applyPreset"), commands::Arg<std::string>{"mc"},
               commands::Arg<std::string>{"preset"},
               [](const std::string& mc, const std::string& preset) { apply_preset(mc, preset, platform::total_memory_bytes); });
}

namespace {
const commands::Registration REG_PRESETS(register_commands);
}

}  // namespace presets
