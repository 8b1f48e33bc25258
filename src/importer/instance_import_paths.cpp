#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"
#include "importer/instance_import.hpp"

namespace instance_import {
namespace {

namespace fs = std::filesystem;

// The parts of a relative path as the path reader splits it: repeated "/" as one, a "." part
// dropped unless it comes first. None when a part isn't a plain name or the path is empty.
std::optional<std::vector<std::string>> paths_parts(std::string_view rel) {
    if (rel.empty() || rel.front() == '/') return std::nullopt;
    std::vector<std::string> parts;
    bool first = true;
    std::size_t at = 0;
    while (at <= rel.size()) {
        const std::size_t end = std::min(rel.find('/', at), rel.size());
        const std::string_view part = rel.substr(at, end - at);
        at = end + 1;
        if (part.empty()) continue;
        if (part == "." && !first) continue;
        first = false;
        if (part == "." || part == "..") return std::nullopt;
        if (text::lossy_utf8(part) != part || !gamefiles::plain_name(part)) return std::nullopt;
        parts.emplace_back(part);
    }
    if (parts.empty()) return std::nullopt;
    return parts;
}

// Whether `path` lies under `root`, part by part; both as they are, no links resolved.
bool paths_under(const fs::path& root, const fs::path& path) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty() && std::next(r) == root.end()) break;  // a trailing "/" of the root
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

}  // namespace

fs::path inside(const fs::path& root, std::string_view rel) {
    const auto parts = paths_parts(rel);
    if (!parts) throw Refused(fmt::format("refusing the path {}", rel));
    const auto leads_out = [&] { return Refused(fmt::format("{} leads out of the game folder", rel)); };
    fs::path at = root;
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
        at /= (*parts)[i];
        // Each folder is tested before anything is made below it, so a link on the way that
        // points elsewhere never gets a folder made beyond it.
        if (!files::lstat(at)) {
            if (::mkdir(at.c_str(), 0777) != 0 && errno != EEXIST) files::throw_errno(errno, at.string());
        }
        if (!files::is_within(root, at)) throw leads_out();
    }
    if (parts->size() > 1) {
        std::error_code ec;
        const fs::path real = fs::canonical(at, ec);
        if (ec) throw std::system_error(ec, at.string());
        if (!paths_under(root, real)) throw leads_out();
    }
    const fs::path target = at / parts->back();
    if (const auto st = files::lstat(target); st && st->link) throw Refused(fmt::format("{} is a link", rel));
    return target;
}

std::vector<std::pair<std::string, bool>> entries(const fs::path& folder) {
    std::vector<std::pair<std::string, bool>> out;
    const auto st = files::lstat(folder);
    if (!st || !st->directory) return out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        if (text::lossy_utf8(name) != name) continue;
        std::error_code type_ec;
        const fs::file_status status = it->symlink_status(type_ec);
        if (type_ec || name.starts_with('.') || !gamefiles::plain_name(name)) continue;
        if (fs::is_regular_file(status)) out.emplace_back(std::move(name), false);
        else if (fs::is_directory(status)) out.emplace_back(std::move(name), true);
    }
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) keys.emplace_back(text::lower(out[i].first), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::string, bool>> sorted;
    sorted.reserve(out.size());
    for (const auto& [key, i] : keys) sorted.push_back(std::move(out[i]));
    return sorted;
}

std::string norm_id(std::string_view id) {
    std::string out;
    for (const char c : id) {
        if (c == '-' || c == '_') continue;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

bool ends_with(std::string_view text, std::string_view suffix) { return text::ends_with_ci(text, suffix); }

}  // namespace instance_import
