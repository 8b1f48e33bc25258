/*
 * Keeps the tray icon in line with the settings, the game flags and the state of the main window.
 * Changes arrive through sync, which posts sync_now to the main thread, where the icon is created,
 * given a new menu, shown or hidden. Menu and click handlers act on the window or the game, and
 * most of them sync again afterwards. A hook on the game state syncs as well, so Play and Stop
 * follow the game.
 */
#include "desktop/tray.hpp"

#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "instance/instances.hpp"
#include "launch/launch.hpp"
#include "launch/state.hpp"
#include "shell/events.hpp"

namespace tray {

namespace {
const shell::Event<TrayPlay> PLAY{"tray://play", commands::page::instance_events("trayPlay")};
}  // namespace

void show_window() {
    auto& shell = shell::current();
    if (!shell.has_window("main")) return;
    shell.show_window("main");
}

void sync() {
    auto& shell = shell::current();
    if (!shell.has_tray()) return;
    // The posted call captures nothing and reads the state when it runs, so it acts on what is
    // true then. A failure is only logged.
    shell.post_main([] {
        if (auto done = sync_now(); !done) paths::log(fmt::format("Tray icon: {}", done.error()));
    });
}

// Built afresh from the current state. A running game gives "Stop game"; otherwise the last
// version gives a Play entry, greyed while a launch is busy. With no last version, Play is shown
// but disabled.
shell::TrayMenu menu() {
    const auto s = settings::load();
    const bool running = launch::RUNNING.load();
    shell::TrayMenu out{{"open", "Open Quarven Launcher", true}};
    if (running) {
        out.push_back({"stop", "Stop game", true});
    } else if (s.lastVersion) {
        const bool enabled = !launch::BUSY.load() || launch::RUNNING.load();
        out.push_back({"play", fmt::format("Play {}", instances::label(*s.lastVersion)), enabled});
    } else {
        out.push_back({"play", "Play", false});
    }
    // An empty id marks the separator; on_menu has no branch for it.
    out.push_back({"", "", true});
    out.push_back({"quit", "Quit", true});
    return out;
}

std::expected<void, std::string> create() {
    return shell::current().create_tray(shell::TrayIcon{.id = ID,
                                                        .tooltip = "Quarven Launcher",
                                                        .menu = menu(),
                                                        .menu_on_left_click = false,
                                                        .on_menu = on_menu,
                                                        .on_click = on_click});
}

// An unknown window state counts as visible and not minimized, so doubt alone never brings up the
// icon. With minimizeToTray off, a running game and a minimized window show it, and restoring the
// window hides it at the next sync.
std::expected<void, std::string> sync_now() {
    auto& shell = shell::current();
    if (!shell.has_tray()) return {};
    const auto s = settings::load();
    bool out_of_sight = false;
    if (shell.has_window("main")) {
        const bool visible = shell.is_visible("main").value_or(true);
        out_of_sight = !visible || shell.is_minimized("main").value_or(false);
    }
    const bool wanted = s.advanced.minimizeToTray || (launch::RUNNING.load() && out_of_sight);
    // An existing icon is hidden rather than destroyed. Its menu is renewed only when it will be
    // shown, and before it is shown, so a stale menu does not appear.
    if (shell.tray_exists(ID)) {
        if (wanted) {
            if (auto set = shell.set_tray_menu(ID, menu()); !set) return set;
        }
        return shell.set_tray_visible(ID, wanted);
    }
    if (!wanted) return {};
    return create();
}

void on_menu(const std::string& id) {
    if (id == "open") {
        show_window();
        sync();
    } else if (id == "play") {
        // Read again on the click, since the last version may have changed or gone since the menu
        // was built.
        if (const auto last = settings::load().lastVersion) {
            show_window();
            try {
                PLAY.emit(TrayPlay{*last});
            } catch (...) {  // a failed emit is ignored
            }
        }
        sync();
    } else if (id == "stop") {
        launch::kill_game();
    } else if (id == "quit") {
        shell::current().exit(0);
    }
}

void on_click(shell::TrayClick click) {
    if (click != shell::TrayClick::left_release) return;
    show_window();
    sync();
}

// Minimizing arrives as a resize, so the window state has to be asked for. Here an unknown answer
// leaves the window alone: it is hidden only when known to be both minimized and visible.
void on_window_event(shell::WindowEvent event) {
    if (event != shell::WindowEvent::resized) return;
    auto& shell = shell::current();
    if (shell.is_minimized("main") != std::optional<bool>(true)) return;
    if (shell.is_visible("main") != std::optional<bool>(true)) return;
    if (!settings::load().advanced.minimizeToTray) return;
    // With no panel showing the icon, a hidden window could come back only by a second start.
    if (!shell.tray_seen(ID)) return;
    shell.hide_window("main");
    // The window is now hidden, so the icon is brought up to date with that.
    sync();
}

void setup() {
    auto& shell = shell::current();
    if (shell.has_window("main")) shell.on_window_event("main", on_window_event);
}

namespace {

void tray_commands(commands::Table& table) {
    table.task("tray_sync", commands::page::instance_api("traySync"), sync);
}

void tray_hook_game_state() { sync(); }

void tray_setup_step() {
    // From here on, a game state change refreshes the icon and its menu.
    launch::ON_GAME_STATE = tray_hook_game_state;
    setup();
}

const commands::Registration REG_TRAY(tray_commands);
const commands::StepRegistration TRAY_SETUP_STEP(commands::Phase::setup, 10, "tray::setup", tray_setup_step);
const commands::StepRegistration TRAY_SYNC_STEP(commands::Phase::setup, 20, "tray::sync", sync);

}  // namespace

}  // namespace tray
