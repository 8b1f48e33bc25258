// Commands that show the user's files: one of the launcher's folders, a file or folder
// inside the data folder with its default application, or an item selected in its folder.
// Paths from the page never leave the data folder, and programs and scripts are not opened.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace commands {
class Table;
}

namespace folders {

namespace fs = std::filesystem;

// "data", "mods" (needs mc) or "instance" (instances/ without mc); made when missing.
void open_folder(const std::string& kind, const std::optional<std::string>& mc);
// Opens the canonical form of path when it lies in the data folder and isn't a program.
void open_path(const fs::path& path);
// Shows the canonical form of path, inside the data folder, selected in its folder.
void reveal_path(const fs::path& path);

// Whether a regular file is a program or script that opening would run: by extension
// (ASCII case ignored) or by an execute bit.
bool runnable(const fs::path& file);

void register_commands(commands::Table& table);

}  // namespace folders
