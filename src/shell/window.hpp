// The launcher window: GTK 3 with a WebKitGTK web view showing the embedded page through the
// "quarven" URI scheme. Commands come through the script message handler "invoke" and are
// answered on the main thread; events go to the page by script evaluation.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/jsonutil_fields.hpp"
#include "shell/context.hpp"
#include "shell/shell.hpp"

namespace commands {
class Table;
}

namespace shell {

// The size of the page's view in the window, in pixels.
struct InnerSize {
    int width = 0;
    int height = 0;

    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("width", &InnerSize::width), jsonutil::field("height", &InnerSize::height));
};

// Connects to the display. False when there is none (then the browser bridge serves).
// Call once, on the main thread, before making a Window.
bool open_display();

// The local paths of the file:// addresses in a drop onto the window, in order; other
// addresses are left out.
std::vector<std::string> dropped_paths(const std::vector<std::string>& uris);

// The desktop's languages (GLib's names from LANGUAGE, LC_ALL, LC_MESSAGES and LANG, in order)
// as the web view takes them: language tags ("pt_BR.UTF-8" is "pt-BR"), each once, without
// "C" and "POSIX".
std::vector<std::string> preferred_languages(const std::vector<std::string>& names);

// Whether the system draws the window's title bar, as QUARVEN_SYSTEM_TITLEBAR asks ("1", "true",
// "yes" or "on"), for desktops where a frame drawn by the window itself misbehaves. Otherwise the
// page's bar is the window's only title bar.
bool system_title_bar();

// How a program makes its window. The window's own file registers it, so only the programs
// that link it load GTK and WebKit; one without it has no display and serves the browser bridge.
struct WindowMaker {
    bool (*open_display)() = nullptr;
    std::shared_ptr<Shell> (*make)(const ShellContext& ctx) = nullptr;
};
void set_window_maker(WindowMaker maker);
// open_display through the registered window; false when the program has none.
bool open_window_display();
// The registered window; only after open_window_display answered true.
std::shared_ptr<Shell> make_window(const ShellContext& ctx);

class Window : public Shell {
public:
    explicit Window(const ShellContext& ctx);
    ~Window() override;

    void emit(std::string_view event, const Json& payload) override;
    bool has_window(std::string_view label) override;
    void show_window(std::string_view label) override;
    void hide_window(std::string_view label) override;
    bool post_main(std::function<void()> fn) override;
    // GTK's clipboard, set on the main thread.
    std::expected<void, std::string> copy_image(Image image) override;
    int run(const Hooks& hooks) override;
    void exit(int code) override;

    // The panel icon (an AppIndicator) and the window's state, main thread only.
    bool has_tray() const override { return true; }
    bool tray_exists(std::string_view id) override;
    std::expected<void, std::string> create_tray(TrayIcon icon) override;
    std::expected<void, std::string> set_tray_menu(std::string_view id, TrayMenu menu) override;
    std::expected<void, std::string> set_tray_visible(std::string_view id, bool visible) override;
    bool tray_seen(std::string_view id) override;
    std::optional<bool> is_visible(std::string_view label) override;
    std::optional<bool> is_minimized(std::string_view label) override;
    // Minimizing (GTK's iconified state) is what the handler hears as `resized`.
    void on_window_event(std::string_view label, std::function<void(WindowEvent)> fn) override;

    // The commands the window's page reaches (PageLink::answered).
    std::vector<std::string> page_commands() const;
    // The window's plugin commands (PageLink::plugins).
    const commands::Table& plugin_commands() const;

    // Main thread only: runs a script in the page; saves what the window shows as PNG.
    void evaluate(const std::string& script);
    bool save_screenshot(const std::string& png_path);

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace shell
