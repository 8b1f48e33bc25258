#include "core/mcversion.hpp"

#include <cstdint>
#include <limits>
#include <vector>

namespace mcversion {
namespace {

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
    if (release_a || release_b) return release_a <=> release_b;
    const std::string_view suffix_a = a.substr(cut_a);
    const std::string_view suffix_b = b.substr(cut_b);
    if (const auto order = stage_of(suffix_a) <=> stage_of(suffix_b); order != 0) return order;
    return digit_runs(suffix_a) <=> digit_runs(suffix_b);
}

}  // namespace mcversion
