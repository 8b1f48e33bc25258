// Writing an instance as a pack file: the checks, what the archive holds, progress, cancel,
// failures that keep the older file, and revealing the result.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <csignal>
#include <future>
#include <random>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "core/product.hpp"
#include "core/zipfile.hpp"
#include "instance/mods_managed.hpp"
#include "instance/mods_record.hpp"
#include "launch/state.hpp"
#include "loader/fabric.hpp"
#include "pack/instance_pack.hpp"
#include "pack/instance_pack_export.hpp"
#include "pack/instance_pack_job.hpp"
#include "pack/instance_pack_read.hpp"
#include "pack/instance_pack_scan.hpp"
#include "support/bridge_launcher.hpp"
#include "support/calls.hpp"
#include "support/fake_server.hpp"
#include "support/log_lines.hpp"
#include "support/modrinth_fake.hpp"
#include "support/recording_opener.hpp"
#include "support/recording_shell.hpp"
#include "support/testkit.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::Reply;
using instance_pack::PackItem;
using testkit::write_file;

// The part before the @ is the Minecraft version and the part after it tells instances of that
// version apart. Profiles are stored under the bare 1.21, while folders use the whole id.
const std::string EXPORT_MC = "1.21@expw";
const std::string EXPORT_LOADER = "0.16.0";

fs::path export_dir(const std::string& id = EXPORT_MC) {
    return paths::instance_dir(id);
}

// A shell that records and lets a test act on each export event.
class ExportShell : public testkit::RecordingShell {
public:
    // Empty unless a test sets it. It runs inside emit, so whatever it changes, such as the cancel
    // flag, is in place before the export carries on.
    std::function<void(const Json&)> on_export;
    void emit(std::string_view event, const Json& payload) override {
        // Recorded first, so the event that triggers a test's action is itself among the recorded
        // ones.
        RecordingShell::emit(event, payload);
        if (event == instance_pack::EXPORT_EVENT && on_export) on_export(payload);
    }
};

// The services an export talks to, pointed at loopback fakes while it lives, and the
// process-wide state it leaves reset.
struct ExportWorld {
    fake::Modrinth modrinth;
    fake::Server meta;
    std::shared_ptr<ExportShell> shell = std::make_shared<ExportShell>();
    std::optional<std::string> old_meta;

