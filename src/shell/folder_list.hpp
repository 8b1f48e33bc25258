// The folder chooser the page draws in a browser, which has no chooser of local folders: one
// folder's listing at a time, only inside the places the launcher may look in, and no link
// followed out of them. The folder chosen reaches the commands as the window's chooser gives it.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonutil_fields.hpp"

namespace shell {

struct FolderEntry {
    std::string name;
    bool folder = true;  // else a regular file

    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("name", &FolderEntry::name), jsonutil::field("folder", &FolderEntry::folder));
};

struct FolderListing {
    std::string path;                   // canonical
    std::optional<std::string> parent;  // when it is a place the chooser may show
    std::string home;
    std::vector<FolderEntry> entries;   // folders first, then by name, letter case ignored
    bool more = false;                  // entries were left out past the bound

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("path", &FolderListing::path), jsonutil::field("parent", &FolderListing::parent),
        jsonutil::field("home", &FolderListing::home), jsonutil::field("entries", &FolderListing::entries),
        jsonutil::field("more", &FolderListing::more));
};

// At most this many entries are answered.
inline constexpr std::size_t MAX_LISTED = 1000;

// The places the chooser may show, canonical, those that exist: the home folder, the data
// folder, the drives under /media, /mnt and /run/media, and Java's folder /usr/lib/jvm.
std::vector<std::filesystem::path> chooser_places();

// The folder at `path` ("" is the home folder; "~" and "~/..." are taken from it): its folders,
// with `files` its regular files too, with `hidden` those whose names begin with "." too. A link
// is listed only when it leads to a folder (or file) inside the places. Throws UserError with
// the reason a path can't be shown.
FolderListing list_folder(std::string_view path, bool hidden, bool files);

}  // namespace shell
