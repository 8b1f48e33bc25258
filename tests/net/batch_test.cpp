/*
 * Downloads small files from a fake server through net::download_all and net::DownloadPool, and
 * checks how many run at once, what the callback is told, and what happens on failures, cancelling
 * and retries. body_of fixes the content of file i, serve answers with it and jobs_for lists it
 * with its hash and size, so server, job and check agree by index. Many replies are delayed so
 * that requests overlap and their order can be read from the server's records. The time bounds
 * hang on those delays, so the two have to be changed together.
 */
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <thread>

#include "core/files.hpp"
#include "net/net_download.hpp"
#include "net/net_hash.hpp"
#include "support/fake_server.hpp"
#include "support/testkit.hpp"

namespace {

using testkit::sha1;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::Reply;

// Files 26 apart share their letter, but the number in front keeps their contents and hashes
// apart.
std::string body_of(std::size_t i) {
    return fmt::format("file {} ", i) + std::string(1000, static_cast<char>('a' + i % 26));
}

std::vector<net::Download> jobs_for(const fake::Server& s, std::size_t n) {
    std::vector<net::Download> jobs;
    for (std::size_t i = 0; i < n; ++i) {
        const auto body = body_of(i);
        jobs.push_back(net::Download::sha1(s.url_of(fmt::format("/f/{}", i)), testkit::temp_root() / "out" / std::to_string(i),
                                           sha1(body), body.size()));
    }
    return jobs;
}

void serve(fake::Server& s, std::chrono::milliseconds delay) {
    // Cutting off the three characters of /f/ leaves the index: /f/12 gives 12. A test can still
    // give one path its own reply with on, as is done for /f/2 below.
    s.on_prefix("GET", "/f/", [delay](const fake::Request& r) {
        return Reply::bytes(body_of(std::stoul(r.path.substr(3)))).delay(delay);
    });
}

TEST(DownloadAll, AtMostSixteenInFlightAndOneProgressCallPerFile) {
    fake::Server s;
    serve(s, 300ms);
    auto jobs = jobs_for(s, 40);
    std::uint64_t total = 0;
    for (const auto& j : jobs) total += *j.size;

    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> bytes;
    net::download_all(std::move(jobs), [&](std::uint64_t k, std::uint64_t n) {
        calls.emplace_back(k, n);
        bytes.push_back(net::batch_bytes());
    });
    // One call with 0 before any file is done, then one per file: 41 for 40 files.
    ASSERT_EQ(calls.size(), 41u);
    for (std::uint64_t k = 0; k <= 40; ++k) EXPECT_EQ(calls[k], std::make_pair(k, std::uint64_t{40}));
    EXPECT_EQ(s.max_in_flight(), 16);
    EXPECT_EQ(s.count(), 40u);
    EXPECT_EQ(bytes.front(), std::make_pair(std::uint64_t{0}, total));
    EXPECT_EQ(bytes.back(), std::make_pair(total, total));
    EXPECT_EQ(net::batch_bytes(), std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
    for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(testkit::read_file(testkit::temp_root() / "out" / std::to_string(i)), body_of(i));
}

// On fewer cores the transfers are driven by fewer threads, never more than cores, each taking
// more of them: the batch still keeps sixteen in flight.
TEST(DownloadAll, SixteenInFlightOnFewCores) {
    cpu_set_t all;
    // Process id 0 means the calling thread. Threads it starts later inherit its mask, which is
    // how the limit reaches those started by download_all.
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> cores;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) cores.push_back(c);
    for (const std::size_t n : {std::size_t{1}, std::size_t{3}}) {
        if (n > cores.size()) continue;
        cpu_set_t few;
        CPU_ZERO(&few);
        for (std::size_t i = 0; i < n; ++i) CPU_SET(cores[i], &few);
        ASSERT_EQ(::sched_setaffinity(0, sizeof few, &few), 0);
        // Without this, the second round would find the files of the first already in place.
        fs::remove_all(testkit::temp_root() / "out");
        fake::Server s;
        serve(s, 300ms);
        net::download_all(jobs_for(s, 32), [](std::uint64_t, std::uint64_t) {});
        // The full mask comes back before the checks, so the next round and later tests aren't
        // held to the few cores.
        ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
        EXPECT_EQ(s.max_in_flight(), 16) << n << " cores";
        EXPECT_EQ(s.count(), 32u) << n << " cores";
    }
}

// Files that end close together are told to the caller together: each still gets its own call,
// in order, the last one before the batch returns.
TEST(DownloadAll, FastFilesEachGetTheirProgressCallInOrder) {
    fake::Server s;
    serve(s, 0ms);
    std::vector<std::uint64_t> ks;
    std::vector<std::uint64_t> done_bytes;
    auto jobs = jobs_for(s, 300);
    std::uint64_t total = 0;
    for (const auto& j : jobs) total += *j.size;
    net::download_all(std::move(jobs), [&](std::uint64_t k, std::uint64_t n) {
        EXPECT_EQ(n, 300u);
        ks.push_back(k);
        // No exact value is expected per call: the bytes must not fall from one call to the next,
        // and must reach the total at the last one.
        done_bytes.push_back(net::batch_bytes().first);
    });
    ASSERT_EQ(ks.size(), 301u);
    for (std::uint64_t k = 0; k <= 300; ++k) EXPECT_EQ(ks[k], k);
    EXPECT_EQ(done_bytes.back(), total);
    EXPECT_TRUE(std::is_sorted(done_bytes.begin(), done_bytes.end()));
    EXPECT_EQ(s.count(), 300u);
}

TEST(DownloadAll, FailuresDontStopTheOthersAndTheFirstToFailIsReturned) {
    fake::Server s;
    serve(s, 0ms);
    s.on("GET", "/f/2", Reply::status_only(404).delay(400ms));  // the 3rd fails last
    s.on("GET", "/f/6", Reply::status_only(404));               // the 7th fails first
    auto jobs = jobs_for(s, 10);
    const auto seventh = jobs[6].url;
    std::vector<std::uint64_t> ks;
    try {
        net::download_all(std::move(jobs), [&](std::uint64_t k, std::uint64_t) { ks.push_back(k); });
        ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Couldn't download 6: " + seventh + " answered 404 Not Found");
    }
    // Failed files count as done: the calls run from 0 to 10 although two of the ten files failed.
    EXPECT_EQ(ks.size(), 11u);
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(fs::exists(testkit::temp_root() / "out" / std::to_string(i)), i != 2 && i != 6) << i;
}

TEST(DownloadAll, TheSlotDescribesTheBatchThatStartedLast) {
    fake::Server s;
    // Batch a takes about 200 ms. Batch b starts 50 ms after it and takes 600 ms, so for a stretch
    // only b is running.
    s.on("GET", "/a", Reply::bytes("aaaa").delay(200ms));
    s.on("GET", "/b", Reply::bytes("bbbbbbbb").delay(600ms));
    const auto root = testkit::temp_root();
    std::thread a([&] { net::download_all({net::Download::sha1(s.url_of("/a"), root / "a", std::nullopt, 4)}, [](auto, auto) {}); });
    std::this_thread::sleep_for(50ms);
    std::thread b([&] { net::download_all({net::Download::sha1(s.url_of("/b"), root / "b", std::nullopt, 8)}, [](auto, auto) {}); });
    a.join();
    // The end of a must leave the slot alone: it still shows b, with 0 of its 8 bytes.
    EXPECT_EQ(net::batch_bytes(), std::make_pair(std::uint64_t{0}, std::uint64_t{8})) << "batch b";
    b.join();
    EXPECT_EQ(net::batch_bytes(), std::make_pair(std::uint64_t{0}, std::uint64_t{0}));

    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    // A batch without files still makes one call, with 0 of 0.
    net::download_all({}, [&](std::uint64_t k, std::uint64_t n) { calls.emplace_back(k, n); });
    EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}}));
}

