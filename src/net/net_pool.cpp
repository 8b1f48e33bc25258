// The one scheduler of download lists, for the pool, for batches and for the lists of an install
// that join one run as they become known: files start all at once or in order up to a limit
// (lists of a lower rank first), and permits (validity checks, then the file's host, then the
// total) go out first come first served.
#include <sched.h>

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>

#include "core/text.hpp"
#include "net/net_client.hpp"
#include "net/net_download.hpp"
#include "net/net_internal.hpp"

namespace net {
namespace detail {
// Named rather than anonymous: the books, which the open run names, are made of these.
namespace sched {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How often the books look at the cancel flags while nothing else happens.
constexpr auto CANCEL_POLL = 50ms;
// Files that end within this long of the keeper's last news are told together: a batch of small
// files would otherwise wake the keeper's thread for each one.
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

struct Feed;
struct File;

// One file of one list.
struct Ref {
    Feed* feed = nullptr;  // in the books' feeds, which stay until the books go
    std::size_t i = 0;
    const Download& download() const;
    File& file() const;
};

struct Host {
    std::uint64_t free;
    std::deque<Ref> waiting;
};

// Small: a run may hold thousands.
struct File {
    Host* host = nullptr;  // in the books' hosts, whose entries stay put
    std::uint32_t attempt = 0;
    std::optional<TargetClaim> claim;
};

// One list of a run, with its own rules, results and news.
struct Feed {
    // Read by the jobs without the lock; set before they start.
    std::vector<Download> downloads;
    std::shared_ptr<PoolProgress> progress;
    std::function<bool()> cancel_flag;
    bool use_proven = false;
    bool watch_pieces = false;
    RetryPolicy policy;
    tasks::Cancel stop;  // cancelled once the list is cancelled, and at exit
    std::unique_ptr<std::atomic<std::uint64_t>[]> attempt_bytes;
    std::function<bool(const Download&, const PoolResult&)> ended;
    std::function<void()> all_ended;
    // The hooks are told at once, in the books' lock, by whoever ends a file (a list of an open
    // run, whose hooks only take note); else the keeper tells them, outside it.
    bool told_at_once = false;

    // Guarded by the books' lock.
    int rank = 0;
    std::vector<File> files;
    std::vector<PoolResult> results;
    std::deque<std::size_t> unopened;
    std::size_t open = 0;  // files not yet ended
    bool halted = false;   // start no further files
    bool cancelling = false;
};

const Download& Ref::download() const {
    return feed->downloads[i];
}
File& Ref::file() const {
    return feed->files[i];
}

struct Job {
    Ref ref;
    Step step = Step::check;
};

// What a job found out, handed back to the books.
struct Outcome {
    Job job;
    bool crashed = false;  // the job ended with an exception
    bool valid = false;
    std::optional<TargetClaim> claim;
    std::expected<void, FetchFailure> fetched;
};

// A thread driving transfers of the run together.
struct Runner {
    TransferGroup* group;
    std::size_t free;  // transfers it can still take
};

// The books of one run, shared by the keeper's thread, the check jobs and the runners. Targets
// are looked at by jobs, up to the check limit at once; transfers are driven by a few runners,
// several at a time each through one multi handle: a thread per transfer would sleep and wake
// for each of them and meet the others on the shared connection pool's lock. Whoever ends
// something takes the books' lock, enters it and hands out what that frees (a check job carries
// on with the first of that itself). The keeper's thread (the caller's, for a run of one list)
// keeps time (back-offs, the cancel flags) and is told of ended files. A file waiting for a
// permit or a back-off holds no thread.
class Books : public std::enable_shared_from_this<Books> {
public:
    // `sized_for`: the transfers the run expects at once at most, for its number of runners.
    Books(const Plan& plan, std::uint64_t sized_for, bool open_run)
        : open_run_(open_run),
          open_limit_(plan.open_limit.value_or(UINT64_MAX)),
          per_host_(std::max<std::uint64_t>(1, plan.per_host_limit)),
          total_free_(std::max<std::uint64_t>(1, plan.total_limit)),
          checks_free_(std::max<std::uint64_t>(1, plan.check_limit)) {
        // Enough runners for the transfers the run allows at once, but never more than cores:
        // one more would only take turns on a core with the others, each turn a switch.
        const std::uint64_t at_once = std::min<std::uint64_t>(total_free_, std::max<std::uint64_t>(1, sized_for));
        std::uint64_t runners = (at_once + PER_RUNNER - 1) / PER_RUNNER;
        if (plan.threads) runners = std::min<std::uint64_t>(runners, std::max<std::uint64_t>(1, *plan.threads));
        runner_target_ = std::min<std::uint64_t>(runners, processors());
        per_runner_ = (at_once + runner_target_ - 1) / runner_target_;
    }

