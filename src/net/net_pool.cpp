// The one scheduler of download lists, for the pool and for batches: files start all at once or
// in list order up to a limit, and permits (validity checks, then the file's host, then the
// total) go out first come first served.
#include <sched.h>

#include <curl/curl.h>

#include <condition_variable>
#include <deque>
#include <map>

#include "core/text.hpp"
#include "net/net_client.hpp"
#include "net/net_download.hpp"
#include "net/net_internal.hpp"

namespace net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How often the books look at the caller's cancel flag while nothing else happens.
constexpr auto CANCEL_POLL = 50ms;
// Files that end within this long of the caller's last news are told together: a batch of small
// files would otherwise wake the caller's thread for each one.
constexpr auto TELL_EVERY = 10ms;

std::exception_ptr pool_error(std::string message) {
    return std::make_exception_ptr(std::runtime_error(std::move(message)));
}

std::uint64_t processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<std::uint64_t>(n);
    }
    return 4;
}

// The URL's host in lower case; "" when there is none.
std::string host_key(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return {};
    std::string key;
    char* host = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
        key = text::ascii_lower(host);
    }
    curl_free(host);
    curl_url_cleanup(u);
    return key;
}

// The address up to its path: scheme, user, host and port; addresses with the same one have
// the same host.
std::string_view origin_part(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return url;
    return url.substr(0, url.find_first_of("/?#", scheme + 3));
}

// A file's check, a file's transfer, or a runner of transfers.
enum class Step { check, transfer, run };

// Transfers one thread drives at once, unless the cores are too few for that many threads.
constexpr std::size_t PER_RUNNER = 4;

struct Job {
    std::size_t i = 0;
    Step step = Step::check;
};

// What a job found out, handed back to the books.
struct Outcome {
    Job job;
    bool crashed = false;  // the job ended with an exception
    bool valid = false;
    std::optional<detail::TargetClaim> claim;
    std::expected<void, FetchFailure> fetched;
};

// A thread driving transfers of the run together.
struct Runner {
    TransferGroup* group;
    std::size_t free;  // transfers it can still take
};

// The books of one run, shared by the caller's thread, the check jobs and the runners. Targets
// are looked at by jobs, up to the check limit at once; transfers are driven by a few runners,
// PER_RUNNER at a time each through one multi handle: a thread per transfer would sleep and wake
// for each of them and meet the others on the shared connection pool's lock. Whoever ends
// something takes the books' lock, enters it and hands out what that frees (a check job carries
// on with the first of that itself). The caller's thread keeps time (back-offs, the cancel flag)
// and is told of ended files. A file waiting for a permit or a back-off holds no thread.
class Books : public std::enable_shared_from_this<Books> {
public:
    Books(std::vector<Download> downloads, const detail::Plan& plan, std::shared_ptr<PoolProgress> progress)
        : downloads_(std::move(downloads)),
          n_(downloads_.size()),
          progress_(progress ? std::move(progress) : std::make_shared<PoolProgress>()),
          cancel_flag_(plan.cancel ? plan.cancel : [] { return false; }),
          use_proven_(plan.use_proven),
          watch_pieces_(plan.watch_pieces),
          attempt_bytes_(std::make_unique<std::atomic<std::uint64_t>[]>(n_)),
          policy_(plan.retry),
          open_limit_(plan.open_limit.value_or(n_)),
          per_host_(std::max<std::uint64_t>(1, plan.per_host_limit)),
          total_free_(std::max<std::uint64_t>(1, plan.total_limit)),
          checks_free_(std::max<std::uint64_t>(1, plan.check_limit)),
          ended_hook_(plan.ended),
          files_(n_),
          results_(n_, std::unexpected(pool_error("the download stopped unexpectedly"))) {
        // Addresses of one host mostly follow one another: the host's part of an address is
        // parsed again only when it differs from the one before.
        std::string_view last_origin;
        Host* last_host = nullptr;
        for (std::size_t i = 0; i < n_; ++i) {
            const auto& d = downloads_[i];
            const std::string_view origin = origin_part(d.url);
            if (!last_host || origin != last_origin)
                last_host = &hosts_.try_emplace(host_key(d.url), Host{per_host_, {}}).first->second;
            last_origin = origin;
            files_[i].host = last_host;
            // Without a limit every file starts now, also in a run cancelled from the outset.
            if (plan.open_limit) unopened_.push_back(i);
            else checks_.push_back(i);
        }
        if (!plan.open_limit) opened_ = n_;
        // Enough runners for the transfers the run allows at once, but never more than cores:
        // one more would only take turns on a core with the others, each turn a switch.
        const std::uint64_t at_once = std::min<std::uint64_t>(total_free_, std::max<std::size_t>(1, n_));
        runner_target_ = std::min<std::uint64_t>((at_once + PER_RUNNER - 1) / PER_RUNNER, processors());
        per_runner_ = (at_once + runner_target_ - 1) / runner_target_;
    }

