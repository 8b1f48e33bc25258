/*
 * Instances are created, renamed and deleted through the same named commands the launcher answers,
 * and the results are checked in the folders, the records, the settings and the log. A plain
 * version such as "1.20.1" is the id of its main instance; others add "@" and a slug made from
 * their name, and the id also names the folder. Creation cleans the name, claims a free folder and
 * then fills it. The copy fault, the repair key and the launch flags are process-wide, so a test
 * that sets one must put it back before it ends.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <set>
#include <system_error>

#include "core/paths.hpp"
#include "core/settings.hpp"
#include "instance/instances.hpp"
#include "instance/mods_record.hpp"
#include "launch/repair_state.hpp"
#include "launch/state.hpp"
#include "support/calls.hpp"
#include "support/log_lines.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::count_of;
using testkit::read_file;
using testkit::write_file;

std::string command_refusal(const std::string& name, const Json& args) { return testkit::refusal(testkit::call(name, args)); }

TEST(InstanceNames, CleanNameTable) {
    // The limit counts characters, not bytes. A tab inside a name is refused with the same message
    // as one that is too long, while spaces and tabs at the ends are trimmed; if nothing is left,
    // the name counts as missing.
    const std::pair<std::string, std::string> cases[] = {
        {std::string(32, 'a'), std::string(32, 'a')},
        {std::string(31, 'a') + "\u00e9", std::string(31, 'a') + "\u00e9"},  // 32 scalars, 33 bytes
        {std::string(33, 'a'), "Use a name of at most 32 characters."},
        {"My\tWorld", "Use a name of at most 32 characters."},
        {"  Survival  ", "Survival"},
        {"\u3000 \t", "Give the instance a name."},
    };
    for (const auto& [given, want] : cases) {
        // Holds either the cleaned name or the error text, so one column of the table covers both
        // outcomes.
        std::string got;
        try {
            got = instances::clean_name(given);
        } catch (const std::exception& e) {
            got = e.what();
        }
        EXPECT_EQ(got, want) << given;
    }
}

TEST(InstanceNames, FreeIdSlugsAndTakesTheFolder) {
    const std::pair<std::string, std::string> cases[] = {
        {"My World!", "1.20.1@my-world"},
        {"\u00dcber Build", "1.20.1@ber-build"},
        {"!!!", "1.20.1@instance"},
        {"abcdefghijklmnopqrstuvwxyz", "1.20.1@abcdefghijklmnopqrstuvwx"},
        {"\u0130stanbul", "1.20.1@i-stanbul"},
        {"My World?", "1.20.1@my-world-2"},
    };
    for (const auto& [name, id] : cases) {
        EXPECT_EQ(instances::free_id("1.20.1", name), id) << name;
        // free_id creates the folder itself, which is what keeps the next caller from getting the
        // same id.
        EXPECT_TRUE(fs::is_directory(paths::instance_dir(id))) << id;
    }
    // With "my-world" and "-2" from the table, this fills every number up to 999, after which
    // free_id gives up.
    for (int n = 3; n <= 999; ++n) fs::create_directory(paths::instance_dir("1.20.1@my-world-" + std::to_string(n)));
    EXPECT_EQ(testkit::failure_of([] { instances::free_id("1.20.1", "My World"); }),
              "Couldn't find a free folder for the instance.");
}

TEST(InstanceCreate, ConcurrentCreationsGetTheirOwnFolders) {
    std::vector<std::future<commands::Answer>> calls;
    for (int i = 0; i < 20; ++i)
        calls.push_back(std::async(std::launch::async, [] {
            return testkit::call("instance_create", {{"mc", "1.20.1"}, {"name", "Survival"}, {"copy", false}});
        }));
    std::set<std::string> ids;
    for (auto& call : calls) ids.insert(call.get().value()["id"].get<std::string>());
    // The set drops duplicates, so 20 ids mean that no two calls were given the same folder.
    EXPECT_EQ(ids.size(), 20u);
    for (const auto& id : ids) EXPECT_EQ(mods::get_instance(id).name, "Survival") << id;
}

TEST(InstanceCreate, EmptyOrACopyOfTheMainInstance) {
    const fs::path main = paths::instance_dir("1.20.1");
    // The main record has values unlike the defaults, so a new instance that took over too much or
    // too little would show it.
    write_file(main / "instance.json",
               R"({"optimizations":["sodium"],"loader":"fabric","loaderVersion":"0.15.0","memoryMb":4096,)"
               R"("jvmArgs":"-Xss2m","javaPath":"/usr/bin/java","playSeconds":77,"name":"Main"})");
    write_file(main / "mods" / "a.jar", "A");
    write_file(main / "config" / "deep" / "b.toml", "B");
    write_file(main / "options.txt", "fov:1\n");
    write_file(main / "saves" / "world" / "level.dat", "W");
    write_file(main / ".quarven-installed", "1.0");

    const auto empty = testkit::call("instance_create", {{"mc", " 1.20.1 "}, {"name", " Plain "}, {"copy", false}});
    // Comparing the dumped text also fixes the order of the keys. The spaces around the version
    // and the name are gone.
    EXPECT_EQ(empty.value().dump(), R"({"id":"1.20.1@plain","mc":"1.20.1","name":"Plain","loader":null,)"
                                    R"("loaderVersion":null,"quarven":false,"installed":false})");
    const fs::path plain = paths::instance_dir("1.20.1@plain");
    // Without copy, nothing of the main instance's loader, memory or Java settings gets into the
    // new record.
    EXPECT_EQ(read_file(plain / "instance.json"), mods::instance_text(mods::Instance{.name = "Plain"}));
    EXPECT_TRUE(fs::exists(plain / ".quarven-installed"));
    EXPECT_FALSE(fs::exists(plain / "mods"));

    const auto copied = testkit::call("instance_create", {{"mc", "1.20.1"}, {"name", "Copy"}, {"copy", true}});
    // The answer names no loader and says not installed, although the copied record below still
    // holds the main instance's settings.
    EXPECT_EQ(copied.value()["loader"], nullptr);
    EXPECT_EQ(copied.value()["installed"], false);
    const fs::path copy = paths::instance_dir("1.20.1@copy");
    // The expected record is the main one with only the name replaced, so a setting lost in
    // copying changes the text.
    auto record = mods::get_instance("1.20.1");
    record.name = "Copy";
    EXPECT_EQ(read_file(copy / "instance.json"), mods::instance_text(record));
    EXPECT_EQ(read_file(copy / "mods" / "a.jar"), "A");
    EXPECT_EQ(read_file(copy / "config" / "deep" / "b.toml"), "B");
    EXPECT_EQ(read_file(copy / "options.txt"), "fov:1\n");
    EXPECT_EQ(read_file(copy / ".quarven-installed"), "1.0");
    // Worlds stay with the main instance; mods, config and options are copied.
    EXPECT_FALSE(fs::exists(copy / "saves"));
    EXPECT_NE(read_file(paths::log_file()).find("Created instance 1.20.1@copy (Copy) with the default's mods and settings\n"),
              std::string::npos);

    // Nothing has been created for 1.19, so there is nothing to copy: the call still succeeds and
    // writes a default record with the name.
    const auto orphan = testkit::call("instance_create", {{"mc", "1.19"}, {"name", "Copy"}, {"copy", true}});
    EXPECT_EQ(read_file(paths::instance_dir("1.19@copy") / "instance.json"),
              mods::instance_text(mods::Instance{.name = "Copy"}));
    EXPECT_EQ(command_refusal("instance_create", {{"mc", "not a version"}, {"name", "x"}, {"copy", false}}),
              "That doesn't look like a Minecraft version.");
}

TEST(InstanceCreate, AFailedCopyLeavesNoFolder) {
    write_file(paths::instance_dir("1.20.1") / "mods" / "a.jar", "A");
    // The hook gets the path of a file being copied, and throwing from it stands for a disk error
    // part way through.
    instances::COPY_FAULT = [](const fs::path& file) {
        if (file.filename() == "a.jar") throw std::system_error(std::make_error_code(std::errc::permission_denied));
    };
    const auto answer = testkit::call("instance_create", {{"mc", "1.20.1"}, {"name", "Broken"}, {"copy", true}});
    // Cleared before the checks, so that later copies in this process don't fail as well.
    instances::COPY_FAULT = nullptr;
    EXPECT_EQ(testkit::refusal(answer), "Couldn't copy the mods and settings. Close the game and try again.");
    // The folder had already been claimed for the id, so a failed copy has to remove it again, or
    // the name would stay taken.
    EXPECT_FALSE(fs::exists(paths::instance_dir("1.20.1@broken")));
    EXPECT_EQ(count_of(read_file(paths::log_file()), "Copying mods into 1.20.1@broken failed: "), 1u);
}

TEST(InstanceRename, ChangesOnlyTheName) {
    write_file(paths::instance_dir("1.20.1@a") / "instance.json", R"({"name":"A","memoryMb":3000})");
    fs::create_directories(paths::instance_dir("1.20.1@b"));
    // Another instance is already called "A": names may repeat, only ids are unique. This one had
    // no record file, and renaming still gives it one that can be read.
    EXPECT_EQ(testkit::call("instance_rename", {{"id", "1.20.1@b"}, {"name", " A "}}).value(), nullptr);
    EXPECT_EQ(mods::get_instance("1.20.1@b").name, "A");
    EXPECT_EQ(mods::get_instance("1.20.1@a").memoryMb, 3000u);
    EXPECT_EQ(command_refusal("instance_rename", {{"id", "1.20.1"}, {"name", "x"}}),
              "The main instance of a version can't be renamed or deleted here.");
    EXPECT_EQ(command_refusal("instance_rename", {{"id", "1.20.1@b"}, {"name", " "}}), "Give the instance a name.");
}

TEST(InstanceDelete, TheGuardsAndTheLastVersion) {
    const std::string id = "1.20.1@pvp";
    write_file(paths::instance_dir(id) / "mods" / "a.jar", "A");
    settings::update([&](settings::Settings& s) { s.lastVersion = id; });

    // The key is the plain version while the id is "1.20.1@pvp": a repair of the version blocks
    // deleting its other instances too.
    repair::slot::KEY = "1.20.1";
    EXPECT_EQ(command_refusal("instance_delete", {{"id", id}}), "Wait until the repair is done.");
    repair::slot::KEY.reset();
    launch::BUSY = true;
    launch::set_current(id);
    EXPECT_EQ(command_refusal("instance_delete", {{"id", id}}),
              "This instance is being installed or started right now. Wait until it's done.");
    // BUSY is still set, so this shows that the running game is reported ahead of the
    // installation.
    launch::RUNNING = true;
    EXPECT_EQ(command_refusal("instance_delete", {{"id", id}}), "Close the game first, then delete the instance.");
    // Both flags stay on but belong to another instance, so the deletion goes ahead.
    launch::set_current("1.20.1@other");
    EXPECT_EQ(testkit::call("instance_delete", {{"id", id}}).value(), nullptr);
    launch::RUNNING = false;
    launch::BUSY = false;
    launch::set_current(std::nullopt);

    EXPECT_FALSE(fs::exists(paths::instance_dir(id)));
    // The deleted instance was the last one used, so the setting falls back to the main instance
    // of the same version. Deleting "1.20.1@b" afterwards leaves it alone.
    EXPECT_EQ(settings::load().lastVersion, "1.20.1");
    fs::create_directories(paths::instance_dir("1.20.1@b"));
    EXPECT_EQ(testkit::call("instance_delete", {{"id", "1.20.1@b"}}).value(), nullptr);
    EXPECT_EQ(settings::load().lastVersion, "1.20.1");
    EXPECT_NE(read_file(paths::log_file()).find("Deleted instance 1.20.1@b\n"), std::string::npos);

    EXPECT_EQ(command_refusal("instance_delete", {{"id", "not a version"}}), "That doesn't look like a Minecraft version.");
    EXPECT_EQ(command_refusal("instance_delete", {{"id", "1.20.1"}}),
              "The main instance of a version can't be renamed or deleted here.");
    // A well-formed id without a folder is an error, not a silent success.
    EXPECT_EQ(command_refusal("instance_delete", {{"id", "1.20.1@gone"}}), "That instance isn't there anymore.");
}

TEST(InstanceDelete, LinksInsideAreRemovedNotFollowed) {
    const fs::path outside = testkit::temp_root() / "outside";
    write_file(outside / "keep.txt", "K");
    fs::create_directories(paths::instance_dir("1.20.1@x"));
    fs::create_directory_symlink(outside, paths::instance_dir("1.20.1@x") / "linked");
    EXPECT_EQ(testkit::call("instance_delete", {{"id", "1.20.1@x"}}).value(), nullptr);
    EXPECT_FALSE(fs::exists(paths::instance_dir("1.20.1@x")));
    // Following the link would have emptied the outside folder; only the link goes, together with
    // the instance.
    EXPECT_EQ(read_file(outside / "keep.txt"), "K");
}

}  // namespace
