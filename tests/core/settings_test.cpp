#include <gtest/gtest.h>

#include <thread>

#include "core/commands.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "support/calls.hpp"

#include "support/round_trip.hpp"
#include "support/testkit.hpp"

namespace {

using testkit::read_file;
using testkit::write_file;

using testkit::call;

const Json DEFAULTS = jsonutil::parse(R"({"memoryMb":4096,"closeOnLaunch":false,"keepLauncherOpen":true,
    "lastVersion":null,"updateOnClose":true,"keepModsUpdated":false,"showWhatsNew":true,"jvmPreset":"none",
    "jvmArgs":"","windowWidth":null,"windowHeight":null,"fullscreen":false,"minimizeToTray":false})");

TEST(Settings, DefaultsWithoutFileAndKeyByKey) {
    EXPECT_EQ(call("get_settings"), commands::Answer(DEFAULTS));
    EXPECT_EQ(call("get_settings")->dump(), DEFAULTS.dump()) << "keys in table order";

    write_file(paths::config_file(), R"({"memoryMb": 6144, "fullscreen": true})");
    const auto s = settings::load();
    EXPECT_EQ(s.memoryMb, 6144u);
    EXPECT_TRUE(s.advanced.fullscreen);
    EXPECT_TRUE(s.keepLauncherOpen);
}

TEST(Settings, UnreadableFilesReadAsDefaultsWhole) {
    const char* files[] = {
        R"({"memoryMb": "8192", "closeOnLaunch": true})",
        R"({"memoryMb": -1, "closeOnLaunch": true})",
        R"({"memoryMb": 4294967296, "closeOnLaunch": true})",
        R"({"closeOnLaunch": true, "keepLauncherOpen": null})",
        R"({"closeOnLaunch": true, "closeOnLaunch": true})",
        R"({"closeOnLaunch": true, "jvmArgs": "", "jvmArgs": ""})",
        R"({"closeOnLaunch": true, "jvmPreset": null})",
        R"({"closeOnLaunch": true, "windowWidth": -5})",
        R"({"closeOnLaunch": true,)",
        R"([])",
    };
    for (const char* text : files) {
        write_file(paths::config_file(), text);
        EXPECT_EQ(Json(settings::load()), DEFAULTS) << text;
    }
    write_file(paths::config_file(), R"({"closeOnLaunch": true, "lastVersion": null, "windowWidth": null})");
    EXPECT_TRUE(settings::load().closeOnLaunch);

    // Nesting: the deepest document a reader takes still reads; past it, every value is at
    // its default, and a document 100,000 levels deep doesn't bring the program down.
    const auto nested = [](std::size_t levels) {
        return std::string(R"({"closeOnLaunch": true, )") + testkit::nested_json(levels).substr(1);
    };
    write_file(paths::config_file(), nested(jsonutil::MAX_DEPTH));
    EXPECT_TRUE(settings::load().closeOnLaunch);
    for (const std::size_t levels : {jsonutil::MAX_DEPTH + 1, std::size_t{100'000}}) {
        write_file(paths::config_file(), nested(levels));
        EXPECT_EQ(call("get_settings"), commands::Answer(DEFAULTS)) << levels;
    }
}

TEST(Settings, MemoryIsClampedOnSaveAndTheAnswerIsNull) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {512, 1024}, {1024, 1024}, {1025, 1025}, {65536, 65536}, {100000, 65536}, {0, 1024}};
    for (const auto& [given, stored] : cases) {
        Json s = DEFAULTS;
        s["memoryMb"] = given;
        EXPECT_EQ(call("set_settings", {{"settings", s}}), commands::Answer(Json(nullptr))) << given;
        EXPECT_EQ(settings::load().memoryMb, stored) << given;
    }
}

