// Clocks that code with timing rules takes as a parameter, so tests can drive time.
#pragma once
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace timing {

using Steady = std::chrono::steady_clock;
using Now = std::function<Steady::time_point()>;

inline Now steady_now() {
    return [] { return Steady::now(); };
}

// The wall clock that dates what the program remembers (lookup times, fetch times): the
// system clock unless a test sets another.
using Wall = std::chrono::system_clock;
using WallNow = std::function<Wall::time_point()>;
Wall::time_point wall_now();
// Replaces the wall clock for the whole process; an empty function restores the system clock.
void set_wall_clock(WallNow clock);

// Milliseconds since the Unix epoch on the wall clock: how stored records date things.
std::int64_t now_ms();
// Milliseconds of `t` since the Unix epoch, rounded down; 0 before it.
std::uint64_t millis(Wall::time_point t);

// `t` broken down in the local time zone.
std::tm local_time(std::time_t t);
// `t` in the local time zone written by strftime's `format` (at most 63 bytes of output).
std::string local_text(std::time_t t, const char* format);

// How rfc3339 writes the fraction of a second; a zero fraction is left out either way.
enum class Fraction {
    grouped,  // 3, 6 or 9 digits, the fewest that hold it exactly: ".250", ".632235820"
    trimmed,  // up to its last digit that isn't zero: ".25", ".63223582"
};
// `t` in UTC as RFC 3339 text with the offset "+00:00".
std::string rfc3339(Wall::time_point t, Fraction fraction = Fraction::grouped);
// An RFC 3339 time, or one without an offset taken as UTC, in ms since the Unix epoch; the
// sub-millisecond part is cut off.
std::optional<std::int64_t> parse_millis(std::string_view text);

}  // namespace timing
