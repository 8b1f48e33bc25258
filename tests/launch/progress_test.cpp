/*
 * Checks how progress reports travel from a working stage to the page: first the throttle in front
 * of a sink, then the JSON payload the shell records. The throttle tests run on a fake clock or on
 * many threads and look at what gets through. The payload tests install a headless shell and read
 * its events back. One of them downloads from a local server while a second thread keeps emitting,
 * so that the byte counters are sampled in the middle of a batch.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>

#include "launch/launch.hpp"
#include "launch/launch_progress.hpp"
#include "net/net_download.hpp"
#include "net/net_hash.hpp"
#include "shell/shell.hpp"
#include "support/fake_server.hpp"
#include "support/testkit.hpp"

namespace {

using namespace std::chrono_literals;
using ProgressReport = std::tuple<std::string, std::string, std::uint64_t, std::uint64_t>;

// The sink holds a reference to `got`, so the vector must outlive the callbacks made from it. No
// lock guards it, so reports have to come from one thread.
std::shared_ptr<const launch::Sink> recording(std::vector<ProgressReport>& got) {
    return std::make_shared<const launch::Sink>(
        [&got](const std::string& stage, const std::string& msg, std::uint64_t done, std::uint64_t total) {
            got.emplace_back(stage, msg, done, total);
        });
}

// Forwards fall at 10 ms (3), 20 ms (0) and 100 ms (6 and both 10s). The 4 is dropped 10 ms after
// the 3, the 5 comes at 99 ms, and the 7 arrives in the same instant as the 6.
TEST(Throttled, ForwardsTheFirstTheZeroAndTheLastAndOtherwiseEvery80Ms) {
    testkit::FakeClock clock;
    std::vector<ProgressReport> got;
    auto progress = launch::throttled(recording(got), "java", "Downloading Java", clock.now());
    auto copy = progress;  // copies share the time of the last forward
    clock.advance(10ms);
    progress(3, 10);  // the first, 10 ms after the callback was made
    clock.advance(10ms);
    copy(4, 10);
    copy(0, 10);  // a batch starting always shows
    clock.advance(79ms);
    progress(5, 10);  // 79 ms after the last forward
    clock.advance(1ms);
    copy(6, 10);  // 80 ms
    copy(7, 10);
    progress(10, 10);  // the last always goes through
    progress(10, 10);
    const std::vector<ProgressReport> expected = {{"java", "Downloading Java", 3, 10},
                                          {"java", "Downloading Java", 0, 10},
                                          {"java", "Downloading Java", 6, 10},
                                          {"java", "Downloading Java", 10, 10},
                                          {"java", "Downloading Java", 10, 10}};
    EXPECT_EQ(got, expected);

    got.clear();
    // With a total of one, the zero and the last are the whole batch, and both pass though no time
    // goes by between them.
    auto single = launch::throttled(recording(got), "game", "Downloading Minecraft 1.21.1", clock.now());
    single(0, 1);
    single(1, 1);
    EXPECT_EQ(got, (std::vector<ProgressReport>{{"game", "Downloading Minecraft 1.21.1", 0, 1},
                                        {"game", "Downloading Minecraft 1.21.1", 1, 1}}));
}

TEST(Throttled, OneCallbacksReportsReachTheSinkOneAtATime) {
    std::atomic<int> inside{0}, most{0}, calls{0};
    auto sink = std::make_shared<const launch::Sink>([&](const std::string&, const std::string&, std::uint64_t, std::uint64_t) {
        most = std::max(most.load(), ++inside);
        // The sleep widens the window in which a second thread would overlap if calls weren't
        // serialised, which would push `most` above 1.
        std::this_thread::sleep_for(2ms);
        --inside;
        ++calls;
    });
    auto progress = launch::throttled(sink, "assets", "Downloading assets");
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([progress] {
            // Done equals total, so the throttle drops nothing and 8 threads with 5 reports each
            // give exactly 40 calls.
            for (int k = 0; k < 5; ++k) progress(7, 7);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(calls, 40);
    EXPECT_EQ(most, 1);
}

struct Recorded {
    std::shared_ptr<shell::Headless> shell = std::make_shared<shell::Headless>();
    // A fresh shell at construction means the events hold nothing emitted before it. It stays
    // installed after this object is gone.
    Recorded() { shell::install(shell); }
    std::vector<Json> progress() const {
        std::vector<Json> out;
        for (const auto& [name, payload] : shell->events())
            if (name == "launch://progress") out.push_back(payload);
        return out;
    }
};

TEST(LaunchProgress, ThePayloadHasItsSevenKeysAndNoBatchMeansNoBytes) {
    const Recorded events;
    // The counter may already hold traffic from earlier tests, so it can only serve as a lower
    // bound.
    const std::uint64_t before = net::NET_BYTES.load();
    launch::emit_progress("starting", "Starting Minecraft", 0, 0);
    launch::app_sink()("java", "Downloading Java (java-runtime-delta)", 3, 10);
    const auto got = events.progress();
    ASSERT_EQ(got.size(), 2u);
    std::vector<std::string> keys;
    for (const auto& [key, value] : got[1].items()) keys.push_back(key);
    // The names are compared in the order they are iterated, so a key added, dropped or moved
    // fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"stage", "message", "done", "total", "bytesDone", "bytesTotal", "netBytes"}));
    EXPECT_GE(got[1]["netBytes"].get<std::uint64_t>(), before);
    // netBytes has no fixed value, so it is copied from the payload itself; the dump then compares
    // everything else exactly.
    Json expected = {{"stage", "java"}, {"message", "Downloading Java (java-runtime-delta)"}, {"done", 3}, {"total", 10},
                     {"bytesDone", 0}, {"bytesTotal", 0}, {"netBytes", got[1]["netBytes"]}};
    EXPECT_EQ(got[1].dump(), expected.dump());
    EXPECT_EQ(got[0]["stage"], "starting");
    EXPECT_EQ(got[0]["total"], 0);
}

TEST(LaunchProgress, BytesDoneNeverPassBytesTotalDuringARealBatch) {
    const Recorded events;
    fake::Server server;
    std::vector<net::Download> downloads;
    std::uint64_t declared = 0, served = 0;
    for (int i = 0; i < 12; ++i) {
        const std::string body(1000 + 100 * i, static_cast<char>('a' + i));
        const std::string path = fmt::format("/lib/{}.jar", i);
        server.on("GET", path, fake::Reply::bytes(body).slow(256, 3ms));
        served += body.size();
        const auto target = testkit::temp_root() / "libraries" / fmt::format("{}.jar", i);
        // Files 0, 3, 6 and 9 declare 1000 + 1300 + 1600 + 1900 = 5800 bytes, while all twelve
        // bodies add up to 18600. The gap keeps bytesTotal, which knows declared sizes, apart from
        // netBytes, which counts traffic.
        if (i % 3 == 0) {
            // A size the service gives: counted as declared. (One it understates now fails the file.)
            downloads.push_back(net::Download::sha1(server.url_of(path), target, testkit::sha1(body), body.size()));
            declared += body.size();
        } else {
            downloads.push_back(net::Download::sha1(server.url_of(path), target, std::nullopt, std::nullopt));
        }
    }
    const std::uint64_t before = net::NET_BYTES.load();

    std::atomic<bool> running{true};
    // These reports have a total of 0, which sets them apart from the batch's own in the filter
    // below.
    std::thread watcher([&] {
        while (running) {
            launch::emit_progress("libraries", "Downloading libraries", 0, 0);
            std::this_thread::sleep_for(1ms);
        }
    });
    auto sink = std::make_shared<const launch::Sink>(launch::app_sink());
    net::download_all(downloads, launch::throttled(sink, "libraries", "Downloading libraries"));
    running = false;
    // Joined before the final emit, so that `got.back()` is surely the report made after the
    // batch.
    watcher.join();
    launch::emit_progress("assets", "Checking assets", 0, 0);

    const auto got = events.progress();
    bool saw_batch = false;
    for (const auto& p : got) {
        EXPECT_LE(p["bytesDone"].get<std::uint64_t>(), p["bytesTotal"].get<std::uint64_t>()) << p.dump();
        if (p["bytesTotal"].get<std::uint64_t>() > 0) {
            saw_batch = true;
            EXPECT_EQ(p["bytesTotal"], declared) << p.dump();
        }
    }
    // Without this, a run in which no sample fell inside the batch would pass the loop above
    // unnoticed.
    EXPECT_TRUE(saw_batch);
    std::vector<Json> counted;
    for (const auto& p : got)
        if (p["message"] == "Downloading libraries" && p["total"] != 0) counted.push_back(p);
    ASSERT_GE(counted.size(), 2u);
    EXPECT_EQ(counted.front()["done"], 0) << "the batch's start";
    EXPECT_EQ(counted.back()["done"], 12) << "its end";
    EXPECT_EQ(counted.back()["bytesDone"], declared);
    const Json& after = got.back();
    EXPECT_EQ(after["bytesTotal"], 0) << "no batch runs any more";
    EXPECT_GE(after["netBytes"].get<std::uint64_t>(), before + served);
}

TEST(LaunchProgress, NobodyListeningIsNoFailure) {
    struct Gone : shell::Headless {
        void emit(std::string_view, const Json&) override { throw std::runtime_error("the page is gone"); }
    };
    shell::install(std::make_shared<Gone>());
    EXPECT_NO_THROW(launch::emit_progress("java", "Checking Quarven", 0, 0));
    EXPECT_NO_THROW(launch::emit_state(launch::GameState::installed));
    // The throwing shell would otherwise stay installed for the tests that follow.
    shell::install(std::make_shared<shell::Headless>());
}

}  // namespace