    // On the caller's thread, until every file has ended.
    std::vector<PoolResult> run() {
        std::unique_lock lock(m_);
        while (true) {
            std::vector<Job> jobs;
            pump(jobs);
            std::deque<std::pair<std::size_t, PoolResult>> ended;
            ended.swap(ended_);
            if (!ended.empty()) told_ = Clock::now();
            if (!jobs.empty() || !ended.empty()) {
                lock.unlock();
                carry_on(std::move(jobs));
                bool go_on = true;
                for (const auto& [i, result] : ended) go_on = ended_hook_(downloads_[i], result) && go_on;
                lock.lock();
                if (!go_on) halted_ = true;
                continue;
            }
            if (open_ == 0) break;
            const auto now = Clock::now();
            auto until = now + CANCEL_POLL;
            if (!backoffs_.empty()) until = std::min(until, backoffs_.begin()->first);
            // Files ending before then don't wake this thread; later ones do (finish).
            if (now < told_ + TELL_EVERY) until = std::min(until, told_ + TELL_EVERY);
            changed_.wait_until(lock, until, [&] { return !ended_.empty() || open_ == 0 || backoff_added_; });
            backoff_added_ = false;
            wake_caller_ = false;
        }
        return std::move(results_);
    }

private:
    struct Host {
        std::uint64_t free;
        std::deque<std::size_t> waiting;
    };
    // Small: a run may hold thousands.
    struct File {
        Host* host = nullptr;  // in hosts_, whose entries stay put
        std::uint32_t attempt = 0;
        std::optional<detail::TargetClaim> claim;
    };

    bool cancelled() const { return stop_.cancelled() || cancel_flag_() || tasks::exiting().cancelled(); }

    // Runs jobs on the task pool.
    void start(const std::vector<Job>& jobs) {
        for (const Job& job : jobs) tasks::submit([self = shared_from_this(), job] { self->work(job); });
    }

    // A job, and then whatever it frees that can start: the first of that here, the rest as
    // jobs of their own.
    void work(Job job) {
        while (true) {
            if (job.step == Step::run) return run_transfers();
            Outcome outcome = check(job.i);
            std::vector<Job> next = settle(outcome, nullptr);
            if (next.empty()) return;
            job = next.front();
            start(std::vector<Job>(next.begin() + 1, next.end()));
        }
    }

    // Enters what a job found and hands out what that frees; answers the jobs to start.
    // `runner`: the runner on whose thread this runs, whose ended transfer gives its place back
    // first.
    std::vector<Job> settle(Outcome& outcome, Runner* runner) {
        std::vector<Job> next;
        bool wake = false;
        {
            std::lock_guard lock(m_);
            enter(outcome);
            if (runner && outcome.job.step == Step::transfer) ++runner->free;
            pump(next, runner);
            wake = std::exchange(wake_caller_, false);
        }
        // After unlocking: the caller's thread would otherwise wake only to wait for the lock.
        if (wake) changed_.notify_one();
        return next;
    }

    Outcome check(std::size_t i) {
        Outcome o{.job = {i, Step::check}};
        const Download& d = downloads_[i];
        try {
            o.claim = detail::claim_target(d.target, stop_);
            o.valid = o.claim && !cancelled() && (use_proven_ ? detail::already_there(d) : is_valid(d));
        } catch (...) {
            o.crashed = true;
        }
        return o;
    }