    // Adds a list; its files start as the limits allow (`at_once`: all now, whatever the open
    // limit). Answers its number.
    std::size_t add(std::vector<Download> downloads, const Joining& rules, bool watch_pieces,
                    std::function<bool(const Download&, const PoolResult&)> ended, std::shared_ptr<PoolProgress> progress,
                    bool at_once) {
        auto feed = std::make_unique<Feed>();
        Feed& f = *feed;
        const std::size_t n = downloads.size();
        f.downloads = std::move(downloads);
        f.progress = progress ? std::move(progress) : std::make_shared<PoolProgress>();
        f.cancel_flag = rules.cancel ? rules.cancel : [] { return false; };
        f.use_proven = rules.use_proven;
        f.watch_pieces = watch_pieces;
        f.policy = rules.retry;
        f.attempt_bytes = std::make_unique<std::atomic<std::uint64_t>[]>(n);
        f.ended = std::move(ended);
        f.all_ended = rules.all_ended;
        f.told_at_once = open_run_;
        f.rank = rules.rank;
        f.files.resize(n);
        f.results.assign(n, std::unexpected(pool_error("the download stopped unexpectedly")));
        f.open = n;
        // Addresses of one host mostly follow one another: the host's part of an address is
        // parsed again only when it differs from the one before, and outside the lock.
        std::vector<std::pair<std::size_t, std::string>> hosts;  // from this file on, this host
        std::string_view last_origin;
        for (std::size_t i = 0; i < n; ++i) {
            const std::string_view origin = origin_part(f.downloads[i].url);
            if (i == 0 || origin != last_origin) hosts.emplace_back(i, host_key(f.downloads[i].url));
            last_origin = origin;
        }

        std::vector<Job> jobs;
        bool refused = false;
        std::size_t number = 0;
        {
            std::lock_guard lock(m_);
            number = feeds_.size();
            refused = closed_;
            if (refused) {
                // The keeper may be gone already: the list ends here, none of it started.
                f.open = 0;
                f.results.assign(n, std::unexpected(pool_error("cancelled")));
            } else {
                for (std::size_t h = 0; h < hosts.size(); ++h) {
                    Host* host = &hosts_.try_emplace(hosts[h].second, Host{per_host_, {}}).first->second;
                    const std::size_t end = h + 1 < hosts.size() ? hosts[h + 1].first : n;
                    for (std::size_t i = hosts[h].first; i < end; ++i) f.files[i].host = host;
                }
                open_ += n;
                // Without a limit every file starts now, also in a run cancelled from the outset.
                for (std::size_t i = 0; i < n; ++i) {
                    if (at_once) {
                        open_one({&f, i});
                    } else {
                        f.unopened.push_back(i);
                    }
                }
                // After those of its rank and before those of a higher one.
                const auto place = std::upper_bound(ranked_.begin(), ranked_.end(), f.rank,
                                                    [](int rank, const Feed* other) { return rank < other->rank; });
                ranked_.insert(place, &f);
            }
            feeds_.push_back(std::move(feed));
            if (!refused && open_run_) pump(jobs);
        }
        if ((refused || n == 0) && f.all_ended) f.all_ended();
        if (refused) return number;
        carry_on(std::move(jobs));
        return number;
    }

    // The results of a list, once the run has ended.
    std::vector<PoolResult> results(std::size_t feed) { return std::move(feeds_[feed]->results); }

