// Which game version a NeoForge version serves.
#include "loader/loaders_neoforge.hpp"

#include <charconv>
#include <cstdint>
#include <ranges>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace loaders {

std::optional<std::string> neoforge_mc(std::string_view version) {
    const std::string_view numbered = version.substr(0, version.find('-'));
    std::vector<std::uint32_t> numbers;
    for (const auto piece : std::views::split(numbered, '.')) {
        std::string_view digits(piece.begin(), piece.end());
        if (digits.starts_with('+')) digits.remove_prefix(1);
        std::uint32_t n = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // from_chars takes no sign here, so only digits pass, and none may be left over.
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        numbers.push_back(n);
    }
    if (numbers.size() < 3) return std::nullopt;
    const auto a = numbers[0], b = numbers[1], c = numbers[2];
    if (a <= 24) return b == 0 ? fmt::format("1.{}", a) : fmt::format("1.{}.{}", a, b);
    if (numbers.size() < 4) return std::nullopt;
    return c == 0 ? fmt::format("{}.{}", a, b) : fmt::format("{}.{}.{}", a, b, c);
}

}  // namespace loaders