TEST(Settings, SetSettingsReplacesTheWholeRecord) {
    settings::update([](settings::Settings& s) {
        s.closeOnLaunch = true;
        s.lastVersion = "1.21@pack";
    });
    ASSERT_TRUE(call("set_settings", {{"settings", {{"memoryMb", 2048}, {"unknownKey", 1}}}}).has_value());
    Json expected = DEFAULTS;
    expected["memoryMb"] = 2048;
    EXPECT_EQ(jsonutil::parse(read_file(paths::config_file())), expected);
    EXPECT_EQ(read_file(paths::config_file()), jsonutil::pretty(expected)) << "two-space indent, table order";

    const auto refused = call("set_settings", {{"settings", {{"memoryMb", "lots"}}}});
    EXPECT_EQ(refused.error(),
              "invalid args `settings` for command `set_settings`: invalid type: string \"lots\", expected u32");
    EXPECT_EQ(call("set_settings").error(),
              "invalid args `settings` for command `set_settings`: command set_settings missing required key settings");
}

TEST(Settings, UnknownKeysAreDroppedOnTheNextSave) {
    write_file(paths::config_file(), R"({"memoryMb": 3000, "handEdited": "yes"})");
    EXPECT_EQ(settings::load().memoryMb, 3000u);
    settings::update([](settings::Settings&) {});
    const Json saved = jsonutil::parse(read_file(paths::config_file()));
    EXPECT_FALSE(saved.contains("handEdited"));
    EXPECT_EQ(saved["memoryMb"], 3000);
}

TEST(Settings, RefusedSavesLeaveTheFileByteIdentical) {
    write_file(paths::config_file(), "{ \"memoryMb\": 5000 }  ");
    const std::pair<Json, std::string> refusals[] = {
        {{{"jvmPreset", "G1"}}, "Unknown JVM flag preset."},
        {{{"windowWidth", 1920}}, "Set both the window width and height, or neither."},
        {{{"windowWidth", 639}, {"windowHeight", 480}}, "The window size must be between 640 x 480 and 7680 x 4320."},
        {{{"jvmArgs", "-Xmx8G"}}, "Leave out -Xmx and -Xms: memory comes from the Memory slider."},
    };
    for (const auto& [given, sentence] : refusals) {
        EXPECT_EQ(call("set_settings", {{"settings", given}}), commands::Answer(std::unexpected(sentence)));
        EXPECT_EQ(read_file(paths::config_file()), "{ \"memoryMb\": 5000 }  ");
    }
}

TEST(Settings, WriteFailuresGiveTheirSentences) {
    write_file(paths::data_dir(), "a file where the data folder belongs");
    try {
        settings::save({});
        ADD_FAILURE() << "saved";
    } catch (const errors::UserError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Couldn't create the data folder: ")) << e.what();
    }
    std::filesystem::remove(paths::data_dir());
    std::filesystem::create_directories(paths::config_file());  // a folder in the file's place
    try {
        settings::save({});
        ADD_FAILURE() << "saved";
    } catch (const errors::UserError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Couldn't save the settings: ")) << e.what();
    }
}

TEST(Settings, AnUpdateKeepsAnUnreadableFileAside) {
    namespace fs = std::filesystem;
    const fs::path kept = paths::data_dir() / "config.json.broken";
    const std::string broken = "{\"memoryMb\": 8192, \"closeOnLaunch\": true,";
    write_file(paths::config_file(), broken);
    settings::update([](settings::Settings& s) { s.lastVersion = "1.21.1"; });
    EXPECT_EQ(read_file(kept), broken);
    const auto s = settings::load();
    EXPECT_EQ(s.lastVersion, "1.21.1");
    EXPECT_FALSE(s.closeOnLaunch);
    EXPECT_NE(read_file(paths::log_file()).find("Kept the unreadable config.json as config.json.broken"), std::string::npos);

    // A file that reads stays where it is.
    fs::remove(kept);
    settings::update([](settings::Settings& st) { st.memoryMb = 6000; });
    EXPECT_FALSE(fs::exists(kept));

    // When it can't be kept, nothing replaces it.
    write_file(paths::config_file(), broken);
    write_file(kept / "in-the-way", "");
    try {
        settings::update([](settings::Settings& st) { st.lastVersion = "1.20.1"; });
        ADD_FAILURE() << "saved";
    } catch (const errors::UserError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Couldn't save the settings: ")) << e.what();
    }
    EXPECT_EQ(read_file(paths::config_file()), broken);
}

TEST(Settings, SetSettingsKeepsAnUnreadableFileAside) {
    const std::string broken = "{\"memoryMb\": 8192, \"closeOnLaunch\": true,";
    write_file(paths::config_file(), broken);
    EXPECT_EQ(call("set_settings", {{"settings", {{"memoryMb", 2048}}}}), commands::Answer(Json(nullptr)));
    EXPECT_EQ(read_file(paths::data_dir() / "config.json.broken"), broken);
    EXPECT_EQ(settings::load().memoryMb, 2048u);
}