    void halt(std::size_t feed) {
        std::vector<Job> jobs;
        {
            std::lock_guard lock(m_);
            feeds_.at(feed)->halted = true;
            pump(jobs);
        }
        changed_.notify_one();
        carry_on(std::move(jobs));
    }

    // Cancels every list and waits for the keeper, who ends once every file has.
    void close() {
        std::vector<Job> jobs;
        {
            std::lock_guard lock(m_);
            closed_ = true;
            for (const auto& f : feeds_)
                if (!f->cancelling) cancel_feed(*f);
            pump(jobs);
        }
        changed_.notify_one();
        carry_on(std::move(jobs));
        std::unique_lock lock(m_);
        kept_cv_.wait(lock, [&] { return kept_; });
    }

    // Keeps time and tells ended files, on the caller's thread, until every file has ended (in
    // an open run, once it is also closed).
    void keep() {
        std::unique_lock lock(m_);
        while (true) {
            std::vector<Job> jobs;
            pump(jobs);
            std::deque<std::pair<Ref, PoolResult>> ended;
            ended.swap(ended_);
            if (!ended.empty()) told_ = Clock::now();
            if (!jobs.empty() || !ended.empty()) {
                lock.unlock();
                carry_on(std::move(jobs));
                std::vector<Feed*> halt;
                for (const auto& [ref, result] : ended)
                    if (!ref.feed->ended(ref.download(), result)) halt.push_back(ref.feed);
                lock.lock();
                for (Feed* f : halt) f->halted = true;
                continue;
            }
            if (open_ == 0 && (!open_run_ || closed_)) break;
            const auto now = Clock::now();
            auto until = now + CANCEL_POLL;
            if (!backoffs_.empty()) until = std::min(until, backoffs_.begin()->first);
            // Files ending before then don't wake this thread; later ones do (finish).
            if (now < told_ + TELL_EVERY) until = std::min(until, told_ + TELL_EVERY);
            changed_.wait_until(lock, until, [&] {
                return !ended_.empty() || (open_ == 0 && (!open_run_ || closed_)) || backoff_added_;
            });
            backoff_added_ = false;
            wake_keeper_ = false;
        }
        kept_ = true;
        kept_cv_.notify_all();
    }

private:
    bool cancelled(const Feed& f) const {
        return f.stop.cancelled() || f.cancel_flag() || tasks::exiting().cancelled();
    }

    // Runs jobs on the task pool.
    void start(const std::vector<Job>& jobs) {
        for (const Job& job : jobs) tasks::submit([self = shared_from_this(), job] { self->work(job); });
    }

    // A job, and then whatever it frees that can start: the first of that here, the rest as
    // jobs of their own.
    void work(Job job) {
        while (true) {
            if (job.step == Step::run) return run_transfers();
            Outcome outcome = check(job.ref);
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
            wake = std::exchange(wake_keeper_, false);
        }
        // After unlocking: the keeper's thread would otherwise wake only to wait for the lock.
        if (wake) changed_.notify_one();
        return next;
    }

    Outcome check(const Ref& ref) {
        Outcome o{.job = {ref, Step::check}};
        const Download& d = ref.download();
        const Feed& f = *ref.feed;
        try {
            o.claim = claim_target(d.target, f.stop);
            o.valid = o.claim && !cancelled(f) && (f.use_proven ? already_there(d) : is_valid(d));
        } catch (...) {
            o.crashed = true;
        }
        return o;
    }

    // A runner: drives up to per_runner_ transfers at once on this thread, taking the next ready
    // one as soon as it has room, until nothing is left to do.
    void run_transfers() {
        TransferGroup group;
        Runner me{&group, per_runner_};
        struct Registered {
            Books& books;
            Runner& me;
            bool gone = false;
            Registered(Books& b, Runner& r) : books(b), me(r) {
                std::lock_guard lock(books.m_);
                books.runners_.push_back(&me);
            }
            // Gone as it says so, in the books' lock: work that comes later starts a runner anew.
            void leave() {
                std::erase(books.runners_, &me);
                --books.runners_started_;
                gone = true;
            }
            ~Registered() {
                if (gone) return;
                std::lock_guard lock(books.m_);
                leave();
            }
        } registered(*this, me);
        while (true) {
            std::vector<Ref> taken;
            {
                std::unique_lock lock(m_);
                while (true) {
                    while (me.free > 0 && !ready_.empty()) {
                        taken.push_back(ready_.front());
                        ready_.pop_front();
                        --me.free;
                    }
                    if (!taken.empty() || group.size() > 0) break;
                    if (open_ == 0) {
                        registered.leave();
                        return;
                    }
                    runner_cv_.wait(lock);
                }
            }
            for (const Ref& ref : taken) begin_transfer(group, ref, me);
            group.run(CANCEL_POLL);
        }
    }

