// A home folder of the test's own for code that looks for other programs' files there: HOME
// points into the test's temporary folder and XDG_DATA_HOME is unset while it lives. Builders
// lay out other launchers' game folders in it the way those launchers do.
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

    // The official launcher's game folder, ~/.minecraft, made empty.
    std::filesystem::path official() const {
        std::filesystem::create_directories(home_ / ".minecraft");
        return home_ / ".minecraft";
    }
    // Prism Launcher's own folder (not made).
    std::filesystem::path prism() const { return data() / "PrismLauncher"; }
    // A Prism Launcher instance `folder` in `instances` with the game folder `game` in it;
    // answers the instance folder.
    static std::filesystem::path prism_instance(const std::filesystem::path& instances, const std::string& folder,
                                                const std::string& game = "minecraft") {
        std::filesystem::create_directories(instances / folder / game);
        return instances / folder;
    }
    // A profile `name` of the Modrinth App folder `app` ("ModrinthApp" or "com.modrinth.theseus")
    // holding an empty saves folder; answers the profile folder.
    std::filesystem::path modrinth_profile(const std::string& app, const std::string& name) const {
        const auto profile = data() / app / "profiles" / name;
        std::filesystem::create_directories(profile / "saves");
        return profile;
    }
    // ~/Documents/curseforge/minecraft/Instances (not made).
    std::filesystem::path curseforge() const { return home_ / "Documents" / "curseforge" / "minecraft" / "Instances"; }
    // A CurseForge instance `name` holding options.txt and a minecraftinstance.json naming
    // `version`; answers the instance folder.
    std::filesystem::path curseforge_instance(const std::string& name, const std::string& version) const {
        const auto instance = curseforge() / name;
        write_file(instance / "options.txt", "");
        write_file(instance / "minecraftinstance.json", R"({"gameVersion":")" + version + R"(","name":"ignored"})");
        return instance;
    }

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
