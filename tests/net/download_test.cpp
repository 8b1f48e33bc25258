/*
 * Runs the download code against a scripted local server and checks three things: the failure
 * text, how many requests arrived and which files are left on disk. The transfers start at several
 * levels: whole downloads with retries and the on-disk check, a retry loop with its own policy,
 * one attempt, and an attempt driven by hand through head, pieces and end. The first two tests
 * need no server, as they feed the error and backoff functions directly. Bodies go to a ".part"
 * file beside the target, so many tests check that neither file is left after a failure. Tests
 * that lower the global size ceiling put it back at their end.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/errors.hpp"
#include "net/net_client.hpp"
#include "net/net_download.hpp"
#include "net/net_hash.hpp"
#include "net/net_internal.hpp"
#include "support/fake_server.hpp"
#include "support/testkit.hpp"

namespace {

using testkit::sha1;
using testkit::failure_of;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::Reply;
using Clock = std::chrono::steady_clock;

// Takes the earlier request first; swapped, the gap is negative. The cast drops fractions of a
// millisecond, which can't push a true gap of 800 ms or more below 800.
std::chrono::milliseconds download_gap(const fake::Request& a, const fake::Request& b) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(b.at - a.at);
}

// The cast is needed because the system clock's tick may be coarser than a nanosecond, and such a
// conversion isn't implicit.
std::chrono::system_clock::time_point at_ns(long long ns) {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::nanoseconds(ns)));
}

// Only a transfer that never got an answer gives the failure its code; the text is the same.
TEST(DownloadFailed, KeepsTheCodeOfATransferThatGotNoAnswer) {
    using Kind = net::TransferError::Kind;
    // Nothing is sent here. The job supplies the file name in the message, which comes from the
    // target and not from the URL, as the redirect test shows with /down and client.jar.
    const auto job = net::Download::sha1("http://127.0.0.1:1/a.jar", testkit::temp_root() / "a.jar", std::nullopt, std::nullopt);
    // The code "unreachable" needs both a failed or timed-out transfer and no answer. An answered
    // failure has no code, nor has a cancelled one, even though it wasn't answered either.
    const std::tuple<Kind, bool, std::string> cases[] = {
        {Kind::failed, false, "unreachable"},
        {Kind::timed_out, false, "unreachable"},
        {Kind::failed, true, ""},
        {Kind::cancelled, false, ""},
    };
    for (const auto& [kind, answered, code] : cases) {
        const auto failed = net::detail::download_failed(job, std::make_exception_ptr(net::TransferError("no luck", kind, answered)));
        EXPECT_EQ(std::pair(errors::chain(failed), errors::code_of(failed)), std::pair(std::string("Couldn't download a.jar: no luck"), code))
            << static_cast<int>(kind) << answered;
    }
}

// The delay is base × 2^(attempt − 1), held to 8 s, plus a jitter of delay × (now in ns mod 1000)
// / 4000, so just under a quarter. Attempt 3 with 500 ms at 500 ns gives 2000 ms + 2000 × 500 /
// 4000 = 2250 ms. The cap comes before the jitter, so a wait can reach 8 s + 1998 ms. A
// Retry-After replaces all of this and has its own cap of 30 s.
TEST(Backoff, DelaysByAttemptBaseAndRetryAfter) {
    using std::chrono::nanoseconds;
    struct Case {
        std::uint32_t attempt;
        nanoseconds base;
        std::optional<nanoseconds> retry_after;
        long long now_ns;  // its last three digits are the jitter
        nanoseconds want;
    };
    // Half the maximum can be doubled once and still fit; the second doubling would overflow a
    // signed count, which is undefined behaviour. Attempt 9 asks for eight.
    const nanoseconds huge = nanoseconds::max() / 2;
    // The row with attempt 20 and 10 ms shows the limit on doublings by itself: 10 × 256 = 2560 ms
    // stays below the 8 s cap, so the cap can't hide a missing limit.
    const Case cases[] = {
        {1, 800ms, std::nullopt, 1'700'000'000'000'000'000, 800ms},
        {2, 800ms, std::nullopt, 1'000, 1600ms},
        {2, 800ms, std::nullopt, 1'999, 1600ms + 399'600'000ns},  // 1.6 s × 999 / 4000
        {1, 800ms, std::nullopt, 999, 800ms + 199'800'000ns},
        {0, 500ms, std::nullopt, 0, 500ms},  // attempt 0 waits like attempt 1
        {3, 500ms, std::nullopt, 500, 2000ms + 250ms},
        {5, 800ms, std::nullopt, 0, 8s},         // 12.8 s capped
        {5, 800ms, std::nullopt, 999, 8s + 1998ms},
        {20, 10ms, std::nullopt, 0, 2560ms},     // at most 8 doublings
        {1, 1h, std::nullopt, 0, 8s},
        {9, huge, std::nullopt, 0, 8s},          // doubling would overflow
        {1, 800ms, nanoseconds(0), 999, 0s},     // Retry-After: 0 retries at once
        {1, 800ms, 5s, 999, 5s},                 // nothing added to the server's delay
        {2, 800ms, 30s, 0, 30s},
        {2, 800ms, 120s, 0, 30s},
        {1, 800ms, std::nullopt, -1'000'000'123, 800ms},  // a clock before 1970 gives no jitter
    };
    // Comparing counts makes a failure print plain nanoseconds. It relies on both sides having the
    // same unit.
    for (const auto& c : cases)
        EXPECT_EQ(net::backoff_delay(c.attempt, c.base, c.retry_after, at_ns(c.now_ns)).count(), c.want.count())
            << "attempt " << c.attempt << ", now " << c.now_ns;
    // With the time left to its default the jitter isn't known beforehand, so only its upper limit
    // is checked: 800 ms + 199.8 ms at most.
    EXPECT_LT(net::backoff_delay(1, 800ms, std::nullopt), 1000ms);
}

TEST(Download, AClientErrorIsOneAttemptWithItsMessage) {
    fake::Server s;
    s.on("GET", "/client.jar", Reply::text("gone", 404));
    const auto url = s.url_of("/client.jar");
    const auto target = testkit::temp_root() / "versions" / "client.jar";
    // The four-byte body fits neither the size of 1 nor the hash, yet the message names the
    // status: an error status is judged before the body is.
    EXPECT_EQ(failure_of([&] { net::download(net::Download::sha1(url, target, sha1("x"), 1)); }),
              "Couldn't download client.jar: " + url + " answered 404 Not Found");
    // One request shows that a 404 isn't tried again.
    EXPECT_EQ(s.count("/client.jar"), 1u);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(net::part_path(target)));
}

TEST(Download, RetryAfterZeroRetriesAtOnceAndADateFallsBackToTheBackoff) {
    fake::Server s;
    const std::string body = "payload";
    // The replies in a list are served in order, one for each request, so the first attempt fails
    // and the second gets the body.
    s.on("GET", "/now", std::vector<Reply>{Reply::status_only(503).header("Retry-After", "0"), Reply::bytes(body)});
    s.on("GET", "/date", std::vector<Reply>{Reply::status_only(429).header("Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"),
                                            Reply::bytes(body)});
    const auto root = testkit::temp_root();
    net::download(net::Download::sha1(s.url_of("/now"), root / "now", sha1(body), std::nullopt));
    auto reqs = s.requests("/now");
    ASSERT_EQ(reqs.size(), 2u);
    // The usual first wait is at least 800 ms, so a gap under 500 ms can only come from obeying
    // the zero.
    EXPECT_LT(download_gap(reqs[0], reqs[1]), 500ms);
    EXPECT_EQ(testkit::read_file(root / "now"), body);

    net::download(net::Download::sha1(s.url_of("/date"), root / "date", sha1(body), std::nullopt));
    reqs = s.requests("/date");
    ASSERT_EQ(reqs.size(), 2u);
    // A date isn't read as a wait, so the usual first delay applies: 800 ms to just under 1000 ms
    // with jitter. The upper limit of 1400 ms leaves room for a slow machine.
    EXPECT_GE(download_gap(reqs[0], reqs[1]), 800ms);
    EXPECT_LT(download_gap(reqs[0], reqs[1]), 1400ms);
}

TEST(Download, ADigestThatNeverMatchesFailsAfterThreeAttemptsAndKeepsTheOldFile) {
    fake::Server s;
    s.on("GET", "/lib.jar", Reply::bytes("not file"));  // its size, other bytes
    const auto target = testkit::temp_root() / "lib.jar";
    // The file on disk fails its check, so the download does start. It must still be there
    // afterwards, because only a body that passed its check may replace it.
    testkit::write_file(target, "damaged");
    const auto job = net::Download::sha1(s.url_of("/lib.jar"), target, sha1("the file"), 8);
    EXPECT_EQ(failure_of([&] { net::download(job); }), "Couldn't download lib.jar: checksum mismatch");
    const auto reqs = s.requests("/lib.jar");
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_GE(download_gap(reqs[0], reqs[1]), 800ms);  // plus up to 25 %
    EXPECT_LT(download_gap(reqs[0], reqs[1]), 1400ms);
    // The second wait is doubled: 1600 ms, or just under 2000 ms with the largest jitter. The
    // limit of 2400 ms again leaves some slack.
    EXPECT_GE(download_gap(reqs[1], reqs[2]), 1600ms);
    EXPECT_LT(download_gap(reqs[1], reqs[2]), 2400ms);
    EXPECT_EQ(testkit::read_file(target), "damaged");
    EXPECT_FALSE(fs::exists(net::part_path(target)));

    // The right file replaces it.
    s.on("GET", "/lib.jar", Reply::bytes("the file"));
    // The same job is run again, so a failed download must leave nothing behind that blocks its
    // target or repeats the old failure.
    net::download(job);
    EXPECT_EQ(testkit::read_file(target), "the file");
}

TEST(Download, AnUpperCaseDigestMatchesAndAFileOnDiskIsCheckedBeforeFetching) {
    fake::Server s;
    const std::string body(100'000, 'q');
    s.on("GET", "/asset", Reply::bytes(body));
    std::string upper = sha1(body);
    // toupper is only defined for values that fit an unsigned char (and EOF), hence the inner
    // cast.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto target = testkit::temp_root() / "assets" / "objects" / "ab" / "abcdef";
    const auto job = net::Download::sha1(s.url_of("/asset"), target, upper, std::nullopt);
    // The digest is put in lower case when the job is made, so later comparisons needn't care
    // about case.
    EXPECT_EQ(job.hash, sha1(body));

    // The counter is a running total that isn't reset here, so the test compares a difference.
    // That only works while no other transfer runs.
    const auto before = net::NET_BYTES.load();
    net::download(job);
    EXPECT_EQ(net::NET_BYTES.load() - before, body.size());
    EXPECT_EQ(testkit::read_file(target), body);
    EXPECT_FALSE(net::is_proven(job)) << "a fresh file is proven by the next check, not by its download";

    // This call finds the file, checks it against the hash and marks it proven without a request.
    // The third call doesn't fetch either, so the server still counts one.
    net::download(job);
    EXPECT_TRUE(net::is_proven(job));
    net::download(job);
    EXPECT_EQ(s.count("/asset"), 1u);
}

// Whether an attempt failed for its checksum, told by the failure's type and not its text.
bool failed_its_checksum(const net::FetchFailure& failure) {
    // An exception_ptr can't be inspected directly, so it is rethrown to learn its type. It must
    // not be null. Any other exception is swallowed and counts as "not a checksum failure".
    try {
        std::rethrow_exception(failure.error);
    } catch (const net::ChecksumMismatch&) {
        return true;
    } catch (...) {
    }
    return false;
}

TEST(Download, ALargeBodyIsHashedWhileItIsWritten) {
    fake::Server s;
    std::string body(6 * 1024 * 1024 + 123, '\0');  // many write buffers, the last one partly filled
    // The pattern repeats every 253 bytes, which doesn't divide a 64 KiB buffer, so no two of the
    // 96 full buffers are alike. A buffer lost, repeated or out of order changes the file.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 31) % 253);
    std::string damaged = body;
    // One flipped bit near the end, in the last full write buffer, is only noticed if the hash
    // covers the body's tail.
    damaged[damaged.size() - 1000] ^= 1;
    s.on("GET", "/big.jar", Reply::bytes(body));
    s.on("GET", "/damaged.jar", Reply::bytes(damaged));
    const auto root = testkit::temp_root();
    net::download(net::Download::sha1(s.url_of("/big.jar"), root / "big.jar", sha1(body), std::nullopt));
    // EXPECT_TRUE on the comparison keeps a failure from printing two bodies of 6 MiB.
    EXPECT_TRUE(testkit::read_file(root / "big.jar") == body);

    // A single attempt returns its failure instead of throwing it, and its message lacks the
    // "Couldn't download" prefix that download adds.
    const auto outcome = net::fetch_once(net::Download::sha1(s.url_of("/damaged.jar"), root / "d.jar", sha1(body), std::nullopt), {});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "checksum mismatch");
    EXPECT_TRUE(failed_its_checksum(outcome.error()));
    EXPECT_FALSE(fs::exists(root / "d.jar.part"));
    EXPECT_FALSE(fs::exists(root / "d.jar"));
}

// Handles and their receive buffers go from one download to the next on a thread, and a body
// is gathered in a small buffer, written straight through or handed to a hashing task, of which
// only a few run at once and only while few bodies are in flight (so that large bodies are hashed
// where they are received, and some move to a task part way through as the batch ends): a piece
// kept or handed on wrongly would damage another file.
TEST(Download, ConcurrentBodiesOfAllSizesKeepTheirOwnBytes) {
    fake::Server s;
    std::vector<std::string> bodies;
    std::vector<net::Download> jobs;
    const auto root = testkit::temp_root();
    for (std::size_t i = 0; i < 30; ++i) {
        // Sizes around the write buffer (64 KiB) and past the hand-over to a hashing task (4 MiB);
        // every file has bytes of its own.
        std::size_t size = (i % 4 == 0) ? 5 * 1024 * 1024 + i : (i % 4 == 1) ? 512 * 1024 + i : 700 + 40'000 * i;
        // The last six files have 65,534 to 65,539 bytes: two just below the 65,536-byte buffer,
        // one that fills it exactly and three just above.
        if (i >= 24) size = 64 * 1024 - 2 + (i - 24);
        std::string body(size, '\0');
        // The step i + 3 runs from 3 to 32 and differs for each file, and k / 4096 shifts the
        // pattern from block to block, so a piece from another file or another place shows up.
        for (std::size_t k = 0; k < size; ++k) body[k] = static_cast<char>((k * (i + 3) + k / 4096) % 251);
        const std::string path = fmt::format("/f/{}", i);
        s.on("GET", path, Reply::bytes(body));
        // The hash and the reply must be made before the body is moved into the list below, which
        // leaves it unspecified.
        jobs.push_back(net::Download::sha1(s.url_of(path), root / std::to_string(i), sha1(body), std::nullopt));
        bodies.push_back(std::move(body));
    }
    net::download_all(jobs, [](std::uint64_t, std::uint64_t) {});
    // Reading each file back also catches bytes that were hashed correctly but written wrongly,
    // which the download's own check could miss.
    for (std::size_t i = 0; i < bodies.size(); ++i) EXPECT_TRUE(testkit::read_file(root / std::to_string(i)) == bodies[i]) << i;
}

TEST(Download, CancellingLeavesNoPartFile) {
    fake::Server s;
    // 200,000 bytes in pieces of 1000 with 10 ms between them take about 2 s, long enough to
    // cancel in the middle.
    s.on("GET", "/big", Reply::bytes(std::string(200'000, 'b')).slow(1000, 10ms));
    const auto target = testkit::temp_root() / "big";
    // The hash doesn't fit the body, so a transfer that ran to its end would report a checksum
    // mismatch and not "cancelled".
    const auto job = net::Download::sha1(s.url_of("/big"), target, sha1("whatever"), std::nullopt);

    tasks::Cancel cancel;
    // Waiting for the request to arrive makes sure the cancel hits a running transfer and not one
    // that hasn't started.
    std::thread stop([&] {
        while (s.count("/big") == 0) std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(100ms);  // into the body
        cancel.cancel();
    });
    const auto t0 = Clock::now();
    EXPECT_EQ(failure_of([&] { net::download(job, cancel); }), "Couldn't download big: cancelled");
    EXPECT_LT(Clock::now() - t0, 1500ms) << "the body takes 2 s";
    // The thread uses the server and the cancel object by reference, so it must end before they
    // do. Keep ASSERT checks out of the lines above: an early return would destroy a joinable
    // thread, which terminates the program.
    stop.join();
    EXPECT_FALSE(fs::exists(net::part_path(target)));
    EXPECT_FALSE(fs::exists(target));

    // A chunk callback that says stop: one attempt, no part file.
    int chunks = 0;
    // The third chunk gets false as its answer. The policy allows four attempts, so the single
    // extra request counted below shows that a stop by the callback isn't retried.
    EXPECT_EQ(failure_of([&] { net::fetch_retrying(job, {4, 10ms}, [&](std::uint64_t) { return ++chunks < 3; }); }),
              "cancelled");
    EXPECT_EQ(s.count("/big"), 2u);
    EXPECT_FALSE(fs::exists(net::part_path(target)));
}

TEST(Download, NeverFollowsARedirectFromHttpsDownToHttp) {
    const auto tls = fake::make_tls(testkit::temp_root() / "tls", {"secure.test"});
    fake::Server secure("127.0.0.1", tls);
    fake::Server plain;
    // The certificate is made for secure.test, so that name has to lead to the local server, and
    // the client has to accept the test's own root. Both must be set before the first https
    // request.
    net::test_hooks::resolve("secure.test", secure.port(), "127.0.0.1");
    net::test_hooks::trust_roots(tls.ca_pem);
    plain.on("GET", "/client.jar", Reply::bytes("plain"));
    secure.on("GET", "/down", Reply::redirect(plain.url_of("/client.jar")));
    secure.on("GET", "/up", Reply::bytes("secure"));
    // The redirect uses the name secure.test and not the server's address, since the certificate
    // is issued for that name.
    plain.on("GET", "/up", Reply::redirect(secure.url("secure.test") + "/up"));
    const auto root = testkit::temp_root();

    net::download(net::Download::sha1(plain.url_of("/up"), root / "up.jar", sha1("secure"), std::nullopt));
    EXPECT_EQ(testkit::read_file(root / "up.jar"), "secure") << "http up to https is fine";

    // Without a hash or a size the plain body would be accepted, so only the redirect rule can
    // make this download fail.
    const auto job = net::Download::sha1(secure.url("secure.test") + "/down", root / "client.jar", std::nullopt, std::nullopt);
    EXPECT_EQ(failure_of([&] { net::download(job); }),
              "Couldn't download client.jar: refused to follow a redirect from https to " + plain.url_of("/client.jar"));
    // No request reached the plain server, so the redirect is refused before it is followed and
    // not after the answer.
    EXPECT_EQ(plain.count("/client.jar"), 0u);
    EXPECT_FALSE(fs::exists(job.target));
    EXPECT_FALSE(fs::exists(net::part_path(job.target)));
}

TEST(Download, TwoJobsForOneTargetMakeOneTransfer) {
    fake::Server s;
    const std::string body(50'000, 'v');
    // Five pieces of 10,000 bytes with 50 ms between them keep the first transfer busy for about
    // 250 ms, so the second thread will normally meet it under way.
    s.on("GET", "/version.json", Reply::bytes(body).slow(10'000, 50ms));
    const auto target = testkit::temp_root() / "versions" / "1.20" / "1.20.json";
    const auto job = net::Download::sha1(s.url_of("/version.json"), target, sha1(body), std::nullopt);
    std::vector<std::string> outcomes(2);
    std::vector<std::thread> jobs;
    // Each thread writes to its own string. The vector already has its full size, so the
    // references stay valid.
    for (auto& outcome : outcomes) jobs.emplace_back([&] { outcome = failure_of([&] { net::download(job); }); });
    for (auto& j : jobs) j.join();
    EXPECT_EQ(outcomes, std::vector<std::string>(2, "no failure"));
    // One request is right whether the second job waited for the first or came later and found the
    // finished file.
    EXPECT_EQ(s.count("/version.json"), 1u);
    EXPECT_EQ(testkit::read_file(target), body);
}

TEST(FetchOnce, StatusesSizesAndPartFiles) {
    fake::Server s;
    const auto root = testkit::temp_root();
    struct Case {
        int status;
        std::string retry_after;
        bool retryable;
        std::optional<std::chrono::seconds> wait;
    };
    // Retrying depends on the status alone: 403 keeps its wait of 5 s but isn't retryable.
    // Retry-After may have spaces around it or a plus sign; a negative number, a unit, a lone sign
    // or an overflow counts as no wait, and the status stays retryable.
    const Case statuses[] = {
        {404, "", false, std::nullopt},   {403, "5", false, std::chrono::seconds(5)}, {408, "", true, std::nullopt},
        {425, "", true, std::nullopt},    {429, "+7", true, std::chrono::seconds(7)}, {500, " 3 ", true, std::chrono::seconds(3)},
        {503, "-1", true, std::nullopt},  {503, "7s", true, std::nullopt},    {503, "+", true, std::nullopt},
        {502, "99999999999999999999", true, std::nullopt},  // doesn't fit 64 bits
    };
    for (const auto& c : statuses) {
        auto reply = Reply::status_only(c.status);
        if (!c.retry_after.empty()) reply.header("Retry-After", c.retry_after);
        s.on("GET", "/status", reply);
        const auto url = s.url_of("/status");
        const auto outcome = net::fetch_once(net::Download::sha1(url, root / "s", std::nullopt, std::nullopt), {});
        ASSERT_FALSE(outcome) << c.status;
        EXPECT_EQ(outcome.error().message(), url + " answered " + net::status_text(c.status));
        EXPECT_EQ(outcome.error().retryable, c.retryable) << c.status;
        EXPECT_EQ(outcome.error().retry_after, c.wait) << c.retry_after;
    }

    s.on("GET", "/ten", Reply::bytes("0123456789"));
    const auto ten = s.url_of("/ten");
    const auto sized = [&](std::optional<std::string> hash, std::optional<std::uint64_t> size) {
        return net::fetch_once(net::Download::sha1(ten, root / "ten", std::move(hash), size), {});
    };
    // Without a hash the size must match exactly, so 10 bytes for 11 fail. A body that is too
    // short may be complete next time, so this failure is retryable, unlike the overrun below.
    const auto wrong = sized(std::nullopt, 11);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), "wrong size");
    EXPECT_TRUE(wrong.error().retryable);
    EXPECT_FALSE(fs::exists(root / "ten.part"));
    const auto short_size = sized(sha1("0123456789"), 3);
    ASSERT_FALSE(short_size) << "with a hash the size still bounds the body";
    EXPECT_EQ(short_size.error().message(), "wrong size");
    EXPECT_FALSE(short_size.error().retryable) << "more than the size comes again on a retry";
    EXPECT_TRUE(sized(sha1("0123456789"), 30)) << "with a hash a larger size is only a bound";
    EXPECT_TRUE(sized(std::nullopt, std::nullopt)) << "neither: any length";

    // The leftover must be replaced, not continued: appending would give 110 bytes, and writing
    // over it without truncating would leave 90 old ones behind the new ten.
    testkit::write_file(root / "ten.part", std::string(100, 'x'));  // left by an earlier run
    EXPECT_TRUE(sized(std::nullopt, 10));
    EXPECT_EQ(testkit::read_file(root / "ten"), "0123456789");
    EXPECT_FALSE(fs::exists(root / "ten.part"));

    // Nothing is expected to listen on port 1, so the connection fails without an answer, and such
    // a failure may be retried.
    const auto unreachable = net::fetch_once(net::Download::sha1("http://127.0.0.1:1/x", root / "u", std::nullopt, std::nullopt), {});
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().retryable);
}

// An attempt's ".part" must be gone when its end is told: the target's claim goes right after,
// and a newer attempt may then be writing a file of that name.
TEST(Attempt, ItsPartFileIsGoneOnceItHasEnded) {
    fake::Server s;
    const auto root = testkit::temp_root();
    s.on("GET", "/ten", Reply::bytes("0123456789"));
    // The reply announces 100,000 bytes but the connection ends after 1000, so the client sees a
    // broken transfer.
    s.on("GET", "/cut", Reply::bytes(std::string(100'000, 'x')).cut(1000));
    struct Case {
        std::string path;
        std::optional<std::string> hash;
        std::string failure;
    };
    const Case cases[] = {
        {"/ten", std::string(40, '0'), "checksum mismatch"},
        {"/cut", std::nullopt, ""},  // the body breaks off: the transfer's own error
    };
    for (const auto& c : cases) {
        const auto job = net::Download::sha1(s.url_of(c.path), root / "t", c.hash, std::nullopt);
        // The attempt is driven by hand to look at the disk between the last piece and end(). The
        // order is head, then the pieces, then end() once.
        net::detail::Attempt attempt(job, {});
        // Stays null when the transfer completes, as for /ten; end() then judges the body itself.
        // For /cut it carries the transfer's error into end().
        std::exception_ptr broke;
        try {
            net::client().send({.url = job.url}, [&](const net::Head& h) { return attempt.head(h); },
                               [&](std::string_view piece) { return attempt.piece(piece); });
        } catch (const net::TransferError&) {
            broke = std::current_exception();
        }
        // Without this check, the file's absence after end() could just mean it was never created.
        EXPECT_TRUE(fs::exists(root / "t.part")) << c.path << ": the body was being written";
        const auto outcome = attempt.end(broke);
        ASSERT_FALSE(outcome) << c.path;
        // The text for the broken transfer comes from the transfer layer, so only the checksum
        // message is compared.
        if (!c.failure.empty()) {
            EXPECT_EQ(outcome.error().message(), c.failure);
        }
        EXPECT_EQ(failed_its_checksum(outcome.error()), c.hash.has_value()) << c.path;
        EXPECT_TRUE(outcome.error().retryable) << c.path;
        EXPECT_FALSE(fs::exists(root / "t.part")) << c.path;
        EXPECT_FALSE(fs::exists(root / "t")) << c.path;
    }
}

TEST(FetchOnce, ABodyThatGoesOnStopsAsSoonAsItPassesItsBound) {
    fake::Server s;
    s.on("GET", "/endless", Reply::endless_body());
    const auto url = s.url_of("/endless");
    const auto target = testkit::temp_root() / "f";
    constexpr std::uint64_t ceiling = 1 << 20;  // in place of 2 GiB
    // The ceiling is global, so it is lowered before the first fetch and put back after the last.
    net::test_hooks::set_max_download_bytes(ceiling);
    struct Case {
        const char* what;
        std::optional<std::string> hash;
        std::optional<std::uint64_t> size;
        std::uint64_t bound;
    };
    // A known size is the bound with or without a hash; the ceiling applies only when there is no
    // size.
    const Case cases[] = {
        {"the size it expects", std::nullopt, 1000, 1000},
        {"no size: the ceiling", std::nullopt, std::nullopt, ceiling},
        {"a hash and a size: the size", sha1("x"), 1000, 1000},
        {"a hash alone: the ceiling", sha1("x"), std::nullopt, ceiling},
    };
    for (const auto& c : cases) {
        std::uint64_t reported = 0;
        const auto t0 = Clock::now();
        // Adds up the bytes reported to the callback. The total may not pass the bound, so the
        // piece that would cross it has to be refused before it is reported.
        const auto outcome = net::fetch_once(net::Download::sha1(url, target, c.hash, c.size), [&](std::uint64_t n) {
            reported += n;
            return true;
        });
        ASSERT_FALSE(outcome) << c.what;
        EXPECT_EQ(outcome.error().message(), "wrong size") << c.what;
        // An endless body would run over again on each retry, so an overrun is final.
        EXPECT_FALSE(outcome.error().retryable) << c.what;
        EXPECT_LE(reported, c.bound) << c.what;
        EXPECT_LT(Clock::now() - t0, 5s) << c.what;
        EXPECT_FALSE(fs::exists(net::part_path(target))) << c.what;
        EXPECT_FALSE(fs::exists(target)) << c.what;
    }
    net::test_hooks::set_max_download_bytes(net::MAX_DOWNLOAD_BYTES);
    // The server stops sending once the client has gone.
    const auto t0 = Clock::now();
    while (s.in_flight() > 0 && Clock::now() - t0 < 5s) std::this_thread::sleep_for(10ms);
    // The wait above gives up after 5 s, so a server that is still sending fails the test here
    // instead of hanging it.
    EXPECT_EQ(s.in_flight(), 0);
}

// A hashed job that knows its size (a 144-byte jar) against a server that sends more: an
// endless body and a Content-Length that lies above the size. Each is one request that stops
// at the size (the lie before any byte is written), not three that fill the disk to the ceiling.
TEST(Download, AHashedSizedJobGetsNoMoreThanItsSizeOnce) {
    fake::Server s;
    const std::string jar(144, 'j');
    s.on("GET", "/endless.jar", Reply::endless_body());
    // The announced length of 8 MiB is already above the 144 bytes wanted, so the head alone is
    // enough to refuse it.
    s.on("GET", "/lying.jar", Reply::bytes(std::string(8 << 20, 'x')).cut(4 << 20));  // says 8 MiB
    net::test_hooks::set_max_download_bytes(64 << 20);  // in place of 2 GiB, so the old way ends soon
    for (const char* path : {"/endless.jar", "/lying.jar"}) {
        const auto target = testkit::temp_root() / "client.jar";
        std::uint64_t largest_part = 0;
        const auto job = net::Download::sha1(s.url_of(path), target, sha1(jar), jar.size());
        const auto before = net::NET_BYTES.load();
        const auto t0 = Clock::now();
        const auto failed = failure_of([&] {
            // Three attempts are allowed, so the single request counted below comes from the
            // failure being final and not from the policy.
            net::fetch_retrying(job, {3, 10ms}, [&](std::uint64_t) {
                std::error_code ec;
                // If the size can't be read, file_size returns the largest possible value and
                // doesn't throw, so the check on largest_part would fail and not pass unnoticed.
                largest_part = std::max<std::uint64_t>(largest_part, fs::file_size(net::part_path(target), ec));
                return true;
            });
        });
        EXPECT_EQ(failed, "wrong size") << path;
        EXPECT_EQ(s.count(path), 1u) << path << ": an overrun isn't tried again";
        EXPECT_LE(largest_part, jar.size()) << path;
        // Only this path is held to zero bytes. The endless body isn't stopped at its head, so
        // some of it may be received before the bound is noticed.
        if (std::string_view(path) == "/lying.jar") {
            EXPECT_EQ(net::NET_BYTES.load() - before, 0u) << "refused at the head";
        }
        EXPECT_LT(Clock::now() - t0, 5s) << path;
        EXPECT_FALSE(fs::exists(net::part_path(target))) << path;
        EXPECT_FALSE(fs::exists(target)) << path;
    }
    net::test_hooks::set_max_download_bytes(net::MAX_DOWNLOAD_BYTES);
}

}  // namespace
