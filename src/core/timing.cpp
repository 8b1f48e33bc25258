/*
 * Converts between time points, text and milliseconds since the epoch, and supplies a wall clock
 * that can be replaced. now_ms reads through wall_now, so a clock given to set_wall_clock reaches
 * both; that function is the shared state here, guarded by its mutex. parse_millis has
 * read_date_time check the fields before days_from_civil turns the date into a day count, without
 * consulting the local time zone. rfc3339 goes the other way, through gmtime_r.
 */
#include "core/timing.hpp"

#include <array>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

namespace timing {
namespace {

struct WallClock {
    std::mutex m;
    WallNow now;
};

// Never destroyed, so code that runs during static destruction can still ask for the time.
WallClock& wall_clock() {
    static WallClock* c = new WallClock();
    return *c;
}

// Two decimal digits at s[at]; nothing otherwise.
std::optional<int> two_digits(std::string_view s, std::size_t at) {
    // The length test comes first, so neither index can pass the end of `s`.
    if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return std::nullopt;
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the previous year, which puts the leap day last.
    // 2000-03-01 gives era 5 with yoe, doy and doe 0, so 5 * 146097 - 719468 = 11017.
    y -= m <= 2;
    // Rounds down for negative years too: y = -1 gives era -1 and yoe 399, where plain division
    // would give era 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

unsigned days_in_month(int year, int month) {
    static constexpr std::array<unsigned, 12> DAYS{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // `month` must be 1 to 12, since it becomes the array index.
    return month == 2 && leap ? 29 : DAYS[static_cast<std::size_t>(month - 1)];
}

// "YYYY-MM-DD?hh:mm:ss" with an optional fraction; `separators` are the accepted letters
// between date and time. Sets `at` past what it read; the milliseconds since the epoch.
std::optional<std::int64_t> read_date_time(std::string_view s, std::size_t& at, std::string_view separators) {
    if (s.size() < 19) return std::nullopt;
    for (std::size_t i = 0; i < 4; ++i)
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
    const int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
    const auto month = two_digits(s, 5), day = two_digits(s, 8);
    const auto hour = two_digits(s, 11), minute = two_digits(s, 14), second = two_digits(s, 17);
    if (s[4] != '-' || s[7] != '-' || separators.find(s[10]) == std::string_view::npos || s[13] != ':' || s[16] != ':' ||
        !month || !day || !hour || !minute || !second)
        return std::nullopt;
    // The month's range is tested before days_in_month indexes with it. Second 60 is accepted for
    // leap seconds and counts as the first second of the next minute.
    if (*month < 1 || *month > 12 || *day < 1 || static_cast<unsigned>(*day) > days_in_month(year, *month) || *hour > 23 ||
        *minute > 59 || *second > 60)
        return std::nullopt;
    at = 19;
    std::int64_t millis = 0;
    if (at < s.size() && s[at] == '.') {
        std::size_t digits = 0;
        // Digits after the third are consumed but dropped: ".6322" gives 632.
        for (++at; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at, ++digits)
            if (digits < 3) millis = millis * 10 + (s[at] - '0');
        if (digits == 0) return std::nullopt;
        // Scales a short fraction up to milliseconds: ".25" is 25 here and becomes 250.
        for (; digits < 3; ++digits) millis *= 10;
    }
    const std::int64_t seconds = days_from_civil(year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 +
                                 *hour * 3600 + *minute * 60 + *second;
    return seconds * 1000 + millis;
}

}  // namespace

Wall::time_point wall_now() {
    WallNow now;
    {
        auto& c = wall_clock();
        std::lock_guard lock(c.m);
        // Copied under the lock and called after it, so a clock function may itself call
        // set_wall_clock without deadlock.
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
    // A negative count would wrap to a huge unsigned value.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::tm local_time(std::time_t t) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return tm;
}

std::string local_text(std::time_t t, const char* format) {
    const std::tm tm = local_time(t);
    char out[64];
    // strftime returns 0 when the text doesn't fit, which gives an empty string.
    return std::string(out, std::strftime(out, sizeof out, format, &tm));
}

std::string rfc3339(Wall::time_point t, Fraction fraction) {
    const auto since = t.time_since_epoch();
    // Floor keeps the remainder non-negative before the epoch: -0.25 s becomes second -1 and
    // 750000000 ns.
    auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    gmtime_r(&whole, &utc);
    std::string digits;
    if (nanos != 0) {
        digits = fmt::format("{:09}", nanos);
        const std::size_t last = digits.find_last_not_of('0') + 1;
        // For "250000000" `last` is 2: trimmed keeps "25", grouped (2 + 2) / 3 * 3 = 3 digits,
        // "250".
        digits.resize(fraction == Fraction::trimmed ? last : (last + 2) / 3 * 3);
        digits.insert(0, 1, '.');
    }
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec, digits);
}

std::optional<std::int64_t> parse_millis(std::string_view s) {
    // RFC 3339: a date, a time and an offset.
    std::size_t at = 0;
    if (const auto local = read_date_time(s, at, "Tt ")) {
        const std::string_view offset = s.substr(at);
        if (offset == "Z" || offset == "z") return local;
        const auto hours = two_digits(offset, 1), minutes = two_digits(offset, 4);
        if (offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') && offset[3] == ':' && hours && minutes &&
            *hours <= 23 && *minutes <= 59) {
            const std::int64_t shift = (*hours * 60 + *minutes) * 60'000;
            // Local time runs ahead of UTC at a positive offset: 12:00 at "+02:00" is 10:00 UTC,
            // so 7,200,000 ms come off.
            return offset[0] == '+' ? *local - shift : *local + shift;
        }
    }
    // Otherwise a date and time without an offset, as UTC.
    while (s.ends_with('Z')) s.remove_suffix(1);
    // The first attempt may have moved `at`. This one takes only "T" as separator and, below, no
    // text after the time.
    at = 0;
    const auto plain = read_date_time(s, at, "T");
    if (!plain || at != s.size()) return std::nullopt;
    return plain;
}

}  // namespace timing
