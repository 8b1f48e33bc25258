// Quality presets: the game's distances, graphics and particles, the optimization mods and
// the launcher-wide heap size, set in one step.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace commands {
class Table;
}

namespace presets {

// The machine's physical memory in bytes; nothing when the system doesn't say.
using MemorySource = std::function<std::optional<std::uint64_t>()>;

// The machine's memory in whole MiB; 0 when the source doesn't say.
std::uint64_t total_memory_mb(const MemorySource& source);
// The heap of "high": the largest multiple of 512 MiB not above 70 % of the memory, at least
// 2048 and at most 6144; 6144 when the memory is unknown (0).
std::uint32_t high_heap_mb(std::uint64_t total_mb);

// Applies preset "low", "medium" or "high" (exactly so) to instance mc: heap setting, then
// options.txt, then the record's optimizations (and, for "low", no shader packs). Throws
// UserError; the steps done before a failure stay done.
void apply_preset(std::string_view mc, std::string_view preset, const MemorySource& memory);

void register_commands(commands::Table& table);

}  // namespace presets
