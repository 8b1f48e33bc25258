// A home folder of the test's own for code that looks for other programs' files there: HOME
// points into the test's temporary folder and XDG_DATA_HOME is unset while it lives.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/testkit.hpp"

namespace testkit {

class FixtureHome {
public:
    FixtureHome() : home_(temp_root() / "home"), old_home_(get("HOME")), old_data_(get("XDG_DATA_HOME")) {
        std::filesystem::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
    }
    ~FixtureHome() {
        put("HOME", old_home_);
        put("XDG_DATA_HOME", old_data_);
    }
    FixtureHome(const FixtureHome&) = delete;
    FixtureHome& operator=(const FixtureHome&) = delete;

    const std::filesystem::path& path() const { return home_; }
    // ~/.local/share, where other launchers keep their folders.
    std::filesystem::path data() const { return home_ / ".local" / "share"; }

private:
    static std::optional<std::string> get(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    static void put(const char* name, const std::optional<std::string>& value) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }

    std::filesystem::path home_;
    std::optional<std::string> old_home_;
    std::optional<std::string> old_data_;
};

}  // namespace testkit
