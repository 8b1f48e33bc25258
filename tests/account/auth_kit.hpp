// What the sign-in tests share: the sign-in fakes, a keystore in memory, the session clock,
// an empty session cache, and the surroundings of a device-code sign-in.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "account/auth.hpp"
#include "account/auth_device.hpp"
#include "core/errors.hpp"
#include "core/keystore.hpp"
#include "core/paths.hpp"
#include "launch/state.hpp"
#include "shell/shell.hpp"
#include "support/fake_sleep.hpp"
#include "support/recording_opener.hpp"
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

// The sign-in fakes, the session clock, and an empty session cache.
struct SignInKit {
    fake::SignIn fake;
    testkit::FakeClock clock;

    SignInKit() {
        auth::test_hooks::set_clock(clock.now());
        drop_session();
    }
    ~SignInKit() {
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

struct Fixture : Keys, SignInKit {};

// Device-code sign-ins: events go to a headless shell, the browser is a recording opener,
// and the poll tasks wait through a FakeSleep on the session clock, with their own exit flag.
struct FlowKit : SignInKit {
    std::shared_ptr<shell::Headless> shell = std::make_shared<shell::Headless>();
    testkit::FakeSleep sleep{clock};
    testkit::RecordingOpener opener;
    tasks::Cancel exit;

    FlowKit() {
        shell::install(shell);
        auth::test_hooks::set_poll_waits(auth::PollWaits{sleep.sleep(), exit});
    }
    ~FlowKit() {
        sleep.release();
        fake.hold_refreshes()->open();
        fake.hold_profiles()->open();
        EXPECT_TRUE(ended()) << "a sign-in still runs";
        auth::test_hooks::set_poll_waits(std::nullopt);
        launch::RUNNING = false;
    }

    // For the next case of a table: once the flows have ended, new events and waits.
    void next_case() {
        sleep.release();
        EXPECT_TRUE(ended()) << "a sign-in still runs";
        shell = std::make_shared<shell::Headless>();
        shell::install(shell);
        sleep = testkit::FakeSleep(clock);
        auth::test_hooks::set_poll_waits(auth::PollWaits{sleep.sleep(), exit});
    }

    // Waits until no poll task runs (true) or ten seconds passed.
    static bool ended() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (auth::test_hooks::running_flows() > 0) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // The events so far, as (name, payload).
    std::vector<std::pair<std::string, Json>> events() const { return shell->events(); }
    // The payload of the first "auth://done", waiting up to `within` for it.
    std::optional<Json> done(std::chrono::milliseconds within = std::chrono::seconds(10)) const {
        const auto end = std::chrono::steady_clock::now() + within;
        for (;;) {
            for (const auto& [name, payload] : events())
                if (name == "auth://done") return std::optional<Json>(std::in_place, payload);
            if (std::chrono::steady_clock::now() > end) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

struct Flows : Keys, FlowKit {};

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

// What the log gained since this mark was made.
struct LogMark {
    std::size_t at = log_text().size();
    std::string since() const { return log_text().substr(at); }
};

}  // namespace authkit
