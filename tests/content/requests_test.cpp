// The proxy requests against the loopback proxy fake: addresses, statuses, limits and batches.
#include <gtest/gtest.h>

#include "content/curseforge_records.hpp"
#include "content/curseforge_requests.hpp"
#include "net/net_client.hpp"
#include "support/curseforge_fake.hpp"
#include "support/testkit.hpp"

namespace {

using namespace std::chrono_literals;
using fake::Reply;
using Strings = std::vector<std::string>;

// Tests compare what exactly and search chain for part of a cause, whose wording comes from a
// lower layer.
struct Failure {
    std::string what, chain;
};

// A call that doesn't throw gives "no failure", which equals none of the expected messages, so a
// missing exception fails the comparison.
Failure failure_and_chain_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return {e.what(), errors::chain(e)};
    }
    return {"no failure", ""};
}

Strings requested(const fake::CurseForgeProxy& proxy) {
    Strings out;
    for (const auto& r : proxy.requests()) out.push_back(r.method + " " + r.target);
    return out;
}

// Resets the request limits after a test that shortened them.
struct ShortLimits {
    // The limits outlive the object that sets them unless they are put back, so without the
    // destructor later tests would run with these short times. The object has to be alive during
    // the calls it is meant for.
    ShortLimits(std::chrono::milliseconds get, std::chrono::milliseconds batch) { curseforge::test_hooks::set_limits(get, batch); }
    ~ShortLimits() { curseforge::test_hooks::set_limits(std::nullopt, std::nullopt); }
};

TEST(CurseForgeRequests, FileListAddressCarriesTheVersionPartAndTheLoader) {
    fake::CurseForgeProxy proxy;
    // Only the first file lists 1.20.1, so one result shows that the version was applied.
    proxy.add_files(123, {{{"fileId", 1}, {"gameVersions", {"1.20.1"}}}, {{"fileId", 2}, {"gameVersions", {"1.21"}}}});
    const auto listed = curseforge::files(123, "1.20.1@pack", "fabric");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].fileId, 1u);
    EXPECT_EQ(curseforge::files(123, "1.20.1@pack", std::nullopt).size(), 1u);
    // The loader is form-encoded, so its & becomes %26 and can't start a parameter of its own. A
    // mod without files gives an empty list, not an error.
    EXPECT_EQ(curseforge::files(9, "1.21", "neo forge&x").size(), 0u);
    // The part of the key from @ on isn't sent, and without a loader the parameter is left out
    // altogether instead of being sent empty.
    EXPECT_EQ(requested(proxy), (Strings{"GET /v1/curseforge/mod/123/files?gameVersion=1.20.1&loader=fabric",
                                       "GET /v1/curseforge/mod/123/files?gameVersion=1.20.1",
                                       "GET /v1/curseforge/mod/9/files?gameVersion=1.21&loader=neo+forge%26x"}));
    EXPECT_EQ(proxy.requests()[0].body, "");

    // Either form of the list, and the search answer, through get.
    proxy.server().on("GET", "/v1/curseforge/mod/5/files", Reply::json(Json::array({{{"fileId", 3}}})));
    // This answer is a bare array, and files() takes it just like an object with a files key.
    EXPECT_EQ(curseforge::files(5, "1.20.1", std::nullopt).at(0).fileId, 3u);
    proxy.set_search("", {{"results", {{{"id", 8}}}}, {"total", 1}});
    const auto found = curseforge::get<curseforge::RawSearch>(curseforge::proxy_url("/search", {{"q", "a b"}}));
    ASSERT_FALSE(found.unavailable());
    EXPECT_EQ(found.ready->results.at(0).id, 8u);
    EXPECT_EQ(proxy.requests().back().target, "/v1/curseforge/search?q=a+b");
}

