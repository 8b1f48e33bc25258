#include "hosting/hosting.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <ranges>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <system_error>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace hosting {

namespace {
constexpr std::string_view RECORD = "quarven-server.json";
}

bool valid_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-';
    });
}

fs::path server_dir(std::string_view id) {
    return paths::data_dir() / "hosted-servers" / id;
}

std::optional<ServerConfig> load_config(std::string_view id) {
    const auto text = files::try_read(server_dir(id) / RECORD);
    if (!text) return std::nullopt;
    try {
        auto config = jsonutil::read<ServerConfig>(jsonutil::parse_strict(*text));
        config.id = std::string(id);
        return config;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<ServerConfig> all_configs() {
    std::vector<ServerConfig> out;
    std::error_code ec;
    fs::directory_iterator it(paths::data_dir() / "hosted-servers", ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = text::lossy_utf8(it->path().filename().native());
        if (!valid_id(name)) continue;
        if (auto config = load_config(name)) out.push_back(std::move(*config));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const ServerConfig& a, const ServerConfig& b) { return a.created > b.created; });
    return out;
}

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

}  // namespace hosting
