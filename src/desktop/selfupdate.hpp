// Staged self-updates: the page asks for the offered update to be downloaded ahead, and it is
// put in place when the launcher closes, unless the setting is off or something an install
// would break still runs.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/jsonutil_fields.hpp"
#include "core/tasks.hpp"
#include "core/timing.hpp"
#include "shell/updater.hpp"

namespace selfupdate {

// What holds an update back now.
struct UpdateBlock {
    bool blocked = false;
    std::vector<std::string> reasons;  // "game", "servers", "playit", "modpack", in this order
    std::uint64_t servers = 0;
    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("blocked", &UpdateBlock::blocked), jsonutil::field("reasons", &UpdateBlock::reasons),
                         jsonutil::field("servers", &UpdateBlock::servers));
};

// A staged update: the offer and its verified package beside the target.
struct Staged {
    shell::Offer offer;
    std::filesystem::path package;
};
struct StagedSlot {
    std::mutex lock;
    std::optional<Staged> update;
};
StagedSlot& staged();

// Where the block reads what runs. Each source is asked once per block.
struct BlockSources {
    std::function<bool()> game;
    std::function<std::uint64_t()> servers;
    std::function<bool()> playit;
    std::function<bool()> modpack;
};
BlockSources default_sources();
// Tests put their own in place; an empty one brings back the defaults.
void set_sources(std::optional<BlockSources> sources);

UpdateBlock current_block();

// The command update_stage: the staged version, or nothing.
std::optional<std::string> update_stage();

// The exit step. `sleep` answers false when it was cut short; the defaults are the real clock.
using Sleep = std::function<void(std::chrono::milliseconds)>;
void install_staged(const timing::Now& now = timing::steady_now(), const Sleep& sleep = {});

// The process's HTTP client as the updater's transport.
shell::UpdateGet net_get();

}  // namespace selfupdate
