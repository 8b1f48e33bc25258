/*
 * Checks how game version strings are ordered, how the launcher's version list is fetched and kept
 * on disk, how screen rows are made from it, and which paths api_get passes on. The fetch tests
 * script a reply for one path on a fake server, call api::latest(), then compare three things: the
 * result or error, the number of requests, and the bytes of the saved file. The request count
 * matters because a saved file changes how often the service is tried. The row tests need no
 * server, just assets and marker files on disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>

#include "account/api.hpp"
#include "core/jsonpull.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "support/calls.hpp"
#include "support/fake_server.hpp"
#include "support/launcher_fake.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::Reply;
using testkit::failure_of;

TEST(CompareMc, OrdersByDigitRuns) {
    const std::string nines(20, '9');  // beyond 64 bits: counts as 0
    // Digit runs compare as numbers, so in "1.21" against "1.9" it is 21 against 9, and "1.020"
    // equals "1.20". A missing run ranks below a zero: "1.21" is less than "1.21.0", and "" less
    // than "0". 18446744073709551615 is the largest 64-bit value and still counts; one more
    // becomes 0 and so falls below "1". Value decides and not length, as the 25-digit form of 1
    // shows.
    const std::tuple<std::string, std::string, std::strong_ordering> cases[] = {
        {"1.20.1", "1.20", std::strong_ordering::greater},
        {"1.21", "1.9", std::strong_ordering::greater},
        {"1.21", "1.21.0", std::strong_ordering::less},
        {"1.020", "1.20", std::strong_ordering::equal},
        // A release is newer than its own snapshots, pre-releases and candidates.
        {"1.21.1", "1.21-pre1", std::strong_ordering::greater},
        {"1.21-rc1", "1.21", std::strong_ordering::less},
        {"26.1-snapshot-11", "26.1.2", std::strong_ordering::less},
        {"26.1-snapshot-11", "26.1-snapshot-2", std::strong_ordering::greater},
        {"26.1-pre-1", "26.1-snapshot-11", std::strong_ordering::greater},
        {"26.1-rc-1", "26.1-pre-3", std::strong_ordering::greater},
        {"1.14 Pre-Release 5", "1.14", std::strong_ordering::less},
        {"1.14 Pre-Release 5", "1.13.2", std::strong_ordering::greater},
        {"1.21-pre1", "1.21-pre01", std::strong_ordering::equal},
        {"24w14a", "1.20.5", std::strong_ordering::greater},
        {"26.1", "1.21.11", std::strong_ordering::greater},
        {"b1.7.3", "1.0", std::strong_ordering::greater},
        {"", "snapshots", std::strong_ordering::equal},
        {"", "0", std::strong_ordering::less},
        {nines, "0", std::strong_ordering::equal},
        {"18446744073709551615", "18446744073709551614", std::strong_ordering::greater},
        {"18446744073709551616", "1", std::strong_ordering::less},
        {"0000000000000000000000001", "1", std::strong_ordering::equal},
        {"1.\u00e92", "1.2", std::strong_ordering::equal},
    };
    for (const auto& [a, b, order] : cases) {
        EXPECT_TRUE(api::compare_mc(a, b) == order) << a << " vs " << b;
        // The spaceship binds tighter than ==, so this compares with (0 <=> order), which is the
        // order reversed: greater becomes less, equal stays equal. An ordering that isn't
        // antisymmetric would break the sorts that use it.
        EXPECT_TRUE(api::compare_mc(b, a) == 0 <=> order) << b << " vs " << a;
    }
}

TEST(CompareMc, SortsVersionLists) {
    std::vector<std::string> v{"1.9", "1.20.1", "24w14a", "1.20", "b1.7.3", "1.21"};
    // std::stable_sort needs a strict ordering, so the test is < 0; with <= 0, equal ids would
    // each claim to come before the other.
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return api::compare_mc(a, b) < 0; });
    EXPECT_EQ(v, (std::vector<std::string>{"b1.7.3", "1.9", "1.20", "1.20.1", "1.21", "24w14a"}));
    // Mojang's newer ids come out in the manifest's own order (newest first).
    const std::vector<std::string> manifest{"26.2",       "26.2-rc-1",  "26.2-pre-2", "26.2-snapshot-3", "26.1.2",
                                            "26.1.1",     "26.1",       "26.1-rc-2",  "26.1-pre-1",      "26.1-snapshot-11",
                                            "26.1-snapshot-2", "1.21.11", "1.21.11-rc1", "1.21.10"};
    // Starts from oldest first and also swaps 1.21.11 with 26.1.2, so the input is neither the
    // wanted order nor its plain reverse. No two ids here compare equal, so just one result is
    // possible.
    std::vector<std::string> shuffled(manifest.rbegin(), manifest.rend());
    std::swap(shuffled[2], shuffled[9]);
    std::stable_sort(shuffled.begin(), shuffled.end(), [](const auto& a, const auto& b) { return api::compare_mc(a, b) > 0; });
    EXPECT_EQ(shuffled, manifest);
}

// ---------------------------------------------------------------------------------------------
// The version list and its saved copy

const std::string LATEST = "/v1/latest";
const std::string VALID = R"({"version":"1.4.0","assets":[{"mc":"1.21","name":"quarven-1.21.jar","url":"https://files.test/q.jar","sha256":"ab12"}]})";
// Differs from VALID in version and URL, so a result of 1.3.0 can only have come from the disk. It
// is compact with sorted keys, the form in which api::latest() itself saves.
const std::string SAVED = R"({"assets":[{"mc":"1.20.1","name":"quarven-1.20.1.jar","sha256":"cd34","url":"https://files.test/old.jar"}],"version":"1.3.0"})";

// The launcher service's fake, and a data folder to save the list in.
struct Service {
    fake::LauncherService fake;
    // Refers into the member above, so a copied Service would still talk to the first one's
    // server.
    fake::Server& server = fake.server;
    Service() { fs::create_directories(paths::data_dir()); }
    std::string url(const std::string& path) const { return server.url_of(path); }
    static fs::path file() { return api::latest_cache_file(); }
    static void save(const std::string& text) { testkit::write_file(file(), text); }
};

// Sends the text untouched under a JSON content type, which lets a test serve broken or empty
// JSON. Reply::json takes a value instead, and so can't express those.
Reply json_text(const std::string& text) {
    Reply r = Reply::text(text);
    r.content_type = "application/json";
    return r;
}

// With nothing to fall back on, the last failure reaches the caller as an error naming the URL and
// status, and no file is left behind by the failed attempts.
TEST(Latest, WithoutASavedListTheServiceGetsThreeAttempts) {
    Service s;
    s.server.on("GET", LATEST, Reply::status_only(503));
    EXPECT_EQ(failure_of([] { api::latest(); }), s.url(LATEST) + " answered 503 Service Unavailable");
    EXPECT_EQ(s.server.count(LATEST), 3u);
    EXPECT_FALSE(fs::exists(Service::file()));
}

TEST(Latest, AValidSavedListAnswersWhenTheServiceHangsAfterOneTryOfFourSeconds) {
    Service s;
    Service::save(SAVED);
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    s.server.on("GET", LATEST, [&](const fake::Request&) {
        std::unique_lock lock(m);
        // The predicate covers a wake-up without cause as well as a release that came before the
        // wait. The 30 seconds bound the handler if the release never happens, and lie far beyond
        // the client's own limit.
        cv.wait_for(lock, 30s, [&] { return released; });
        return json_text(VALID);
    });
    const auto started = std::chrono::steady_clock::now();
    const api::Latest list = api::latest();
    // Taken before the handler is released, so it measures how long the client waited of its own
    // accord.
    const auto took = std::chrono::steady_clock::now() - started;
    {
        // The flag changes under the handler's mutex. Otherwise the change could fall between its
        // check of the flag and its going to sleep, and the notification would be lost.
        std::lock_guard lock(m);
        released = true;
    }
    cv.notify_all();

    EXPECT_EQ(list.version, "1.3.0");
    ASSERT_EQ(list.assets.size(), 1u);
    EXPECT_EQ(list.assets[0].url, "https://files.test/old.jar");
    // The lower bound leaves 100 ms of slack under the four seconds. The upper one tolerates a
    // slow machine, yet stays under the 12 seconds that three such tries would take.
    EXPECT_GE(took, 3900ms);
    EXPECT_LT(took, 9s);
    EXPECT_EQ(s.server.count(LATEST), 1u);
    EXPECT_EQ(testkit::read_file(Service::file()), SAVED);
    const std::string log = testkit::read_file(paths::log_file());
    // The transport's own wording between the URL and the closing bracket is left open; only the
    // parts around it are pinned.
    EXPECT_NE(log.find("] Quarven website not reachable (Couldn't reach " + s.url(LATEST) + ": "), std::string::npos) << log;
    EXPECT_NE(log.find("); using the saved version list\n"), std::string::npos) << log;
}

TEST(Latest, FailedFetchesFallBackToAValidSavedListOnly) {
    struct Case {
        const char* name;
        Reply reply;
        const char* saved;  // null: none
        std::string outcome;  // the list's version, or the error
    };
    Service s;
    const std::string url = s.url(LATEST);
    // In the first three rows the saved list hides the failure. In the last three the saved file
    // can't be read as a list, and the caller gets the error of the fetch, not that of the file. A
    // key given twice makes a saved file as useless as broken JSON.
    const Case cases[] = {
        {"error status", Reply::status_only(503), SAVED.c_str(), "1.3.0"},
        {"not JSON", json_text("<html>down</html>"), SAVED.c_str(), "1.3.0"},
        {"empty body", json_text(""), SAVED.c_str(), "1.3.0"},
        {"error status, saved file not JSON", Reply::status_only(503), "{\"version\":", url + " answered 503 Service Unavailable"},
        {"error status, saved file of the wrong shape", Reply::status_only(503), R"({"assets":[]})",
         url + " answered 503 Service Unavailable"},
        {"not JSON, saved key given twice", json_text("nope"), R"({"version":"1","version":"2"})", "Unexpected answer from " + url},
    };
    // The rows share one server and one file, so the reply, the counters and the file are all set
    // anew; a file left from the row before would alter both the outcome and the number of tries.
    for (const auto& c : cases) {
        s.server.on("GET", LATEST, c.reply);
        s.server.reset_counters();
        fs::remove(Service::file());
        if (c.saved) Service::save(c.saved);
        // Holds either the version or the error text, so one table column covers success and
        // failure.
        std::string outcome;
        try {
            outcome = api::latest().version;
        } catch (const std::exception& e) {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.outcome) << c.name;
        // This holds for unusable saved files too: being there is enough to cut the tries to one,
        // although the list then can't stand in.
        EXPECT_EQ(s.server.count(LATEST), 1u) << c.name << ": a saved file allows one try";
        if (c.saved) {
            // An unusable saved file is neither deleted nor rewritten by a failed fetch.
            EXPECT_EQ(testkit::read_file(Service::file()), c.saved) << c.name;
        }
    }
}

// Well-formed JSON of the wrong shape is treated differently from text that isn't JSON: it throws
// jsonpull::Error even though a good saved list is at hand.
TEST(Latest, AnswersOfTheWrongShapeAreErrorsAndLeaveTheSavedListAlone) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"assets":[]})", "missing key `version`"},
        {R"({"version":"1","assets":[{"mc":"1.21","name":"n","url":"u"}]})", "missing key `sha256`"},
        {R"({"version":"1","version":"2"})", "duplicate key `version`"},
        {R"({"version":"1","assets":[{"mc":"1.21","mc":"1.20","name":"n","url":"u","sha256":"s"}]})", "duplicate key `mc`"},
        {R"({"version":1})", "version"},
        {R"({"version":"1","assets":["1.21"]})", "assets"},
        {R"({"version":"1","assets":null})", "assets"},
        {R"([])", "api::Latest"},
    };
    Service s;
    for (const auto& [answer, mentions] : cases) {
        // A valid list is in place for each row, so a mistaken fallback would return normally and
        // run into the ADD_FAILURE below.
        Service::save(SAVED);
        s.server.on("GET", LATEST, json_text(answer));
        s.server.reset_counters();
        try {
            api::latest();
            ADD_FAILURE() << answer << " was accepted";
        } catch (const jsonpull::Error& e) {
            // Only a fragment is looked for: the key at fault, or the type's name when the top
            // level itself is wrong, as with "[]".
            EXPECT_NE(std::string(e.what()).find(mentions), std::string::npos) << answer << ": " << e.what();
        }
        EXPECT_EQ(s.server.count(LATEST), 1u) << answer;
        EXPECT_EQ(testkit::read_file(Service::file()), SAVED) << answer;
    }
}

TEST(Latest, ValidAnswersAreSavedAsTheyCameCompactWithSortedKeys) {
    Service s;
    Service::save(SAVED);
    // Assets may be left out and then read as empty, while an explicit null is refused. The saved
    // text gains no "assets" key, so it mirrors the answer and not the parsed struct.
    s.server.on("GET", LATEST, json_text(R"({"version":"2.0"})"));
    const api::Latest bare = api::latest();
    EXPECT_EQ(bare.version, "2.0");
    EXPECT_TRUE(bare.assets.empty());
    EXPECT_EQ(testkit::read_file(Service::file()), R"({"version":"2.0"})");

    s.server.on("GET", LATEST, json_text(R"({ "version": "2.1", "zeta": {"b": 1, "a": [1, {"d": 2, "c": "\u00e9"}]},
        "assets": [{"url": "u", "sha256": "s", "name": "n", "mc": "1.21", "extra": true}], "Alpha": null })"));
    const api::Latest full = api::latest();
    ASSERT_EQ(full.assets.size(), 1u);
    EXPECT_EQ(full.assets[0].mc, "1.21");
    EXPECT_EQ(full.assets[0].sha256, "s");
    EXPECT_EQ(testkit::read_file(Service::file()),
              "{\"Alpha\":null,\"assets\":[{\"extra\":true,\"mc\":\"1.21\",\"name\":\"n\",\"sha256\":\"s\",\"url\":\"u\"}],"
              "\"version\":\"2.1\",\"zeta\":{\"a\":[1,{\"c\":\"\u00e9\",\"d\":2}],\"b\":1}}");
}

TEST(Latest, ConcurrentCallsLeaveOneWholeAnswerSaved) {
    Service s;
    std::atomic<int> n{0};
    std::mutex m;
    std::set<std::string> answers;
    s.server.on("GET", LATEST, [&](const fake::Request&) {
        // Answers of different lengths, sent slowly, so writers overlap.
        const int i = ++n;
        // The doubled braces are fmt's escapes for literal ones. The version grows by seven
        // letters per request, 7 for the first and 140 for the twentieth, so a shorter text
        // written over a longer one would show.
        const std::string text = fmt::format(R"({{"version":"{}","assets":[{{"mc":"1.{}","name":"{}","url":"u","sha256":"s"}}]}})",
                                             std::string(static_cast<std::size_t>(i) * 7, 'v'), i, i);
        {
            std::lock_guard lock(m);
            // Recorded in the form the file will have, compact with sorted keys, and before the
            // reply goes out, so any answer that gets saved is already in the set.
            answers.insert(nlohmann::json(jsonutil::parse(text)).dump());
        }
        return json_text(text).slow(16, 2ms);
    });
    std::vector<std::future<api::Latest>> calls;
    // std::launch::async gives each call its own thread. Under the default policy a call may be
    // put off until get(), and the calls would then run one after another.
    for (int i = 0; i < 20; ++i) calls.push_back(std::async(std::launch::async, [] { return api::latest(); }));
    // get() waits and passes on any exception, so all the writers have finished before the file is
    // read.
    for (auto& c : calls) EXPECT_NO_THROW(c.get());
    const std::string saved = testkit::read_file(Service::file());
    EXPECT_NO_THROW(jsonpull::read<api::Latest>(saved)) << saved;
    // Parsing alone could miss a mix of two answers that happens to be valid; the file has to
    // equal one answer exactly.
    EXPECT_EQ(answers.count(saved), 1u) << saved;
    for (const auto& entry : fs::directory_iterator(paths::data_dir()))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

// ---------------------------------------------------------------------------------------------
// The rows of the version screen

std::vector<api::LatestAsset> assets_of(std::initializer_list<std::pair<const char*, const char*>> mc_and_file) {
    // URL and hash are filler, since a row carries just the version, the file name and the
    // installed flag.
    std::vector<api::LatestAsset> out;
    for (const auto& [mc, file] : mc_and_file) out.push_back({mc, file, "https://files.test/" + std::string(file), "00"});
    return out;
}

// Tells rows by file name, because rows of the same version would look alike by their version.
std::vector<std::string> files_of(const std::vector<api::VersionEntry>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.quarvenFile);
    return out;
}

TEST(VersionRows, NewestFirstStableWithIdenticalNeighboursDropped) {
    // Sorting comes before dropping. For 1.21 "first", 1.20 "x", 1.21 "second" the stable sort
    // gives first, second, x; the two 1.21 rows are now neighbours and the earlier listed one
    // stays.
    const std::pair<std::vector<api::LatestAsset>, std::vector<std::string>> cases[] = {
        {assets_of({{"1.9", "a"}, {"1.21", "b"}, {"1.20.1", "c"}}), {"b", "c", "a"}},
        {assets_of({{"1.21", "first"}, {"1.20", "x"}, {"1.21", "second"}}), {"first", "x"}},
        // A pre-release ranks below the releases of its version.
        {assets_of({{"1.21-pre1", "pre"}, {"1.21.1", "release"}}), {"release", "pre"}},
        {assets_of({{"1.21.1", "release"}, {"1.21-pre1", "pre"}, {"1.21.1", "again"}}), {"release", "pre"}},
        {{}, {}},
    };
    for (const auto& [assets, files] : cases) EXPECT_EQ(files_of(api::version_entries(assets)), files);

    const auto rows = api::version_entries(assets_of({{"1.21", "q.jar"}}));
    EXPECT_EQ(Json(rows[0]).dump(), R"({"mc":"1.21","quarvenFile":"q.jar","installed":false})");
}

TEST(VersionRows, InstalledOnlyWithTheMarkerAsAFileOfAnInstallationKey) {
    testkit::write_file(paths::instance_dir("1.21") / ".quarven-installed", "");
    // A folder bearing the marker's name must not count, so 1.20.1 is expected as not installed.
    fs::create_directories(paths::instance_dir("1.20.1") / ".quarven-installed");
    testkit::write_file(paths::data_dir() / ".quarven-installed", "");  // where instances/.. would look
    // An instance folder with other content but no marker isn't an installation either.
    testkit::write_file(paths::instance_dir("1.19") / "instance.json", "{}");
    const auto rows = api::version_entries(assets_of({{"1.21", "a"}, {"1.20.1", "b"}, {"1.19", "c"}, {"..", "d"}}));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (api::VersionEntry{"1.21", "a", true}));
    EXPECT_EQ(rows[1], (api::VersionEntry{"1.20.1", "b", false}));
    EXPECT_EQ(rows[2], (api::VersionEntry{"1.19", "c", false}));
    EXPECT_EQ(rows[3], (api::VersionEntry{"..", "d", false}));
}

TEST(VersionRows, RecommendedIsFixed) {
    EXPECT_EQ(Json(api::RECOMMENDED).dump(), R"(["26.3","26.2"])");
}

// ---------------------------------------------------------------------------------------------
// Pass-through reads

constexpr const char* REFUSED = "Only Quarven API paths starting with /v1/ are allowed.";

TEST(ApiGet, OnlyPlainPathsUnderV1AreRequested) {
    Service s;
    // Echoes the target, so the answer shows whether the path went out unchanged, escapes
    // included.
    s.server.on_prefix("GET", "/v1/", [](const fake::Request& r) { return Reply::json({{"target", r.target}}); });
    // After the "?" an escaped slash or a backslash is plain data and passes; the same characters
    // in the path part are refused below.
    const std::string accepted[] = {"/v1/", "/v1/picks", "/v1/search?q=a%2Fb&page=2", "/v1/x?path=a\\b"};
    for (const auto& path : accepted) {
        const auto answer = testkit::call("api_get", {{"path", path}});
        EXPECT_EQ(answer, commands::Answer(Json{{"target", path}})) << path;
    }
    // Covers a wrong or differently cased prefix, dot segments, empty segments, and escapes that
    // would decode to dots or slashes. Control characters are refused even in the query, as in the
    // last entry.
    const std::string refused[] = {
        "/v2/x", "v1/x", "/V1/x", "/v1", "", "/v1/a/../b", "/v1/..", "/v1/a//b", "/v1/x@y", "/v1/a//",
        "/v1/%2e%2e/x", "/v1/%2E%2e", "/v1/a%2Fb", "/v1/a%2f", "/v1/a%5Cb", "/v1/a\\b", "/v1/a b",
        "/v1/a\nb", "/v1/a\tb", "/v1/a\x7f", "/v1/caf\xc3\xa9", "/v1/a?q=\r\n",
    };
    // Clears the requests of the accepted paths, so the zero below proves that a refused path is
    // turned down before anything is sent.
    s.server.reset_counters();
    for (const auto& path : refused)
        EXPECT_EQ(testkit::call("api_get", {{"path", path}}), commands::Answer(std::unexpected(REFUSED))) << path;
    EXPECT_EQ(s.server.count(), 0u);
}

TEST(ApiGet, AnswersAndFailures) {
    Service s;
    // A 204 gives null even if a body was scripted. Empty, half-finished and cut-off bodies share
    // one sentence; 404 has its own, while other error statuses show their number.
    const std::pair<Reply, commands::Answer> cases[] = {
        {Reply::json(Json::array({1, "two"})), Json::array({1, "two"})},
        {Reply::json("text"), Json("text")},
        {Reply::json(42), Json(42)},
        {Reply::json({{"b", 1}, {"a", 2}}), Json{{"b", 1}, {"a", 2}}},
        {Reply::json({{"ignored", true}}, 204), Json(nullptr)},
        {json_text(""), std::unexpected("The Quarven website sent an answer the launcher couldn't read.")},
        {json_text("{\"x\":"), std::unexpected("The Quarven website sent an answer the launcher couldn't read.")},
        {json_text("{\"x\":1}").cut(3), std::unexpected("The Quarven website sent an answer the launcher couldn't read.")},
        {Reply::json({{"error", "gone"}}, 404), std::unexpected("Not found on the Quarven website.")},
        {Reply::status_only(503), std::unexpected("The Quarven website answered with an error (503).")},
        {Reply::status_only(401), std::unexpected("The Quarven website answered with an error (401).")},
    };
    for (const auto& [reply, answer] : cases) {
        s.server.on("GET", "/v1/thing", reply);
        EXPECT_EQ(testkit::call("api_get", {{"path", "/v1/thing"}}), answer) << reply.status << " " << reply.body;
    }
}

TEST(ApiGet, NoAnswerAtAll) {
    // The server is gone at the end of the inner block, so its URL points at a port where nothing
    // listens and the connection fails at once instead of timing out.
    std::string closed;
    {
        fake::Server gone;
        closed = gone.url();
    }
    ::setenv("QUARVEN_URL_LAUNCHER_SERVICE", closed.c_str(), 1);
    const auto answer = testkit::call("api_get", {{"path", "/v1/x"}});
    EXPECT_EQ(answer, commands::Answer(std::unexpected("Couldn't reach the Quarven website. Check your internet connection.")));
    EXPECT_EQ(answer.code, "unreachable");
    ::unsetenv("QUARVEN_URL_LAUNCHER_SERVICE");
}

}  // namespace
