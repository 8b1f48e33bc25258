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

}  // namespace timing
