/*
 * Checks which Fabric loader fabric::profile picks, and when it answers from the profile saved on
 * disk instead of the network. Meta starts a fake server, points the service's environment
 * variable at it and serves a loader list with matching profiles. A test then changes the replies
 * or the saved file, calls fabric::profile and looks at the id it returns or the failure it
 * throws. The cache file is checked afterwards too, because a failed fetch must leave it as it
 * was.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "loader/fabric.hpp"
#include "support/fake_server.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::Reply;

constexpr const char* LIST = "/v2/versions/loader/1.21.1";

Json version_entry(const std::string& loader, bool stable) {
    return Json{{"loader", {{"separator", "."}, {"build", 9}, {"maven", "net.fabricmc:fabric-loader:" + loader},
                            {"version", loader}, {"stable", stable}}},
                {"intermediary", {{"maven", "net.fabricmc:intermediary:1.21.1"}, {"version", "1.21.1"}, {"stable", true}}},
                {"launcherMeta", {{"version", 2}, {"min_java_version", 8}}}};
}

// The loader version is part of the id, so the id alone tells which loader was picked: "0.16.9"
// gives "fabric-loader-0.16.9-1.21.1".
Json profile_of(const std::string& loader) {
    return Json{{"id", "fabric-loader-" + loader + "-1.21.1"},
                {"inheritsFrom", "1.21.1"},
                {"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
                {"libraries", Json::array({{{"name", "net.fabricmc:fabric-loader:" + loader}}})}};
}

std::string profile_path(const std::string& loader) {
    return std::string(LIST) + "/" + loader + "/profile/json";
}

// The Fabric meta service: a list whose stable loader is 0.16.9, and the profiles.
struct Meta {
    fake::Server server;
    Meta() {
        ::setenv("QUARVEN_URL_FABRIC_META", server.url().c_str(), 1);
        // The order matters. The first entry is unstable and two stable ones follow, so only
        // picking the first stable entry gives 0.16.9; taking the first or the last of the list
        // would give another id.
        server.on("GET", LIST, Reply::json(Json::array({version_entry("0.17.0-beta.1", false), version_entry("0.16.9", true), version_entry("0.16.8", true)})));
        // Each listed loader has a profile, so a wrong pick shows up as a wrong id and not as a
        // failed request.
        for (const char* loader : {"0.17.0-beta.1", "0.16.9", "0.16.8"}) server.on("GET", profile_path(loader), Reply::json(profile_of(loader)));
    }
};

std::optional<std::string> saved_text(const fs::path& p) {
    return files::try_read(p);
}

// Call it after a Meta exists, since Meta's constructor sets the same variable. The next Meta
// overwrites it again, which brings the following case back online.
void offline() {
    ::setenv("QUARVEN_URL_FABRIC_META", "http://127.0.0.1:1", 1);
}

TEST(FabricProfile, OverNetworkAndCache) {
    const fs::path saved = fabric::profile_cache("1.21.1");
    // These names are asserted first because the loop below deletes the whole parent directory
    // before each case.
    ASSERT_EQ(saved.filename(), "profile.json");
    ASSERT_EQ(saved.parent_path().filename(), "fabric-1.21.1");
    const Json older = profile_of("0.16.5");

    struct Case {
        const char* what;
        std::function<void(Meta&)> setup;  // the network and the cache before the call
        std::string result;                // the profile's id, or the failure
        std::optional<std::string> cache_after;
    };
    const std::string fresh_id = "fabric-loader-0.16.9-1.21.1";
    // Fetched profiles are expected on disk with an indent of 2, while the cases write their older
    // copy without one. The cache text therefore shows whether the file was rewritten or left
    // alone.
    const Case cases[] = {
        {"online without cache", [](Meta&) {}, fresh_id, profile_of("0.16.9").dump(2)},
        {"online with a damaged cache", [&](Meta&) { testkit::write_file(saved, "{\"id\":"); }, fresh_id,
         profile_of("0.16.9").dump(2)},
        {"online with an older loader's profile", [&](Meta&) { testkit::write_file(saved, older.dump()); }, fresh_id,
         profile_of("0.16.9").dump(2)},
        {"offline with cache", [&](Meta&) { testkit::write_file(saved, older.dump()); offline(); },
         "fabric-loader-0.16.5-1.21.1", older.dump()},
        {"offline without cache", [](Meta&) { offline(); },
         "Couldn't reach http://127.0.0.1:1/v2/versions/loader/1.21.1", std::nullopt},
        {"offline with a damaged cache", [&](Meta&) { testkit::write_file(saved, "not json"); offline(); },
         "The saved Fabric profile is damaged.", "not json"},
        {"only unstable loaders: the first", [](Meta& m) {
             m.server.on("GET", LIST, Reply::json(Json::array({version_entry("0.17.0-beta.1", false), version_entry("0.16.8", false)})));
         }, "fabric-loader-0.17.0-beta.1-1.21.1", profile_of("0.17.0-beta.1").dump(2)},
        {"an empty list", [](Meta& m) { m.server.on("GET", LIST, Reply::json(Json::array())); },
         "Fabric doesn't support Minecraft 1.21.1 yet.", std::nullopt},
        {"a profile that isn't JSON, with cache", [&](Meta& m) {
             testkit::write_file(saved, older.dump());
             m.server.on("GET", profile_path("0.16.9"), Reply::text("<html>"));
         }, "fabric-loader-0.16.5-1.21.1", older.dump()},
    };
    for (const auto& c : cases) {
        Meta m;
        // Removes what the case before left behind; the setup then runs last, so it can change
        // both the cache and the new server's replies.
        fs::remove_all(saved.parent_path());
        c.setup(m);
        std::string got;
        const std::string failure = testkit::chain_of([&] { got = fabric::profile("1.21.1")["id"]; });
        // A failure is compared by its start only, since the text of its causes follows. A case
        // that should fail but succeeds is caught too, because its id doesn't equal the expected
        // message.
        if (failure == "no failure") EXPECT_EQ(got, c.result) << c.what;
        else EXPECT_TRUE(failure.starts_with(c.result)) << c.what << ": " << failure;
        EXPECT_EQ(saved_text(saved), c.cache_after) << c.what;
    }
}

TEST(FabricProfile, ASavedCopyLimitsEachFetchToOneTryOfFourSeconds) {
    Meta m;
    const fs::path saved = fabric::profile_cache("1.21.1");

    // Failing with a saved copy: one request, then the copy.
    m.server.on("GET", LIST, Reply::status_only(503));
    testkit::write_file(saved, profile_of("0.16.5").dump());
    EXPECT_EQ(fabric::profile("1.21.1")["id"], "fabric-loader-0.16.5-1.21.1");
    // A second try would raise this count to 2.
    EXPECT_EQ(m.server.count(LIST), 1u);

    // Slower than 4 s: the copy, after about 4 s.
    m.server.on("GET", LIST, Reply::json(Json::array({version_entry("0.16.9", true)})).delay(4500ms));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(fabric::profile("1.21.1")["id"], "fabric-loader-0.16.5-1.21.1");
    const auto waited = std::chrono::steady_clock::now() - t0;
    // The lower bound sits 100 ms below the limit of 4 s as slack. There is no upper bound, so a
    // slow machine can't fail the test.
    EXPECT_GE(waited, 3900ms);  // the answer itself would have come at 4.5 s

    // Without a copy the slow answer is waited for.
    fs::remove(saved);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(fabric::profile("1.21.1")["id"], "fabric-loader-0.16.9-1.21.1");
    // The reply is held back for 4.5 s, so the limit of 4 s can't have applied to this call.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 4500ms);
    EXPECT_TRUE(fs::exists(saved));
}

}  // namespace
