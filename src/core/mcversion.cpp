/*
 * Ranks version texts and keeps the release times that refine the ranking in a cache file.
 * remember writes ids and times to that file; order reads it back and builds an Order, which it
 * shares until the file's path or text changes. An Order compares by release time first and falls
 * back on compare_mc for ties. A cache that is absent or can't be parsed leaves compare_mc alone
 * to decide.
 */
#include "core/mcversion.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/timing.hpp"

namespace mcversion {
namespace {

namespace fs = std::filesystem;

// "1.20.1" gives {1, 20, 1}; a text without digits gives an empty list, which sorts before all
// others.
std::vector<std::uint64_t> digit_runs(std::string_view s) {
    std::vector<std::uint64_t> out;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] < '0' || s[i] > '9') {
            ++i;
            continue;
        }
        std::uint64_t value = 0;
        bool overflow = false;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
            const auto digit = static_cast<std::uint64_t>(s[i] - '0');
            // Tested before multiplying, so value never wraps. The flag stays set and the loop
            // eats the rest of the run, so an oversized run adds a single 0.
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
            else value = value * 10 + digit;
        }
        out.push_back(overflow ? 0 : value);
    }
    return out;
}

// Where a pre-release's suffix starts: its first "-" or blank ("1.21-pre1", "26.1-snapshot-11",
// "1.14 Pre-Release 5"); none for a release.
std::size_t suffix_at(std::string_view s) {
    return s.find_first_of("- ");
}

// The word must be in lower case: only the text's letters are folded, by setting bit 0x20.
bool contains_ci(std::string_view s, std::string_view word) {
    for (std::size_t i = 0; i + word.size() <= s.size(); ++i) {
        std::size_t k = 0;
        while (k < word.size() && (s[i + k] | 0x20) == word[k]) ++k;
        if (k == word.size()) return true;
    }
    return false;
}

// Before a release come its snapshots, then its pre-releases, then its release candidates.
int stage_of(std::string_view suffix) {
    // Any suffix that names neither a snapshot nor a candidate counts as a pre-release.
    if (contains_ci(suffix, "snapshot")) return 0;
    if (contains_ci(suffix, "rc")) return 2;
    return 1;
}

}  // namespace

std::strong_ordering compare_mc(std::string_view a, std::string_view b) {
    const std::size_t cut_a = suffix_at(a);
    const std::size_t cut_b = suffix_at(b);
    const std::string_view base_a = a.substr(0, cut_a);
    const std::string_view base_b = b.substr(0, cut_b);
    // Lexicographic order of the number lists: first difference decides, else the shorter.
    if (const auto order = digit_runs(base_a) <=> digit_runs(base_b); order != 0) return order;
    const bool release_a = cut_a == std::string_view::npos;
    const bool release_b = cut_b == std::string_view::npos;
    // True ranks above false, so "1.14" is newer than "1.14 Pre-Release 5". Two releases with the
    // same runs are equal even if their texts differ.
    if (release_a || release_b) return release_a <=> release_b;
    const std::string_view suffix_a = a.substr(cut_a);
    const std::string_view suffix_b = b.substr(cut_b);
    if (const auto order = stage_of(suffix_a) <=> stage_of(suffix_b); order != 0) return order;
    return digit_runs(suffix_a) <=> digit_runs(suffix_b);
}

// times_ is copied from the argument before the body moves it into ranked_.
Order::Order(std::vector<std::pair<std::string, std::int64_t>> times) : times_(times.begin(), times.end()) {
    ranked_ = std::move(times);
    std::stable_sort(ranked_.begin(), ranked_.end(), [](const auto& a, const auto& b) { return compare_mc(a.first, b.first) < 0; });
    // Carries the latest time upward: times 100, 90, 200 in compare_mc order become 100, 100, 200.
    // time_of can then read one entry instead of scanning all below it.
    for (std::size_t i = 1; i < ranked_.size(); ++i) ranked_[i].second = std::max(ranked_[i].second, ranked_[i - 1].second);
}

