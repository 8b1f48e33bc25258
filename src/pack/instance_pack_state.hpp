// What other subsystems read of a running pack job, without pulling in the pack module.
#pragma once
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace instance_pack {

// A pack import or a modpack download runs. Claimed and released by exchange only
// (instance_pack::claim_pack_job and the end of its PackClaim); others only load it.
inline std::atomic<bool> PACK_JOB{false};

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
