/*
 * Turns a folder kind or a path sent by the page into a checked path and hands that to the
 * desktop's opener. Folders are built from fixed names and created on demand, while single paths
 * must resolve to somewhere inside the data folder. A refusal or a failed opener call is thrown as
 * a UserError, whose sentence is meant for the user. The commands are registered by a static
 * object at the end.
 */
#include "app/folders.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"
#include "shell/opener.hpp"

namespace folders {

namespace {

// Windows programs and scripts, jars, and their Linux kin: shell scripts, desktop entries,
// AppImages, installers and interpreted scripts.
constexpr std::array<std::string_view, 18> RUNNABLE = {
    "js",  "exe", "bat", "cmd", "com", "ps1", "vbs",      "msi",      "lnk",
    "scr", "jar", "sh",  "run", "bin", "py",  "pl",  "desktop", "appimage"};

[[noreturn]] void refuse(const char* sentence) {
    throw errors::UserError(sentence);
}

}  // namespace

bool runnable(const fs::path& file) {
    // The text after the last "."; a name that only begins with "." has none.
    const std::string name = file.filename().native();
    const auto dot = name.rfind('.');
    // "Setup.EXE" gives "exe" and is refused; ".sh" has its only dot at 0, so just its execute
    // bits count.
    if (dot != std::string::npos && dot != 0) {
        const std::string ext = text::ascii_lower(std::string_view(name).substr(dot + 1));
        if (std::find(RUNNABLE.begin(), RUNNABLE.end(), ext) != RUNNABLE.end()) return true;
    }
    std::error_code ec;
    const auto perms = fs::status(file, ec).permissions();
    // If the status can't be read, the answer rests on the extension alone and is false here.
    return !ec && (perms & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) != fs::perms::none;
}

void open_folder(const std::string& kind, const std::optional<std::string>& given) {
    // An empty version counts as none, so "instance" with "" opens the instances folder itself.
    const std::optional<std::string> mc = given && !given->empty() ? given : std::nullopt;
    fs::path folder;
    if (kind == "data") {
        folder = paths::data_dir();
    } else if (kind == "mods") {
        // refuse never returns, so mc surely holds a value below, and check_mc sees it before it
        // becomes part of a path.
        if (!mc) refuse("Pick a version first.");
        gamefiles::check_mc(*mc);
        folder = paths::instance_dir(*mc) / "mods";
    } else if (kind == "instance") {
        if (mc) gamefiles::check_mc(*mc);
        folder = mc ? paths::instance_dir(*mc) : paths::data_dir() / "instances";
    } else {
        refuse("Unknown folder.");
    }
    std::error_code ec;
    // A folder that already exists sets no error.
    fs::create_directories(folder, ec);
    if (ec) refuse("Couldn't create that folder.");
    if (!shell::opener().open(folder)) throw errors::UserError(shell::open_failure(folder, "Couldn't open the folder."));
}

void open_path(const fs::path& path) {
    const auto placed = files::place(paths::data_dir(), path);
    // Every outcome but inside throws, so the code below works with a path in the data folder.
    switch (placed.where) {
    case files::Placed::Where::missing: refuse("That file isn't there anymore.");
    case files::Placed::Where::no_root: refuse("Couldn't find the launcher folder.");
    case files::Placed::Where::outside: refuse("Only files in the launcher folder can be opened.");
    case files::Placed::Where::inside: break;
    }
    // Only regular files are tested: folders normally carry execute bits, which runnable would
    // take for a program.
    if (files::is_regular(placed.path) && runnable(placed.path)) refuse("That kind of file can't be opened from here.");
    // The path that was checked, not the text that was sent, which the opener would resolve
    // again (through links that may have changed since).
    if (!shell::opener().open(placed.path)) throw errors::UserError(shell::open_failure(placed.path, "Couldn't open it."));
}

void reveal_path(const fs::path& path) {
    // Selecting an item doesn't run it, so runnable isn't asked here and programs can be revealed
    // too.
    const fs::path inside = gamefiles::inside_data(path);
    if (!shell::opener().reveal(inside)) throw errors::UserError(shell::open_failure(inside, "Couldn't open the folder."));
}

namespace {
const commands::Arg<std::string> FOLDERS_PATH{"path"};
}  // namespace

void register_commands(commands::Table& table) {
    table.task("open_folder", commands::page::api("openFolder"), commands::Arg<std::string>{"kind"},
               commands::Or<std::optional<std::string>>{"mc", std::nullopt}, open_folder);
    table.task("open_path", commands::page::api("openPath"), FOLDERS_PATH,
               [](const std::string& path) { open_path(path); });
    table.task("reveal_path", commands::page::instance_api("revealPath"), FOLDERS_PATH,
               [](const std::string& path) { reveal_path(path); });
}

namespace {
const commands::Registration REG_FOLDERS(register_commands);
}

}  // namespace folders
