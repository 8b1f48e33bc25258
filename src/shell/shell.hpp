// What the back end needs of the window shell, behind one interface: events to the page,
// the window "main", the main thread, the clipboard, and exit or restart. The window (GTK)
// and the browser bridge implement it; Headless records events for tests and runs without a
// page.
#pragma once
#include <atomic>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/jsonutil_fwd.hpp"
#include "shell/image.hpp"

namespace shell {

// The program's hooks, called by the shell's event loop.
struct Hooks {
    std::function<void()> setup;     // once, when the loop is ready and window "main" exists
    std::function<void()> on_exit;   // once, on the main thread, after the loop has exited
};

// One entry of a tray menu; an empty id is a separator.
struct TrayEntry {
    std::string id;
    std::string text;
    bool enabled = true;
    bool operator==(const TrayEntry&) const = default;
};
using TrayMenu = std::vector<TrayEntry>;

// Clicks on the tray icon itself.
enum class TrayClick { left_press, left_release, other };

// A tray icon to create: the shell keeps it under its id for the rest of the process.
struct TrayIcon {
    std::string id;
    std::string tooltip;
    TrayMenu menu;
    bool menu_on_left_click = true;
    std::function<void(const std::string& entry_id)> on_menu;
    std::function<void(TrayClick)> on_click;
};

// What happened to a window, as its state-change hook hears it.
enum class WindowEvent { resized, close_requested, other };

class Shell {
public:
    virtual ~Shell() = default;
    // Sends an event to every listener of the page.
    virtual void emit(std::string_view event, const Json& payload) = 0;
    // Whether the window with this label exists. A shell without windows (headless, the
    // browser bridge) has none, and showing or hiding one does nothing.
    virtual bool has_window(std::string_view) { return false; }
    // Shows, unminimises and focuses the window with this label, when it exists.
    virtual void show_window(std::string_view) {}
    // Hides the window with this label, when it exists.
    virtual void hide_window(std::string_view) {}
    // Runs fn on the main thread, later. False when the loop no longer runs.
    virtual bool post_main(std::function<void()> fn) = 0;
    // Puts a picture on the system clipboard; the clipboard's error text when it can't. Off
    // the main thread it waits for the main thread to do it.
    virtual std::expected<void, std::string> copy_image(Image image) = 0;
    // Runs the event loop until exit is asked for; then calls hooks.on_exit and returns.
    virtual int run(const Hooks& hooks) = 0;
    // Ends the event loop with this exit code; restart starts the program again afterwards.
    virtual void exit(int code) = 0;
    virtual void restart() {
        restart_requested_ = true;
        exit(0);
    }
    // Whether restart() was asked for; read once run() has returned.
    virtual bool wants_restart() const { return restart_requested_; }

    // The tray, main thread only. A shell without one (headless, the browser bridge) says so
    // here, and the others are never asked.
    virtual bool has_tray() const { return false; }
    virtual bool tray_exists(std::string_view) { return false; }
    virtual std::expected<void, std::string> create_tray(TrayIcon) { return std::unexpected("no tray here"); }
    virtual std::expected<void, std::string> set_tray_menu(std::string_view, TrayMenu) {
        return std::unexpected("no tray here");
    }
    virtual std::expected<void, std::string> set_tray_visible(std::string_view, bool) {
        return std::unexpected("no tray here");
    }
    // Whether a panel shows the tray icon with this id now: a window hidden to the tray comes
    // back only through it.
    virtual bool tray_seen(std::string_view) { return true; }
    // The window's state; nothing when the window is missing or the query fails.
    virtual std::optional<bool> is_visible(std::string_view) { return std::nullopt; }
    virtual std::optional<bool> is_minimized(std::string_view) { return std::nullopt; }
    // Calls fn on the main thread for each state change of the window, when it exists.
    virtual void on_window_event(std::string_view, std::function<void(WindowEvent)>) {}

private:
    std::atomic<bool> restart_requested_{false};
};

// The shell of this process. Until one is installed, a Headless shell answers.
void install(std::shared_ptr<Shell> s);
Shell& current();

// Sends an event to the page through the current shell.
void emit(std::string_view event, const Json& payload);

// SIGINT, SIGTERM and SIGHUP end the program through its loop. Start-up blocks them in every
// thread it makes, but libraries start threads of their own before main (JavaScriptCore
// does); this routes a signal that lands on such a thread to the waiting thread instead of
// letting it kill the process. Start-up calls it once, right after blocking the signals.
void route_stop_signals();
// Starts the thread that waits for those signals; on_stop runs on it for the first one.
void watch_stop_signals(std::function<void()> on_stop);

// A shell without a page: events and clipboard pictures are recorded, posted closures run on
// the loop's thread, and the loop ends on exit() (or SIGINT/SIGTERM when watch_signals was
// asked for).
class Headless : public Shell {
public:
    // Out of line: the events it holds are Json values, which this header only names.
    explicit Headless(bool watch_signals = false);
    ~Headless() override;

    void emit(std::string_view event, const Json& payload) override;
    bool post_main(std::function<void()> fn) override;
    std::expected<void, std::string> copy_image(Image image) override;
    int run(const Hooks& hooks) override;
    void exit(int code) override;

    // What was emitted, in order.
    std::vector<std::pair<std::string, Json>> events() const;
    // The pictures put on the clipboard, in order.
    std::vector<Image> copied_images() const;

private:
    bool watch_signals_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, Json>> events_;
    std::vector<Image> copied_;
    std::vector<std::function<void()>> posted_;
    bool running_ = false;
    bool exit_requested_ = false;
    int exit_code_ = 0;
};

}  // namespace shell