TEST(CurseForgeRequests, StatusesBecomeUnavailableOrTheirErrors) {
    fake::CurseForgeProxy proxy;
    const std::string search = curseforge::proxy_url("/search");

    proxy.set_unavailable(true);
    // The same state comes back in two ways: get returns it as a value its caller can test, while
    // files throws a message for the user.
    EXPECT_TRUE(curseforge::get<curseforge::RawSearch>(search).unavailable());
    EXPECT_EQ(failure_and_chain_of([] { curseforge::files(123, "1.20.1", std::nullopt); }).what, "CurseForge isn't available yet.");
    proxy.set_unavailable(false);

    proxy.server().on("GET", "/v1/curseforge/mod/123/files", Reply::text("gone", 404));
    // The message carries the path without host or query, although this request did send a version
    // and a loader.
    EXPECT_EQ(failure_and_chain_of([] { curseforge::files(123, "1.20.1", "forge"); }).what,
              "/v1/curseforge/mod/123/files answered 404 Not Found");

    const std::string url = curseforge::proxy_url("/mod/124/files", {{"gameVersion", "1.20.1"}});
    // Three answers with a success status but no usable list: no body, a body that isn't JSON, and
    // JSON the record refuses. All end in the same message, this time with the full address.
    for (const auto& reply : {Reply::status_only(204), Reply::text("<html>", 200), Reply::json({{"files", nullptr}})}) {
        proxy.server().on("GET", "/v1/curseforge/mod/124/files", reply);
        const auto f = failure_and_chain_of([] { curseforge::files(124, "1.20.1", std::nullopt); });
        EXPECT_EQ(f.what, "Unexpected answer from " + url);
        // The chain repeats the outer message, so only a greater length proves that a cause was
        // attached.
        EXPECT_GT(f.chain.size(), f.what.size()) << "the reader's message is its cause";
    }
    // Three replies were tried with one request each. Setting a new reply for the route doesn't
    // reset its count.
    EXPECT_EQ(proxy.server().count("/v1/curseforge/mod/124/files"), 3u) << "nothing is retried";
}

TEST(CurseForgeRequests, AnswersBeyondTheJsonCapAreRefused) {
    fake::CurseForgeProxy proxy;
    // The body never ends, so the request can finish only because the client stops reading at the
    // cap of 64 MiB (64 * 1024 * 1024 = 67108864).
    proxy.server().on("GET", "/v1/curseforge/search", Reply::endless_body());
    const std::string url = curseforge::proxy_url("/search");
    const auto f = failure_and_chain_of([&] { curseforge::get<curseforge::RawSearch>(url); });
    EXPECT_EQ(f.what, "Unexpected answer from " + url);
    EXPECT_NE(f.chain.find("larger than 67108864 bytes"), std::string::npos) << f.chain;
}

