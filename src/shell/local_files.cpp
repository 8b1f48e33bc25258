#include "shell/local_files.hpp"

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "shell/image.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view DATA_PREFIX = "$CONFIG/QuarvenLauncher/";

std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start) out.emplace_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

// One path component against one pattern component: "*" stays within the component and
// doesn't match a leading "."; letter case is ignored.
bool component_matches(const std::string& pattern, const std::string& name) {
    if (name.starts_with('.') && !pattern.starts_with('.')) return false;
    return glob_match(text::ascii_lower(pattern), text::ascii_lower(name));
}

bool is_png(const fs::path& p) {
    const auto head = files::read_head(p, 8);
    return head && *head == std::string_view("\x89PNG\r\n\x1a\n", 8);
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    if (out.find('\0') != std::string::npos) return std::nullopt;
    return out;
}

std::optional<fs::path> allowed_local_file(const LocalFileScope& scope, std::string_view encoded_path) {
    const auto decoded = percent_decode(encoded_path);
    if (!decoded || decoded->empty() || decoded->front() != '/') return std::nullopt;
    const auto placed = files::place(paths::data_dir() / "instances", *decoded);
    if (!placed.inside() || !files::is_regular(placed.path)) return std::nullopt;
    const fs::path& file = placed.path;
    std::error_code ec;
    const fs::path data = fs::canonical(paths::data_dir(), ec);
    if (ec) return std::nullopt;

    const auto names = components(file.string());
    for (const auto& pattern : scope.allow) {
        if (!pattern.starts_with(DATA_PREFIX)) continue;
        auto want = components(data.string());
        for (auto& c : components(std::string_view(pattern).substr(DATA_PREFIX.size()))) want.push_back(std::move(c));
        if (want.size() != names.size()) continue;
        bool ok = true;
        for (std::size_t i = 0; ok && i < want.size(); ++i) ok = component_matches(want[i], names[i]);
        if (ok) return is_png(file) ? std::optional<fs::path>(file) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> read_local_file(const fs::path& file) {
    const bool icon = text::ascii_lower(file.filename().native()) == "icon.png";
    return files::read_regular(file, icon ? MAX_ICON_FILE_BYTES : MAX_SCREENSHOT_BYTES);
}

std::string local_file_refusal(std::string_view path) {
    return fmt::format("Refused to read {}: not in the allowed local files.", path);
}

}  // namespace shell
