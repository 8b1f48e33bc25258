// What the launcher-service tests share: a signed-in account on the sign-in fakes, the player
// key pairs, the launcher-service fake, a wall clock that moves only when told, and empty key
// and token caches.
#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "account/auth_kit.hpp"
#include "account/cloud.hpp"
#include "account/me.hpp"
#include "support/launcher_fake.hpp"

namespace servicekit {

// 2030-01-01T00:00:00Z.
inline constexpr std::int64_t START_MS = 1'893'456'000'000;

struct Fixture : authkit::Fixture {
    fake::Certificates certificates{fake};
    fake::LauncherService service{&certificates};
    std::shared_ptr<std::atomic<std::int64_t>> wall = std::make_shared<std::atomic<std::int64_t>>(START_MS);

    Fixture() {
        timing::set_wall_clock([w = wall] { return timing::Wall::time_point(std::chrono::milliseconds(w->load())); });
        empty_caches();
        sign_in_earlier();
    }
    ~Fixture() {
        timing::set_wall_clock({});
        empty_caches();
    }

    static void empty_caches() {
        {
            auto& keys = cloud::key_cache();
            std::lock_guard lock(keys.lock);
            keys.pair.reset();
            keys.failure.reset();
            keys.retry_asked = false;
        }
        me::forget_token();
    }
    void advance(std::chrono::milliseconds d) { *wall += d.count(); }
    std::int64_t now_ms() const { return wall->load(); }
    std::string uuid() const { return cloud::dashed_uuid(profile_id()).value(); }
    std::size_t key_requests() const { return certificates.requests(); }
    // Another player becomes the active account, with its own profile on the fake.
    void switch_player(const std::string& id, const std::string& name) {
        Json profile = fake.profile();
        profile["id"] = id;
        profile["name"] = name;
        fake.set_profile(profile);
        auth::adopt_account({id, name}, fake.seed_refresh());
    }
};

}  // namespace servicekit