    void begin_transfer(TransferGroup& group, const Ref& ref, Runner& me) {
        const Download& d = ref.download();
        Feed& f = *ref.feed;
        const auto ended = [this, ref, &me](const std::shared_ptr<Attempt>& attempt, const std::exception_ptr& why) {
            Outcome o{.job = {ref, Step::transfer}};
            try {
                if (!attempt) std::rethrow_exception(why);
                o.fetched = attempt->end(why);
            } catch (...) {
                o.crashed = true;
            }
            carry_on(settle(o, &me), &me);
        };
        std::shared_ptr<Attempt> attempt;
        try {
            OnChunk on_chunk;
            if (f.watch_pieces) {
                on_chunk = [&f, i = ref.i](std::uint64_t n) {
                    f.attempt_bytes[i].fetch_add(n, std::memory_order_relaxed);
                    f.progress->bytes.fetch_add(n, std::memory_order_relaxed);
                    return !f.cancel_flag();
                };
            }
            attempt = std::make_shared<Attempt>(d, std::move(on_chunk));
            group.add(
                Request{.url = d.url, .body_size = d.size, .cancel = f.stop},
                [attempt](const Head& head) { return attempt->head(head); },
                [attempt](std::string_view piece) { return attempt->piece(piece); },
                [attempt, ended](const std::exception_ptr& why) { ended(attempt, why); });
        } catch (...) {
            ended(attempt, std::current_exception());  // a request that couldn't start fails as one that broke
        }
    }

    // Starts what was freed, on the keeper's thread, a runner's or a joining list's. A check
    // whose target is missing takes one look at the disk and is done here, sparing a job's
    // hand-off (and a thread, with its own allocator arena, for each check at once); a check that
    // may have to read the file, or wait for another's claim on it, goes to a job as any other.
    // `runner`: the runner whose thread this is, which takes the transfers it has room for itself.
    void carry_on(std::vector<Job> freed, Runner* runner = nullptr) {
        std::deque<Job> jobs(freed.begin(), freed.end());
        while (!jobs.empty()) {
            const Job job = jobs.front();
            jobs.pop_front();
            if (job.step == Step::check) {
                if (auto o = quick_look(job.ref)) {
                    for (const Job& next : settle(*o, runner)) jobs.push_back(next);
                    continue;
                }
            }
            start({job});
        }
    }

    // The check of a target no one else holds and that isn't there; nothing for any other.
    std::optional<Outcome> quick_look(const Ref& ref) {
        const Download& d = ref.download();
        try {
            auto claim = try_claim_target(d.target);
            if (!claim || look_at(d) != OnDisk::missing) return std::nullopt;
            return Outcome{.job = {ref, Step::check}, .claim = std::move(claim)};
        } catch (...) {
            return std::nullopt;
        }
    }

