// Inside the net module: one download at a time per target path. Two jobs for one target
// would otherwise write the same ".part" file.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "core/tasks.hpp"

namespace net::detail {

class TargetClaim {
public:
    TargetClaim(TargetClaim&& other) noexcept : key_(std::move(other.key_)), held_(std::exchange(other.held_, false)) {}
    TargetClaim& operator=(TargetClaim&& other) noexcept {
        if (this != &other) {
            release();
            key_ = std::move(other.key_);
            held_ = std::exchange(other.held_, false);
        }
        return *this;
    }
    TargetClaim(const TargetClaim&) = delete;
    ~TargetClaim() { release(); }

private:
    void release();
    friend std::optional<TargetClaim> claim_target(const std::filesystem::path&, const tasks::Cancel&);
    explicit TargetClaim(std::string key) : key_(std::move(key)), held_(true) {}
    std::string key_;
    bool held_;
};

// Waits until no one else holds the target; nothing when cancelled first.
std::optional<TargetClaim> claim_target(const std::filesystem::path& target, const tasks::Cancel& cancel);

}  // namespace net::detail
