// A shell that records, in one ordered log, the events it is given and the operations on the
// launcher window "main", which exists. Posted closures run at once on the caller's thread.
#pragma once
#include <atomic>
#include <chrono>
#include <optional>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace testkit {

class RecordingShell : public shell::Shell {
public:
    // One entry of the log: an event ("event", its name, its payload) or a window operation
    // ("hide" or "show" with the window's label, "quit" with the exit code as name).
    struct Entry {
        std::string kind;
        std::string name;
        Json payload;
    };

    // A new one, installed as the process's shell.
    static std::shared_ptr<RecordingShell> install();

    void emit(std::string_view event, const Json& payload) override;
    bool has_window(std::string_view label) override;
    void show_window(std::string_view label) override;
    void hide_window(std::string_view label) override;
    bool post_main(std::function<void()> fn) override;
    std::expected<void, std::string> copy_image(shell::Image image) override;
    int run(const shell::Hooks& hooks) override;
    void exit(int code) override;
    void restart() override;
    bool wants_restart() const override;

    // The tray and the window's state, set by a test before use. With a tray, its operations
    // are logged as ("tray", "create" | "menu" | "show" | "hide", the menu or null); a set
    // failure makes the next tray operation fail with it instead.
    bool has_tray() const override;
    bool tray_exists(std::string_view id) override;
    std::expected<void, std::string> create_tray(shell::TrayIcon icon) override;
    std::expected<void, std::string> set_tray_menu(std::string_view id, shell::TrayMenu menu) override;
    std::expected<void, std::string> set_tray_visible(std::string_view id, bool visible) override;
    bool tray_seen(std::string_view) override { return panel_shows; }
    std::optional<bool> is_visible(std::string_view label) override;
    std::optional<bool> is_minimized(std::string_view label) override;
    void on_window_event(std::string_view label, std::function<void(shell::WindowEvent)> fn) override;

    std::atomic<bool> tray{false};
    std::atomic<bool> panel_shows{true};  // whether a panel shows the tray icon
    std::atomic<bool> window{true};  // whether "main" exists
    std::optional<bool> visible = true;
    std::optional<bool> minimized = false;
    std::optional<std::string> fail_tray;
    // While set, posted closures wait for run_posts() instead of running at once.
    std::atomic<bool> hold_posts{false};
    std::size_t run_posts();
    // The icon as created, with its handlers; the window's state-change handler.
    std::optional<shell::TrayIcon> icon;
    std::function<void(shell::WindowEvent)> window_handler;
    static Json menu_json(const shell::TrayMenu& menu);

    std::vector<Entry> log() const;
    // The payloads of one event, in order.
    std::vector<Json> events(const std::string& name) const;
    // The window operations, in order: "hide main", "show main", "quit 0".
    std::vector<std::string> window_ops() const;
    // Waits until `done` holds for the log (true) or `limit` passed (false).
    bool wait_until(const std::function<bool(const std::vector<Entry>&)>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    // Waits for the n-th payload of an event with this "state" (n from 1); false after `limit`.
    bool wait_state(const std::string& state, std::size_t n = 1,
                    std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    void clear();

private:
    void add(Entry entry);
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::vector<Entry> log_;
    std::vector<std::function<void()>> posted_;
    std::expected<void, std::string> tray_failure();
};

}  // namespace testkit
