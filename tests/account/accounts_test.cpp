/*
 * Checks how accounts and their refresh tokens are stored, through the files in the data
 * directory, the entries in a key store and the log text. An authkit::Keys is built before the
 * auth functions are called: its put_key and key set and look up entries directly, and its fail_
 * members make store, load or forget refuse. Tokens are filed per account as
 * "microsoft-refresh-token:" plus the id, while the older single-account storage uses that name
 * with no suffix. Migration joins the two, so its tests look at both files and both key names.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <thread>

#include "account/auth.hpp"
#include "account/auth_kit.hpp"
#include "core/files.hpp"

namespace {

namespace fs = std::filesystem;
using auth::AccountList;

fs::path accounts_file() {
    return paths::data_dir() / "accounts.json";
}
// The single-account file: migration takes profileId and name from it and deletes it once the
// account has moved.
fs::path legacy_file() {
    return paths::data_dir() / "account.json";
}

TEST(Accounts, TheFileIsWrittenPrettyWithoutAFinalNewline) {
    authkit::Keys f;
    auth::save_accounts({"b2", {{"a1", "Alex"}, {"b2", "Bj\u00f6rn"}}});
    EXPECT_EQ(testkit::read_file(accounts_file()), R"({
  "active": "b2",
  "accounts": [
    {
      "id": "a1",
      "name": "Alex"
    },
    {
      "id": "b2",
      "name": "Bj)" "\u00f6" R"(rn"
    }
  ]
})");
    // With no active account the member is still written, as null, and the empty array stays on
    // one line.
    auth::save_accounts({});
    EXPECT_EQ(testkit::read_file(accounts_file()), "{\n  \"active\": null,\n  \"accounts\": []\n}");
}

TEST(Accounts, ReadingIsLenientButEveryEntryNeedsIdAndName) {
    authkit::Keys f;
    // Unknown members are skipped, but one bad entry empties the whole result:
    // {"id":"a","name":"A"} is lost when {"name":"B"} follows it. A repeated "active" also makes
    // the file unreadable. An active id with no matching entry is kept as it stands.
    const std::pair<std::string, AccountList> files[] = {
        {R"({})", {}},
        {R"({"active":"a","accounts":[{"id":"a","name":"A","skin":1}],"theme":"dark"})", {"a", {{"a", "A"}}}},
        {R"({"accounts":[{"id":"a","name":"A"}]})", {std::nullopt, {{"a", "A"}}}},
        {R"({"active":"a"})", {"a", {}}},
        {R"({"active":null,"accounts":[]})", {}},
        {R"({"active":"a","accounts":[{"id":"a"}]})", {}},
        {R"({"accounts":[{"id":"a","name":"A"},{"name":"B"}]})", {}},
        {R"({"accounts":[{"id":1,"name":"A"}]})", {}},
        {R"({"active":"a","active":"b"})", {}},
        {R"([])", {}},
        {"{\"active\":", {}},
        {"", {}},
    };
    for (const auto& [text, list] : files) {
        testkit::write_file(accounts_file(), text);
        EXPECT_EQ(auth::load_accounts(), list) << text;
    }
    // A missing file loads as the same empty list as an unreadable one, so the loaded list alone
    // can't tell them apart.
    fs::remove(accounts_file());
    EXPECT_EQ(auth::load_accounts(), AccountList{});
}

// The unreadable file is kept beside the new one; when it can't be kept, nothing is replaced.
TEST(Accounts, AnUnreadableFileIsKeptAsBroken) {
    authkit::Keys f;
    // Valid JSON, but the entry has no name, so the list as a whole counts as unreadable.
    const std::string broken = R"({"active":"a","accounts":[{"id":"a"}]})";
    testkit::write_file(accounts_file(), broken);
    auth::adopt_account({"n1", "New"}, std::nullopt);
    EXPECT_EQ(auth::load_accounts(), (AccountList{"n1", {{"n1", "New"}}}));
    EXPECT_EQ(testkit::read_file(paths::data_dir() / "accounts.json.broken"), broken);
    EXPECT_NE(authkit::log_text().find("Kept the unreadable accounts.json as accounts.json.broken"), std::string::npos);

    testkit::write_file(accounts_file(), broken);
    fs::remove(paths::data_dir() / "accounts.json.broken");
    // A directory with something in it can't be replaced by renaming a file onto it, so keeping
    // the broken file has to fail.
    fs::create_directories(paths::data_dir() / "accounts.json.broken" / "in-the-way");
    auth::adopt_account({"n2", "Newer"}, std::nullopt);
    EXPECT_EQ(testkit::read_file(accounts_file()), broken);
    EXPECT_NE(authkit::log_text().find("Couldn't save accounts.json: "), std::string::npos);
}

TEST(Accounts, AdoptingAddsOrRenamesInPlaceAndMakesActive) {
    authkit::Keys f;
    auth::adopt_account({"a", "Alex"}, "tok-a");
    auth::adopt_account({"b", "Bo"}, "tok-b");
    auth::adopt_account({"c", "Cy"}, std::nullopt);
    // Adopting a known id keeps its place in the list: "a" stays first with its new name and
    // token, and active moves from "c" back to "a".
    auth::adopt_account({"a", "Alexandra"}, "tok-a2");
    EXPECT_EQ(auth::load_accounts(), (AccountList{"a", {{"a", "Alexandra"}, {"b", "Bo"}, {"c", "Cy"}}}));
    EXPECT_EQ(f.key("microsoft-refresh-token:a"), "tok-a2");
    EXPECT_EQ(f.key("microsoft-refresh-token:b"), "tok-b");
    EXPECT_EQ(f.key("microsoft-refresh-token:c"), std::nullopt);

    // A profile without an id stores nothing and leaves the file alone.
    const auto before = testkit::read_file(accounts_file());
    auth::adopt_account({"", "Player"}, "tok-none");
    EXPECT_EQ(testkit::read_file(accounts_file()), before);
    // The two entries are the tokens of "a" and "b"; "c" came without one and the empty id was
    // turned away.
    EXPECT_EQ(f.keys->entries.size(), 2u);

    // The Secret Service refuses: logged, and the account is still listed and active.
    f.keys->fail_store = "The name org.freedesktop.secrets was not provided";
    auth::adopt_account({"d", "Dee"}, "tok-d");
    EXPECT_EQ(auth::load_accounts().active, "d");
    EXPECT_NE(authkit::log_text().find("Couldn't store the refresh token: The name org.freedesktop.secrets was not provided"),
              std::string::npos);
    // The active account is now "d", whose token was refused, so the tokens of "a" and "b" don't
    // count.
    EXPECT_FALSE(auth::has_stored_token());
}

// Adopting reads the list, changes it and writes it back. Unless those steps exclude other
// threads, two of them could start from the same list and one account would be lost. The order and
// the active id depend on scheduling, so only the count is checked.
TEST(Accounts, ConcurrentChangesKeepEachOther) {
    authkit::Keys f;
    std::vector<std::thread> threads;
    for (int i = 0; i < 20; ++i)
        threads.emplace_back([i] { auth::adopt_account({"id" + std::to_string(i), "P" + std::to_string(i)}, "t"); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(auth::load_accounts().accounts.size(), 20u);
}

TEST(Accounts, StoredTokens) {
    authkit::Keys f;
    EXPECT_FALSE(auth::has_stored_token());
    f.put_key("microsoft-refresh-token", "legacy");
    EXPECT_TRUE(auth::has_stored_token());  // no active account: the legacy token counts
    auth::save_accounts({"a", {{"a", "A"}}});
    // The legacy token is still stored, but once an account is active only its own token counts.
    EXPECT_FALSE(auth::has_stored_token());
    auth::store_refresh_token("a", "");
    EXPECT_EQ(auth::load_refresh_token("a"), std::nullopt);  // empty is none
    EXPECT_FALSE(auth::has_stored_token());
    auth::store_refresh_token("a", "tok");
    EXPECT_TRUE(auth::has_stored_token());
    // A store that can't be read is reported as no token rather than as an error.
    f.keys->fail_load = "locked";
    EXPECT_FALSE(auth::has_stored_token());
    f.keys->fail_load.reset();
    f.keys->fail_forget = "refused";
    auth::forget_refresh_token("a");  // ignored
    f.keys->fail_forget.reset();
    // Now that the store no longer refuses, the same call removes the token; an id that never had
    // one is harmless.
    auth::forget_refresh_token("a");
    auth::forget_refresh_token("never-there");
    EXPECT_EQ(auth::load_refresh_token("a"), std::nullopt);
}

// The account of the single-account storage moves into accounts.json once.
TEST(Accounts, LegacyMigration) {
    struct Case {
        std::string name;
        std::optional<std::string> legacy_token;
        std::optional<std::string> legacy_file;
        bool accounts_exist;
        std::optional<AccountList> after;  // nothing: nothing changed
    };
    // The id must be non-empty text, while a missing or non-text name becomes "" and the account
    // still moves.
    const Case cases[] = {
        {"no token", std::nullopt, R"({"profileId":"p","name":"N"})", false, std::nullopt},
        {"moved", "legacy", R"({"profileId":"p","name":"N","other":1})", false, AccountList{"p", {{"p", "N"}}}},
        {"no name", "legacy", R"({"profileId":"p"})", false, AccountList{"p", {{"p", ""}}}},
        {"name not text", "legacy", R"({"profileId":"p","name":5})", false, AccountList{"p", {{"p", ""}}}},
        {"empty id", "legacy", R"({"profileId":"","name":"N"})", false, std::nullopt},
        {"id not text", "legacy", R"({"profileId":7})", false, std::nullopt},
        {"no file", "legacy", std::nullopt, false, std::nullopt},
        {"file not json", "legacy", "{", false, std::nullopt},
        {"accounts exist", "legacy", R"({"profileId":"p","name":"N"})", true, std::nullopt},
    };
    for (const auto& c : cases) {
        authkit::Keys f;
        std::error_code ec;
        // A row must begin with neither file: an accounts.json left by "moved" would turn the next
        // row into an "accounts exist" case.
        fs::remove(accounts_file(), ec);
        fs::remove(legacy_file(), ec);
        if (c.legacy_token) f.put_key("microsoft-refresh-token", *c.legacy_token);
        if (c.legacy_file) testkit::write_file(legacy_file(), *c.legacy_file);
        if (c.accounts_exist) auth::save_accounts({"q", {{"q", "Q"}}});
        auth::migrate_legacy();
        if (c.after) {
            EXPECT_EQ(auth::load_accounts(), *c.after) << c.name;
            EXPECT_EQ(f.key("microsoft-refresh-token:p"), "legacy") << c.name;
            EXPECT_EQ(f.key("microsoft-refresh-token"), std::nullopt) << c.name;
            EXPECT_FALSE(fs::exists(legacy_file())) << c.name;
            EXPECT_NE(authkit::log_text().find("Moved the signed-in account to accounts.json"), std::string::npos) << c.name;
        } else if (!c.legacy_token) {
            EXPECT_FALSE(fs::exists(legacy_file())) << c.name;  // deleted with no token to go with it
            EXPECT_FALSE(fs::exists(accounts_file())) << c.name;
        } else {
            // There was a token but nothing could move, so the token and both files must be just
            // as the row set them up.
            EXPECT_EQ(f.key("microsoft-refresh-token"), c.legacy_token) << c.name;
            EXPECT_EQ(fs::exists(legacy_file()), c.legacy_file.has_value()) << c.name;
            EXPECT_EQ(fs::exists(accounts_file()), c.accounts_exist) << c.name;
        }
    }
}

// The new list couldn't be written: the legacy token stays for the next try, so the account
// isn't lost.
TEST(Accounts, LegacyMigrationThatCantSaveKeepsTheLegacyToken) {
    authkit::Keys f;
    f.put_key("microsoft-refresh-token", "legacy");
    testkit::write_file(legacy_file(), R"({"profileId":"p","name":"N"})");
    fs::create_directories(paths::log_file().parent_path());
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    // The default action of SIGXFSZ ends the process; when it is ignored, the write fails with
    // EFBIG and the code under test sees an error.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit none = before;
    // Only the soft limit drops. The hard limit stays, so the old value can be put back without
    // privileges.
    none.rlim_cur = 0;  // every write that grows a file fails
    ::setrlimit(RLIMIT_FSIZE, &none);
    auth::migrate_legacy();
    ::setrlimit(RLIMIT_FSIZE, &before);
    // Limit and handler belong to the whole process, so both are restored before anything else
    // needs to write.
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(fs::exists(accounts_file()));
    EXPECT_EQ(f.key("microsoft-refresh-token"), "legacy");
    EXPECT_TRUE(fs::exists(legacy_file()));
    // With writing possible again, the second call finds the token and file left in place and
    // finishes the move.
    auth::migrate_legacy();
    EXPECT_EQ(auth::load_accounts(), (AccountList{"p", {{"p", "N"}}}));
    EXPECT_EQ(f.key("microsoft-refresh-token"), std::nullopt);
}

}  // namespace
