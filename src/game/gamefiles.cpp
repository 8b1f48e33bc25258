/*
 * Decides which strings may become folder or file names and which paths may be used, then reads
 * the instance tree through the same rules. valid_mc builds on valid_version, and
 * instance_versions passes folder names through valid_mc, so a stray folder never shows up as an
 * instance. plain_name refuses what file_safe would replace, both sharing is_forbidden. walk_files
 * and dir_size differ only in the callback they give walk. Disk errors during a listing shorten
 * the result instead of throwing, while check_mc and inside_data throw UserError.
 */
#include "game/gamefiles.hpp"

#include <algorithm>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/mcversion.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/timing.hpp"

namespace gamefiles {
namespace {

// Counted in bytes, not characters: a name of 100 three-byte characters is 300 bytes and too long.
constexpr std::size_t NAME_MAX_BYTES = 255;

bool is_forbidden(char32_t c) {
    switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        return true;
    default:
        return text::is_control(c);
    }
}

// ASCII only. Upper case is refused, so two instance names of one version can't differ by case
// alone.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Links followed: a dangling link or a missing file counts as absent.
bool taken(const fs::path& p) {
    return files::stat(p).has_value();
}

// The shared walk of walk_files and dir_size: an explicit stack, types from the listing.
template <typename OnFile>
void walk(const fs::path& root, OnFile&& on_file) {
    // Holds folders still to be listed, relative to root; the empty path is root itself. The last
    // folder pushed is listed first, once its parent's listing is done.
    std::vector<fs::path> stack{fs::path()};
    while (!stack.empty()) {
        // Moved out before pop_back, and kept as a separate value because push_back below may move
        // the stack's storage.
        const fs::path rel = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(root / rel, ec);
        // A folder that can't be opened, or a listing that fails midway, ends only this folder;
        // the rest of the stack is still walked.
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code type_ec;
            // symlink_status describes a link itself, so a link matches neither branch below, and
            // a link back to a parent folder can't make the walk endless.
            const fs::file_status st = it->symlink_status(type_ec);
            if (type_ec) continue;
            const fs::path child = rel / it->path().filename();
            if (fs::is_regular_file(st)) on_file(child, *it);
            else if (fs::is_directory(st)) stack.push_back(child);
        }
    }
}

}  // namespace

bool valid_version(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    // Compared rather than converted: a key that sanitising would change is refused, so the folder
    // name and the key stay the same text.
    if (paths::sanitize(id) != id) return false;
    // Dots alone, as in "..", would name a parent folder once joined to a path.
    return id.find_first_not_of('.') != std::string_view::npos;
}

bool valid_mc(std::string_view key) {
    // Split at the first "@": "1.20.1@my-pack" gives "1.20.1" and "my-pack". A second "@" lands in
    // the name and fails is_name_char, and "1.20.1@" fails for its empty name.
    const auto at = key.find('@');
    if (at == std::string_view::npos) return valid_version(key);
    if (!valid_version(key.substr(0, at))) return false;
    const std::string_view name = key.substr(at + 1);
    if (name.empty() || name.size() > 32 || name.front() == '-') return false;
    return std::all_of(name.begin(), name.end(), is_name_char);
}

void check_mc(std::string_view key) {
    if (!valid_mc(key)) throw errors::UserError("That doesn't look like a Minecraft version.");
}

bool plain_name(std::string_view name) {
    if (text::trim_unicode(name) != name) return false;
    if (name.empty() || name.size() > NAME_MAX_BYTES) return false;
    if (name == "." || name == ".." || name.back() == '.') return false;
    std::size_t i = 0;
    // next_codepoint moves i past the character it returns, so the check goes by whole characters,
    // not bytes.
    while (i < name.size())
        if (is_forbidden(text::next_codepoint(name, i))) return false;
    return true;
}

