#include "shell/opener.hpp"

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace shell {
namespace {

namespace fs = std::filesystem;

// xdg-open returns at once on most desktops; without one it runs the handler itself and
// returns only when that ends. A failure to find a handler shows well within this time.
constexpr auto HANDOFF = std::chrono::seconds(3);
constexpr int SHOW_ITEMS_TIMEOUT_MS = 10'000;

std::mutex OPENER_LOCK;
Opener& installed() {
    static Opener o = desktop_opener();
    return o;
}

// The session bus, which must not end the program when it goes away.
GDBusConnection* session_bus() {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        g_clear_error(&err);
        return nullptr;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

// The file manager's ShowItems call (org.freedesktop.FileManager1).
bool show_items(const fs::path& item) {
    GDBusConnection* bus = session_bus();
    if (!bus) return false;
    GError* err = nullptr;
    gchar* uri = g_filename_to_uri(item.c_str(), nullptr, &err);
    if (!uri) {
        g_clear_error(&err);
        g_object_unref(bus);
        return false;
    }
    const gchar* uris[] = {uri, nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, SHOW_ITEMS_TIMEOUT_MS,
        nullptr, &err);
    g_free(uri);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&err);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

bool open_absolute(const fs::path& path) {
    return path.is_absolute() && xdg_open(path.native());
}

bool reveal_absolute(const fs::path& path) {
    if (!path.is_absolute()) return false;
    if (show_items(path)) return true;
    return open_absolute(path.has_relative_path() ? path.parent_path() : path);
}

}  // namespace

bool xdg_open(const std::string& target) {
    // The child starts with no blocked and no ignored signals, whatever start-up set here.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // Nor does it inherit descriptors that libraries opened without close-on-exec: the
    // application it starts may outlive the launcher and would keep them open.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    std::string prog = "xdg-open";
    std::string arg = target;
    char* argv[] = {prog.data(), arg.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, prog.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) return false;

    auto status = std::make_shared<std::promise<int>>();
    auto exited = status->get_future();
    std::thread([pid, status] {
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        status->set_value(st);
    }).detach();
    if (exited.wait_for(HANDOFF) == std::future_status::timeout) return true;
    const int st = exited.get();
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

Opener desktop_opener() {
    return {.open = open_absolute, .reveal = reveal_absolute, .open_url = xdg_open, .has_desktop = [] {
                const char* x = std::getenv("DISPLAY");
                const char* wayland = std::getenv("WAYLAND_DISPLAY");
                return (x && *x) || (wayland && *wayland);
            }};
}

std::string open_failure(const fs::path& path, std::string_view sentence) {
    const auto desktop = opener().has_desktop;
    if (desktop && !desktop()) return fmt::format("There's no desktop here to open it on. It's in {}.", path.string());
    return std::string(sentence);
}

Opener opener() {
    std::lock_guard lock(OPENER_LOCK);
    return installed();
}

Opener set_opener(Opener o) {
    std::lock_guard lock(OPENER_LOCK);
    std::swap(installed(), o);
    return o;
}

}  // namespace shell