    // A runner: drives up to per_runner_ transfers at once on this thread, taking the next ready
    // one as soon as it has room, until the run has ended.
    void run_transfers() {
        TransferGroup group;
        Runner me{&group, per_runner_};
        struct Registered {
            Books& books;
            Runner& me;
            Registered(Books& b, Runner& r) : books(b), me(r) {
                std::lock_guard lock(books.m_);
                books.runners_.push_back(&me);
            }
            ~Registered() {
                std::lock_guard lock(books.m_);
                std::erase(books.runners_, &me);
            }
        } registered(*this, me);
        while (true) {
            std::vector<std::size_t> taken;
            {
                std::unique_lock lock(m_);
                while (true) {
                    while (me.free > 0 && !ready_.empty()) {
                        taken.push_back(ready_.front());
                        ready_.pop_front();
                        --me.free;
                    }
                    if (!taken.empty() || group.size() > 0) break;
                    if (open_ == 0) return;
                    runner_cv_.wait(lock);
                }
            }
            for (const std::size_t i : taken) begin_transfer(group, i, me);
            group.run(CANCEL_POLL);
        }
    }

    void begin_transfer(TransferGroup& group, std::size_t i, Runner& me) {
        const Download& d = downloads_[i];
        const auto ended = [this, i, &me](const std::shared_ptr<detail::Attempt>& attempt,
                                          const std::exception_ptr& why) {
            Outcome o{.job = {i, Step::transfer}};
            try {
                if (!attempt) std::rethrow_exception(why);
                o.fetched = attempt->end(why);
            } catch (...) {
                o.crashed = true;
            }
            carry_on(settle(o, &me), &me);
        };
        std::shared_ptr<detail::Attempt> attempt;
        try {
            OnChunk on_chunk;
            if (watch_pieces_) {
                on_chunk = [this, i](std::uint64_t n) {
                    attempt_bytes_[i].fetch_add(n, std::memory_order_relaxed);
                    progress_->bytes.fetch_add(n, std::memory_order_relaxed);
                    return !cancel_flag_();
                };
            }
            attempt = std::make_shared<detail::Attempt>(d, std::move(on_chunk));
            group.add(
                Request{.url = d.url, .cancel = stop_}, [attempt](const Head& head) { return attempt->head(head); },
                [attempt](std::string_view piece) { return attempt->piece(piece); },
                [attempt, ended](const std::exception_ptr& why) { ended(attempt, why); });
        } catch (...) {
            ended(attempt, std::current_exception());  // a request that couldn't start fails as one that broke
        }
    }

    // Starts what was freed, on the caller's thread or a runner's. A check whose target is
    // missing takes one look at the disk and is done here, sparing a job's hand-off (and a
    // thread, with its own allocator arena, for each check at once); a check that may have to
    // read the file, or wait for another's claim on it, goes to a job as any other. `runner`: the
    // runner whose thread this is, which takes the transfers it has room for itself.
    void carry_on(std::vector<Job> freed, Runner* runner = nullptr) {
        std::deque<Job> jobs(freed.begin(), freed.end());
        while (!jobs.empty()) {
            const Job job = jobs.front();
            jobs.pop_front();
            if (job.step == Step::check) {
                if (auto o = quick_look(job.i)) {
                    for (const Job& next : settle(*o, runner)) jobs.push_back(next);
                    continue;
                }
            }
            start({job});
        }
    }

    // The check of a target no one else holds and that isn't there; nothing for any other.
    std::optional<Outcome> quick_look(std::size_t i) {
        const Download& d = downloads_[i];
        try {
            auto claim = detail::try_claim_target(d.target);
            if (!claim || detail::look_at(d) != detail::OnDisk::missing) return std::nullopt;
            return Outcome{.job = {i, Step::check}, .claim = std::move(claim)};
        } catch (...) {
            return std::nullopt;
        }
    }

