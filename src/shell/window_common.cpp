// The parts of the window that need neither GTK nor WebKit, so every program can link them.
#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "shell/window.hpp"

namespace shell {

std::vector<std::string> dropped_paths(const std::vector<std::string>& uris) {
    std::vector<std::string> out;
    for (const auto& uri : uris) {
        gchar* host = nullptr;
        gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
        // A file on another machine has no local path.
        if (path && (!host || !*host || std::string_view(host) == "localhost")) out.emplace_back(path);
        // Both strings belong to the caller, and g_free ignores null, so skipped addresses need no
        // branch.
        g_free(path);
        g_free(host);
    }
    return out;
}

std::vector<std::string> preferred_languages(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (std::string name : names) {
        // Cutting comes before the test below, so "C.UTF-8" is dropped as "C"; without either mark
        // the whole name stays.
        name = name.substr(0, name.find_first_of(".@"));  // the encoding and modifier go
        if (name.empty() || name == "C" || name == "POSIX") continue;
        std::replace(name.begin(), name.end(), '_', '-');
        // Compared in final form: "de_DE.UTF-8" and "de_DE" give one "de-DE", at its first place.
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
    }
    return out;
}

bool system_title_bar() {
    const char* v = std::getenv("QUARVEN_SYSTEM_TITLEBAR");
    if (!v) return false;
    // The whole value must match, in either case: "YES" counts, "yes " does not.
    for (const char* yes : {"1", "true", "yes", "on"})
        if (g_ascii_strcasecmp(v, yes) == 0) return true;
    return false;
}

bool gpu_compositing(const std::filesystem::path& dri) {
    std::error_code ec;
    // A missing or unreadable directory sets ec instead of throwing, and the answer is false.
    for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with("renderD")) return true;
    return false;
}

namespace {

WindowMaker& maker() {
    // Built on first use, so registration during static initialization works; until then both
    // pointers are null.
    static WindowMaker m;
    return m;
}

}  // namespace

void set_window_maker(WindowMaker m) {
    maker() = m;
}

bool open_window_display() {
    return maker().open_display && maker().open_display();
}

std::shared_ptr<Shell> make_window(const ShellContext& ctx) {
    return maker().make(ctx);
}

}  // namespace shell
