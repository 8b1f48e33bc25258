/*
 * Runs mojang::version_json against a local fake HTTP server and checks the JSON it returns, the
 * error text, the number of requests and the bytes left on disk. The Mojang fixture has to exist
 * before the call under test, because its constructor sets the environment variable with the
 * server's address. A test then registers replies for the manifest and the version file, and may
 * plant a saved copy first. The closing tests cover how manifest release times order instance
 * folders, and that the manifest records survive being read and written again.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/errors.hpp"
#include "core/mcversion.hpp"
#include "core/paths.hpp"
#include "game/gamefiles.hpp"
#include "game/mojang.hpp"
#include "support/fake_server.hpp"
#include "support/mojang_fixtures.hpp"
#include "support/round_trip.hpp"
#include "support/testkit.hpp"

namespace {

using testkit::sha1;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::Reply;


// What a call threw: its text, with "user: " in front for a sentence meant for the user.
std::string failure_with_kind(const std::function<void()>& f) {
    // Handlers are tried in order, so the one for UserError has to stand first; behind the
    // std::exception handler the prefix could get lost.
    try {
        f();
    } catch (const errors::UserError& e) {
        return std::string("user: ") + e.what();
    } catch (const std::exception& e) {
        return e.what();
    }
    // A call that doesn't throw still gives a text, so a comparison with the expected message
    // fails instead of passing unnoticed.
    return "no failure";
}

struct Mojang {
    fake::Server server;
    // The server member is built before this body runs, so its address is known here. The last
    // argument, 1, overwrites the address an earlier test's server left in the variable.
    Mojang() { ::setenv("QUARVEN_URL_MOJANG_META", server.url().c_str(), 1); }

    // The manifest listing `id` with its file at /v/<id>.json holding `body`.
    Json manifest(const std::string& id, const std::optional<std::string>& listed_sha1) const {
        // The 1.8.9 entry has "x" for an address, so picking the wrong entry couldn't lead to the
        // served file.
        return fixtures::VersionList()
            .latest(id, id)
            .add("1.8.9", "x", std::nullopt)
            .add(id, server.url_of("/v/" + id + ".json"), listed_sha1)
            .json();
    }
    // The listed sha1 is computed from the same body that is served, so the download passes its
    // check. Tests that want a mismatch or a failing reply register the two paths themselves.
    void serve(const std::string& id, const std::string& body) {
        server.on("GET", fixtures::MANIFEST_PATH, Reply::json(manifest(id, sha1(body))));
        server.on("GET", "/v/" + id + ".json", Reply::bytes(body));
    }
};

// Mirrors where version_json saves: the id's version folder, with the sanitized id as the file
// name, so "My Pack/1.20" ends in My_Pack_1.20.json.
fs::path saved_file(const std::string& id) {
    return mojang::version_dir(id) / (paths::sanitize(id) + ".json");
}

TEST(VersionJson, OnlineFetchesTheManifestWithRetriesAndVerifiesTheFile) {
    Mojang m;
    const std::string body = fixtures::VersionFile("1.20.1").text();
    m.serve("1.20.1", body);
    // Takes the place of the manifest reply that serve registered. The first request gets 503 and
    // the second the manifest, which is why the count below is 2.
    m.server.on("GET", fixtures::MANIFEST_PATH, std::vector<Reply>{Reply::status_only(503), Reply::json(m.manifest("1.20.1", sha1(body)))});

    const Json v = mojang::version_json("1.20.1");
    EXPECT_EQ(v["mainClass"], "net.minecraft.client.main.Main");
    EXPECT_EQ(m.server.count(fixtures::MANIFEST_PATH), 2u);
    // The saved bytes must equal the served ones. Writing the parsed JSON out again could change
    // spacing or key order, and the sha1 would no longer match on the next call.
    EXPECT_EQ(testkit::read_file(saved_file("1.20.1")), body);
    EXPECT_EQ(saved_file("1.20.1"), paths::data_dir() / "versions" / "1.20.1" / "1.20.1.json");

    // A second call finds the copy proven and transfers nothing.
    EXPECT_EQ(mojang::version_json("1.20.1"), v);
    EXPECT_EQ(m.server.count("/v/1.20.1.json"), 1u);
}

TEST(VersionJson, ADownloadThatFailsItsCheckIsAnError) {
    Mojang m;
    // The listed sha1 belongs to another text, so the served "{}" can't match it although it is
    // valid JSON.
    m.server.on("GET", fixtures::MANIFEST_PATH, Reply::json(m.manifest("1.20.1", sha1("something else"))));
    m.server.on("GET", "/v/1.20.1.json", Reply::bytes("{}"));
    EXPECT_EQ(failure_with_kind([] { mojang::version_json("1.20.1"); }), "Couldn't download 1.20.1.json: checksum mismatch");
    // A rejected body must not stay at the saved path, since a later call without a manifest would
    // use it unchecked.
    EXPECT_FALSE(fs::exists(saved_file("1.20.1")));
}

TEST(VersionJson, WithoutASavedCopyAnUnreachableManifestIsAnError) {
    Mojang m;
    m.server.on("GET", fixtures::MANIFEST_PATH, Reply::status_only(503));
    const std::string url = m.server.url_of(fixtures::MANIFEST_PATH);
    EXPECT_EQ(failure_with_kind([] { mojang::version_json("1.20.1"); }), url + " answered 503 Service Unavailable");
    // With nothing saved to fall back on, the 503 is retried until three requests were made; with
    // a saved copy there is a single try, as the next test shows.
    EXPECT_EQ(m.server.count(fixtures::MANIFEST_PATH), 3u);
}

TEST(VersionJson, OfflineASavedCopyIsUsedUncheckedAfterOneShortTry) {
    Mojang m;
    // The reply comes after 4.5 s, later than the short try waits. Its sha1 doesn't fit the saved
    // copy, so a call that did wait for it would go on to request the version file, and the count
    // of 0 below would fail.
    m.server.on("GET", fixtures::MANIFEST_PATH, Reply::json(m.manifest("1.20.1", sha1("other"))).delay(4500ms));
    testkit::write_file(saved_file("1.20.1"), R"({"saved":true})");

    const auto start = std::chrono::steady_clock::now();
    const Json v = mojang::version_json("1.20.1");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(v, Json({{"saved", true}}));
    EXPECT_EQ(m.server.count(fixtures::MANIFEST_PATH), 1u);
    EXPECT_EQ(m.server.count("/v/1.20.1.json"), 0u);
    // The try ends after about 4 s, before the delayed reply. The upper bound leaves room for a
    // slow machine but not for a second try of the same length, which would take about 8 s.
    EXPECT_GE(took, 3900ms);
    EXPECT_LT(took, 5500ms);
}

TEST(VersionJson, ASavedCopyWithAnotherSha1IsReplaced) {
    Mojang m;
    const std::string fresh = R"({"id":"1.20.1","fresh":true})";
    m.serve("1.20.1", fresh);
    // Same id and valid JSON: the sha1 alone tells this copy from the listed one.
    testkit::write_file(saved_file("1.20.1"), R"({"id":"1.20.1","fresh":false})");
    EXPECT_EQ(mojang::version_json("1.20.1")["fresh"], true);
    EXPECT_EQ(testkit::read_file(saved_file("1.20.1")), fresh);
}

TEST(VersionJson, AFailedDownloadDoesNotFallBackToTheSavedCopy) {
    Mojang m;
    // The manifest can be read here and its sha1 is that of "{}", so the saved copy is known to
    // differ from the listed file. That sets this case apart from the offline one, where nothing
    // contradicts the copy.
    m.server.on("GET", fixtures::MANIFEST_PATH, Reply::json(m.manifest("1.20.1", sha1("{}"))));
    m.server.on("GET", "/v/1.20.1.json", Reply::status_only(404));
    testkit::write_file(saved_file("1.20.1"), R"({"old":true})");
    const std::string url = m.server.url_of("/v/1.20.1.json");
    EXPECT_EQ(failure_with_kind([] { mojang::version_json("1.20.1"); }),
              "Couldn't download 1.20.1.json: " + url + " answered 404 Not Found");
    // The failed download neither removes nor overwrites what was saved.
    EXPECT_EQ(testkit::read_file(saved_file("1.20.1")), R"({"old":true})");
}

TEST(VersionJson, IdsTheManifestDoesNotListAreRefused) {
    Mojang m;
    m.serve("1.20.1-pre1", "{}");
    // The ids are one that isn't listed at all, one that differs from the listed 1.20.1-pre1 in
    // case only, and one that is merely its beginning. The match has to be exact.
    for (const std::string id : {"1.99", "1.20.1-PRE1", "1.20.1"}) {
        testkit::write_file(saved_file(id), "{}");  // a saved copy doesn't help
        EXPECT_EQ(failure_with_kind([&] { mojang::version_json(id); }), "user: Minecraft " + id + " isn't in Mojang's version list.");
    }
    EXPECT_EQ(m.server.count("/v/1.20.1-pre1.json"), 0u);
}

TEST(VersionJson, ADamagedFileIsReportedAsSuch) {
    Mojang m;
    m.server.on("GET", fixtures::MANIFEST_PATH, Reply::status_only(404));  // unreadable: the saved copy is used
    // The first body stops inside a string. The second is nested 100'000 deep and has to end in
    // the same ordinary error, not in an exhausted stack.
    for (const std::string& body : {std::string(R"({"id":"1.2)"), testkit::nested_json(100'000)}) {
        testkit::write_file(saved_file("1.20.1"), body);
        try {
            mojang::version_json("1.20.1");
            ADD_FAILURE() << "no failure";
        } catch (const errors::UserError& e) {
            EXPECT_STREQ(e.what(), "The version file is damaged.");
            EXPECT_NE(errors::chain(e), e.what());  // the parse error is kept as its cause
        }
    }
}

TEST(VersionJson, OddIdsAreCleanedForTheDiskOnly) {
    Mojang m;
    // Both the space and the slash become "_" in paths. A slash kept as it is would add another
    // folder level. The manifest lookup and the returned JSON keep the id as written.
    const std::string id = "My Pack/1.20";
    const std::string body = fixtures::VersionFile(id).text();
    const Json manifest = fixtures::VersionList().add(id, m.server.url_of("/odd.json"), sha1(body)).json();
    m.server.on("GET", fixtures::MANIFEST_PATH, Reply::json(manifest));
    m.server.on("GET", "/odd.json", Reply::bytes(body));
    EXPECT_EQ(mojang::version_json(id)["id"], id);
    EXPECT_EQ(testkit::read_file(paths::data_dir() / "versions" / "My_Pack_1.20" / "My_Pack_1.20.json"), body);
    EXPECT_EQ(mojang::client_jar(id), paths::data_dir() / "versions" / "My_Pack_1.20" / "My_Pack_1.20.jar");
}

// The manifest's release times order the versions from then on: an April-fools snapshot of
// 2020 below the release of 2025 in the list of instance folders.
TEST(VersionJson, TheManifestsReleaseTimesOrderTheVersions) {
    Mojang m;
    const std::string body = fixtures::VersionFile("1.21.11").text();
    // Only the snapshot's time differs between the two manifests. The entry rd-132211 is given no
    // time and is missing from the cache file expected below.
    const auto list = [&](const char* infinite_time) {
        return fixtures::VersionList()
            .add("1.21.11", m.server.url_of("/v/1.21.11.json"), sha1(body), "release", "2025-12-09T12:23:30+00:00")
            .add("20w14infinite", "x", std::nullopt, "snapshot", infinite_time)
            .add("rd-132211", "x", std::nullopt, "old_alpha")
            .json();
    };
    m.server.on("GET", fixtures::MANIFEST_PATH, Reply::json(list("2020-04-01T12:47:08+00:00")));
    m.server.on("GET", "/v/1.21.11.json", Reply::bytes(body));
    for (const char* key : {"20w14infinite", "1.21.11"}) fs::create_directories(paths::instance_dir(key));
    // No manifest has been read yet in this test, so this is the order without known release
    // times: the snapshot comes first.
    EXPECT_EQ(gamefiles::instance_versions(), (std::vector<std::string>{"20w14infinite", "1.21.11"}));

    mojang::version_json("1.21.11");
    EXPECT_EQ(gamefiles::instance_versions(), (std::vector<std::string>{"1.21.11", "20w14infinite"}));
    // The cache keeps just the id and the time of an entry. Both sides are parsed, so spacing in
    // the file doesn't matter.
    EXPECT_EQ(Json::parse(testkit::read_file(mcversion::manifest_cache_file())),
              Json::parse(R"({"versions":[{"id":"1.21.11","releaseTime":"2025-12-09T12:23:30+00:00"},)"
                          R"({"id":"20w14infinite","releaseTime":"2020-04-01T12:47:08+00:00"}]})"));
    // A later manifest replaces what was kept.
    m.server.on("GET", fixtures::MANIFEST_PATH, Reply::json(list("2026-04-01T12:00:00+00:00")));
    mojang::version_json("1.21.11");
    // With a time in 2026 the snapshot is newer than the release of December 2025 and moves back
    // to the front. The manifest is therefore read and kept again even though the version file is
    // already saved with the right sha1.
    EXPECT_EQ(gamefiles::instance_versions(), (std::vector<std::string>{"20w14infinite", "1.21.11"}));
}

// version_manifest_v2.json, keeping the keys the launcher reads, in Mojang's order.
TEST(MojangRecords, RealisticDocumentsComeBackByteIdentical) {
    using testkit::rewritten;
    // Each case holds a record's name, the function that reads and rewrites it, and a document. An
    // absent releaseTime or sha1 must stay absent and not come back as null or an empty text.
    const testkit::RoundTrip cases[] = {
        {"ManifestVersion", rewritten<mojang::ManifestVersion>,
         R"({"id":"1.21.4","url":"https://piston-meta.mojang.com/v1/packages/a3bcba436caa849622fd7e1e5b89489ed6c9ac63/1.21.4.json","releaseTime":"2024-12-03T10:12:57+00:00","sha1":"a3bcba436caa849622fd7e1e5b89489ed6c9ac63"})"},
        {"ManifestVersion (first manifest, no sha1)", rewritten<mojang::ManifestVersion>,
         R"({"id":"1.7.10","url":"https://launchermeta.mojang.com/mc/game/1.7.10/1.7.10.json"})"},
        {"VersionManifest", rewritten<mojang::VersionManifest>,
         R"({"versions":[{"id":"1.21.4","url":"https://piston-meta.mojang.com/v1/packages/a3bcba436caa849622fd7e1e5b89489ed6c9ac63/1.21.4.json","sha1":"a3bcba436caa849622fd7e1e5b89489ed6c9ac63"},)"
         R"({"id":"24w14potato","url":"https://piston-meta.mojang.com/v1/packages/ac4b5a6d2a1b2f4c1c0b5e8a3c9f7d1e2b4a6c8d/24w14potato.json","sha1":"ac4b5a6d2a1b2f4c1c0b5e8a3c9f7d1e2b4a6c8d"},)"
         R"({"id":"1.20.1","url":"https://piston-meta.mojang.com/v1/packages/715ccf3330885e75b205124f09f8712542cbe7e0/1.20.1.json","sha1":"715ccf3330885e75b205124f09f8712542cbe7e0"}]})"},
    };
    // The texts are compared, not parsed values, so a changed key order fails too.
    for (const auto& c : cases) EXPECT_EQ(c.rewrite(c.document), c.document) << c.record;
}

}  // namespace
