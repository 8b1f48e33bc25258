// Inside the net module.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/net_client.hpp"
#include "net/net_download.hpp"

namespace net::detail {

// One download at a time per target path: two jobs for one target would otherwise write the
// same ".part" file.
class TargetClaim {
public:
    TargetClaim(TargetClaim&& other) noexcept : key_(std::move(other.key_)), held_(std::exchange(other.held_, false)) {}
    TargetClaim& operator=(TargetClaim&& other) noexcept {
        if (this != &other) {
            release();
            key_ = std::move(other.key_);
            held_ = std::exchange(other.held_, false);
        }
        return *this;
    }
    TargetClaim(const TargetClaim&) = delete;
    ~TargetClaim() { release(); }

private:
    void release();
    friend std::optional<TargetClaim> claim_target(const std::filesystem::path&, const tasks::Cancel&);
    friend std::optional<TargetClaim> try_claim_target(const std::filesystem::path&);
    explicit TargetClaim(std::string key) : key_(std::move(key)), held_(true) {}
    std::string key_;
    bool held_;
};

// Waits until no one else holds the target; nothing when cancelled first.
std::optional<TargetClaim> claim_target(const std::filesystem::path& target, const tasks::Cancel& cancel);
// The claim when no one else holds the target; nothing, at once, when someone does.
std::optional<TargetClaim> try_claim_target(const std::filesystem::path& target);

// What a job finds at its target, with one look at the file's metadata.
enum class OnDisk { missing, proven, unproven };
OnDisk look_at(const Download& job);

// One attempt at a download, for a caller that drives its transfer: the head and each piece go
// to head() and piece(), and end() gives the result once the transfer has ended; its ".part"
// file is gone, unless committed, when end() returns.
class Attempt {
public:
    Attempt(const Download& job, OnChunk on_chunk);  // the job outlives the attempt
    Attempt(const Attempt&) = delete;
    ~Attempt();
    bool head(const Head& head);
    bool piece(std::string_view piece);
    // `error`: what the transfer threw, nothing when it went through. Anything but a
    // TransferError is thrown on.
    std::expected<void, FetchFailure> end(const std::exception_ptr& error);

private:
    struct State;
    std::unique_ptr<State> s_;
};

// net::download's attempts: 3, 800 ms back-off.
inline constexpr RetryPolicy DOWNLOAD_RETRY{3, std::chrono::milliseconds(800)};

// Whether the job's target is already the file it asks for, as net::download decides it: proven
// files pass on one look at their metadata, others are checked in full and then remembered.
bool already_there(const Download& job);

// The error net::download gives for a job that failed with `error`:
// "Couldn't download {file name}: {error's message}".
std::exception_ptr download_failed(const Download& job, const std::exception_ptr& error);

// The message of an error, "unknown error" for anything but a std::exception.
std::string message_of(const std::exception_ptr& error);

// How one run of the scheduler (the pool's and the batches') treats its list.
struct Plan {
    // Files between their start and their end at once, started in list order; none start once
    // the run is cancelled. Nothing: every file starts at once.
    std::optional<std::uint64_t> open_limit;
    std::uint64_t check_limit = 1;     // looks at targets already on disk at once
    std::uint64_t total_limit = 1;     // transfers at once; 0 counts as 1
    std::uint64_t per_host_limit = 1;  // transfers at once to one host; 0 counts as 1
    RetryPolicy retry;
    bool use_proven = false;      // the look at a target is already_there's, else is_valid's
    // Each piece of a body counts in the progress's bytes and looks at the cancel flag; else
    // the cancel flag reaches transfers within a poll of the run.
    bool watch_pieces = false;
    std::function<bool()> cancel;  // answers true once the run is to stop
    // Told on the caller's thread, in the order files end, of every file that started; answering
    // false starts no further files.
    std::function<bool(const Download&, const PoolResult&)> ended;
    // Threads that drive the transfers, at most; nothing: one for every few transfers allowed
    // at once, never more than cores.
    std::optional<std::uint64_t> threads;
};

// One result per download, in the list's order; a file that never started ends "cancelled".
// Blocking.
std::vector<PoolResult> schedule(std::vector<Download> downloads, const Plan& plan,
                                 std::shared_ptr<PoolProgress> progress);

// How a list that joins an open run is treated; the limits are the run's, over all its lists.
struct Joining {
    int rank = 0;  // the files of a list of lower rank start first
    RetryPolicy retry;
    bool use_proven = false;
    std::function<bool()> cancel;  // answers true once the list is to stop
    // Told of every file that started, as it ends; then, once, that every file of the list
    // has ended, started or not. Both are told in the run's lock by whichever thread ends the
    // file: they only take note, and take no lock but their own.
    std::function<void(const Download&, const PoolResult&)> ended;
    std::function<void()> all_ended;
};

namespace sched {
class Books;
}

// A run of the scheduler that lists join while it goes on, until it is closed. Its open limit
// holds over all of its lists; a thread of its own keeps time.
class OpenRun {
public:
    // The plan's limits and threads; the rest is each list's own.
    explicit OpenRun(const Plan& limits);
    OpenRun(const OpenRun&) = delete;
    ~OpenRun();  // closes
    // Answers the list's number in the run. A list joining a closed run ends at once, cancelled.
    std::size_t join(std::vector<Download> downloads, Joining joining);
    // Starts no further files of the list.
    void halt(std::size_t list);
    // Files not started end "cancelled", transfers stop; returns once every file has ended.
    void close();

private:
    std::shared_ptr<sched::Books> books_;
};

}  // namespace net::detail