    // Hands out what is free until nothing more can start; the jobs to run go to `jobs`. `taker`:
    // the runner settling, which goes on to take ready transfers itself.
    void pump(std::vector<Job>& jobs, const Runner* taker = nullptr) {
        if (!cancelling_ && cancelled()) cancel_all();
        for (bool moved = true; moved;) {
            moved = false;
            const auto now = Clock::now();
            while (!backoffs_.empty() && backoffs_.begin()->first <= now) {
                wait_for_host(backoffs_.begin()->second);
                backoffs_.erase(backoffs_.begin());
                moved = true;
            }
            while (!unopened_.empty() && (halted_ || cancelling_ || opened_ < open_limit_)) {
                const std::size_t i = unopened_.front();
                unopened_.pop_front();
                moved = true;
                if (halted_ || cancelling_) {
                    results_[i] = std::unexpected(pool_error("cancelled"));  // never started
                    end_one();
                    continue;
                }
                ++opened_;
                checks_.push_back(i);
            }
            while (!checks_.empty() && (checks_free_ > 0 || cancelling_)) {
                const std::size_t i = checks_.front();
                checks_.pop_front();
                if (cancelling_) {
                    wait_for_host(i);  // not checked: it ends as "cancelled" once it has its permits
                } else {
                    --checks_free_;
                    jobs.push_back({i, Step::check});
                }
                moved = true;
            }
            for (auto& [key, host] : hosts_) {
                while (host.free > 0 && !host.waiting.empty()) {
                    --host.free;
                    total_waiting_.push_back(host.waiting.front());
                    host.waiting.pop_front();
                    moved = true;
                }
            }
            while (total_free_ > 0 && !total_waiting_.empty()) {
                const std::size_t i = total_waiting_.front();
                total_waiting_.pop_front();
                --total_free_;
                moved = true;
                if (cancelling_) {
                    release(i);
                    finish(i, std::unexpected(pool_error("cancelled")));
                    continue;
                }
                attempt_bytes_[i] = 0;
                ready_.push_back(i);
            }
        }
        if (ready_.empty()) return;
        // Runners with room take the ready transfers; the run's runners start as work first
        // comes, and stay until it ends. A runner that settles here takes what it has room for
        // itself as soon as it returns: others are woken only for the rest.
        const std::size_t for_others = ready_.size() - (taker ? std::min(taker->free, ready_.size()) : 0);
        std::size_t to_wake = for_others;
        for (Runner* r : runners_) {
            if (to_wake == 0) break;
            if (r == taker || r->free == 0) continue;
            r->group->wake();
            --to_wake;
        }
        // Runners without transfers wait here rather than in their group.
        if (for_others > 0) runner_cv_.notify_all();
        for (; runners_started_ < runner_target_; ++runners_started_) jobs.push_back({0, Step::run});
    }

    void wait_for_host(std::size_t i) { files_[i].host->waiting.push_back(i); }

    void release(std::size_t i) {
        ++files_[i].host->free;
        ++total_free_;
    }

    void end_one() {
        if (--open_ == 0) {
            wake_caller_ = true;
            runner_cv_.notify_all();
        }
    }

    // The end of a file that started; a crashed job's result stays as it is and isn't counted.
    void finish(std::size_t i, std::optional<PoolResult> result) {
        if (result) {
            progress_->done.fetch_add(1);
            if (*result) progress_->set_finished(downloads_[i].file_name());
            results_[i] = std::move(*result);
        }
        files_[i].claim.reset();
        --opened_;
        if (ended_hook_) {
            ended_.emplace_back(i, results_[i]);
            if (Clock::now() >= told_ + TELL_EVERY) wake_caller_ = true;  // else the caller wakes by then
        }
        end_one();
    }

    void cancel_all() {
        cancelling_ = true;
        stop_.cancel();
        for (const auto& [at, i] : backoffs_) wait_for_host(i);
        backoffs_.clear();
    }

