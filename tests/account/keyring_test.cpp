/*
 * Checks the account code against a real secret store and against none. The single test acts as a
 * driver when it finds itself outside a prepared keyring, starting itself again for each of the
 * three kinds; the inner run picks its checks from the kind it finds. With a store, plain entries
 * and then a whole sign-in go through it. With no bus, adopting the account must still work
 * although its token can't be kept.
 */
#include <gtest/gtest.h>

#include "account/auth.hpp"
#include "account/auth_kit.hpp"
#include "core/keystore.hpp"
#include "support/keyring.hpp"

namespace {

using testkit::Keyring;
using authkit::sentence_of;

// A failed load is recorded as a test failure and then returned as nullopt, the value a missing
// entry also gives; the recorded failure tells the two apart.
std::optional<std::string> loaded(std::string_view entry) {
    auto found = keystore::load(entry);
    EXPECT_TRUE(found) << found.error();
    return found ? *found : std::nullopt;
}

// Inside a real Secret Service (gnome-keyring holding a login keyring, or only the session
// keyring): entries are stored, replaced, read and deleted, and a session lost from memory is
// signed in again from the stored token.
void with_secret_service(Keyring kind) {
    EXPECT_EQ(Json(keystore::mode()).get<std::string>(), kind == Keyring::login ? "system" : "session");
    ASSERT_TRUE(keystore::store("test-entry", "first"));
    EXPECT_EQ(loaded("test-entry"), "first");
    ASSERT_TRUE(keystore::store("test-entry", "second"));
    EXPECT_EQ(loaded("test-entry"), "second");
    EXPECT_TRUE(keystore::forget("test-entry"));
    EXPECT_EQ(loaded("test-entry"), std::nullopt);
    EXPECT_TRUE(keystore::forget("test-entry"));  // already gone

    ASSERT_TRUE(keystore::store("microsoft-refresh-token", "legacy-token"));
    EXPECT_EQ(auth::load_legacy_token(), "legacy-token");
    auth::forget_legacy_token();
    EXPECT_EQ(auth::load_legacy_token(), std::nullopt);
    // An empty string stored as a token counts as no token when it is read back.
    ASSERT_TRUE(keystore::store(auth::token_entry("empty"), ""));
    EXPECT_EQ(auth::load_refresh_token("empty"), std::nullopt);

    fake::SignIn fake;
    testkit::FakeClock clock;
    auth::test_hooks::set_clock(clock.now());
    const auto first = auth::minecraft_login(fake.issue("ms"), [](std::string_view) {});
    const std::string seeded = fake.seed_refresh();
    auth::adopt_account(first.profile, seeded);
    EXPECT_EQ(auth::load_refresh_token(first.profile.id), seeded);
    // Served from the session in memory: the count below stays at the one request the login made.
    EXPECT_EQ(auth::ensure_session().profile, first.profile);
    EXPECT_EQ(fake.microsoft.count(), 1u);
    authkit::Fixture::drop_session();
    auth::ensure_session();
    EXPECT_EQ(fake.microsoft.count(), 2u);
    // Signing in from the stored token brings a new one, which must have replaced the seeded one
    // in the keyring.
    const auto rotated = auth::load_refresh_token(first.profile.id);
    EXPECT_TRUE(rotated && *rotated != seeded && fake.issued("refresh", *rotated));
}

// No session bus: nothing can be stored, the account is still recorded, and the next request
// finds no token.
void without_a_bus() {
    EXPECT_FALSE(keystore::store("test-entry", "x"));
    EXPECT_FALSE(keystore::load("test-entry"));
    fake::SignIn fake;
    const auto first = auth::minecraft_login(fake.issue("ms"), [](std::string_view) {});
    auth::adopt_account(first.profile, fake.seed_refresh());
    EXPECT_NE(authkit::log_text().find("Couldn't store the refresh token: "), std::string::npos) << authkit::log_text();
    EXPECT_EQ(auth::load_accounts(), (auth::AccountList{first.profile.id, {{first.profile.id, first.profile.name}}}));
    EXPECT_EQ(sentence_of([] { auth::ensure_session(); }), "You're not signed in.");
    EXPECT_EQ(fake.microsoft.count(), 0u);
}

TEST(AccountsKeyring, RealSecretService) {
    // Holds a kind only in the inner run, which returns before the loop so that it doesn't start
    // further runs.
    if (const auto kind = testkit::inside_keyring()) {
        if (*kind == Keyring::no_bus) without_a_bus();
        else with_secret_service(*kind);
        return;
    }
    for (const Keyring kind : {Keyring::login, Keyring::session_only, Keyring::no_bus}) {
        const auto run = testkit::run_in_keyring(kind, "AccountsKeyring.RealSecretService");
        EXPECT_EQ(run.code, 0) << testkit::keyring_name(kind) << "\n" << run.output;
    }
}

}  // namespace
