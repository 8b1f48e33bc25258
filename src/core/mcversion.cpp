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

}  // namespace

std::strong_ordering compare_mc(std::string_view a, std::string_view b) {
    // Lexicographic order of the number lists: first difference decides, else the shorter.
    return digit_runs(a) <=> digit_runs(b);
}

}  // namespace mcversion
