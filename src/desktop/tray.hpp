// The tray icon and its menu: there while minimizeToTray is on, or while a game runs and the
// window is out of sight; built and changed on the main thread only.
#pragma once
#include <expected>
#include <string>

#include "core/jsonutil_fields.hpp"
#include "shell/shell.hpp"

namespace tray {

inline constexpr const char* ID = "quarven-tray";

// Payload of "tray://play".
struct TrayPlay {
    std::string mc;
    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("mc", &TrayPlay::mc));
};

// Posts sync_now to the main thread; any thread, never waits.
void sync();
// Main thread: creates, re-menus, shows or hides the icon from the settings and game flags.
std::expected<void, std::string> sync_now();
// The four entries: open, play or stop, a separator, quit.
shell::TrayMenu menu();
// Main thread: makes and registers the icon with its handlers.
std::expected<void, std::string> create();
// Shows, restores and focuses the window "main"; nothing when it doesn't exist.
void show_window();
// The handlers the icon gets.
void on_menu(const std::string& id);
void on_click(shell::TrayClick click);
// The window "main"'s state-change handler (minimize to tray).
void on_window_event(shell::WindowEvent event);
// Attaches on_window_event to the window "main" when it exists.
void setup();

}  // namespace tray