// A listed id gets its own time, not the raised one in ranked_. Any other takes the entry just
// before the first one above it; with none at or below, the minimum makes it oldest.
std::int64_t Order::time_of(std::string_view id) const {
    if (const auto it = times_.find(id); it != times_.end()) return it->second;
    const auto above = std::upper_bound(ranked_.begin(), ranked_.end(), id,
                                        [](std::string_view v, const auto& entry) { return compare_mc(v, entry.first) < 0; });
    return above == ranked_.begin() ? std::numeric_limits<std::int64_t>::min() : std::prev(above)->second;
}

std::strong_ordering Order::compare(std::string_view a, std::string_view b) const {
    if (times_.empty()) return compare_mc(a, b);
    if (const auto by_time = time_of(a) <=> time_of(b); by_time != 0) return by_time;
    return compare_mc(a, b);
}

namespace {

constexpr std::uint64_t MANIFEST_CACHE_MAX = 16 << 20;

// The mutex guards the other three fields; path and text tell which file content the order was
// built from.
struct CachedOrder {
    std::mutex m;
    fs::path path;
    std::string text;
    std::shared_ptr<const Order> order;
};

CachedOrder& cached_order() {
    // Never deleted, so a call during program exit still finds it.
    static auto* c = new CachedOrder();
    return *c;
}

std::shared_ptr<const Order> read_order(std::string_view text) {
    std::vector<std::pair<std::string, std::int64_t>> times;
    try {
        const Json cache = jsonutil::parse(text);
        const Json* versions = jsonutil::find_member(cache, "versions");
        if (versions && versions->is_array())
            for (const Json& v : *versions) {
                const Json* id = jsonutil::find_member(v, "id");
                const Json* released = jsonutil::find_member(v, "releaseTime");
                // An entry without a text id and time is skipped alone, while an exception drops
                // the whole list, so no half-read order is used.
                if (!id || !id->is_string() || !released || !released->is_string()) continue;
                if (const auto ms = timing::parse_millis(released->get<std::string>()))
                    times.emplace_back(id->get<std::string>(), *ms);
            }
    } catch (const std::exception&) {
        times.clear();
    }
    return std::make_shared<const Order>(std::move(times));
}

}  // namespace

fs::path manifest_cache_file() {
    return paths::data_dir() / "version-manifest-cache.json";
}

// The file is read on each call, before the lock is taken; only parsing is saved. Callers share
// ownership, so an Order in use outlives its replacement here.
std::shared_ptr<const Order> order() {
    static const auto PLAIN = std::make_shared<const Order>();
    const fs::path file = manifest_cache_file();
    auto text = files::read_regular(file, MANIFEST_CACHE_MAX);
    if (!text) return PLAIN;
    auto& c = cached_order();
    const std::lock_guard hold(c.m);
    if (!c.order || c.path != file || c.text != *text) {
        // Parse before the move below, which empties the text this reads.
        c.order = read_order(*text);
        c.path = file;
        c.text = std::move(*text);
    }
    return c.order;
}

namespace {
// Atomic, so the listener may be set on one thread while remember runs on another.
std::atomic<OrderListener> ORDER_LISTENER{nullptr};
}  // namespace

void set_order_listener(OrderListener listener) {
    ORDER_LISTENER = listener;
}

void remember(const std::vector<std::pair<std::string, std::string>>& releases) {
    Json versions = Json::array();
    for (const auto& [id, released] : releases)
        if (!released.empty()) versions.push_back(Json{{"id", id}, {"releaseTime", released}});
    const std::string text = Json{{"versions", std::move(versions)}}.dump();
    try {
        const fs::path file = manifest_cache_file();
        // An unchanged file ends the call without waking the listener; one that can't be read
        // compares unequal and is written.
        if (files::read_regular(file, MANIFEST_CACHE_MAX) == text) return;
        fs::create_directories(file.parent_path());
        files::write_atomic(file, text);
    } catch (const std::exception&) {
        // Without the cache versions keep the plain order.
        return;
    }
    // Reached only after a successful write, so a listener that calls order can read the new
    // times. Loaded once, so the pointer tested is the one called.
    if (const auto listener = ORDER_LISTENER.load()) listener();
}

}  // namespace mcversion
