/*
 * Lists one folder for a chooser drawn by the page and refuses what lies outside a fixed set of
 * places. list_folder turns the typed text into an absolute path, resolves it with real_path and
 * only then compares it with chooser_places, so links and ".." are gone before the check. Links
 * found inside the folder go through the same two steps. The places are worked out anew on each
 * call, so one that appears later is seen by the next listing.
 */
#include "shell/folder_list.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

// Past this many names a folder is read no further.
constexpr std::size_t MAX_SCANNED = 20'000;

// Compares whole path components, not characters: /mnt holds /mnt and /mnt/disk but not /mnt2.
// Both paths have to be canonical, since a ".." would be compared as a plain name.
bool place_holds(const fs::path& place, const fs::path& path) {
    return std::mismatch(place.begin(), place.end(), path.begin(), path.end()).first == place.end();
}

bool in_places(const std::vector<fs::path>& places, const fs::path& path) {
    return std::any_of(places.begin(), places.end(), [&](const fs::path& p) { return place_holds(p, path); });
}

std::optional<fs::path> real_path(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::canonical(path, ec);
    return ec ? std::nullopt : std::optional<fs::path>(std::move(out));
}

std::string chooser_home() {
    const auto home = paths::home_dir();
    const auto real = home ? real_path(*home) : std::nullopt;
    return real ? real->string() : std::string();
}

}  // namespace

std::vector<fs::path> chooser_places() {
    std::vector<fs::path> candidates;
    if (const auto home = paths::home_dir()) candidates.push_back(*home);
    candidates.push_back(paths::data_dir());
    for (const char* p : {"/media", "/mnt", "/run/media", "/usr/lib/jvm"}) candidates.emplace_back(p);
    std::vector<fs::path> real;
    for (const auto& c : candidates)
        if (auto r = real_path(c); r && fs::is_directory(*r)) real.push_back(std::move(*r));
    // A place inside another (the data folder in the home folder) adds nothing.
    std::vector<fs::path> out;
    // Of two equal places the earlier stays: with real[0] == real[1], i = 1 finds j = 0 and is
    // dropped, while i = 0 finds j = 1 and stays because j < i fails. Without that test both would
    // go.
    for (std::size_t i = 0; i < real.size(); ++i) {
        bool within = false;
        for (std::size_t j = 0; j < real.size() && !within; ++j)
            within = j != i && place_holds(real[j], real[i]) && (real[j] != real[i] || j < i);
        if (!within) out.push_back(real[i]);
    }
    return out;
}

FolderListing list_folder(std::string_view given, bool hidden, bool files) {
    const std::string home = chooser_home();
    std::string text(text::trim(given));
    if (text.empty() || text == "~") text = home;
    else if (text.starts_with("~/")) text = home + text.substr(1);
    if (text.empty() || text.front() != '/') throw errors::UserError("Type a whole path, beginning with / or ~.");

    const auto places = chooser_places();
    const auto real = real_path(text);
    if (!real) throw errors::UserError("That folder isn't there.");
    if (!in_places(places, *real)) {
        std::vector<std::string> names;
        for (const auto& p : places) names.push_back(p.string());
        errors::user("That folder is outside the places the launcher may look in: {}.", fmt::join(names, ", "));
    }
    struct stat st{};
    if (::stat(real->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw errors::UserError("That isn't a folder.");

    DIR* dir = ::opendir(real->c_str());
    if (!dir) {
        if (errno == EACCES || errno == EPERM) throw errors::UserError("The launcher isn't allowed to read that folder.");
        throw errors::UserError("Couldn't read that folder.");
    }
    FolderListing out;
    out.path = real->string();
    out.home = home;
    std::size_t scanned = 0;
    while (const dirent* d = ::readdir(dir)) {
        const std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        // Counted before the filters below, so the bound is on the work done: a folder of 30,000
        // hidden names stops here too, with `more` set though little or nothing is listed.
        if (++scanned > MAX_SCANNED) {
            out.more = true;
            break;
        }
        if (name.starts_with('.') && !hidden) continue;
        // A name the page couldn't send back as it is isn't offered.
        if (text::lossy_utf8(name) != name) continue;
        // The link itself is looked at first; for a link that leads inside the places, `entry` is
        // then overwritten with its target's data, which decides between folder and file below.
        struct stat entry{};
        if (::fstatat(::dirfd(dir), d->d_name, &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(entry.st_mode)) {
            const auto target = real_path(*real / std::string(name));
            if (!target || !in_places(places, *target) || ::stat(target->c_str(), &entry) != 0) continue;
        }
        if (S_ISDIR(entry.st_mode)) out.entries.push_back({std::string(name), true});
        else if (files && S_ISREG(entry.st_mode)) out.entries.push_back({std::string(name), false});
    }
    ::closedir(dir);
    // The last comparison, by the exact name, settles names that differ in letter case alone, so
    // "Apps" comes before "apps" whatever order readdir gave.
    std::sort(out.entries.begin(), out.entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
        if (a.folder != b.folder) return a.folder;
        const auto la = text::ascii_lower(a.name), lb = text::ascii_lower(b.name);
        return la != lb ? la < lb : a.name < b.name;
    });
    // Cut after sorting, so files are dropped before folders.
    if (out.entries.size() > MAX_LISTED) {
        out.entries.resize(MAX_LISTED);
        out.more = true;
    }
    if (const fs::path up = real->parent_path(); up != *real && in_places(places, up)) out.parent = up.string();
    return out;
}

}  // namespace shell