// Replaces first, then trims, cuts and drops dots, so the length limit applies to the final
// characters. One forbidden character gives one "_" whatever its byte length: "a/b: c" becomes
// "a_b_ c".
std::string file_safe(std::string_view name) {
    std::string replaced;
    replaced.reserve(name.size());
    std::size_t i = 0;
    while (i < name.size()) {
        const std::size_t start = i;
        if (is_forbidden(text::next_codepoint(name, i))) replaced += '_';
        else replaced.append(name.substr(start, i - start));
    }
    // Longer names can't be created on the disk; cut whole characters only.
    std::string_view out = text::first_bytes(text::trim_unicode(replaced), NAME_MAX_BYTES);
    while (!out.empty() && out.back() == '.') out.remove_suffix(1);
    return out.empty() ? std::string("world") : std::string(out);
}

std::string unique_name(const fs::path& folder, std::string_view wanted, std::string_view label) {
    if (!taken(folder / wanted)) return std::string(wanted);
    std::string candidate = fmt::format("{} ({})", wanted, label);
    if (!taken(folder / candidate)) return candidate;
    // Counts from 2 because the label without a number was the first copy: "world (copy)" is
    // followed by "world (copy 2)".
    for (int n = 2; n <= 999; ++n) {
        candidate = fmt::format("{} ({} {})", wanted, label, n);
        if (!taken(folder / candidate)) return candidate;
    }
    return fmt::format("{} ({} {})", wanted, label, timing::local_text(std::time(nullptr), "%H%M%S"));
}

fs::path inside_data(const fs::path& path) {
    const auto placed = files::place(paths::data_dir(), path);
    switch (placed.where) {
    case files::Placed::Where::missing: throw errors::UserError("That file isn't there anymore.");
    case files::Placed::Where::no_root: throw errors::UserError("Couldn't find the launcher folder.");
    case files::Placed::Where::outside: throw errors::UserError("Only files in the launcher folder can be used here.");
    case files::Placed::Where::inside: break;
    }
    // Returns the path that place resolved and judged, not the argument, so the caller works on
    // what was checked.
    return plain_path(placed.path);
}

fs::path plain_path(const fs::path& path) {
    const std::string text = text::path_text(path);
    constexpr std::string_view PREFIX = "\\\\?\\";
    if (!text.starts_with(PREFIX)) return path;
    const std::string_view rest = std::string_view(text).substr(PREFIX.size());
    // Without the prefix a network path would start with "UNC\" and read as a relative path, so it
    // stays whole; "\\?\C:\games" becomes "C:\games".
    if (rest.starts_with("UNC\\")) return path;
    return fs::path(rest);
}

std::vector<fs::path> walk_files(const fs::path& root) {
    std::vector<fs::path> out;
    walk(root, [&](const fs::path& rel, const fs::directory_entry&) { out.push_back(rel); });
    return out;
}

std::uint64_t dir_size(const fs::path& folder) {
    std::uint64_t total = 0;
    walk(folder, [&](const fs::path&, const fs::directory_entry& entry) {
        std::error_code ec;
        const auto size = entry.file_size(ec);
        // On an error file_size returns the largest value of its type, which would wrap the total,
        // so such a file is left out.
        if (!ec) total += size;
    });
    return total;
}

std::vector<std::string> instance_versions() {
    std::vector<std::string> keys;
    std::error_code ec;
    fs::directory_iterator it(paths::data_dir() / "instances", ec);
    // With no instances folder ec is set at once and the list is empty.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (!fs::is_directory(it->symlink_status(type_ec)) || type_ec) continue;
        std::string name = text::path_text(it->path().filename());
        if (valid_mc(name)) keys.push_back(std::move(name));
    }
    // The order object is fetched once and kept by the comparator, so the whole sort uses the same
    // one.
    std::stable_sort(keys.begin(), keys.end(), [order = mcversion::order()](const std::string& a, const std::string& b) {
        // The arguments are swapped to put newer versions first. Keys of one version then go
        // "1.20.1", "1.20.1@a", "1.20.1@b".
        const auto by_version = order->compare(paths::mc_of(b), paths::mc_of(a));  // newest first
        if (by_version != 0) return by_version < 0;
        const bool a_named = a.find('@') != std::string::npos;
        const bool b_named = b.find('@') != std::string::npos;
        if (a_named != b_named) return !a_named;
        return a < b;
    });
    return keys;
}

}  // namespace gamefiles
