// What the sign-in tests share: the sign-in fakes, a keystore in memory, the session clock,
// and an empty session cache.
#pragma once
#include <memory>
#include <string>

#include "account/auth.hpp"
#include "core/errors.hpp"
#include "core/keystore.hpp"
#include "core/paths.hpp"
#include "support/signin_fake.hpp"
#include "support/testkit.hpp"

namespace authkit {

// A keystore in memory for the test's length.
struct Keys {
    std::shared_ptr<keystore::test_hooks::Memory> keys = keystore::test_hooks::use_memory();

    ~Keys() { keystore::test_hooks::use_secret_service(); }
    std::optional<std::string> key(const std::string& entry) const {
        std::lock_guard lock(keys->m);
        const auto it = keys->entries.find(entry);
        if (it == keys->entries.end()) return std::nullopt;
        return it->second;
    }
    void put_key(const std::string& entry, const std::string& secret) {
        std::lock_guard lock(keys->m);
        keys->entries[entry] = secret;
    }
};

struct Fixture : Keys {
    fake::SignIn fake;
    testkit::FakeClock clock;

    Fixture() {
        auth::test_hooks::set_clock(clock.now());
        drop_session();
    }
    ~Fixture() {
        auth::test_hooks::set_clock(timing::steady_now());
        drop_session();
    }

    static void drop_session() {
        auto& slot = auth::session_lock();
        std::lock_guard lock(slot.lock);
        slot.session.reset();
    }
    std::string profile_id() const { return fake.profile()["id"].get<std::string>(); }
    std::size_t token_requests() const { return fake.microsoft.count("/consumers/oauth2/v2.0/token"); }
    // An account of the fake's profile, signed in earlier: listed, active, its token stored.
    std::string sign_in_earlier() {
        const std::string token = fake.seed_refresh();
        auth::adopt_account({profile_id(), "Quarvenaut"}, token);
        return token;
    }
};

// The sentence of the user error f threw; "no failure" when it threw none.
inline std::string sentence_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const errors::UserError& e) {
        return e.what();
    }
    return "no failure";
}

inline std::string log_text() {
    return std::filesystem::exists(paths::log_file()) ? testkit::read_file(paths::log_file()) : std::string();
}

}  // namespace authkit
