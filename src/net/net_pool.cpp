// The one scheduler of download lists, for the pool and for batches. The caller's thread keeps
// the books: it starts files (all at once, or in list order up to a limit), hands out the
// permits (validity checks, then the file's host, then the total, each first come first served)
// and starts the work as jobs on the task pool, so a file waiting for a permit or a back-off
// holds no thread.
#include <sched.h>

#include <curl/curl.h>

#include <condition_variable>
#include <deque>
#include <map>

#include "core/text.hpp"
#include "net/net.hpp"
#include "net/net_internal.hpp"

namespace net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How often the books look at the caller's cancel flag while nothing else happens.
constexpr auto CANCEL_POLL = 50ms;

std::exception_ptr error(std::string message) {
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

struct Event {
    enum class Kind { checked, transferred };
    std::size_t i = 0;
    Kind kind = Kind::checked;
    bool crashed = false;  // the job ended with an exception
    bool valid = false;
    std::optional<detail::TargetClaim> claim;
    std::expected<void, FetchFailure> outcome;
};

// What the jobs share with the books.
struct Shared {
    std::vector<Download> downloads;
    std::shared_ptr<PoolProgress> progress;
    std::function<bool()> cancel_flag;
    bool use_proven = false;
    tasks::Cancel stop;  // cancelled once the flag is seen, and at exit
    std::unique_ptr<std::atomic<std::uint64_t>[]> attempt_bytes;

    std::mutex m;
    std::condition_variable arrived;
    std::deque<Event> events;

    bool cancelled() const { return stop.cancelled() || cancel_flag() || tasks::exiting().cancelled(); }

    bool valid(const Download& job) const { return use_proven ? detail::already_there(job) : is_valid(job); }

    void push(Event e) {
        {
            std::lock_guard lock(m);
            events.push_back(std::move(e));
        }
        arrived.notify_one();
    }
};

class Books {
public:
    Books(std::shared_ptr<Shared> shared, const detail::Plan& plan)
        : s_(std::move(shared)),
          n_(s_->downloads.size()),
          policy_(plan.retry),
          open_limit_(plan.open_limit.value_or(n_)),
          per_host_(std::max<std::uint64_t>(1, plan.per_host_limit)),
          total_free_(std::max<std::uint64_t>(1, plan.total_limit)),
          checks_free_(std::max<std::uint64_t>(1, plan.check_limit)),
          ended_(plan.ended),
          files_(n_),
          results_(n_, std::unexpected(error("the download stopped unexpectedly"))) {
        for (std::size_t i = 0; i < n_; ++i) {
            const auto& d = s_->downloads[i];
            files_[i].host = host_key(d.url);
            files_[i].name = text::lossy_utf8(d.target.filename().native());
            hosts_.try_emplace(files_[i].host, Host{per_host_, {}});
            // Without a limit every file starts now, also in a run cancelled from the outset.
            if (plan.open_limit) unopened_.push_back(i);
            else checks_.push_back(i);
        }
        if (!plan.open_limit) opened_ = n_;
    }

    std::vector<PoolResult> run() {
        while (open_ > 0) {
            pump();
            if (open_ == 0) break;
            std::deque<Event> events;
            {
                std::unique_lock lock(s_->m);
                auto until = Clock::now() + CANCEL_POLL;
                if (!backoffs_.empty()) until = std::min(until, backoffs_.begin()->first);
                s_->arrived.wait_until(lock, until, [&] { return !s_->events.empty(); });
                events.swap(s_->events);
            }
            if (!s_->stop.cancelled() && s_->cancelled()) cancel_all();
            for (auto& e : events) handle(e);
        }
        return std::move(results_);
    }

private:
    struct File {
        std::string host;
        std::string name;
        std::uint32_t attempt = 0;
        std::optional<detail::TargetClaim> claim;
    };
    struct Host {
        std::uint64_t free;
        std::deque<std::size_t> waiting;
    };

    // Hands out what is free until nothing more can start.
    void pump() {
        for (bool moved = true; moved;) {
            moved = false;
            const auto now = Clock::now();
            while (!backoffs_.empty() && backoffs_.begin()->first <= now) {
                wait_for_host(backoffs_.begin()->second);
                backoffs_.erase(backoffs_.begin());
                moved = true;
            }
            while (!unopened_.empty() && (halted_ || opened_ < open_limit_ || s_->cancelled())) {
                const std::size_t i = unopened_.front();
                unopened_.pop_front();
                moved = true;
                if (halted_ || s_->cancelled()) {
                    results_[i] = std::unexpected(error("cancelled"));  // never started
                    --open_;
                    continue;
                }
                ++opened_;
                checks_.push_back(i);
            }
            while (!checks_.empty() && (checks_free_ > 0 || s_->cancelled())) {
                const std::size_t i = checks_.front();
                checks_.pop_front();
                if (s_->cancelled()) {
                    wait_for_host(i);  // not checked: it ends as "cancelled" once it has its permits
                } else {
                    --checks_free_;
                    start_check(i);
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
                if (s_->cancelled()) {
                    release(i);
                    finish(i, std::unexpected(error("cancelled")));
                    continue;
                }
                start_transfer(i);
            }
        }
    }

    void wait_for_host(std::size_t i) { hosts_.at(files_[i].host).waiting.push_back(i); }

    void release(std::size_t i) {
        ++hosts_.at(files_[i].host).free;
        ++total_free_;
    }

    // The end of a file that started; a crashed job's result stays as it is and isn't counted.
    void finish(std::size_t i, std::optional<PoolResult> result) {
        if (result) {
            auto& p = *s_->progress;
            p.done.fetch_add(1);
            if (*result) p.set_finished(files_[i].name);
            results_[i] = std::move(*result);
        }
        files_[i].claim.reset();
        --open_;
        --opened_;
        if (ended_ && !ended_(s_->downloads[i], results_[i])) halted_ = true;
    }

    void cancel_all() {
        s_->stop.cancel();
        for (const auto& [at, i] : backoffs_) wait_for_host(i);
        backoffs_.clear();
    }

    void start_check(std::size_t i) {
        tasks::submit([s = s_, i] {
            Event e{.i = i, .kind = Event::Kind::checked};
            try {
                e.claim = detail::claim_target(s->downloads[i].target, s->stop);
                e.valid = e.claim && !s->cancelled() && s->valid(s->downloads[i]);
            } catch (...) {
                e.crashed = true;
            }
            s->push(std::move(e));
        });
    }

    void start_transfer(std::size_t i) {
        s_->attempt_bytes[i] = 0;
        tasks::submit([s = s_, i] {
            Event e{.i = i, .kind = Event::Kind::transferred};
            try {
                const OnChunk on_chunk = [&s, i](std::uint64_t n) {
                    s->attempt_bytes[i].fetch_add(n, std::memory_order_relaxed);
                    s->progress->bytes.fetch_add(n, std::memory_order_relaxed);
                    return !s->cancel_flag();
                };
                e.outcome = fetch_once(s->downloads[i], on_chunk, s->stop);
            } catch (...) {
                e.crashed = true;
            }
            s->push(std::move(e));
        });
    }

    void handle(Event& e) {
        const std::size_t i = e.i;
        auto& f = files_[i];
        if (e.crashed) {  // its result stays "the download stopped unexpectedly"
            if (e.kind == Event::Kind::checked) ++checks_free_;
            else release(i);
            finish(i, std::nullopt);
            return;
        }
        switch (e.kind) {
        case Event::Kind::checked:
            ++checks_free_;
            f.claim = std::move(e.claim);
            if (e.valid) {
                auto& p = *s_->progress;
                p.reused.fetch_add(1);
                p.bytes.fetch_add(s_->downloads[i].size.value_or(0));
                finish(i, PoolResult{});
                return;
            }
            wait_for_host(i);
            return;
        case Event::Kind::transferred:
            release(i);
            if (e.outcome) {
                finish(i, PoolResult{});
                return;
            }
            const FetchFailure& failure = e.outcome.error();
            s_->progress->bytes.fetch_sub(s_->attempt_bytes[i].load());
            const std::uint32_t attempts = std::max<std::uint32_t>(1, policy_.attempts);
            if (!failure.retryable || f.attempt + 1 >= attempts) {
                finish(i, std::unexpected(failure.error));
                return;
            }
            ++f.attempt;
            const auto wait = backoff_delay(f.attempt, policy_.base, failure.retry_after);
            if (s_->stop.cancelled()) {
                wait_for_host(i);
            } else {
                backoffs_.emplace(Clock::now() + wait, i);
            }
            return;
        }
    }

    std::shared_ptr<Shared> s_;
    std::size_t n_;
    std::size_t open_ = n_;  // files not yet ended
    RetryPolicy policy_;
    std::uint64_t open_limit_;
    std::uint64_t opened_ = 0;  // files started and not yet ended
    bool halted_ = false;       // start no further files
    std::uint64_t per_host_;
    std::uint64_t total_free_;
    std::uint64_t checks_free_;
    std::function<bool(const Download&, const PoolResult&)> ended_;
    std::vector<File> files_;
    std::vector<PoolResult> results_;
    std::map<std::string, Host> hosts_;
    std::deque<std::size_t> unopened_;
    std::deque<std::size_t> checks_;
    std::deque<std::size_t> total_waiting_;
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
    auto shared = std::make_shared<Shared>();
    const std::size_t n = downloads.size();
    shared->downloads = std::move(downloads);
    shared->progress = progress ? std::move(progress) : std::make_shared<PoolProgress>();
    shared->cancel_flag = plan.cancel ? plan.cancel : [] { return false; };
    shared->use_proven = plan.use_proven;
    shared->attempt_bytes = std::make_unique<std::atomic<std::uint64_t>[]>(n);
    return Books(std::move(shared), plan).run();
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
                            .cancel = std::move(cancel),
                            .ended = {}};
    return detail::schedule(std::move(downloads), plan, std::move(progress));
}

}  // namespace net