TEST(DownloadAll, CancellingStartsNothingMore) {
    fake::Server s;
    tasks::Cancel cancel;
    std::atomic<int> seen{0};
    s.on_prefix("GET", "/f/", [&](const fake::Request& r) {
        // The cancel comes from inside the sixteenth request, while all sixteen replies are still
        // held back for 2 s.
        if (++seen == 16) cancel.cancel();  // all sixteen are in flight
        return Reply::bytes(body_of(std::stoul(r.path.substr(3)))).delay(2s);
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_ANY_THROW(net::download_all(jobs_for(s, 40), [](auto, auto) {}, cancel));
    // This is less than the delay of 2 s: cancelling has to break off the requests in flight, not
    // wait for their answers.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
    EXPECT_EQ(s.count(), 16u);
    // With an error code, a folder that doesn't exist gives the end iterator instead of throwing,
    // so it counts as empty.
    std::error_code ec;
    EXPECT_EQ(std::distance(fs::directory_iterator(testkit::temp_root() / "out", ec), fs::directory_iterator()), 0)
        << "no part files";
}

TEST(DownloadAll, AFileWaitingToRetryKeepsItsPlaceAmongTheSixteen) {
    fake::Server s;
    serve(s, 400ms);
    // File 0 gets its 503 at once and then waits to try again, while the others take 400 ms. If it
    // gave up its place meanwhile, the seventeenth file would start almost at once.
    s.on("GET", "/f/0", std::vector<Reply>{Reply::status_only(503), Reply::bytes(body_of(0))});
    const auto t0 = std::chrono::steady_clock::now();
    net::download_all(jobs_for(s, 17), [](auto, auto) {});
    // Each file's first request, in the order they came: whichever went last waited for a place.
    std::vector<std::chrono::steady_clock::time_point> starts;
    for (std::size_t i = 0; i < 17; ++i) {
        const auto got = s.requests(fmt::format("/f/{}", i));
        ASSERT_FALSE(got.empty()) << i;
        starts.push_back(got.front().at);
    }
    std::sort(starts.begin(), starts.end());
    EXPECT_GE(starts[16] - t0, 350ms) << "the seventeenth started only when one of the others had ended";
    EXPECT_LT(starts[15] - starts[0], 350ms) << "the first sixteen started together";
    EXPECT_EQ(s.count("/f/0"), 2u);
}

TEST(DownloadAll, TheBiggestFilesStartFirstWhereverTheyAreListed) {
    fake::Server s;
    // The first sixteen take a second each: a file in the second wave starts after that.
    serve(s, 1000ms);
    const std::string big(256 * 1024, 'z');
    s.on("GET", "/big", Reply::bytes(big).delay(1000ms));
    auto jobs = jobs_for(s, 40);
    jobs.push_back(net::Download::sha1(s.url_of("/big"), testkit::temp_root() / "out" / "big", sha1(big), big.size()));
    const auto t0 = std::chrono::steady_clock::now();
    net::download_all(std::move(jobs), [](auto, auto) {});
    const auto got = s.requests("/big");
    ASSERT_EQ(got.size(), 1u);
    // The big file is the 41st in the list. Taken in that order it would wait for two waves of
    // sixteen, about 2 s.
    EXPECT_LT(got[0].at - t0, 700ms) << "listed last, it went in the first sixteen";
    EXPECT_EQ(files::read(testkit::temp_root() / "out" / "big"), big);
}

TEST(DownloadAll, AProgressCallbackThatThrowsStartsNothingMoreAndLetsTheOthersEnd) {
    fake::Server s;
    serve(s, 300ms);
    std::vector<std::uint64_t> ks;
    EXPECT_EQ(testkit::failure_of([&] {
                  net::download_all(jobs_for(s, 64), [&](std::uint64_t k, std::uint64_t) {
                      ks.push_back(k);
                      if (k == 1) throw std::runtime_error("the page went away");
                  });
              }),
              "the page went away");
    // After the throw the callback isn't called again, though other files are still finishing.
    EXPECT_EQ(ks, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_LT(s.count(), 64u);
    std::size_t files = 0;
    for (std::size_t i = 0; i < 64; ++i) files += fs::exists(testkit::temp_root() / "out" / std::to_string(i));
    EXPECT_EQ(files, s.count()) << "the downloads in flight finished";
}

}  // namespace

namespace {

// Jobs for files `from` .. `from + n - 1`, as jobs_for makes them.
std::vector<net::Download> jobs_between(const fake::Server& s, std::size_t from, std::size_t n) {
    // Building the list from 0 and cutting off the front keeps address, body and path matched:
    // from 12 with n 4 gives files 12 to 15.
    auto jobs = jobs_for(s, from + n);
    jobs.erase(jobs.begin(), jobs.begin() + static_cast<std::ptrdiff_t>(from));
    return jobs;
}

// If the list fails, wait throws out of here and the collected counts are lost; a test that needs
// both has to call wait itself.
std::vector<std::uint64_t> counts_told(net::DownloadPool::List& list) {
    std::vector<std::uint64_t> ks;
    list.wait([&](std::uint64_t k, std::uint64_t) { ks.push_back(k); });
    return ks;
}

std::vector<std::uint64_t> zero_to(std::uint64_t n) {
    std::vector<std::uint64_t> out;
    for (std::uint64_t k = 0; k <= n; ++k) out.push_back(k);
    return out;
}

}  // namespace

// Lists share the pool's limit; one of lower rank goes before the files still waiting of one
// that joined earlier.
TEST(DownloadPool, OneLimitOverItsListsAndTheLowerRankFirst) {
    fake::Server s;
    serve(s, 300ms);
    net::DownloadPool pool(4);
    // The rank 1 list takes all four places at once. When its first four files end, the four of
    // the rank 0 list go ahead of the eight still waiting.
    auto later = pool.add(jobs_between(s, 0, 12), 1);
    auto first = pool.add(jobs_between(s, 12, 4), 0);
    // The order of these two waits doesn't decide the order of the downloads, since a list is
    // worked on from the moment it is added.
    EXPECT_EQ(counts_told(later), zero_to(12));
    EXPECT_EQ(counts_told(first), zero_to(4));
    EXPECT_EQ(s.max_in_flight(), 4);
    auto requests = s.requests();
    std::sort(requests.begin(), requests.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    std::size_t before_last_of_first = 0;
    std::size_t seen_of_first = 0;
    for (const auto& r : requests) {
        // Indexes from 12 up belong to the rank 0 list. Requests of the other list are counted
        // only until the fourth of those has been seen.
        if (std::stoul(r.path.substr(3)) >= 12) ++seen_of_first;
        else if (seen_of_first < 4) ++before_last_of_first;
    }
    EXPECT_EQ(before_last_of_first, 4u) << "only the earlier list's first four went before";
}

// Answers that keep their requests waiting let the pool keep more of them going.
// A list that ended before its turn is told every count then, in order, and fails as a batch
// does; a list added to a closed pool ends cancelled, nothing of it fetched.
TEST(DownloadPool, AListTellsItsCountsWhenWaitedForAndFailsAsABatch) {
    fake::Server s;
    serve(s, 0ms);
    s.on("GET", "/f/3", Reply::status_only(404));
    net::DownloadPool pool(16);
    auto jobs = jobs_for(s, 10);
    const auto fourth = jobs[3].url;
    auto list = pool.add(std::move(jobs), 0);
    while (s.count() < 10) std::this_thread::sleep_for(5ms);
    // Ten requests seen doesn't mean ten files finished; the pause gives the list time to end
    // before it is waited for.
    std::this_thread::sleep_for(100ms);
    std::vector<std::uint64_t> ks;
    EXPECT_EQ(testkit::failure_of([&] { list.wait([&](std::uint64_t k, std::uint64_t) { ks.push_back(k); }); }),
              "Couldn't download 3: " + fourth + " answered 404 Not Found");
    // The failure is thrown only after all the counts were told, with the failed file counted as
    // well.
    EXPECT_EQ(ks, zero_to(10));
    pool.close();
    // Adding to a closed pool still returns a list; the refusal shows only when it is waited for.
    auto closed = pool.add(jobs_between(s, 10, 2), 0);
    EXPECT_EQ(testkit::failure_of([&] { counts_told(closed); }), "cancelled");
    EXPECT_EQ(s.count(), 10u);
}
