// What other subsystems read of a running pack import, without pulling in the pack module.
#pragma once
#include <mutex>
#include <optional>
#include <string>

namespace instance_pack {

// The id of the instance a pack import is filling; empty while none runs. The lock is held
// only to copy or replace it.
inline std::mutex PACK_INSTANCE_LOCK;
inline std::optional<std::string> PACK_INSTANCE;

// A copy of the claimed id, read under the claim's lock.
inline std::optional<std::string> importing_instance() {
    const std::lock_guard hold(PACK_INSTANCE_LOCK);
    return PACK_INSTANCE;
}

}  // namespace instance_pack
