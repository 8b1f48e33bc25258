// What other subsystems read of a running repair, without pulling in the repair module.
#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/paths.hpp"

namespace repair {

namespace slot {
// The installation key a repair runs for; empty while none runs. Only the repair writes it,
// holding the lock just for the check and the store.
inline std::mutex LOCK;
inline std::optional<std::string> KEY;
}  // namespace slot

// Whether a repair runs for the same Minecraft version (the text before the first "@") as mc:
// repairing one instance holds every instance of its version.
inline bool repairing(std::string_view mc) {
    const std::lock_guard hold(slot::LOCK);
    return slot::KEY && paths::mc_of(*slot::KEY) == paths::mc_of(mc);
}

}  // namespace repair