    ExportWorld() {
        // Copied into a string before setenv runs, because the pointer from getenv may stop being
        // valid once the variable changes. It stays empty if the variable wasn't set, and the
        // destructor then unsets it.
        if (const char* old = std::getenv("QUARVEN_URL_FABRIC_META")) old_meta = old;
        ::setenv("QUARVEN_URL_FABRIC_META", meta.url().c_str(), 1);
        shell::install(shell);
        {
            const std::lock_guard hold(instance_pack::lookups::L.lock);
            // Lookups are kept for the whole process. Without this, an answer from an earlier test
            // could stand in for a request to this test's fake Modrinth.
            instance_pack::lookups::L.by_key.clear();
        }
        {
            const std::lock_guard hold(instance_pack::last_export::L.lock);
            // Forgets the last exported file, so the reveal test starts with nothing to show.
            instance_pack::last_export::L.path.reset();
        }
        // A cancel left over from an earlier test must not reach this one's direct calls.
        instance_pack::export_cancel::C.store(false);
        // 2024-03-05 12:00 UTC: the same local date in every time zone near it.
        timing::set_wall_clock([] { return timing::Wall::time_point(std::chrono::seconds(1'709'640'000)); });
    }
    // Undoes the process-wide changes even when a failed ASSERT leaves the test early: the service
    // address, the clock, the hash hook and the launch state. A hook left behind would fire in a
    // later test with references that are gone.
    ~ExportWorld() {
        if (old_meta) ::setenv("QUARVEN_URL_FABRIC_META", old_meta->c_str(), 1);
        else ::unsetenv("QUARVEN_URL_FABRIC_META");
        timing::set_wall_clock({});
        instance_pack::test_hooks::before_hash = {};
        launch::RUNNING.store(false);
        launch::BUSY.store(false);
        launch::set_current(std::nullopt);
    }
};

// Writes a jar that holds nothing but a fabric.mod.json with the given id. The returned sha1 is
// that of the finished archive, which is what a test registers with the fake Modrinth.
std::string export_jar(const fs::path& path, const std::string& id) {
    fixtures::write_zip(path, {{"fabric.mod.json", fmt::format(R"({{"id":"{}"}})", id)}});
    return testkit::sha1(testkit::read_file(path));
}

void export_profile(const std::string& mc, const std::string& loader) {
    // The loader version is the last part of the library name, as in
    // net.fabricmc:fabric-loader:0.16.0. With this profile in place, an export finds its loader
    // without asking the Fabric service.
    write_file(fabric::profile_cache(mc),
               fmt::format(R"({{"libraries":[{{"name":"net.fabricmc:fabric-loader:{}"}}]}})", loader));
}

Json export_version(const std::string& sha1, const std::string& url) {
    // Two values here differ from what the pack should hold. The sha512 is in capitals although
    // the index is expected in lower case, and the size of 10 is wrong because the index must take
    // the size on disk.
    return {{"files", {{{"url", url}, {"hashes", {{"sha1", sha1}, {"sha512", std::string(128, 'B')}}}, {"size", 10}}}}};
}

// The one instance most tests export. Modrinth knows user.jar and the launcher's SODIUM.jar.
struct ExportFixture {
    std::string user_sha1;
    std::string sodium_sha1;
};
// Lays out one case for each way a file can go: known to Modrinth, the launcher's own, disabled,
// carried along, a symbolic link, a folder, and worlds both asked for and not. Needs the
// ExportWorld alive, since the hashes go to its Modrinth.
ExportFixture export_fixture(ExportWorld& w) {
    const fs::path d = export_dir();
    ExportFixture f;
    // The capitals are deliberate: the launcher's record below says sodium.jar, so the two have to
    // be matched without regard to case.
    f.sodium_sha1 = export_jar(d / "mods" / "SODIUM.jar", "sodium");
    export_jar(d / "mods" / "fapi.jar.disabled", "fabric-api");
    f.user_sha1 = export_jar(d / "mods" / "user.jar", "usermod");
    // This hash isn't registered with Modrinth, so mine.jar can't be linked and has to travel
    // inside the archive.
    export_jar(d / "mods" / "mine.jar", "mine");
    write_file(testkit::temp_root() / "outside.jar", "outside");
    // The link points out of the instance. The archive must not contain the target's content.
    fs::create_symlink(testkit::temp_root() / "outside.jar", d / "mods" / "linked.jar");
    write_file(d / "resourcepacks" / "Folder" / "pack.mcmeta", "{}");
    write_file(d / "resourcepacks" / "launcher.zip", "launcher");
    // The key binding line is there to be dropped: the exported options keep only version and fov.
    write_file(d / "options.txt", "version:3465\nkey_key.jump:key.keyboard.space\nfov:0.5\n");
    write_file(d / "config" / "quarven.json", "{\"hud\":[]}");
    write_file(d / "saves" / "World" / "level.dat", "lvl");
    write_file(d / "saves" / "World" / "region" / "r.0.0.mca", "region");
    write_file(d / "saves" / "Other" / "level.dat", "other");
    write_file(d / "screenshots" / "a.png", "png");
    write_file(d / "instance.json", R"({"name":"My Pack","notes":"hi","memoryMb":4096})");
    // The record has its own edge cases. gone.jar is listed but isn't on disk, the fabric-api
    // entry has an empty kind, and of the two user-launcher entries only the first has a name.
    write_file(mods::managed_file(EXPORT_MC),
               R"({"files":[{"source":"sodium","file":"sodium.jar","kind":"optimization"},)"
               R"({"source":"fabric-api","file":"fapi.jar","kind":""},)"
               R"({"source":"gone","file":"gone.jar","kind":"optimization"},)"
               R"({"source":"u","file":"user.jar","kind":"user-launcher","name":"User Mod"},)"
               R"({"source":"v","file":"plain.jar","kind":"user-launcher"},)"
               R"({"source":"rp","file":"launcher.zip","kind":"resourcepack"}]})");
    export_profile("1.21", EXPORT_LOADER);
    w.modrinth.add_hash(f.user_sha1, export_version(f.user_sha1, "https://cdn.modrinth.com/data/u/user.jar"));
    w.modrinth.add_hash(f.sodium_sha1, export_version(f.sodium_sha1, "https://cdn.modrinth.com/data/s/sodium.jar"));
    return f;
}

// Builds the arguments in the shape the bridge call expects. The destination isn't checked or
// created here, so tests can pass bad ones.
Json export_args(const std::vector<std::string>& items, const fs::path& dest, const std::string& id = EXPORT_MC,
                 const std::vector<std::string>& worlds = {}, bool include_custom = true) {
    return {{"id", id}, {"items", items}, {"worlds", worlds}, {"includeCustom", include_custom}, {"path", dest.string()}};
}

// Turns either outcome into text. A call that succeeds gives a string beginning with "answered ",
// which is how some tests below check for success.
std::string export_refusal(const Json& args) {
    return testkit::refusal(testkit::call("instance_pack_export", args));
}

fs::path export_out(const std::string& name = "pack.mrpack") {
    const fs::path out = testkit::temp_root() / "out";
    // The out folder is made here because an export refuses a destination whose folder doesn't
    // exist. It lies outside the instance folders, which is also required.
    fs::create_directories(out);
    return out / name;
}

// 1980-01-01 00:00:00 as the library reads a zip time: local time.
std::time_t export_dos_epoch() {
    std::tm t{};
    // tm_year counts from 1900, so 80 is 1980, and the month left at 0 is January. The -1 lets
    // mktime work out daylight saving for the local zone itself.
    t.tm_year = 80;
    t.tm_mday = 1;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// The files beside `dest` whose names begin with its own: what an export writes before the rename.
std::vector<std::string> export_temporaries(const fs::path& dest) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dest.parent_path())) {
        const std::string name = e.path().filename().string();
        // Matching is by prefix alone, so a file a test places itself, such as part_of(dest), is
        // counted too. Tests that make one expect a single name left over instead of none.
        if (name != dest.filename().string() && name.starts_with(dest.filename().string())) out.push_back(name);
    }
    return out;
}

// Names come in the order they are stored, so comparing the list also checks the order of writing.
std::vector<std::string> export_names(const fs::path& zip) {
    zipfile::Reader reader(zip);
    std::vector<std::string> out;
    for (std::uint64_t i = 0; i < reader.count(); ++i) out.push_back(reader.entry(i).name);
    return out;
}

TEST(PackExport, WritesTheWholePackEndToEnd) {
    ExportWorld w;
    const ExportFixture f = export_fixture(w);
    const fs::path dest = export_out();
    const auto answer = testkit::call(
        "instance_pack_export",
        export_args({"mods", "resourcePacks", "options", "worlds", "screenshots", "quarven", "mods"}, dest, EXPORT_MC,
                    {"World"}));
    ASSERT_TRUE(answer) << answer.error();
    // The 2 linked files are SODIUM.jar and user.jar. The 7 files are the entries under overrides,
    // so the two descriptions at the start of the archive aren't counted.
    EXPECT_EQ(*answer, (Json{{"path", dest.string()}, {"size", fs::file_size(dest)}, {"linked", 2}, {"files", 7}}));

    EXPECT_EQ(export_names(dest),
              (std::vector<std::string>{"modrinth.index.json", "quarven.json", "overrides/mods/mine.jar",
                                        "overrides/resourcepacks/Folder/pack.mcmeta", "overrides/options.txt",
                                        "overrides/saves/World/level.dat", "overrides/saves/World/region/r.0.0.mca",
                                        "overrides/screenshots/a.png", "overrides/config/quarven.json"}))
        << "no link, no launcher file, no folder entry, the worlds asked only";
    int code = 0;
    // ZIP_CHECKCONS makes libzip apply stricter consistency checks, so a malformed archive fails
    // here even if the launcher's own reader would accept it.
    zip_t* z = zip_open(dest.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    ASSERT_NE(z, nullptr) << code;
    for (zip_uint64_t i = 0; i < 9; ++i) {
        zip_stat_t st;
        ASSERT_EQ(zip_stat_index(z, i, 0, &st), 0);
        EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
        // Each entry carries the same fixed time instead of the file's own.
        EXPECT_EQ(st.mtime, export_dos_epoch()) << st.name;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        ASSERT_EQ(zip_file_get_external_attributes(z, i, 0, &system, &attributes), 0);
        // The upper 16 bits of the attributes hold the Unix mode. 0100644 is a regular file that
        // its owner can write and everyone can read.
        EXPECT_EQ(attributes >> 16, 0100644u) << st.name;
    }
    zip_discard(z);
    zipfile::Reader reader(dest);
    EXPECT_EQ(reader.read("overrides/options.txt", 1000), "version:3465\nfov:0.5\n");

    instance_pack::Index index;
    index.formatVersion = 1;
    index.game = "minecraft";
    index.versionId = "2024.03.05";
    index.name = "My Pack";
    index.summary = "Exported from Quarven Launcher";
    // The expected hash in lower case, against the capitals Modrinth answered with.
    const std::string b512(128, 'b');
    const auto client = std::map<std::string, std::string>{{"client", "required"}, {"server", "optional"}};
    // Paths keep the spelling on disk, so SODIUM.jar stays in capitals, and the sizes are read
    // from the files themselves.
    index.files = {{"mods/SODIUM.jar", {f.sodium_sha1, b512}, client, {"https://cdn.modrinth.com/data/s/sodium.jar"},
                    fs::file_size(export_dir() / "mods/SODIUM.jar")},
                   {"mods/user.jar", {f.user_sha1, b512}, client, {"https://cdn.modrinth.com/data/u/user.jar"},
                    fs::file_size(export_dir() / "mods/user.jar")}};
    index.dependencies = {{"minecraft", "1.21"}, {"fabric-loader", EXPORT_LOADER}};

    instance_pack::Extras extras;
    extras.exportVersion = 1;
    extras.launcherVersion = std::string(product::VERSION);
    extras.name = "My Pack";
    extras.mc = "1.21";
    extras.fabricLoader = EXPORT_LOADER;
    extras.instance = mods::instance_value(mods::get_instance(EXPORT_MC));
    // The name has its own field in the extras, so it is taken out of the instance record to avoid
    // storing it twice.
    extras.instance.erase("name");
    // The last value says whether the file is enabled. It is false for fapi.jar, which is on disk
    // as fapi.jar.disabled, but true for gone.jar although that file is absent. The empty kind of
    // fabric-api becomes "required".
    extras.builtin = {{"sodium", "optimization", "sodium.jar", true},
                      {"fabric-api", "required", "fapi.jar", false},
                      {"gone", "optimization", "gone.jar", true},
                      {"rp", "resourcepack", "launcher.zip", true}};
    extras.added = {{"u", "user.jar", "User Mod"}, {"v", "plain.jar", std::nullopt}};
    using P = PackItem;
    extras.items = {P::mods, P::resourcePacks, P::options, P::worlds, P::screenshots, P::quarven, P::mods};
    extras.worlds = {"World"};

    // Read back with the import's own reader, so this also checks that an exported pack can be
    // opened again.
    const instance_pack::Pack pack = instance_pack::open_pack(dest);
    EXPECT_EQ(pack.index, index);
    ASSERT_TRUE(pack.extras);
    EXPECT_EQ(*pack.extras, extras);
    EXPECT_FALSE(extras.instance.contains("name"));
    EXPECT_EQ(extras.instance["notes"], "hi");

    EXPECT_NE(testkit::log_text().find(fmt::format("] Exported {}: 2 linked, 7 files, {} bytes\n", EXPORT_MC,
                                                   fs::file_size(dest))),
              std::string::npos);
    EXPECT_EQ(export_temporaries(dest), std::vector<std::string>{});
}

// The values that depend on the instance: its name, its loader, the worlds asked.
TEST(PackExport, WhatAnExportWritesForEachKindOfInstance) {
    ExportWorld w;
    // The beta is listed first, but the stable 0.16.9 has to be chosen over it.
    w.meta.on("GET", "/v2/versions/loader/1.20",
              Reply::json(Json::parse(R"([{"loader":{"version":"0.17.0-beta","stable":false}},)"
                                      R"({"loader":{"version":"0.16.9","stable":true}}])")));
    // Nothing here is stable, so the first one listed, 0.15.0-a, is taken.
    w.meta.on("GET", "/v2/versions/loader/1.19",
              Reply::json(Json::parse(R"([{"loader":{"version":"0.15.0-a","stable":false}},)"
                                      R"({"loader":{"version":"0.15.0-b","stable":false}}])")));
    // An empty list means Fabric has no loader for that version, which must end the export.
    w.meta.on("GET", "/v2/versions/loader/1.99", Reply::json(Json::array()));
    export_profile("1.21", EXPORT_LOADER);
    struct Case {
        std::string id;
        std::string record;  // instance.json
        std::vector<std::string> items;
        // The name expected in both the index and the extras. A blank or absent name falls back to
        // the part of the id after the @, and the bare id 1.21 gives "Quarven 1.21".
        std::string name;
        // The loader's key depends on its kind: fabric-loader, quilt-loader, forge or neoforge.
        // Vanilla and the unknown loader x add no key, so only minecraft remains.
        std::map<std::string, std::string> dependencies;
        // Holds the version of whatever loader the instance has, despite the field's name. For
        // loader x it is still "1" although the dependencies leave that loader out, and it is
        // empty when the record gives no version.
        std::string loader;  // fabricLoader
        std::vector<std::string> worlds;
    };
    const std::vector<Case> cases = {
        {"1.21@plain", R"({"name":"  "})", {"options"}, "plain", {{"minecraft", "1.21"}, {"fabric-loader", EXPORT_LOADER}},
         EXPORT_LOADER, {}},
        {"1.21", "{}", {"options", "worlds"}, "Quarven 1.21", {{"minecraft", "1.21"}, {"fabric-loader", EXPORT_LOADER}},
         EXPORT_LOADER, {"W"}},
        {"1.20@stable", "{}", {"options"}, "stable", {{"minecraft", "1.20"}, {"fabric-loader", "0.16.9"}}, "0.16.9", {}},
        {"1.19@first", "{}", {"options"}, "first", {{"minecraft", "1.19"}, {"fabric-loader", "0.15.0-a"}}, "0.15.0-a", {}},
        {"1.21@fab", R"({"loader":"fabric","loaderVersion":"0.14.1"})", {"options"}, "fab",
         {{"minecraft", "1.21"}, {"fabric-loader", "0.14.1"}}, "0.14.1", {}},
        {"1.21@quilt", R"({"loader":"quilt","loaderVersion":"0.26.0"})", {"options"}, "quilt",
         {{"minecraft", "1.21"}, {"quilt-loader", "0.26.0"}}, "0.26.0", {}},
        {"1.20.1@forge", R"({"loader":"forge","loaderVersion":"47.3.0"})", {"options"}, "forge",
         {{"minecraft", "1.20.1"}, {"forge", "47.3.0"}}, "47.3.0", {}},
        {"1.21@neo", R"({"loader":"neoforge"})", {"options"}, "neo", {{"minecraft", "1.21"}, {"neoforge", ""}}, "", {}},
        {"1.21@van", R"({"loader":"vanilla"})", {"options"}, "van", {{"minecraft", "1.21"}}, "", {}},
        {"1.21@x", R"({"loader":"x","loaderVersion":"1"})", {"options"}, "x", {{"minecraft", "1.21"}}, "1", {}},
    };
    for (const auto& c : cases) {
        write_file(export_dir(c.id) / "instance.json", c.record);
        write_file(export_dir(c.id) / "options.txt", "fov:1\n");
        const fs::path dest = export_out(c.id + ".zip");
        // World W is passed in every case, but it is kept in the extras only where "worlds" is
        // among the items, which is the bare 1.21 case.
        const auto answer = testkit::call("instance_pack_export", export_args(c.items, dest, c.id, {"W"}));
        ASSERT_TRUE(answer) << c.id << ": " << answer.error();
        const auto pack = instance_pack::open_pack(dest);
        EXPECT_EQ(pack.index.name, c.name) << c.id;
        EXPECT_EQ(pack.index.versionId, "2024.03.05") << c.id;
        EXPECT_EQ(pack.index.dependencies, c.dependencies) << c.id;
        EXPECT_TRUE(pack.index.files.empty()) << c.id;
        ASSERT_TRUE(pack.extras) << c.id;
        EXPECT_EQ(pack.extras->name, c.name) << c.id;
        EXPECT_EQ(pack.extras->fabricLoader, c.loader) << c.id;
        EXPECT_EQ(pack.extras->worlds, c.worlds) << c.id;
        EXPECT_EQ(pack.extras->instance.is_object() && !pack.extras->instance.contains("name"), true) << c.id;
    }
    write_file(export_dir("1.99@new") / "options.txt", "fov:1\n");
    EXPECT_EQ(export_refusal(export_args({"options"}, export_out("new.zip"), "1.99@new")),
              "Couldn't find the Fabric loader version: Fabric doesn't support Minecraft 1.99 yet.");
    EXPECT_FALSE(fs::exists(export_out("new.zip")));
    // The count covers the instances on 1.21 that name no loader: they read 0.16.0 from the
    // profile written above.
    EXPECT_EQ(w.meta.count("/v2/versions/loader/1.21"), 0u) << "an installed profile is enough";
}

// The first cases break more than one rule at once, so the sentence that comes back shows which
// check runs first. An empty item list, for instance, is reported only after the id and the
// instance have been accepted.
TEST(PackExport, ChecksComeInOrder) {
    ExportWorld w;
    export_fixture(w);
    write_file(export_dir("1.21@other") / "options.txt", "fov:1\n");
    const fs::path dest = export_out();
    // A second way into the instance folder. Comparing the paths as text would miss it, so the
    // destination has to be resolved before it is compared.
    fs::create_directory_symlink(export_dir(), testkit::temp_root() / "via-link");
    const std::vector<std::pair<Json, std::string>> cases = {
        {export_args({}, dest, "not a version"), "That doesn't look like a Minecraft version."},
        {export_args({}, dest, "1.21@missing"), "That instance isn't there anymore."},
        {export_args({}, dest), "Pick something to export."},
        {export_args({"options"}, "pack.mrpack"), "Save it as a .zip or .mrpack file."},
        {export_args({"options"}, export_out("pack.jar")), "Save it as a .zip or .mrpack file."},
        {export_args({"options"}, testkit::temp_root() / "nowhere" / "pack.zip"), "That folder isn't there."},
        {export_args({"options"}, export_dir() / "pack.zip"), "Save it somewhere outside the instance's own folder."},
        {export_args({"options"}, export_dir() / "mods" / "pack.zip"), "Save it somewhere outside the instance's own folder."},
        {export_args({"options"}, testkit::temp_root() / "via-link" / "pack.zip"),
         "Save it somewhere outside the instance's own folder."},
    };
    for (const auto& [args, sentence] : cases) EXPECT_EQ(export_refusal(args), sentence) << args.dump();

    launch::BUSY.store(true);
    launch::RUNNING.store(true);
    // The game is now taken to be running in this instance, which matters only for exports that
    // include its worlds.
    launch::set_current(EXPORT_MC);
    EXPECT_EQ(export_refusal(export_args({"options", "worlds"}, dest, EXPORT_MC, {"World"})),
              "Close the game first: worlds can't be exported while they're being played.");
    // All three go ahead while the game runs: two leave the worlds out, and the third exports the
    // worlds of a different instance. The endings .ZIP and .MrPack also show that the extension's
    // case doesn't matter.
    const std::vector<std::pair<Json, fs::path>> going = {
        {export_args({"options"}, export_out("a.ZIP")), export_out("a.ZIP")},
        {export_args({"options"}, export_out("b.MrPack")), export_out("b.MrPack")},
        {export_args({"options", "worlds"}, export_out("c.zip"), "1.21@other", {"World"}), export_out("c.zip")},
    };
    for (const auto& [args, file] : going) {
        // rfind from position 0 tests whether the text begins with "answered ", which means the
        // call succeeded.
        EXPECT_EQ(export_refusal(args).rfind("answered ", 0), 0u) << args.dump();
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
    }
}

TEST(PackExport, ProgressComesWithTheFirstBlockThenEvery100ms) {
    ExportWorld w;
    const fs::path in = testkit::temp_root() / "in";
    // The file is 3 MiB while its entry below says 2 MiB, as if it had grown after it was
    // measured.
    write_file(in / "big.bin", std::string(3 << 20, 'x'));
    write_file(in / "small.txt", "small");
    // The entry says less than the file holds: done is held to the total all the same.
    const std::vector<instance_pack::Entry> carried = {
        {.path = "options.txt", .data = std::string("fov:1\n"), .size = 6},
        {.path = "big.bin", .source = in / "big.bin", .size = 2 << 20},
        {.path = "small.txt", .source = in / "small.txt", .size = 5},
    };
    // Built from the sizes in the entries: 6 + 2097152 + 5 = 2097163 bytes. The real content is 1
    // MiB more than that.
    const std::uint64_t total = 6 + (2 << 20) + 5;
    // Each look at the clock moves it 50 ms: a report is due every second block.
    auto ms = std::make_shared<std::int64_t>(0);
    const timing::Now now = [ms] {
        *ms += 50;
        return timing::Steady::time_point(std::chrono::milliseconds(*ms));
    };
    std::vector<std::pair<std::int64_t, instance_pack::ExportProgress>> reports;
    const auto dest = export_out("p.zip");
    instance_pack::write_zip(dest, {}, {}, carried, [&](const auto& p) { reports.emplace_back(*ms, p); }, now);

    ASSERT_GE(reports.size(), 3u);
    // The first look at the clock gives 50 and the second, at the first block, gives 100. The
    // first report therefore doesn't wait for 100 ms to pass.
    EXPECT_EQ(reports.front().first, 100) << "with the first block (the clock was read once to start)";
    EXPECT_EQ(reports.front().second.name, "big.bin");
    EXPECT_GT(reports.front().second.done, 6u) << "the options written before it count";
    // The last report is left out of the loop because it closes the export and may come sooner
    // than 100 ms after the one before.
    for (std::size_t i = 1; i + 1 < reports.size(); ++i) {
        EXPECT_GE(reports[i].first - reports[i - 1].first, 100) << i;
        EXPECT_LE(reports[i].second.done, total) << i;
        EXPECT_GE(reports[i].second.done, reports[i - 1].second.done) << i;
        EXPECT_NE(reports[i].second.name, "options.txt");
    }
    EXPECT_EQ(reports[reports.size() - 2].second.done, total) << "held to the total";
    // The closing report has no file name and is complete by definition, with done equal to the
    // total.
    EXPECT_EQ(reports.back().second, (instance_pack::ExportProgress{"", total, total}));
    // Only the progress is capped. All 3 MiB of the file must be in the archive.
    EXPECT_EQ(zipfile::Reader(dest).read("overrides/big.bin", 3 << 20)->size(), 3u << 20);
}

TEST(PackExport, CancelStopsWritingAndIsClearedByTheNextExport) {
    ExportWorld w;
    write_file(export_dir() / "options.txt", "fov:1\n");
    // 40 MiB leaves plenty still to write when the first progress event arrives, so the cancel
    // lands in the middle of the file.
    write_file(export_dir() / "screenshots" / "big.png", std::string(40 << 20, '\0'));
    export_profile("1.21", EXPORT_LOADER);
    const fs::path dest = export_out();
    write_file(dest, "older");

    // Asks for the cancel at the first export event, from inside the export's own emit.
    w.shell->on_export = [](const Json&) { instance_pack::export_cancel::C.store(true); };
    testkit::FakeClock clock;
    const auto cancelled = [&] {
        try {
            // Called directly instead of through the bridge, so that the test can hand in its own
            // clock.
            instance_pack::instance_pack_export(EXPORT_MC, {PackItem::options, PackItem::screenshots}, {}, true,
                                                dest.string(), clock.now());
            return std::string("no failure");
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    }();
    EXPECT_EQ(cancelled, "Export cancelled.");
    const auto events = w.shell->events(std::string(instance_pack::EXPORT_EVENT));
    ASSERT_EQ(events.size(), 1u);
    // Less than 1 MiB of the 40 had been written at the only event, and no second event followed
    // it.
    EXPECT_LT(events[0]["done"].get<std::uint64_t>(), 1u << 20) << "stopped at the next block";
    EXPECT_EQ(export_temporaries(dest), std::vector<std::string>{});
    // The archive is written beside the destination and renamed only at the end, so a cancelled
    // export leaves the older file as it was.
    EXPECT_EQ(testkit::read_file(dest), "older");
    EXPECT_EQ(testkit::log_text().find("Export"), std::string::npos) << "nothing logged";

    // Set before the checks: forgotten.
    w.shell->on_export = {};
    instance_pack::export_cancel::C.store(true);
    EXPECT_EQ(export_refusal(export_args({"options"}, dest)).rfind("answered ", 0), 0u);

    // Set during the plan of an export that carries nothing: it completes.
    const std::string sha1 = export_jar(export_dir() / "mods" / "a.jar", "a");
    w.modrinth.add_hash(sha1, export_version(sha1, "https://cdn.modrinth.com/data/a/a.jar"));
    // As the page does, a plan first: the export reuses its lookup.
    ASSERT_TRUE(testkit::call("instance_pack_plan", {{"id", EXPORT_MC}, {"items", {"mods"}}, {"worlds", Json::array()}}));
    // Set only after the plan call above, so the flag is raised while the export makes its own
    // plan, after it has cleared the old one.
    instance_pack::test_hooks::before_hash = [](const fs::path&) { instance_pack::export_cancel::C.store(true); };
    const auto answer = testkit::call("instance_pack_export", export_args({"mods"}, dest));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["linked"], 1);
    EXPECT_EQ((*answer)["files"], 0);
}

TEST(PackExport, FailuresKeepTheOlderFile) {
    ExportWorld w;
    export_fixture(w);
    const fs::path dest = export_out();
    write_file(dest, "older");

    // A source gone after it was collected.
    instance_pack::test_hooks::before_hash = [](const fs::path& p) {
        if (p.filename() == "mine.jar") fs::remove(p);
    };
    EXPECT_EQ(export_refusal(export_args({"mods"}, dest)),
              "Couldn't write the file: Couldn't read mods/mine.jar: A file or folder isn't there anymore");
    // Cleared so the exports below run undisturbed.
    instance_pack::test_hooks::before_hash = {};
    // The log keeps the system's own wording, while the user's sentence puts the same error in
    // plainer terms.
    EXPECT_NE(testkit::log_text().find(
                  fmt::format("] Export of {} failed: Couldn't read mods/mine.jar: No such file or directory\n", EXPORT_MC)),
              std::string::npos);
    EXPECT_EQ(testkit::read_file(dest), "older");
    EXPECT_EQ(export_temporaries(dest), std::vector<std::string>{});

    // A folder at the destination: the finished temporary goes too.
    const fs::path folder = export_out("folder.zip");
    // A file can't be renamed over a folder, so this export fails at its very last step, when the
    // archive is already complete.
    fs::create_directories(folder / "inside");
    EXPECT_EQ(export_refusal(export_args({"options"}, folder)),
              "Couldn't write the file: Couldn't replace the file that was there: A folder is where a file should be");
    EXPECT_EQ(export_temporaries(folder), std::vector<std::string>{});
    {
        // The inner block releases the lock before the next export, which sets this same record
        // when it succeeds.
        const std::lock_guard hold(instance_pack::last_export::L.lock);
        EXPECT_FALSE(instance_pack::last_export::L.path) << "only a success is remembered";
    }

    // The player's own files beside it are never written, whatever their names.
    write_file(instance_pack::part_of(dest), "mine");
    const auto answer = testkit::call("instance_pack_export", export_args({"options"}, dest));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(export_names(dest).back(), "overrides/options.txt") << "the older file replaced";
    EXPECT_EQ(testkit::read_file(instance_pack::part_of(dest)), "mine");
    // The one name left is the player's own file; the export's temporary has been renamed to the
    // destination.
    EXPECT_EQ(export_temporaries(dest).size(), 1u);
    const std::lock_guard hold(instance_pack::last_export::L.lock);
    EXPECT_EQ(instance_pack::last_export::L.path, dest);
}

// --- A launcher killed while it exports, then started again

TEST(PackExportInterrupted, TheNextStartRemovesWhatAKilledExportLeftInThePickedFolder) {
    ExportWorld w;
    export_profile("1.21", EXPORT_LOADER);
    // Random bytes hardly compress, so the 40 files of 2 MiB give an archive of about 80 MiB and
    // enough time to kill the launcher while it writes. The fixed seed makes each run the same.
    std::mt19937 random(7);
    for (int i = 0; i < 40; ++i) {
        std::string bytes(2 << 20, '\0');
        for (auto& c : bytes) c = static_cast<char>(random());
        write_file(export_dir() / "screenshots" / fmt::format("{}.png", i), bytes);
    }
    const fs::path dest = export_out();
    write_file(instance_pack::part_of(dest), "the player's own");
    // More than one, because the player's file placed above already counts as one. A second name
    // means the export has begun its temporary.
    const auto writing = [&] { return export_temporaries(dest).size() > 1; };
    {
        // The export runs in a separate launcher process, since killing it must not end the test
        // itself.
        testkit::BridgeLauncher child(QUARVEN_LAUNCHER_EXE);
        auto call = child.start("instance_pack_export", export_args({"screenshots"}, dest));
        ASSERT_TRUE(testkit::eventually(writing, 30s)) << "the launcher ended with " << child.process.wait(0ms).value_or(0);
        // SIGKILL can't be caught, so the launcher gets no chance to clean up after itself.
        child.process.signal(SIGKILL);
        child.process.wait(10s);
        // The pending call is waited for only after the process has ended, so nothing from it is
        // still running when the child is destroyed.
        call.wait();
    }
    // Had the export finished, its temporary would have been renamed and only the player's file
    // would match. This guards against a test that passes without interrupting anything.
    EXPECT_TRUE(writing()) << "killed after the export ended";
    EXPECT_FALSE(fs::exists(dest));

    // Starting the launcher again is all that is done: the leftover has to be gone once it is up,
    // while the player's file with the similar name stays.
    testkit::BridgeLauncher child(QUARVEN_LAUNCHER_EXE);
    EXPECT_EQ(export_temporaries(dest), std::vector<std::string>{instance_pack::part_of(dest).filename().string()});
    EXPECT_EQ(testkit::read_file(instance_pack::part_of(dest)), "the player's own");
    EXPECT_FALSE(fs::exists(paths::data_dir() / "exports-writing")) << "nothing left to remember";
    child.process.signal(SIGTERM);
    // The restarted launcher must also end normally when asked to, with exit code 0.
    EXPECT_EQ(child.process.wait(10s), 0);
}

// The second waits for the first to finish its file, so the file is whole and the second's.
TEST(PackExport, TwoExportsToOneFileTakeTurns) {
    ExportWorld w;
    export_profile("1.21", EXPORT_LOADER);
    // 24 MiB keeps the first export busy, so the second is likely to arrive while it is still
    // writing.
    write_file(export_dir() / "screenshots" / "big.png", std::string(24 << 20, 'q'));
    write_file(export_dir() / "options.txt", "fov:1\n");
    const fs::path dest = export_out();
    std::promise<void> writing;
    std::once_flag once;
    // Progress comes more than once, and setting a promise a second time throws, so only the first
    // event may set it.
    w.shell->on_export = [&](const Json&) { std::call_once(once, [&] { writing.set_value(); }); };
    auto first = std::async(std::launch::async, [&] {
        return testkit::call("instance_pack_export", export_args({"screenshots"}, dest));
    });
    // The second export starts only after the first has reported progress, which fixes their order
    // without a sleep.
    writing.get_future().wait();
    const auto second = testkit::call("instance_pack_export", export_args({"options"}, dest));
    const auto first_answer = first.get();
    ASSERT_TRUE(first_answer) << first_answer.error();
    ASSERT_TRUE(second) << second.error();
    const auto pack = instance_pack::open_pack(dest);
    ASSERT_TRUE(pack.extras);
    // The second export has to finish last, so the file holds its options and nothing of the first
    // one's screenshots.
    EXPECT_EQ(pack.extras->items, std::vector<PackItem>{PackItem::options});
    // The three are the index, quarven.json and overrides/options.txt.
    EXPECT_EQ(export_names(dest).size(), 3u);
    EXPECT_EQ(export_temporaries(dest), std::vector<std::string>{});
}

// Past the size where the archive needs its large-file records.
TEST(PackExport, AFileOfAlmostFourGibibytesIsStoredWhole) {
    const fs::path big = testkit::temp_root() / "sparse.bin";
    // This is 65,536 bytes short of 4 GiB (4,294,967,296), so the number itself still fits in 32
    // bits.
    constexpr std::uint64_t SIZE = 4'294'901'760;
    {
        const files::Fd fd(::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
        // Extending an empty file leaves a hole that reads as zeros, so on most file systems the
        // test needs hardly any space for the source.
        ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(SIZE)), 0);
    }
    const fs::path dest = export_out("big.zip");
    // The empty index and extras are still written as the first two entries, which puts the big
    // file at index 2.
    instance_pack::write_zip(dest, {}, {}, {{.path = "saves/w/big.bin", .source = big, .size = SIZE}},
                             [](const instance_pack::ExportProgress&) {});
    zipfile::Reader reader(dest);
    ASSERT_EQ(reader.count(), 3u);
    EXPECT_EQ(reader.entry(2).name, "overrides/saves/w/big.bin");
    EXPECT_EQ(reader.entry(2).size, SIZE);
    reader.check_header(2);
}

TEST(PackExport, RevealShowsTheLastFileWritten) {
    ExportWorld w;
    testkit::RecordingOpener opener;
    // Nothing has been exported yet, and that is answered with the same sentence as a file that
    // has since gone.
    EXPECT_EQ(testkit::refusal(testkit::call("instance_pack_reveal")), "That file isn't there anymore.");
    write_file(export_dir() / "options.txt", "fov:1\n");
    export_profile("1.21", EXPORT_LOADER);
    const fs::path dest = export_out();
    ASSERT_TRUE(testkit::call("instance_pack_export", export_args({"options"}, dest)));
    // A reveal that works answers null, which the helper turns into this text.
    EXPECT_EQ(testkit::refusal(testkit::call("instance_pack_reveal")), "answered null");
    EXPECT_EQ(opener.take(), (testkit::RecordingOpener::Calls{{"reveal", dest.string()}}));
    // The file is still there but the opener now fails, which has its own sentence.
    opener.set_works(false);
    EXPECT_EQ(testkit::refusal(testkit::call("instance_pack_reveal")), "Couldn't open the folder.");
    // Only the path is remembered, so a file that was renamed afterwards counts as gone and isn't
    // searched for.
    fs::rename(dest, export_out("moved.mrpack"));
    EXPECT_EQ(testkit::refusal(testkit::call("instance_pack_reveal")), "That file isn't there anymore.");
}

}  // namespace
