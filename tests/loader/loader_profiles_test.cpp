/*
 * Runs the loader code's text fetches, record checks and profile cache against fake servers, and
 * compares the requests sent, the failure texts and the files left behind. GetText covers the
 * plain fetch: which answers are tried again, and how long the waits are. LoaderJson passes in a
 * whole instance record and keeps the progress reports. The MetaProfile tests call the fetch that
 * writes a saved copy and falls back on it. Failures are compared as text, so a changed message
 * fails here too.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/progress.hpp"
#include "loader/loaders_profiles.hpp"
#include "support/fake_server.hpp"
#include "support/loader_fakes.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::Reply;

struct ProfileReport {
    std::string stage, message;
    std::uint64_t done, total;
    bool operator==(const ProfileReport&) const = default;
};

// The sink holds a pointer to this recorder, so the recorder must stay where it is and outlive the
// call that reports to it.
struct ProfileRecorder {
    std::vector<ProfileReport> reports;
    progress::Sink sink() {
        return [this](const std::string& stage, const std::string& message, std::uint64_t done, std::uint64_t total) {
            reports.push_back({stage, message, done, total});
        };
    }
};

TEST(GetText, AttemptsWaitsAndMessages) {
    fake::Server server;
    // The reply of /slow-head takes 2.5 s, so with a limit of 1 s each of its three tries times
    // out. The limit is shared state, which is why it goes back to 30 s after the loop.
    loaders::test_hooks::set_text_limit(1s);
    struct Case {
        const char* path;
        std::vector<Reply> replies;
        std::size_t requests;
        std::string result;  // the body, or the start of the failure's chain
    };
    // A 503 and an answer that doesn't start in time are tried up to three times; a 404, a 429 and
    // a body that breaks off get one request. A case with a single reply gets it again on each
    // try: /busy lists one 503 and meets three. Bytes that aren't valid UTF-8 come out as U+FFFD,
    // so the two stray bytes of /latin1 each become ef bf bd.
    const Case cases[] = {
        {"/missing", {Reply::status_only(404)}, 1, "{url} answered 404 Not Found"},
        {"/busy", {Reply::status_only(503)}, 3, "{url} answered 503 Service Unavailable"},
        {"/busy-then-fine", {Reply::status_only(503), Reply::text("ABCDEF  file.jar\n")}, 2, "ABCDEF  file.jar\n"},
        {"/limited", {Reply::status_only(429)}, 1, "{url} answered 429 Too Many Requests"},
        {"/slow-head", {Reply::text("late").delay(2500ms)}, 3, "Couldn't reach {url}: "},
        {"/cut", {Reply::text(std::string(4096, 'x')).cut(100)}, 1, "Couldn't read {url}: "},
        {"/latin1", {Reply::bytes("caf\xe9 \xff!")}, 1, "caf\xef\xbf\xbd \xef\xbf\xbd!"},
    };
    for (const auto& c : cases) {
        server.on("GET", c.path, c.replies);
        const std::string url = server.url_of(c.path);
        std::string expected = c.result;
        if (const auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, url);
        std::string body;
        const std::string failure = testkit::chain_of([&] { body = loaders::get_text(url); });
        if (failure == "no failure") EXPECT_EQ(body, expected) << c.path;
        else EXPECT_TRUE(failure.starts_with(expected)) << c.path << ": " << failure;
        EXPECT_EQ(server.count(c.path), c.requests) << c.path;
    }
    loaders::test_hooks::set_text_limit(30s);

    // Three 503 answers: 500 ms, then 1,000 ms between the requests.
    const auto at = server.requests("/busy");
    ASSERT_EQ(at.size(), 3u);
    // The lower bounds lie 10 ms under the nominal waits. The upper bound of 950 ms lies below the
    // second wait of 1,000 ms, so two waits of equal length, or in the wrong order, fail.
    EXPECT_GE(at[1].at - at[0].at, 490ms);
    EXPECT_LT(at[1].at - at[0].at, 950ms);
    EXPECT_GE(at[2].at - at[1].at, 990ms);
    EXPECT_LT(at[2].at - at[1].at, 1900ms);
}

mods::Instance instance_of(std::optional<std::string> loader, std::optional<std::string> version) {
    mods::Instance i;
    i.loader = std::move(loader);
    i.loaderVersion = std::move(version);
    return i;
}

TEST(LoaderJson, RecordChecksComeBeforeAnyReport) {
    fake::LoaderServices services;
    services.serve_profile("quilt", "1.20.4", "0.26.0");
    struct Case {
        std::optional<std::string> loader, version;
        std::string result;  // "none", the profile's id, or the failure
        std::vector<std::string> reports;
    };
    // The version is checked before anything is reported, so a missing, empty, overlong (65
    // characters) or malformed one fails with no reports. The loader's id is refused later:
    // "Fabric" with a capital passes the version check, is reported under the fallback name
    // Vanilla, and only then fails. A record without a loader gives no profile, even with a
    // version set.
    const Case cases[] = {
        {std::nullopt, "0.16.9", "none", {}},
        {"vanilla", std::nullopt, "none", {}},
        {"fabric", std::nullopt, "This profile has no Fabric version.", {}},
        {"neoforge", std::nullopt, "This profile has no NeoForge version.", {}},
        {"fabric", "", "This profile's loader version doesn't look right.", {}},
        {"forge", std::string(65, '1'), "This profile's loader version doesn't look right.", {}},
        {"quilt", "0..26", "This profile's loader version doesn't look right.", {}},
        {"quilt", "0.26 0", "This profile's loader version doesn't look right.", {}},
        {"Fabric", "0.16.9", "Unknown mod loader.", {"Setting up Vanilla 0.16.9"}},
        {"quilt", "0.26.0", "quilt-loader-0.26.0-1.20.4", {"Setting up Quilt 0.26.0"}},
    };
    for (const auto& c : cases) {
        ProfileRecorder r;
        std::string got;
        const std::string failure = testkit::failure_of([&] {
            const auto profile = loaders::loader_json(r.sink(), instance_of(c.loader, c.version), "1.20.4", "/usr/bin/java");
            got = profile ? (*profile)["id"].get<std::string>() : "none";
        });
        EXPECT_EQ(failure == "no failure" ? got : failure, c.result) << c.loader.value_or("-") << " " << c.version.value_or("-");
        std::vector<std::string> messages;
        for (const auto& report : r.reports) {
            // The stage is "fabric" for Quilt as well, and both numbers stay 0. The message is
            // compared with itself here, because the list below checks it.
            EXPECT_EQ(report, (ProfileReport{"fabric", report.message, 0, 0}));
            messages.push_back(report.message);
        }
        EXPECT_EQ(messages, c.reports) << c.loader.value_or("-") << " " << c.version.value_or("-");
    }
    // Only the last case went out.
    EXPECT_EQ(services.server.count(), 1u);
}

TEST(MetaProfile, FetchedFromEachServiceAndSavedPerTriple) {
    fake::LoaderServices services;
    services.serve_profile("fabric", "1.21.1", "0.16.9");
    services.serve_profile("quilt", "1.20.4", "0.26.0");
    struct Case {
        const char *loader, *mc, *version, *path, *saved;
    };
    const Case cases[] = {
        {"fabric", "1.21.1", "0.16.9", "/fabric/v2/versions/loader/1.21.1/0.16.9/profile/json",
         "versions/fabric-1.21.1-0.16.9/profile.json"},
        {"quilt", "1.20.4", "0.26.0", "/quilt/v3/versions/loader/1.20.4/0.26.0/profile/json",
         "versions/quilt-1.20.4-0.26.0/profile.json"},
    };
    for (const auto& c : cases) {
        const Json expected = services.profile(c.loader, c.mc, c.version);
        EXPECT_EQ(loaders::meta_profile(c.loader, c.mc, c.version), expected) << c.loader;
        EXPECT_EQ(services.server.count(c.path), 1u) << c.loader;
        const fs::path saved = paths::data_dir() / c.saved;
        EXPECT_EQ(loaders::profile_cache(c.loader, c.mc, c.version), saved);
        // The file holds the profile with an indent of two, which lets the next test tell a fresh
        // write from a copy left alone.
        EXPECT_EQ(files::try_read(saved), expected.dump(2)) << c.loader;
    }
    EXPECT_EQ(services.server.count(), 2u);

    // Versions that can't go into the address are refused before any request.
    for (const auto& [mc, version] : {std::pair{"../1.21", "0.16.9"}, std::pair{"1.21.1", "0.16/9"}, std::pair{"", "0.16.9"}})
        EXPECT_EQ(testkit::failure_of([&] { loaders::meta_profile("fabric", mc, version); }),
                  "That loader version doesn't look right.")
            << mc << " " << version;
    EXPECT_EQ(services.server.count(), 2u);
}

TEST(MetaProfile, TheSavedCopyServesWhenTheServiceFails) {
    fake::LoaderServices services;
    const std::string path = services.profile_path("fabric", "1.21.1", "0.16.9");
    const fs::path saved = loaders::profile_cache("fabric", "1.21.1", "0.16.9");
    // A profile of 0.16.8 kept under the name of 0.16.9: its content shows that the result came
    // from the saved copy.
    const Json older = services.profile("fabric", "1.21.1", "0.16.8");

    // Unreachable, nothing saved: the chain names the triple and ends in the network's error.
    ::setenv("QUARVEN_URL_FABRIC_META", "http://127.0.0.1:1", 1);
    const std::string failure = testkit::chain_of([] { loaders::meta_profile("fabric", "1.21.1", "0.16.9"); });
    EXPECT_TRUE(failure.starts_with("Couldn't get Fabric 0.16.9 for Minecraft 1.21.1: Couldn't reach "
                                    "http://127.0.0.1:1/v2/versions/loader/1.21.1/0.16.9/profile/json: "))
        << failure;
    EXPECT_FALSE(fs::exists(saved));

    // Unreachable with a saved copy: the copy, as it is.
    testkit::write_file(saved, older.dump());
    EXPECT_EQ(loaders::meta_profile("fabric", "1.21.1", "0.16.9"), older);
    // The copy was written without an indent, so equality also shows that the fallback didn't
    // write the file again.
    EXPECT_EQ(files::try_read(saved), older.dump());

    // A damaged copy is named as such, and a failed fetch leaves it.
    ::setenv("QUARVEN_URL_FABRIC_META", services.server.url_of("/fabric").c_str(), 1);
    services.server.on("GET", path, Reply::status_only(404));
    testkit::write_file(saved, "{\"id\":");
    // The service answers 404 and the copy breaks off in the middle of its JSON; the chain has to
    // begin with the copy, not with the 404.
    const std::string damaged = testkit::chain_of([] { loaders::meta_profile("fabric", "1.21.1", "0.16.9"); });
    EXPECT_TRUE(damaged.starts_with("The saved loader profile is damaged.: ")) << damaged;
    EXPECT_EQ(files::try_read(saved), "{\"id\":");

    // The next good fetch replaces it.
    services.serve_profile("fabric", "1.21.1", "0.16.9");
    const Json fresh = services.profile("fabric", "1.21.1", "0.16.9");
    EXPECT_EQ(loaders::meta_profile("fabric", "1.21.1", "0.16.9"), fresh);
    EXPECT_EQ(files::try_read(saved), fresh.dump(2));
}

}  // namespace