TEST(Settings, ConcurrentUpdatesLoseNoChange) {
    // Each thread sets a different field; every one of them must be in the final file.
    std::vector<std::function<void(settings::Settings&)>> changes = {
        [](auto& s) { s.memoryMb = 5555; },
        [](auto& s) { s.closeOnLaunch = true; },
        [](auto& s) { s.keepLauncherOpen = false; },
        [](auto& s) { s.lastVersion = "1.21@x"; },
        [](auto& s) { s.updateOnClose = false; },
        [](auto& s) { s.keepModsUpdated = true; },
        [](auto& s) { s.showWhatsNew = false; },
        [](auto& s) { s.advanced.jvmPreset = "zgc"; },
        [](auto& s) { s.advanced.jvmArgs = "-Da=b"; },
        [](auto& s) { s.advanced.fullscreen = true; },
        [](auto& s) { s.advanced.minimizeToTray = true; },
    };
    for (int round = 0; round < 5; ++round) {
        std::filesystem::remove_all(paths::data_dir());
        std::vector<std::thread> threads;
        for (const auto& change : changes) threads.emplace_back([&change] { settings::update(change); });
        for (auto& t : threads) t.join();
        const auto s = settings::load();
        EXPECT_EQ(s.memoryMb, 5555u);
        EXPECT_TRUE(s.closeOnLaunch);
        EXPECT_FALSE(s.keepLauncherOpen);
        EXPECT_EQ(s.lastVersion, "1.21@x");
        EXPECT_FALSE(s.updateOnClose);
        EXPECT_TRUE(s.keepModsUpdated);
        EXPECT_FALSE(s.showWhatsNew);
        EXPECT_EQ(s.advanced.jvmPreset, "zgc");
        EXPECT_EQ(s.advanced.jvmArgs, "-Da=b");
        EXPECT_TRUE(s.advanced.fullscreen);
        EXPECT_TRUE(s.advanced.minimizeToTray);
    }
}

TEST(SettingsRecord, ARealisticFileComesBackByteIdentical) {
    const std::string_view config = R"({
  "memoryMb": 6144,
  "closeOnLaunch": true,
  "keepLauncherOpen": false,
  "lastVersion": "1.21.4@survival",
  "updateOnClose": true,
  "keepModsUpdated": true,
  "showWhatsNew": false,
  "jvmPreset": "g1",
  "jvmArgs": "-Dfile.encoding=UTF-8 \"-Dquarven.note=two words\"",
  "windowWidth": 1920,
  "windowHeight": 1080,
  "fullscreen": false,
  "minimizeToTray": true
})";
    EXPECT_EQ(testkit::rewritten<settings::Settings>(config), config);
    EXPECT_EQ(testkit::rewritten<settings::Settings>(jsonutil::pretty(DEFAULTS)), jsonutil::pretty(DEFAULTS));
}

// A new setting is one field line: it is read, defaulted and written after the others.
struct WithTips : settings::Settings {
    bool showTips = true;
    static constexpr auto FIELDS =
        std::tuple_cat(settings::Settings::FIELDS, jsonutil::fields(jsonutil::field("showTips", &WithTips::showTips)));
};

TEST(SettingsRecord, ASettingIsAddedByOneFieldLine) {
    const auto read = jsonutil::read<WithTips>(jsonutil::parse(R"({"memoryMb":2048,"showTips":false,"fullscreen":true})"));
    EXPECT_EQ(read.memoryMb, 2048u);
    EXPECT_FALSE(read.showTips);
    EXPECT_TRUE(read.advanced.fullscreen);
    Json expected = DEFAULTS;
    expected["showTips"] = true;
    EXPECT_EQ(Json(jsonutil::read<WithTips>(Json::object())).dump(), expected.dump());
    EXPECT_EQ(testkit::failure_of([] { jsonutil::read<WithTips>(jsonutil::parse(R"({"showTips":"yes"})")); }),
              "invalid type: string \"yes\", expected a boolean");
}

}  // namespace
