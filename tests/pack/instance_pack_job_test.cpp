// One pack job at a time, the cancel command, and the progress the jobs report.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "core/jsonutil.hpp"
#include "net/net_download.hpp"
#include "pack/instance_pack_job.hpp"
#include "pack/instance_pack_state.hpp"
#include "shell/shell.hpp"
#include "support/calls.hpp"
#include "support/testkit.hpp"

namespace {

using instance_pack::ImportProgress;
using instance_pack::PackClaim;

// The claims live in a vector outside the threads. A claim local to its thread would be released
// when the lambda ended, and a slower thread could then win as well. Each thread writes its own
// slot, so the vector needs no lock.
TEST(PackJob, OfManyClaimsAtOnceOneWins) {
    constexpr int THREADS = 32;
    std::latch start(THREADS);
    std::atomic<int> won{0}, refused{0};
    std::vector<std::optional<PackClaim>> claims(THREADS);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i)
        threads.emplace_back([&, i] {
            // Blocks until all 32 threads have arrived, so that the attempts really collide.
            start.arrive_and_wait();
            try {
                // The claim is moved into its slot. The temporary it came from must not free the
                // job when it dies, which the check of PACK_JOB after the joins would reveal.
                claims[i].emplace(instance_pack::claim_pack_job());
                ++won;
            } catch (const errors::UserError& e) {
                EXPECT_STREQ(e.what(), "A modpack is already installing. Wait until it's done.");
                ++refused;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(won.load(), 1);
    EXPECT_EQ(refused.load(), THREADS - 1);
    EXPECT_TRUE(instance_pack::PACK_JOB.load());
    // Destroying the winner's claim is what frees the job.
    claims.clear();
    EXPECT_FALSE(instance_pack::PACK_JOB.load());
}

// Release hangs on the claim's destructor alone, so it has to work both when the stack unwinds and
// when a task holding the claim is destroyed without being called.
TEST(PackJob, TheClaimEndsOnAThrowAndWithATaskDroppedUnrun) {
    try {
        const PackClaim claim = instance_pack::claim_pack_job();
        // Publishes the id that importing_instance returns until the claim ends.
        claim.filling("1.21@pack");
        EXPECT_EQ(instance_pack::importing_instance(), "1.21@pack");
        throw std::runtime_error("the import failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(instance_pack::PACK_JOB.load());
    EXPECT_EQ(instance_pack::importing_instance(), std::nullopt);

    // A job handed to a task that is dropped before it runs.
    auto task = std::make_unique<std::function<void()>>(
        [claim = std::make_shared<PackClaim>(instance_pack::claim_pack_job())] { claim->filling("never"); });
    // The task hasn't run, yet the claim it captured already blocks others. The claim sits in a
    // shared_ptr because std::function needs a callable it can copy.
    EXPECT_THROW(instance_pack::claim_pack_job(), errors::UserError);
    task.reset();
    EXPECT_FALSE(instance_pack::PACK_JOB.load());
    // The returned claim is a temporary that dies within this statement, so the job is free again
    // for later tests.
    EXPECT_NO_THROW(instance_pack::claim_pack_job());
}

// Guards the order of release: the id has to be gone by the time the flag is freed. If the flag
// went first, the other thread could claim the job and still read the old id.
TEST(PackJob, ANewClaimNeverSeesTheIdOfTheJobBefore) {
    constexpr int ROUNDS = 2000;
    std::atomic<int> seen_old{0};
    const auto worker = [&](const std::string& id) {
        // done grows on a successful claim alone, so each thread completes 2000 jobs however often
        // it is refused.
        for (int done = 0; done < ROUNDS;) {
            try {
                const PackClaim claim = instance_pack::claim_pack_job();
                // Has to come before filling, since afterwards the claim's own id would be there.
                if (instance_pack::importing_instance()) ++seen_old;
                claim.filling(id);
                ++done;
            } catch (const errors::UserError&) {
                std::this_thread::yield();
            }
        }
    };
    std::thread a(worker, "1.21@a"), b(worker, "1.21@b");
    a.join();
    b.join();
    EXPECT_EQ(seen_old.load(), 0);
    EXPECT_EQ(instance_pack::importing_instance(), std::nullopt);
}

TEST(PackJob, OneCancelSetsBothFlags) {
    // The flags are global and the command leaves them set, so both are cleared first; otherwise
    // the checks below could pass on an old value.
    instance_pack::import_cancel::C = false;
    instance_pack::export_cancel::C = false;
    EXPECT_EQ(testkit::call("instance_pack_cancel", Json::object()), commands::Answer(Json(nullptr)));
    EXPECT_TRUE(instance_pack::import_cancel::C.load());
    EXPECT_TRUE(instance_pack::export_cancel::C.load());
    // With no job running it changes nothing else, and may be sent again.
    EXPECT_EQ(testkit::call("instance_pack_cancel", Json::object()), commands::Answer(Json(nullptr)));
    EXPECT_FALSE(instance_pack::PACK_JOB.load());
}

// Rows are compared as dumped text, which fixes key order as well as values. "instance" appears
// for create and is absent elsewhere, while "finished" is always present and null when no file is
// named.
TEST(PackProgress, EachStepCarriesTheValuesOfItsRow) {
    // A recognisable value for the global byte counter: create and finish report 0, the other
    // steps must pick up 7777.
    net::NET_BYTES = 7777;
    // Done bytes never exceed the total shown. files(2, 5, 900, 800) reports 800 of 800, and
    // download(300, 200) reports 200 of 300, the smaller value over the larger. With no known
    // total, download(100) uses 100 for both.
    const std::pair<ImportProgress, std::string> rows[] = {
        {ImportProgress::create("1.20.1@pack"),
         R"({"step":"create","stage":"","done":0,"total":0,"bytesDone":0,"bytesTotal":0,"netBytes":0,"finished":null,"instance":"1.20.1@pack"})"},
        {ImportProgress::minecraft("java", 0, 0),
         R"({"step":"minecraft","stage":"java","done":0,"total":0,"bytesDone":0,"bytesTotal":0,"netBytes":7777,"finished":null})"},
        {ImportProgress::minecraft("assets", 3, 9),
         R"({"step":"minecraft","stage":"assets","done":3,"total":9,"bytesDone":0,"bytesTotal":0,"netBytes":7777,"finished":null})"},
        {ImportProgress::files(2, 5, 900, 800, "a.jar"),
         R"({"step":"files","stage":"","done":2,"total":5,"bytesDone":800,"bytesTotal":800,"netBytes":7777,"finished":"a.jar"})"},
        {ImportProgress::files(0, 5, 10, 800, std::nullopt),
         R"({"step":"files","stage":"","done":0,"total":5,"bytesDone":10,"bytesTotal":800,"netBytes":7777,"finished":null})"},
        {ImportProgress::overrides("configs", 4, 4, 70, 60),
         R"({"step":"overrides","stage":"configs","done":4,"total":4,"bytesDone":60,"bytesTotal":60,"netBytes":7777,"finished":null})"},
        {ImportProgress::finish(),
         R"({"step":"finish","stage":"","done":0,"total":0,"bytesDone":0,"bytesTotal":0,"netBytes":0,"finished":null})"},
        {ImportProgress::download(300, 200),
         R"({"step":"download","stage":"","done":0,"total":0,"bytesDone":200,"bytesTotal":300,"netBytes":7777,"finished":null})"},
        {ImportProgress::download(100, 200),
         R"({"step":"download","stage":"","done":0,"total":0,"bytesDone":100,"bytesTotal":200,"netBytes":7777,"finished":null})"},
        {ImportProgress::download(100, std::nullopt),
         R"({"step":"download","stage":"","done":0,"total":0,"bytesDone":100,"bytesTotal":100,"netBytes":7777,"finished":null})"},
    };
    for (const auto& [progress, text] : rows) EXPECT_EQ(Json(progress).dump(), text);
}

TEST(PackProgress, ProgressIsEmittedAsTheImportEvent) {
    auto headless = std::make_shared<shell::Headless>();
    // Must precede the sends, since events go to the installed shell. The test keeps its own
    // pointer to read them back.
    shell::install(headless);
    instance_pack::send(ImportProgress::create("1.21@x"));
    instance_pack::send(ImportProgress::finish());
    const auto events = headless->events();
    // Stops here on a wrong count, before the indexing below could run past the end.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "instance-pack://import");
    EXPECT_EQ(events[0].second, Json(ImportProgress::create("1.21@x")));
    EXPECT_EQ(events[1].second["step"], "finish");
    EXPECT_FALSE(events[1].second.contains("instance"));
}

}  // namespace
