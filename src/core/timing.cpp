#include "core/timing.hpp"

#include <mutex>

namespace timing {
namespace {

struct WallClock {
    std::mutex m;
    WallNow now;
};

WallClock& wall_clock() {
    static WallClock* c = new WallClock();
    return *c;
}

}  // namespace

Wall::time_point wall_now() {
    WallNow now;
    {
        auto& c = wall_clock();
        std::lock_guard lock(c.m);
        now = c.now;
    }
    return now ? now() : Wall::now();
}

void set_wall_clock(WallNow clock) {
    auto& c = wall_clock();
    std::lock_guard lock(c.m);
    c.now = std::move(clock);
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(wall_now().time_since_epoch()).count();
}

std::uint64_t millis(Wall::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace timing
