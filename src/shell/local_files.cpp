/*
 * Turns the page's encoded path into a file's bytes through a chain of checks, any of which ends
 * in nothing. The path is decoded and normalised as text, made relative to the data folder and
 * matched by component against the scope's patterns. Only then is the file opened, starting from a
 * descriptor of the data folder, and the pattern that matched also picks the size bound.
 */
#include "shell/local_files.hpp"

#include <fcntl.h>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "shell/image.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view DATA_PREFIX = "$CONFIG/QuarvenLauncher/";

// Empty pieces are dropped: "a//b/" gives "a" and "b".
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

constexpr std::string_view ASSET_PNG_SIGNATURE{"\x89PNG\r\n\x1a\n", 8};

// `path` relative to `base`, both taken as written; nothing when it doesn't lie beneath it.
std::optional<fs::path> beneath(const fs::path& base, const fs::path& path) {
    const fs::path rel = path.lexically_relative(base.lexically_normal());
    // Whole components are compared, so a sibling folder stays out: base "/a/data" and path
    // "/a/data2/x" give "../data2/x".
    if (rel.empty() || rel == "." || *rel.begin() == "..") return std::nullopt;
    return rel;
}

// The components after the data folder of the scope's pattern that `rel` (relative to it)
// matches.
std::optional<std::vector<std::string>> matching(const LocalFileScope& scope, const fs::path& rel) {
    const auto names = components(rel.native());
    for (const auto& pattern : scope.allow) {
        if (!pattern.starts_with(DATA_PREFIX)) continue;
        auto want = components(std::string_view(pattern).substr(DATA_PREFIX.size()));
        // Equal counts keep a pattern to its own depth: three components never match a file one
        // folder deeper.
        if (want.size() != names.size()) continue;
        bool ok = true;
        for (std::size_t i = 0; ok && i < want.size(); ++i) ok = component_matches(want[i], names[i]);
        if (ok) return want;
    }
    return std::nullopt;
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
        // Both digits must exist: "%4" at the end is refused, while "%41" gives 4 * 16 + 1 = 65,
        // an "A".
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        // Steps past the digits, so output is never decoded again: "%2541" gives "%41".
        i += 2;
    }
    // C calls would end the path at a NUL, and so open another name than the one checked.
    if (out.find('\0') != std::string::npos) return std::nullopt;
    return out;
}

std::optional<std::string> read_local_file(const LocalFileScope& scope, std::string_view encoded_path) {
    const auto decoded = percent_decode(encoded_path);
    if (!decoded || decoded->empty() || decoded->front() != '/') return std::nullopt;
    const fs::path path = fs::path(*decoded).lexically_normal();
    // The page names files as the back end listed them: under the data folder as it is named,
    // or as it is with its own links resolved.
    const fs::path data = paths::data_dir();
    auto rel = beneath(data, path);
    if (!rel) {
        std::error_code ec;
        const fs::path resolved = fs::canonical(data, ec);
        if (ec) return std::nullopt;
        rel = beneath(resolved, path);
    }
    if (!rel) return std::nullopt;
    const auto pattern = matching(scope, *rel);
    if (!pattern) return std::nullopt;

    // Links in the data folder's own path are followed here, so both spellings accepted above lead
    // to this root.
    const files::Fd root(::open(data.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) return std::nullopt;
    // Without O_NONBLOCK, opening a FIFO would wait for a writer.
    const auto file = files::open_beneath(root.get(), *rel, O_RDONLY | O_NONBLOCK | O_NOCTTY, false);
    if (!file) return std::nullopt;
    // The pattern decides the kind, not the file's name: an icon.png matched through a wildcard
    // gets the screenshot bound. back() is there because a match has as many components as the
    // path, at least one.
    const bool icon = text::ascii_lower(pattern->back()) == "icon.png";
    auto read = files::read_opened(file->get(), icon ? MAX_ICON_FILE_BYTES : MAX_SCREENSHOT_BYTES);
    if (!read.ok() || !read.bytes.starts_with(ASSET_PNG_SIGNATURE)) return std::nullopt;
    return std::move(read.bytes);
}

std::string local_file_refusal(std::string_view path) {
    return fmt::format("Refused to read {}: not in the allowed local files.", path);
}

}  // namespace shell
