// The tray icon in the desktop's panel: a StatusNotifierItem (AppIndicator) with a D-Bus menu.
// Shown and hidden are its statuses Active and Passive, so an unwanted icon is hidden, never
// removed. Main thread only.
#pragma once
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "shell/shell.hpp"

namespace shell {

class Indicator {
public:
    // `icon` is a PNG file by its absolute path, which the panel is given as the icon's name.
    static std::expected<std::unique_ptr<Indicator>, std::string> make(const TrayIcon& tray, const std::filesystem::path& icon);
    ~Indicator();
    Indicator(const Indicator&) = delete;
    Indicator& operator=(const Indicator&) = delete;

    void set_menu(const TrayMenu& menu);
    void set_visible(bool visible);
    // Whether a StatusNotifier host shows the icon now.
    bool connected() const { return connected_; }

private:
    Indicator() = default;
    struct Parts;
    std::unique_ptr<Parts> p_;
    std::function<void(const std::string&)> on_menu_;
    bool connected_ = false;
};

}  // namespace shell
