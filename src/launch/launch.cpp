#include "launch/launch.hpp"

#include <mutex>

namespace launch {

Progress throttled(std::shared_ptr<const Sink> sink, std::string phase, std::string message, timing::Now now) {
    using namespace std::chrono_literals;
    struct Last {
        std::mutex m;
        timing::Steady::time_point at;
    };
    auto last = std::make_shared<Last>();
    last->at = now() - 1s;  // so the first call always goes through
    return [sink = std::move(sink), phase = std::move(phase), message = std::move(message), now = std::move(now),
            last](std::uint64_t done, std::uint64_t total) {
        {
            std::lock_guard lock(last->m);
            const auto t = now();
            if (done != total && t - last->at < 80ms) return;
            last->at = t;
        }
        (*sink)(phase, message, done, total);
    };
}

}  // namespace launch