    void enter(Outcome& o) {
        const std::size_t i = o.job.i;
        auto& f = files_[i];
        if (o.crashed) {  // its result stays "the download stopped unexpectedly"
            if (o.job.step == Step::check) ++checks_free_;
            else release(i);
            finish(i, std::nullopt);
            return;
        }
        if (o.job.step == Step::check) {
            ++checks_free_;
            f.claim = std::move(o.claim);
            if (o.valid) {
                progress_->reused.fetch_add(1);
                progress_->bytes.fetch_add(downloads_[i].size.value_or(0));
                finish(i, PoolResult{});
                return;
            }
            wait_for_host(i);
            return;
        }
        release(i);
        if (o.fetched) {
            finish(i, PoolResult{});
            return;
        }
        const FetchFailure& failure = o.fetched.error();
        progress_->bytes.fetch_sub(attempt_bytes_[i].load());
        const std::uint32_t attempts = std::max<std::uint32_t>(1, policy_.attempts);
        if (!failure.retryable || f.attempt + 1 >= attempts) {
            finish(i, std::unexpected(failure.error));
            return;
        }
        ++f.attempt;
        if (cancelling_) {
            wait_for_host(i);
            return;
        }
        backoffs_.emplace(Clock::now() + backoff_delay(f.attempt, policy_.base, failure.retry_after), i);
        backoff_added_ = true;  // the caller's thread keeps the time
        wake_caller_ = true;
    }

    // Read by the jobs without the lock; set before they start.
    const std::vector<Download> downloads_;
    const std::size_t n_;
    const std::shared_ptr<PoolProgress> progress_;
    const std::function<bool()> cancel_flag_;
    const bool use_proven_;
    const bool watch_pieces_;
    const tasks::Cancel stop_;  // cancelled once the run is cancelled, and at exit
    const std::unique_ptr<std::atomic<std::uint64_t>[]> attempt_bytes_;

    std::mutex m_;  // guards everything below
    std::condition_variable changed_;
    std::size_t open_ = n_;  // files not yet ended
    RetryPolicy policy_;
    std::uint64_t open_limit_;
    std::uint64_t opened_ = 0;  // files started and not yet ended
    bool halted_ = false;       // start no further files
    bool cancelling_ = false;
    bool backoff_added_ = false;
    bool wake_caller_ = false;  // a job has news for the caller's thread
    Clock::time_point told_;    // when the caller last took ended files
    std::uint64_t per_host_;
    std::uint64_t total_free_;
    std::uint64_t checks_free_;
    std::function<bool(const Download&, const PoolResult&)> ended_hook_;
    std::deque<std::pair<std::size_t, PoolResult>> ended_;  // for the hook, in the order they ended
    std::vector<File> files_;
    std::vector<PoolResult> results_;
    std::map<std::string, Host> hosts_;
    std::deque<std::size_t> unopened_;
    std::deque<std::size_t> checks_;
    std::deque<std::size_t> total_waiting_;
    std::deque<std::size_t> ready_;  // transfers with their permits, for the runners
    std::vector<Runner*> runners_;
    std::condition_variable runner_cv_;  // work for idle runners, or the run's end
    std::size_t runners_started_ = 0;
    std::size_t runner_target_ = 1;
    std::size_t per_runner_ = PER_RUNNER;
    std::multimap<Clock::time_point, std::size_t> backoffs_;
};

}  // namespace

void PoolProgress::set_finished(std::string name) {
    std::lock_guard lock(m_);
    finished_ = std::move(name);
}

std::optional<std::string> PoolProgress::take_finished() {
    std::lock_guard lock(m_);
    return std::exchange(finished_, std::nullopt);
}

namespace detail {

std::vector<PoolResult> schedule(std::vector<Download> downloads, const Plan& plan, std::shared_ptr<PoolProgress> progress) {
    return std::make_shared<Books>(std::move(downloads), plan, std::move(progress))->run();
}

}  // namespace detail

std::vector<PoolResult> fetch_pool(std::vector<Download> downloads, const PoolSettings& settings,
                                   std::shared_ptr<PoolProgress> progress, std::function<bool()> cancel) {
    const detail::Plan plan{.open_limit = std::nullopt,
                            .check_limit = processors(),
                            .total_limit = settings.total_limit,
                            .per_host_limit = settings.per_host_limit,
                            .retry = settings.retry,
                            .use_proven = false,
                            .watch_pieces = true,
                            .cancel = std::move(cancel),
                            .ended = {}};
    return detail::schedule(std::move(downloads), plan, std::move(progress));
}

}  // namespace net