    // Hands out what is free until nothing more can start; the jobs to run go to `jobs`. `taker`:
    // the runner settling, which goes on to take ready transfers itself.
    void pump(std::vector<Job>& jobs, const Runner* taker = nullptr) {
        for (Feed* f : ranked_)
            if (!f->cancelling && f->open > 0 && cancelled(*f)) cancel_feed(*f);
        for (bool moved = true; moved;) {
            moved = false;
            const auto now = Clock::now();
            while (!backoffs_.empty() && backoffs_.begin()->first <= now) {
                wait_for_host(backoffs_.begin()->second);
                backoffs_.erase(backoffs_.begin());
                moved = true;
            }
            for (Feed* f : ranked_) {
                while (!f->unopened.empty() && (f->halted || f->cancelling || opened_ < open_limit_)) {
                    if (f->halted || f->cancelling) {
                        const std::size_t i = f->unopened.front();
                        f->unopened.pop_front();
                        f->results[i] = std::unexpected(pool_error("cancelled"));  // never started
                        end_one(*f);
                        moved = true;
                        continue;
                    }
                    const std::size_t i = f->unopened.front();
                    f->unopened.pop_front();
                    moved = true;
                    open_one({f, i});
                }
            }
            while (!checks_.empty()) {
                const Ref ref = checks_.front();
                if (ref.feed->cancelling) {
                    checks_.pop_front();
                    wait_for_host(ref);  // not checked: it ends as "cancelled" once it has its permits
                } else if (checks_free_ > 0) {
                    checks_.pop_front();
                    --checks_free_;
                    jobs.push_back({ref, Step::check});
                } else {
                    break;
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
                const Ref ref = total_waiting_.front();
                total_waiting_.pop_front();
                --total_free_;
                moved = true;
                if (ref.feed->cancelling) {
                    release(ref);
                    finish(ref, std::unexpected(pool_error("cancelled")));
                    continue;
                }
                ref.feed->attempt_bytes[ref.i] = 0;
                ready_.push_back(ref);
            }
        }
        if (ready_.empty()) return;
        // Runners with room take the ready transfers; the run's runners start as work first
        // comes, and stay until it runs out. A runner that settles here takes what it has room
        // for itself as soon as it returns: others are woken only for the rest.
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
        for (; runners_started_ < runner_target_; ++runners_started_) jobs.push_back({{}, Step::run});
    }

    void open_one(const Ref& ref) {
        ++opened_;
        checks_.push_back(ref);
    }

    void wait_for_host(const Ref& ref) { ref.file().host->waiting.push_back(ref); }

    void release(const Ref& ref) {
        ++ref.file().host->free;
        ++total_free_;
    }

    void end_one(Feed& f) {
        if (--f.open == 0 && f.all_ended) f.all_ended();
        if (--open_ == 0) {
            wake_keeper_ = true;
            runner_cv_.notify_all();
        }
    }

    // The end of a file that started; a crashed job's result stays as it is and isn't counted.
    void finish(const Ref& ref, std::optional<PoolResult> result) {
        Feed& f = *ref.feed;
        if (result) {
            f.progress->done.fetch_add(1);
            if (*result) f.progress->set_finished(ref.download().file_name());
            f.results[ref.i] = std::move(*result);
        }
        ref.file().claim.reset();
        --opened_;
        if (f.ended && f.told_at_once) {
            f.ended(ref.download(), f.results[ref.i]);
        } else if (f.ended) {
            ended_.emplace_back(ref, f.results[ref.i]);
            if (Clock::now() >= told_ + TELL_EVERY) wake_keeper_ = true;  // else the keeper wakes by then
        }
        end_one(f);
    }

    void cancel_feed(Feed& f) {
        f.cancelling = true;
        f.stop.cancel();
        for (auto it = backoffs_.begin(); it != backoffs_.end();) {
            if (it->second.feed != &f) {
                ++it;
                continue;
            }
            wait_for_host(it->second);
            it = backoffs_.erase(it);
        }
    }

    void enter(Outcome& o) {
        const Ref& ref = o.job.ref;
        Feed& feed = *ref.feed;
        File& f = ref.file();
        if (o.crashed) {  // its result stays "the download stopped unexpectedly"
            if (o.job.step == Step::check) ++checks_free_;
            else release(ref);
            finish(ref, std::nullopt);
            return;
        }
        if (o.job.step == Step::check) {
            ++checks_free_;
            f.claim = std::move(o.claim);
            if (o.valid) {
                feed.progress->reused.fetch_add(1);
                feed.progress->bytes.fetch_add(ref.download().size.value_or(0));
                finish(ref, PoolResult{});
                return;
            }
            wait_for_host(ref);
            return;
        }
        release(ref);
        if (o.fetched) {
            finish(ref, PoolResult{});
            return;
        }
        const FetchFailure& failure = o.fetched.error();
        feed.progress->bytes.fetch_sub(feed.attempt_bytes[ref.i].load());
        const std::uint32_t attempts = std::max<std::uint32_t>(1, feed.policy.attempts);
        if (!failure.retryable || f.attempt + 1 >= attempts) {
            finish(ref, std::unexpected(failure.error));
            return;
        }
        ++f.attempt;
        if (feed.cancelling) {
            wait_for_host(ref);
            return;
        }
        backoffs_.emplace(Clock::now() + backoff_delay(f.attempt, feed.policy.base, failure.retry_after), ref);
        backoff_added_ = true;  // the keeper's thread keeps the time
        wake_keeper_ = true;
    }

    const bool open_run_;

    std::mutex m_;  // guards everything below
    std::condition_variable changed_;
    std::condition_variable kept_cv_;
    bool kept_ = false;            // the keeper has returned
    bool closed_ = false;          // an open run takes no more lists
    std::vector<std::unique_ptr<Feed>> feeds_;  // in the order they came
    std::vector<Feed*> ranked_;                 // the same by rank
    std::size_t open_ = 0;          // files not yet ended
    std::uint64_t open_limit_;
    std::uint64_t opened_ = 0;      // files started and not yet ended
    bool backoff_added_ = false;
    bool wake_keeper_ = false;      // a job has news for the keeper's thread
    Clock::time_point told_;        // when the keeper last took ended files
    std::uint64_t per_host_;
    std::uint64_t total_free_;
    std::uint64_t checks_free_;
    std::deque<std::pair<Ref, PoolResult>> ended_;  // for the keeper to tell, in the order they ended
    std::map<std::string, Host> hosts_;
    std::deque<Ref> checks_;
    std::deque<Ref> total_waiting_;
    std::deque<Ref> ready_;  // transfers with their permits, for the runners
    std::vector<Runner*> runners_;
    std::condition_variable runner_cv_;  // work for idle runners, or the run's end
    std::size_t runners_started_ = 0;
    std::size_t runner_target_ = 1;
    std::size_t per_runner_ = PER_RUNNER;
    std::multimap<Clock::time_point, Ref> backoffs_;
};

}  // namespace sched

std::vector<PoolResult> schedule(std::vector<Download> downloads, const Plan& plan, std::shared_ptr<PoolProgress> progress) {
    using sched::Books;
    const auto books = std::make_shared<Books>(plan, downloads.size(), false);
    const Joining rules{.rank = 0, .retry = plan.retry, .use_proven = plan.use_proven, .cancel = plan.cancel};
    const std::size_t feed =
        books->add(std::move(downloads), rules, plan.watch_pieces, plan.ended, std::move(progress), !plan.open_limit);
    books->keep();
    return books->results(feed);
}

OpenRun::OpenRun(const Plan& limits)
    : books_(std::make_shared<sched::Books>(limits, std::max<std::uint64_t>(1, limits.total_limit), true)) {
    tasks::submit([books = books_] { books->keep(); });
}

OpenRun::~OpenRun() {
    close();
}

std::size_t OpenRun::join(std::vector<Download> downloads, Joining joining) {
    auto ended = [told = joining.ended](const Download& d, const PoolResult& r) {
        if (told) told(d, r);
        return true;
    };
    return books_->add(std::move(downloads), joining, false, std::move(ended), nullptr, false);
}

void OpenRun::halt(std::size_t list) {
    books_->halt(list);
}

void OpenRun::close() {
    books_->close();
}

}  // namespace detail

void PoolProgress::set_finished(std::string name) {
    std::lock_guard lock(m_);
    finished_ = std::move(name);
}

std::optional<std::string> PoolProgress::take_finished() {
    std::lock_guard lock(m_);
    return std::exchange(finished_, std::nullopt);
}

std::vector<PoolResult> fetch_pool(std::vector<Download> downloads, const PoolSettings& settings,
                                   std::shared_ptr<PoolProgress> progress, std::function<bool()> cancel) {
    const detail::Plan plan{.open_limit = std::nullopt,
                            .check_limit = detail::sched::processors(),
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