TEST(CurseForgeRequests, ASlowProxyFailsWithTheClientErrorAfterOneRequest) {
    fake::CurseForgeProxy proxy;
    // The two limits below add up to 400 ms and the fake waits 3 s, so a bound of 2500 ms leaves
    // room for a slow machine and still fails if either call waits for its answer.
    proxy.delay(3s);
    const ShortLimits limits(150ms, 250ms);
    net::client();  // built before the clock starts
    const auto start = std::chrono::steady_clock::now();
    const auto get = failure_and_chain_of([] { curseforge::files(1, "1.20.1", std::nullopt); });
    const auto batch = failure_and_chain_of([] { curseforge::batch_files({1, 2}); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms) << "neither waited for its answer";
    EXPECT_EQ(get.what, "Couldn't reach " + curseforge::proxy_url("/mod/1/files", {{"gameVersion", "1.20.1"}}));
    EXPECT_EQ(batch.what, "Couldn't reach " + curseforge::proxy_base() + "/files");
    EXPECT_NE(get.chain.find("timed out"), std::string::npos) << get.chain;
    EXPECT_NE(batch.chain.find("timed out"), std::string::npos) << batch.chain;
    // The fake records a request once it has read it; a retry would have come by now.
    for (int i = 0; i < 100 && proxy.requests().size() < 2; ++i) std::this_thread::sleep_for(20ms);
    // The loop above ends as soon as two requests are in, after at most 100 * 20 ms. Without this
    // further wait a third one could arrive after the comparison and go unseen.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(requested(proxy), (Strings{"GET /v1/curseforge/mod/1/files?gameVersion=1.20.1", "POST /v1/curseforge/files"}));
}

TEST(CurseForgeRequests, BatchLookupSendsFourHundredIdsAtATimeInOrder) {
    fake::CurseForgeProxy proxy;
    std::vector<std::uint64_t> ids;
    for (std::uint64_t i = 1; i <= 1000; ++i) ids.push_back(i);
    // The known ids sit at the chunk edges: 1 and 1000 at the ends, 401 at the start of the second
    // chunk, 800 and 801 on both sides of a border. They are added out of order, so the sorted
    // result below can't come from the order of adding.
    for (const std::uint64_t known : {1000, 1, 401, 800, 801})
        proxy.add_batch_file({{"fileId", known}, {"fileName", std::to_string(known) + ".jar"}});

    const auto answer = curseforge::batch_files(ids);
    std::vector<std::uint64_t> found;
    for (const auto& f : answer.files) found.push_back(f.fileId);
    EXPECT_EQ(found, (std::vector<std::uint64_t>{1, 401, 800, 801, 1000}));
    // 1000 ids less the 5 known ones. The first missing id is 2 and the last 999, because 1 and
    // 1000 are known.
    ASSERT_EQ(answer.missing.size(), 995u);
    EXPECT_EQ(answer.missing.front(), 2u);
    EXPECT_EQ(answer.missing.back(), 999u);

    const auto sent = proxy.requests();
    ASSERT_EQ(sent.size(), 3u);
    // First and last id of each chunk, both included; the last chunk holds the remaining 200.
    const std::pair<std::uint64_t, std::uint64_t> chunks[] = {{1, 400}, {401, 800}, {801, 1000}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i].method, "POST");
        EXPECT_EQ(sent[i].target, "/v1/curseforge/files");
        EXPECT_EQ(sent[i].header("Content-Type"), "application/json");
        const Json body = Json::parse(sent[i].body);
        EXPECT_EQ(body.size(), 1u) << "fileIds is the only key";
        std::vector<std::uint64_t> expected;
        for (auto id = chunks[i].first; id <= chunks[i].second; ++id) expected.push_back(id);
        EXPECT_EQ(body.at("fileIds").get<std::vector<std::uint64_t>>(), expected);
    }
    EXPECT_EQ(proxy.server().max_in_flight(), 1) << "one request at a time";

    // Clears the three requests above, so that the check for no requests sees only the empty
    // lookup.
    proxy.server().reset_counters();
    const auto none = curseforge::batch_files({});
    EXPECT_TRUE(none.files.empty() && none.missing.empty());
    EXPECT_TRUE(proxy.requests().empty()) << "an empty list asks nothing";
}

TEST(CurseForgeRequests, BatchFailuresEndTheLookup) {
    fake::CurseForgeProxy proxy;
    // The same id a thousand times isn't merged into one. It still makes three chunks of 400, 400
    // and 200, which is what lets the second one fail.
    std::vector<std::uint64_t> ids(1000, 7);
    // The replies are used in turn: a good one, a 500, and one that would succeed if the lookup
    // went on. The first chunk's result is lost, as the exception ends the whole call.
    proxy.server().on("POST", "/v1/curseforge/files",
                      std::vector<Reply>{Reply::json({{"files", Json::array()}}), Reply::text("boom", 500), Reply::json(Json::object())});
    EXPECT_EQ(failure_and_chain_of([&] { curseforge::batch_files(ids); }).what,
              "The website answered 500 Internal Server Error for the modpack's files.");
    EXPECT_EQ(proxy.requests().size(), 2u) << "the third chunk is never sent";

    proxy.server().on("POST", "/v1/curseforge/files", Reply::status_only(503));
    // A 503 is thrown here too, but with a wording of its own: "right now", where files says
    // "yet".
    EXPECT_EQ(failure_and_chain_of([&] { curseforge::batch_files({1}); }).what, "CurseForge isn't available right now.");
    proxy.server().on("POST", "/v1/curseforge/files", Reply::json({{"files", {{{"modId", 1}}}}}));
    // A file without fileId makes the whole answer unreadable, even under status 200.
    EXPECT_EQ(failure_and_chain_of([&] { curseforge::batch_files({1}); }).what, "Unexpected answer from " + curseforge::proxy_base() + "/files");
}

}  // namespace
