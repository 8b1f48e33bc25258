/*
 * Runs whole download batches through the pool against fake servers and checks the limits on
 * simultaneous requests, the retries, the progress counters, the order of results and cancelling.
 * The servers hold their answers back on purpose, so that transfers overlap long enough for the
 * limits to show. Each job names an address, a target file and a SHA-1, and a file already in
 * place with the right hash is not fetched, so a test that repeats a batch must delete its files
 * first.
 */
#include <gtest/gtest.h>

#include <thread>

#include "net/net_client.hpp"
#include "net/net_download.hpp"
#include "net/net_hash.hpp"
#include "support/fake_server.hpp"
#include "support/testkit.hpp"

namespace {

using testkit::sha1;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::Reply;

// A failed result carries a stored exception, which has to be thrown again to read its message.
// Success becomes "ok", so one comparison covers both outcomes.
std::string error_of(const net::PoolResult& r) {
    if (r) return "ok";
    try {
        std::rethrow_exception(r.error());
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Counts requests being answered across servers, and the most at once.
struct Gauge {
    std::atomic<int> now{0};
    std::atomic<int> most{0};
    // Raises most to this request's count, and never lowers it. When the exchange fails, seen is
    // reloaded and compared again: if requests 6 and 7 race and 7 is stored first, the one with 6
    // sees 7 and stops. The caller has to lower now itself when it is done.
    void enter() {
        const int n = ++now;
        int seen = most.load();
        while (n > seen && !most.compare_exchange_weak(seen, n)) {
        }
    }
};

TEST(FetchPool, LimitsPerHostAndInAllWithHostsComparedWithoutCase) {
    fake::Server a("127.0.0.1"), b("127.0.0.2");
    net::test_hooks::resolve("alpha.test", a.port(), "127.0.0.1");
    net::test_hooks::resolve("beta.test", b.port(), "127.0.0.2");
    Gauge all;
    const auto route = [&all](fake::Server& s) {
        s.on_prefix("GET", "/f/", [&all](const fake::Request& r) {
            all.enter();
            // Holding each request for 400 ms lets the pool fill up to its limits before the first
            // answer frees a place.
            std::this_thread::sleep_for(400ms);
            --all.now;
            return Reply::bytes("body " + r.path);
        });
    };
    route(a);
    route(b);
    std::vector<net::Download> jobs;
    for (int i = 0; i < 60; ++i) {
        // Host A's files come first, half of them with its name in capitals.
        const std::string host = i < 30 ? (i % 2 ? "ALPHA.test" : "alpha.test") : "beta.test";
        const int port = i < 30 ? a.port() : b.port();
        const std::string path = fmt::format("/f/{}", i);
        jobs.push_back(net::Download::sha1(fmt::format("http://{}:{}{}", host, port, path),
                                           testkit::temp_root() / "pack" / std::to_string(i), sha1("body " + path), std::nullopt));
    }
    auto progress = std::make_shared<net::PoolProgress>();
    // At most 24 at once, 20 per host, 4 attempts each. Host A's 30 files come first and may take
    // only 20 places, so the other 4 go to host B. Counted as two hosts, the two spellings could
    // have filled all 24.
    const auto results = net::fetch_pool(std::move(jobs), {24, 20, {4, 500ms}}, progress, [] { return false; });
    ASSERT_EQ(results.size(), 60u);
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(error_of(results[i]), "ok") << i;
    EXPECT_EQ(a.max_in_flight(), 20) << "upper-case names share their host's limit";
    EXPECT_LE(b.max_in_flight(), 20);
    EXPECT_EQ(all.most.load(), 24);
    EXPECT_EQ(progress->done.load(), 60u);
    EXPECT_EQ(progress->reused.load(), 0u);
}

TEST(FetchPool, BytesOfFailedAttemptsAreTakenBackAndPresentFilesAreReused) {
    fake::Server s;
    const std::string big(10'000, 'z');
    s.on("GET", "/big", std::vector<Reply>{Reply::bytes(big).cut(3'000), Reply::bytes(big)});
    s.on("GET", "/kept", Reply::bytes("kept"));
    const auto root = testkit::temp_root();
    testkit::write_file(root / "kept.jar", "kept");
    std::vector<net::Download> jobs = {
        net::Download::sha1(s.url_of("/big"), root / "big.jar", sha1(big), std::nullopt),
        net::Download::sha1(s.url_of("/kept"), root / "kept.jar", sha1("kept"), 4),
    };
    // The 10,004 expected below are the 10,000 bytes of the whole download plus the 4 of the file
    // already there, since a reused file adds its size too.
    auto progress = std::make_shared<net::PoolProgress>();
    const auto results = net::fetch_pool(std::move(jobs), {24, 20, {2, 10ms}}, progress, {});
    EXPECT_EQ(error_of(results[0]), "ok");
    EXPECT_EQ(error_of(results[1]), "ok");
    EXPECT_EQ(s.count("/big"), 2u);
    EXPECT_EQ(s.count("/kept"), 0u);
    EXPECT_EQ(progress->bytes.load(), 10'000u + 4u) << "the cut attempt's 3,000 bytes were taken back";
    EXPECT_EQ(progress->done.load(), 2u);
    EXPECT_EQ(progress->reused.load(), 1u);
    EXPECT_TRUE(progress->take_finished().has_value());
    EXPECT_EQ(progress->take_finished(), std::nullopt) << "a name is handed out once";
}

TEST(FetchPool, ResultsComeInInputOrderAndZeroLimitsCountAsOne) {
    fake::Server s;
    const auto root = testkit::temp_root();
    s.on_prefix("GET", "/f/", [](const fake::Request& r) {
        const int i = std::stoi(r.path.substr(3));
        if (i == 3) return Reply::status_only(503);
        // File 0 waits 360 ms and file 5 only 60 ms. All six run at once, so they finish roughly
        // in reverse and the results must be put back in order.
        return Reply::bytes("x").delay(std::chrono::milliseconds((6 - i) * 60));  // later files finish first
    });
    std::vector<net::Download> jobs;
    for (int i = 0; i < 6; ++i)
        jobs.push_back(net::Download::sha1(s.url_of(fmt::format("/f/{}", i)), root / std::to_string(i), sha1("x"), std::nullopt));
    const auto failed = jobs[3].url + " answered 503 Service Unavailable";

    const auto results = net::fetch_pool(jobs, {6, 6, {2, 10ms}}, std::make_shared<net::PoolProgress>(), {});
    ASSERT_EQ(results.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(error_of(results[i]), i == 3 ? failed : "ok") << i;
    EXPECT_EQ(s.count("/f/3"), 2u);

    // Files left in place would be reused without a request, and the peak below would prove
    // nothing. The counters start again for the same reason.
    for (int i = 0; i < 6; ++i) fs::remove(root / std::to_string(i));
    s.reset_counters();
    const auto one_by_one = net::fetch_pool(jobs, {0, 0, {0, 10ms}}, std::make_shared<net::PoolProgress>(), {});
    EXPECT_EQ(error_of(one_by_one[3]), failed);
    EXPECT_EQ(s.count("/f/3"), 1u) << "0 attempts count as one";
    EXPECT_EQ(s.max_in_flight(), 1);
}

TEST(FetchPool, CancellingEndsWaitingAndRunningFiles) {
    fake::Server s;
    std::atomic<bool> flag{false};
    std::atomic<int> seen{0};
    s.on_prefix("GET", "/f/", [&](const fake::Request&) {
        // With a limit of 2, the second request means both places are taken. The answers are 2 s
        // away, so ending within 1.5 s shows that running transfers were cut off and not waited
        // for.
        if (++seen == 2) flag = true;  // both transfers are running
        return Reply::bytes("x").delay(2s);
    });
    std::vector<net::Download> jobs;
    for (int i = 0; i < 10; ++i)
        jobs.push_back(net::Download::sha1(s.url_of(fmt::format("/f/{}", i)), testkit::temp_root() / std::to_string(i),
                                           sha1("x"), std::nullopt));
    const auto t0 = std::chrono::steady_clock::now();
    const auto results = net::fetch_pool(std::move(jobs), {2, 2, {4, 10ms}}, std::make_shared<net::PoolProgress>(),
                                         [&] { return flag.load(); });
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(error_of(results[i]), "cancelled") << i;
    EXPECT_EQ(s.count(), 2u) << "no transfer started after the flag was set";
    // A cancelled transfer must not leave its partial file behind, and files that were still
    // waiting must not have created one.
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(fs::exists(net::part_path(testkit::temp_root() / std::to_string(i))));
}

}  // namespace
