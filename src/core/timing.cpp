#include "core/timing.hpp"

#include <ctime>
#include <mutex>

#include <fmt/format.h>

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

std::string rfc3339(Wall::time_point t, Fraction fraction) {
    const auto since = t.time_since_epoch();
    auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    gmtime_r(&whole, &utc);
    std::string digits;
    if (nanos != 0) {
        digits = fmt::format("{:09}", nanos);
        const std::size_t last = digits.find_last_not_of('0') + 1;
        digits.resize(fraction == Fraction::trimmed ? last : (last + 2) / 3 * 3);
        digits.insert(0, 1, '.');
    }
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec, digits);
}

}  // namespace timing
