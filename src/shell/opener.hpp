// The desktop's opener: hands a path or address to its default application, and shows an
// item selected in the file manager. Programs are started with an argument list, never
// through a shell. Tests install a recording opener in place of the desktop's.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace shell {

// Runs xdg-open with one argument. True when it handed the target on: it exited with 0, or
// it still runs after a few seconds (its handler then runs in the foreground; it is reaped
// later). Never waits for the application itself.
bool xdg_open(const std::string& target);

struct Opener {
    // Opens an absolute path with the system's default handler.
    std::function<bool(const std::filesystem::path&)> open;
    // Shows an absolute path selected in its folder in the file manager.
    std::function<bool(const std::filesystem::path&)> reveal;
    // Opens an address in the user's default browser. Callers check the address first.
    std::function<bool(const std::string&)> open_url;
    // Whether there is a desktop to show things on; none set counts as yes.
    std::function<bool()> has_desktop;
};

// The desktop's opener: xdg-open (for paths and addresses), and the file manager's ShowItems
// over D-Bus with the parent folder opened when no file manager answers.
Opener desktop_opener();

// The sentence for a path the opener couldn't open: `sentence`, or, with no desktop to show it on
// (a browser tab on a machine without a display), where the path is, so the player can go there.
std::string open_failure(const std::filesystem::path& path, std::string_view sentence);

// The opener in use; the desktop's until another is installed.
Opener opener();
// Installs an opener and answers the one it replaces.
Opener set_opener(Opener o);

}  // namespace shell
