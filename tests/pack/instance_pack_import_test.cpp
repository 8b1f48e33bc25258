// Importing a pack into a new instance end to end, on the stand-in version with the fakes: the
// instance it makes, a CurseForge profile, the refusals, resuming, the install step's
// refusals, a cancel that waits for the work, and instances that never show half-made.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>
#include <thread>

#include "core/commands.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "instance/content_run_state.hpp"
#include "instance/instances.hpp"
#include "instance/mods_managed.hpp"
#include "instance/mods_record.hpp"
#include "launch/launch.hpp"
#include "launch/repair_state.hpp"
#include "launch/state.hpp"
#include "net/net_hash.hpp"
#include "pack/instance_pack_import.hpp"
#include "pack/instance_pack_job.hpp"
#include "pack/instance_pack_manual.hpp"
#include "pack/instance_pack_read.hpp"
#include "pack/instance_pack_rules.hpp"
#include "pack/instance_pack_state.hpp"
#include "pack/modpacks.hpp"
#include "shell/shell.hpp"
#include "support/calls.hpp"
#include "support/curseforge_fake.hpp"
#include "support/loader_fakes.hpp"
#include "support/log_lines.hpp"
#include "support/modrinth_fake.hpp"
#include "support/modrinth_fixtures.hpp"
#include "support/standin_game.hpp"
#include "support/testkit.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::GameVersions;
using fake::Reply;

// Runs whole packs through the import command and checks what each run leaves: folder, record,
// events, log lines and refusal texts. The ImportPack fixture writes zip packs whose files the
// fake CDNs serve, and a successful import goes through create, minecraft, files, overrides and
// finish. The .quarven-importing marker stands in the folder until the end; meanwhile the instance
// is hidden, can be resumed and is swept away at the next start. Flags such as PACK_JOB and
// launch::BUSY are process-wide, so a test that sets one must put it back. The record and sweep
// tests at the end need no fixture.
std::string imp_sha512(std::string_view bytes) {
    net::Hasher h(net::HashKind::Sha512);
    h.update(bytes);
    return *h.finish();
}

// Asks the listing, not the disk: a half-made folder can exist while this is still false, which is
// how the tests tell hidden from absent.
bool imp_listed(const std::string& id) {
    for (const auto& e : instances::list_extras())
        if (e.id == id) return true;
    return false;
}

// Gives each test its own shell, game services and CDN. The hooks that SetUp and TearDown touch
// are globals, so they have to be restored by hand.
class ImportPack : public ::testing::Test {
protected:
    void SetUp() override {
        // Several tests make downloads fail on purpose; with the normal base they would spend
        // their time waiting between retries.
        instance_pack::test_hooks::pack_retry_base = 1;
        shell::install(shell_);
        // Lithium, an optimization the exported instance had switched off.
        const std::string bytes = fixtures::zip_bytes({{"fabric.mod.json", R"({"schemaVersion":1,"id":"lithium"})"}});
        // The file name is the one the pack's builtin list carries, so the import can get the
        // optimization from the service instead of from the pack.
        game_.modrinth.add_versions("lithium", {fixtures::ModrinthVersion("lithium-v1")
                                                    .project("lithium")
                                                    .number("1.0")
                                                    .files({fixtures::modrinth_file(game_.modrinth, "lithium-1.0.jar", bytes)})
                                                    .dependencies({})
                                                    .json()});
    }
    void TearDown() override {
        // A value left here would reach the next test, and before_override may hold references to
        // locals of a test that has ended.
        instance_pack::test_hooks::pack_retry_base = instance_pack::PACK_RETRY_BASE.count();
        instance_pack::test_hooks::before_override = nullptr;
        instance_pack::import_cancel::C = false;
    }

    // An index file on the CDN.
    Json index_file(const std::string& path, const std::string& bytes, const Json& env = nullptr) {
        // Serves the bytes and describes them in one go, so hashes, size and address agree. Only
        // the last part of the path goes into the address: mods/a.jar is served at
        // /data/P/versions/v/a.jar, and two paths with the same file name would share one address.
        Json f = {{"path", path},
                  {"hashes", {{"sha1", testkit::sha1(bytes)}, {"sha512", imp_sha512(bytes)}}},
                  {"downloads", {cdn_.add_file("P", "v", fs::path(path).filename().string(), bytes)}},
                  {"fileSize", bytes.size()}};
        // Left out when null, so the entry looks like one whose tool wrote no env at all.
        if (!env.is_null()) f["env"] = env;
        return f;
    }
    // A pack this launcher exported from a standard instance of 1.21.1.
    fs::path launcher_pack(const fs::path& where, const Json& files, fixtures::ZipEntries overrides = {}) {
        const Json index = {{"formatVersion", 1},
                            {"game", "minecraft"},
                            {"versionId", "1.0"},
                            {"name", "Deep"},
                            {"files", files},
                            {"dependencies", {{"minecraft", "1.21.1"}, {"fabric-loader", "0.16.9"}}}};
        // The instance part carries values an import must not take over as they stand: javaPath
        // names a program, jvmArgs loads an agent, icon points at a local file and notes has
        // spaces round it. The builtin entry is switched off, and the added one names the source
        // of a jar that comes through the overrides.
        const Json extras = {
            {"exportVersion", 1},
            {"launcherVersion", "0.7.32"},
            {"name", "Deep"},
            {"mc", "1.21.1"},
            {"fabricLoader", "0.16.9"},
            {"instance",
             {{"optimizations", {"lithium"}}, {"javaPath", "x/java"}, {"jvmArgs", "-javaagent:x.jar"}, {"memoryMb", 4096},
              {"notes", "  kept  "}, {"icon", "file:///etc/passwd"}}},
            {"builtin", {{{"source", "lithium"}, {"kind", "optimization"}, {"file", "lithium-1.0.jar"}, {"enabled", false}}}},
            {"added", {{{"source", "my-mod"}, {"file", "custom.jar"}, {"name", "Custom"}}}},
            {"items", Json::array()},
            {"worlds", Json::array()}};
        fixtures::ZipEntries entries = {{"modrinth.index.json", index.dump()}, {"quarven.json", extras.dump()}};
        entries.insert(entries.end(), overrides.begin(), overrides.end());
        // The pack may be meant for the launcher's downloads folder, which a fresh test root need
        // not have yet.
        fs::create_directories(where.parent_path());
        fixtures::write_zip(where, entries);
        return where;
    }
    commands::Answer import(const fs::path& pack, const std::string& name, const Json& more = Json::object()) {
        // Starts with no extra hosts allowed; more is merged last, so a test can add resume or
        // replace a default.
        Json args = {{"path", pack.string()}, {"name", name}, {"allowHosts", Json::array()}};
        args.update(more);
        return testkit::call("instance_pack_import", args);
    }
    std::vector<Json> events() const {
        // The shell records events of other kinds too, so they are filtered by name; the order in
        // which they were sent is kept.
        std::vector<Json> out;
        for (const auto& [name, payload] : shell_->events())
            if (name == instance_pack::IMPORT_EVENT) out.push_back(payload);
        return out;
    }

    // Shared, because the installed shell must stay readable by the test, which takes the recorded
    // events from it.
    std::shared_ptr<shell::Headless> shell_ = std::make_shared<shell::Headless>();
    GameVersions game_;
    fake::ModrinthCdn cdn_;
};

TEST_F(ImportPack, ALauncherPackBecomesAnInstalledInstance) {
    // Two of the three index files must not arrive. server.jar is unsupported on the client, and
    // Lithium-1.0.jar matches the builtin lithium-1.0.jar when letter case is ignored, so it gives
    // way to the launcher's own copy.
    const fs::path pack = launcher_pack(modpacks::downloads_dir() / "modrinth-P-v.mrpack",
                                        {index_file("mods/a.jar", "aaa"),
                                         index_file("mods/server.jar", "server", {{"client", "unsupported"}}),
                                         index_file("mods/Lithium-1.0.jar", "not this one")},
                                        {{"overrides/mods/custom.jar", "custom"},
                                         {"overrides/config/a.txt", "config"},
                                         {"overrides/saves/W/level.dat", "level"},
                                         {"client-overrides/options.txt", "fov:1"}});
    // Copied now, because a successful import deletes the original from the downloads folder.
    const fs::path other = testkit::temp_root() / "kept.mrpack";
    fs::copy_file(pack, other);

    // The name is trimmed before use, and the id is the version, an @ and the name in lower case
    // with a hyphen for the space: "  Deep Pack " gives 1.21.1@deep-pack.
    const auto answer = import(pack, "  Deep Pack ");
    ASSERT_TRUE(answer) << answer.error();
    const std::string id = "1.21.1@deep-pack";
    EXPECT_EQ(*answer, (Json{{"id", id}, {"name", "Deep Pack"}, {"mc", "1.21.1"}, {"duplicates", Json::array()},
                             {"manual", Json::array()}}));

    const fs::path dir = paths::instance_dir(id);
    // Both override folders are unpacked relative to the instance folder, so
    // client-overrides/options.txt lands beside mods and config.
    EXPECT_EQ(testkit::read_file(dir / "mods/a.jar"), "aaa");
    EXPECT_EQ(testkit::read_file(dir / "mods/custom.jar"), "custom");
    EXPECT_EQ(testkit::read_file(dir / "config/a.txt"), "config");
    EXPECT_EQ(testkit::read_file(dir / "saves/W/level.dat"), "level");
    EXPECT_EQ(testkit::read_file(dir / "options.txt"), "fov:1");
    EXPECT_FALSE(fs::exists(dir / "mods/server.jar"));
    EXPECT_FALSE(fs::exists(dir / "mods/Lithium-1.0.jar"));
    // The mod was switched off in the exported instance, so its jar is installed under the
    // .disabled name and the player's choice survives the import.
    EXPECT_TRUE(fs::exists(dir / "mods/lithium-1.0.jar.disabled"));
    EXPECT_FALSE(fs::exists(dir / ".quarven-importing"));
    EXPECT_TRUE(fs::is_regular_file(dir / ".quarven-identified"));
    // The added list reached the mods record, so custom.jar keeps its source although it came as a
    // plain override.
    EXPECT_NE(testkit::read_file(dir / ".quarven-mods.json").find("my-mod"), std::string::npos);

    // The record: the pack's, its program and arguments dropped, checked like the settings.
    const Json record = Json::parse(testkit::read_file(dir / "instance.json"));
    EXPECT_FALSE(record.contains("javaPath"));
    EXPECT_FALSE(record.contains("jvmArgs"));
    EXPECT_FALSE(record.contains("icon"));
    EXPECT_FALSE(record.contains("loader"));
    // The name given to the command wins over "Deep", the one in the pack.
    EXPECT_EQ(record["name"], "Deep Pack");
    EXPECT_EQ(record["memoryMb"], 4096);
    EXPECT_EQ(record["notes"], "kept");
    EXPECT_EQ(record["optimizations"], Json({"lithium"}));

    // The events: one kind after another, the "create" one alone naming the instance.
    const auto got = events();
    std::vector<std::string> steps;
    for (const Json& e : got) {
        // Only neighbouring repeats are merged. A step that came back after another one would
        // appear twice in the list and fail the comparison below.
        if (steps.empty() || steps.back() != e["step"]) steps.push_back(e["step"]);
        std::vector<std::string> keys;
        for (const auto& [k, v] : e.items()) keys.push_back(k);
        // The exact set of keys, so a key that is missing or added fails as well. Both sides are
        // sorted because order carries no meaning and "instance" is appended last.
        std::vector<std::string> want = {"bytesDone", "bytesTotal", "done", "finished", "netBytes", "stage", "step", "total"};
        if (e["step"] == "create") want.push_back("instance");
        std::sort(keys.begin(), keys.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(keys, want) << e.dump();
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"create", "minecraft", "files", "overrides", "finish"}));
    EXPECT_EQ(got.front(), (Json{{"step", "create"}, {"stage", ""}, {"done", 0}, {"total", 0}, {"bytesDone", 0},
                                 {"bytesTotal", 0}, {"netBytes", 0}, {"finished", nullptr}, {"instance", id}}));
    // The minecraft step opens with Java, directly after the single create event.
    EXPECT_EQ(got[1]["stage"], "java");
    EXPECT_EQ(got.back()["netBytes"], 0);

    // The downloaded pack is forgotten, a pack elsewhere kept; the instance shows.
    EXPECT_FALSE(fs::exists(pack));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(imp_listed(id));
    const std::string log = testkit::log_text();
    EXPECT_NE(log.find("Importing modrinth-P-v.mrpack into " + id), std::string::npos) << log;
    EXPECT_NE(log.find("Imported modrinth-P-v.mrpack as " + id + " (Quarven), 0 file(s) to get by hand"), std::string::npos);
    // Both claims are given back on success; one left set would refuse the next import or launch.
    EXPECT_FALSE(instance_pack::PACK_JOB.load());
    EXPECT_FALSE(launch::BUSY.load());
}

// A player's pack whose tool wrote "fileSize": 0 for every file: the sizes are unknown, so the
// inspection says so, the hashes decide, progress goes by files and each download is held to
// the general limit.
TEST_F(ImportPack, APackWithoutFileSizesIsCheckedByItsHashes) {
    // The served name differs from the name in the path, so a file saved under its address's name,
    // such as Low-Shield.zip, would be noticed.
    const auto unsized = [&](const std::string& path, const std::string& served, const std::string& bytes) {
        Json f = {{"path", path},
                  {"downloads", {cdn_.add_file("Q", "v", served, bytes)}},
                  {"fileSize", 0},
                  {"hashes", {{"sha1", testkit::sha1(bytes)}, {"sha512", imp_sha512(bytes)}}}};
        return f;
    };
    constexpr std::uint64_t LIMIT = 1 << 20;  // above every file of the stand-in game
    // One byte over the limit, 1,048,577 in all, so the refusal comes from the limit itself and
    // not from a rough margin.
    const std::string big(LIMIT + 1, 'b');
    Json files = {unsized("mods/fabric-api-0.134.0+1.21.1.jar", "fabric-api.jar", "api"),
                  unsized("resourcepacks/Low Shield.zip", "Low-Shield.zip", "shield"),
                  unsized("mods/big.jar", "big.jar", big)};
    // One file with a known size among three without. It tests that a partial sum is never passed
    // off as the total.
    Json sized = index_file("mods/sized.jar", "sized");
    files.push_back(sized);
    const Json index = {{"formatVersion", 1}, {"game", "minecraft"}, {"versionId", "3.6.0"}, {"name", "Felix QOL Modpack"},
                        {"files", files}, {"dependencies", {{"fabric-loader", "0.16.9"}, {"minecraft", "1.21.1"}}}};
    const fs::path pack = testkit::temp_root() / "qol.mrpack";
    fixtures::write_zip(pack, {{"modrinth.index.json", index.dump()}, {"overrides/config/defaultoptions/options.txt", "fov:1"}});

    const auto info = testkit::call("instance_pack_inspect", {{"path", pack.string()}});
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ((*info)["downloads"], 4);
    // Null, not 5, which is the size of the only file that states one.
    EXPECT_EQ((*info)["downloadSize"], nullptr);

    // A file past the general limit is stopped, whatever the index says of its size.
    net::test_hooks::set_max_download_bytes(LIMIT);
    const auto failed = import(pack, "QOL");
    // Restored before the answer is checked: the limit is global, and the resumed import below
    // needs the normal one to get big.jar.
    net::test_hooks::set_max_download_bytes(net::MAX_DOWNLOAD_BYTES);
    EXPECT_EQ(testkit::refusal(failed), "Couldn't download big.jar. Check your internet connection and try again.");

    const std::string id = "1.21.1@qol";
    // Continues in the folder the failed import left; the same pack now succeeds because only the
    // limit has changed.
    const auto answer = import(pack, "QOL", {{"resume", id}});
    ASSERT_TRUE(answer) << answer.error();
    const fs::path dir = paths::instance_dir(id);
    EXPECT_EQ(testkit::read_file(dir / "mods/fabric-api-0.134.0+1.21.1.jar"), "api");
    EXPECT_EQ(testkit::read_file(dir / "resourcepacks/Low Shield.zip"), "shield");
    EXPECT_EQ(testkit::read_file(dir / "mods/big.jar"), big);
    EXPECT_EQ(testkit::read_file(dir / "mods/sized.jar"), "sized");
    // Without this flag the loop would pass even if no files event had been sent.
    bool files_seen = false;
    for (const Json& e : events()) {
        if (e["step"] != "files") continue;
        files_seen = true;
        // Both byte counts stay at 0 although sized.jar has a size: a single unknown size turns
        // byte progress off for the whole step.
        EXPECT_EQ(e["bytesTotal"], 0) << e.dump();
        EXPECT_EQ(e["bytesDone"], 0) << e.dump();
    }
    EXPECT_TRUE(files_seen);

    // Bytes that don't match the hashes are refused, size or no size.
    cdn_.add_file("Q", "v", "Low-Shield.zip", "tampered");
    EXPECT_EQ(testkit::refusal(import(pack, "QOL two")),
              "Couldn't download Low Shield.zip. Check your internet connection and try again.");
}

TEST_F(ImportPack, ACurseForgePackBecomesAFabricProfile) {
    fake::LoaderServices loaders;
    // The manifest asks for fabric-0.16.9, so this loader version has to be on offer for the
    // profile to install.
    loaders.serve_profile("fabric", GameVersions::MODERN, "0.16.9");
    fake::CurseForgeProxy proxy;
    fake::CurseForgeCdn cf_cdn;
    const std::string url = cf_cdn.add_file("a.jar", "cf-a");
    // Three kinds of file follow: 11 has an address and is fetched, 12 is known but has none, and
    // 13 is never registered, so CurseForge doesn't know it.
    proxy.add_batch_file({{"fileId", 11}, {"modId", 1}, {"modName", "Alpha"}, {"fileName", "a.jar"}, {"size", 4},
                          {"downloadUrl", url}, {"hashes", {{"sha1", testkit::sha1("cf-a")}}}, {"classId", 6}});
    proxy.add_batch_file({{"fileId", 12}, {"modId", 2}, {"modName", "Beta"}, {"fileName", "b.jar"}, {"size", 3},
                          {"hashes", {{"sha1", testkit::sha1("bbb")}}}, {"classId", 6}});
    // The loader id joins name and version: fabric-0.16.9 becomes loader fabric and loaderVersion
    // 0.16.9 in the record.
    const Json manifest = {{"minecraft", {{"version", "1.21.1"}, {"modLoaders", {{{"id", "fabric-0.16.9"}, {"primary", true}}}}}},
                           {"manifestType", "minecraftModpack"},
                           {"name", "Crafty"},
                           {"version", "1"},
                           {"files", {{{"projectID", 1}, {"fileID", 11}}, {{"projectID", 2}, {"fileID", 12}}, {{"projectID", 3}, {"fileID", 13}}}},
                           {"overrides", "overrides"}};
    const fs::path pack = testkit::temp_root() / "crafty.zip";
    fixtures::write_zip(pack, {{"manifest.json", manifest.dump()}, {"overrides/config/cf.txt", "cf"}});

    // CurseForge unavailable: the folder stays half-made, and hidden.
    proxy.set_unavailable(true);
    const auto failed = import(pack, "Crafty");
    EXPECT_EQ(testkit::refusal(failed), "Couldn't ask CurseForge for the pack's files: CurseForge isn't available right now.");
    // The marker is what lets the second call resume this folder once the service answers again.
    EXPECT_TRUE(fs::is_regular_file(paths::instance_dir("1.21.1@crafty") / ".quarven-importing"));
    EXPECT_FALSE(imp_listed("1.21.1@crafty"));
    EXPECT_NE(testkit::log_text().find("Import into 1.21.1@crafty failed: Couldn't ask CurseForge"), std::string::npos);

    proxy.set_unavailable(false);
    const auto answer = import(pack, "Crafty", {{"resume", "1.21.1@crafty"}});
    ASSERT_TRUE(answer) << answer.error();
    const fs::path dir = paths::instance_dir("1.21.1@crafty");
    // Files 12 and 13 both have to be got by hand, but only 13 is flagged missing, since nothing
    // is known about it.
    EXPECT_EQ((*answer)["manual"].size(), 2u);
    EXPECT_EQ((*answer)["manual"][1]["missing"], true);
    EXPECT_EQ(testkit::read_file(dir / "mods/a.jar"), "cf-a");
    EXPECT_EQ(testkit::read_file(dir / "config/cf.txt"), "cf");
    const Json record = Json::parse(testkit::read_file(dir / "instance.json"));
    EXPECT_EQ(record["loader"], "fabric");
    EXPECT_EQ(record["loaderVersion"], "0.16.9");
    EXPECT_FALSE(record.contains("quarven"));
    const auto manual = instance_pack::load_manual("1.21.1@crafty");
    // One fewer than in the answer: b.jar is kept for later, while the unknown file 13 is reported
    // but not stored.
    ASSERT_EQ(manual.size(), 1u);
    EXPECT_EQ(manual[0].fileName, "b.jar");
    const std::string log = testkit::log_text();
    EXPECT_NE(log.find("Import into 1.21.1@crafty: CurseForge doesn't know file(s) [13]"), std::string::npos);
    EXPECT_NE(log.find(R"(as 1.21.1@crafty (Profile { loader: "fabric", version: Some("0.16.9") }), 2 file(s) to get by hand)"),
              std::string::npos)
        << log;
    // This pack lies outside the downloads folder, so a successful import leaves it alone.
    EXPECT_TRUE(fs::exists(pack));
    EXPECT_TRUE(imp_listed("1.21.1@crafty"));
}

TEST_F(ImportPack, RefusalsBeforeAnythingIsMade) {
    const fs::path forge = testkit::temp_root() / "forge.mrpack";
    fixtures::write_zip(forge, {{"modrinth.index.json",
                                 R"({"formatVersion":1,"game":"minecraft","dependencies":{"minecraft":"1.21.1","forge":""}})"}});
    const fs::path unlisted = testkit::temp_root() / "unlisted.mrpack";
    // The pack is well formed and its two documents agree on 1.20.1; it is the version that can't
    // be set up, which shows that the target is checked as well as the format.
    fixtures::write_zip(unlisted,
                        {{"modrinth.index.json",
                          R"({"formatVersion":1,"game":"minecraft","dependencies":{"minecraft":"1.20.1","fabric-loader":"0.16.9"}})"},
                         {"quarven.json", R"({"mc":"1.20.1","instance":{}})"}});
    const fs::path ours = launcher_pack(testkit::temp_root() / "ours.mrpack", Json::array());
    // A finished instance, and a half-made one of another version.
    fs::create_directories(paths::instance_dir("1.21.1@done"));
    // Has the marker, so it could be resumed, but only by a pack for 1.20.1; the one tried on it
    // is for 1.21.1.
    testkit::write_file(paths::instance_dir("1.20.1@half") / ".quarven-importing", "");

    struct Row {
        fs::path pack;
        Json more;
        std::string answer;
    };
    // The first two rows fail on what the pack needs, the rest on the resume id: a folder without
    // a marker, one of another version, and an id that isn't shaped like an instance key, which
    // gets a different answer.
    const Row rows[] = {
        {forge, Json::object(), "This pack needs Forge , which the launcher can't set up for Minecraft 1.21.1."},
        {unlisted, Json::object(), "Quarven isn't available for Minecraft 1.20.1."},
        {ours, {{"resume", "1.21.1@done"}}, "That import can't be continued. Start it again."},
        {ours, {{"resume", "1.20.1@half"}}, "That import can't be continued. Start it again."},
        {ours, {{"resume", "../x"}}, "That doesn't look like a Minecraft version."},
    };
    for (const Row& row : rows) EXPECT_EQ(testkit::refusal(import(row.pack, "P", row.more)), row.answer) << row.answer;
    // These are the folders that the name P would have given, so the refusals came before anything
    // was created.
    EXPECT_FALSE(fs::exists(paths::instance_dir("1.21.1@p")));
    EXPECT_FALSE(fs::exists(paths::instance_dir("1.20.1@p")));

    // A second import is refused before its path is looked at.
    instance_pack::PACK_JOB = true;
    EXPECT_EQ(testkit::refusal(import("no such file", "P")), "A modpack is already installing. Wait until it's done.");
    // The checks above don't end the test when they fail, so this reset is reached and later
    // imports aren't refused.
    instance_pack::PACK_JOB = false;
    // Not even the create event was sent: the window hears of an import only once it has passed
    // these checks.
    EXPECT_TRUE(events().empty());
}

TEST_F(ImportPack, AFailedImportResumesWithoutFetchingWhatItHas) {
    const std::string late_url = cdn_.url("/late/b.jar");
    cdn_.server().on("GET", "/late/b.jar", std::vector<Reply>{Reply::status_only(404)});
    // index_file already serves this jar at its usual address. Pointing downloads at /late/b.jar
    // lets the test switch the failure on and off while hash and size stay right.
    Json late = index_file("mods/b.jar", "bbb");
    late["downloads"] = {late_url};
    const fs::path pack = launcher_pack(testkit::temp_root() / "p.mrpack", {index_file("mods/a.jar", "aaa"), late},
                                        {{"overrides/config/a.txt", "pack's"}});
    const auto failed = import(pack, "Again");
    EXPECT_EQ(testkit::refusal(failed), "Couldn't download b.jar. Check your internet connection and try again.");
    const std::string id = "1.21.1@again";
    const fs::path dir = paths::instance_dir(id);
    // What was fetched before the failure stays in the folder, and the resume builds on it.
    EXPECT_EQ(testkit::read_file(dir / "mods/a.jar"), "aaa");
    EXPECT_TRUE(fs::exists(dir / ".quarven-importing"));
    EXPECT_FALSE(imp_listed(id));
    EXPECT_FALSE(launch::BUSY.load());

    cdn_.server().on("GET", "/late/b.jar", Reply::bytes("bbb"));
    // Changed in between, to show that overrides are unpacked again on a resume, whereas a
    // download whose bytes are already there is kept.
    testkit::write_file(dir / "config/a.txt", "changed");
    // Reset so that the counts below cover the resumed run alone: none for a.jar, one for b.jar.
    cdn_.server().reset_counters();
    const auto answer = import(pack, "Again", {{"resume", id}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["id"], id);
    EXPECT_EQ(cdn_.server().count("/data/P/versions/v/a.jar"), 0u);
    EXPECT_EQ(cdn_.server().count("/late/b.jar"), 1u);
    EXPECT_EQ(testkit::read_file(dir / "config/a.txt"), "pack's");
    EXPECT_FALSE(fs::exists(dir / ".quarven-importing"));
    // The resume worked in the same folder and didn't make a second one with a number after its
    // name.
    EXPECT_FALSE(fs::exists(paths::instance_dir("1.21.1@again-2")));

    // A finished instance can't be resumed.
    EXPECT_EQ(testkit::refusal(import(pack, "Again", {{"resume", id}})), "That import can't be continued. Start it again.");
}

TEST_F(ImportPack, TheInstallStepRefusesWhileTheLauncherIsHeld) {
    const fs::path pack = launcher_pack(testkit::temp_root() / "p.mrpack", Json::array());
    // hold puts the launcher in the state to be refused and free undoes it; import runs between
    // the two.
    struct Row {
        std::string name;
        std::function<void()> hold, free;
        std::string answer;
    };
    // A running game sets both flags, an install or launch only BUSY, so the first two rows show
    // that the two cases get different answers.
    const Row rows[] = {
        {"game", [] { launch::BUSY = true, launch::RUNNING = true; }, [] { launch::BUSY = false, launch::RUNNING = false; },
         "Close the game first, then import."},
        {"busy", [] { launch::BUSY = true; }, [] { launch::BUSY = false; },
         "Another install or launch is already in progress. Wait until it's done."},
        {"repair",
         [] {
             // The guard ends with the lambda, so import meets a filled KEY but a free lock. The
             // key is the plain version 1.21.1, not the instance's id: repairing the version holds
             // up its instances as well.
             const std::lock_guard hold(repair::slot::LOCK);
             repair::slot::KEY = "1.21.1";
         },
         [] {
             const std::lock_guard hold(repair::slot::LOCK);
             repair::slot::KEY.reset();
         },
         "This instance is being repaired. Wait until the repair is done."},
    };
    for (const Row& row : rows) {
        row.hold();
        EXPECT_EQ(testkit::refusal(import(pack, row.name)), row.answer);
        // A refused import must leave BUSY as it found it: still set where the test holds it,
        // still clear in the repair row.
        const bool held_by_test = row.name != "repair";
        EXPECT_EQ(launch::BUSY.load(), held_by_test) << row.name;
        row.free();
        const fs::path dir = paths::instance_dir("1.21.1@" + row.name);
        // The refusal comes after the create step, so the folder, its marker and its record remain
        // and the import can be resumed later.
        EXPECT_TRUE(fs::exists(dir / ".quarven-importing")) << row.name;
        EXPECT_TRUE(fs::exists(dir / "instance.json")) << row.name;
        EXPECT_FALSE(launch::BUSY.load());
        EXPECT_EQ(launch::running_game(), std::nullopt);
    }

    // An uninstall of the key, waiting on its content run, refuses the install step too.
    const std::string id = "1.21.1@gone";
    testkit::write_file(paths::instance_dir(id) / ".quarven-importing", "");
    // Holding the instance's content run keeps the uninstall waiting, so it stays under way for as
    // long as the test needs.
    std::optional<mods::ContentRun> held = mods::content_run(id, tasks::Cancel{});
    auto uninstall = std::async(std::launch::async, [&] { return testkit::call("uninstall", {{"mc", id}}); });
    // The uninstall runs on another thread; importing before it has registered would race with it.
    ASSERT_TRUE(testkit::eventually([&] { return launch::uninstalling(id); }));
    EXPECT_EQ(testkit::refusal(import(pack, "gone", {{"resume", id}})), "Minecraft 1.21.1@gone is being uninstalled. Wait until it's done.");
    EXPECT_FALSE(launch::BUSY.load());
    // Lets the waiting uninstall go on. Calling get first would wait for ever.
    held.reset();
    EXPECT_TRUE(uninstall.get());
}

TEST_F(ImportPack, ACancelWaitsForTheWorkAndLeavesNothing) {
    // During the downloads: a body that comes slowly.
    const std::string slow_url = cdn_.url("/slow/s.jar");
    // 64 KiB in pieces of 1024 bytes, 50 ms apart, makes 64 pieces and about 3.2 seconds, which
    // leaves ample time to cancel in the middle of the body.
    const std::string bytes(64 * 1024, 's');
    cdn_.server().on("GET", "/slow/s.jar", Reply::bytes(bytes).slow(1024, 50ms));
    Json slow = index_file("mods/s.jar", bytes);
    slow["downloads"] = {slow_url};
    const fs::path pack = launcher_pack(testkit::temp_root() / "p.mrpack", Json::array({slow}), {{"overrides/a.txt", "a"}, {"overrides/b.txt", "b"}});

    // Imports on another thread, waits until the import has reached the wanted point, checks that
    // the instance is still hidden, then cancels and returns the import's own answer. The cancel
    // has to come from this thread because the import call blocks until it ends.
    const auto cancel_when = [&](const std::function<bool()>& ready, const std::string& name) {
        auto answer = std::async(std::launch::async, [&] { return import(pack, name); });
        EXPECT_TRUE(testkit::eventually(ready));
        EXPECT_FALSE(imp_listed("1.21.1@" + name));
        EXPECT_TRUE(testkit::call("instance_pack_cancel"));
        return answer.get();
    };
    const auto in_files = [&] {
        // A request for the slow file proves that the files step has begun.
        return cdn_.server().count("/slow/s.jar") > 0;
    };
    EXPECT_EQ(testkit::refusal(cancel_when(in_files, "first")), "Import cancelled.");
    const fs::path first = paths::instance_dir("1.21.1@first");
    // Looked at as soon as the answer is back: the folder must be gone before the import reports
    // that it was cancelled.
    EXPECT_FALSE(fs::exists(first));
    // Looked at again after a pause, since a worker still writing after the answer would bring the
    // folder back.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(first));
    std::string log = testkit::log_text();
    EXPECT_NE(log.find("Import into 1.21.1@first cancelled"), std::string::npos) << log;
    // A cancel is logged as such and must not show up as a failure too.
    EXPECT_EQ(log.find("Import into 1.21.1@first failed"), std::string::npos) << log;
    EXPECT_FALSE(instance_pack::PACK_JOB.load());
    EXPECT_FALSE(launch::BUSY.load());

    // During a slow override entry: it ends, then nothing more is written.
    cdn_.server().on("GET", "/slow/s.jar", Reply::bytes(bytes));
    // Atomic, because the hook sets it during the import while this thread polls it.
    std::atomic<bool> unpacking{false};
    instance_pack::test_hooks::before_override = [&](const std::string& path) {
        // Only the first file is held up, for 300 ms, so the cancel arrives while that entry is in
        // progress and b.txt is still to come.
        if (path != "a.txt") return;
        unpacking = true;
        std::this_thread::sleep_for(300ms);
    };
    EXPECT_EQ(testkit::refusal(cancel_when([&] { return unpacking.load(); }, "second")), "Import cancelled.");
    EXPECT_FALSE(fs::exists(paths::instance_dir("1.21.1@second")));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(paths::instance_dir("1.21.1@second")));

    // A new import claims at once.
    instance_pack::test_hooks::before_override = nullptr;
    // Succeeds only if the two cancels left no claim and no cancel request behind.
    const auto answer = import(pack, "third");
    EXPECT_TRUE(answer) << answer.error();
}

TEST(ImportRecord, ThePacksRecordFittedToTheTargetAndTheSettingsChecks) {
    using instance_pack::Target;
    // No text means a pack without extras at all, which is a different case from extras whose
    // instance is unusable; both must give the same bare record.
    const auto record_of = [](const std::optional<std::string>& instance, const Target& target) {
        instance_pack::Pack pack;
        if (instance) {
            pack.extras.emplace();
            pack.extras->instance = Json::parse(*instance);
        }
        return Json(instance_pack::import_record(pack, target, "Name"));
    };
    const Target quarven{Target::Quarven{}};
    const Target fabric{Target::Profile{"fabric", "0.16.9"}};
    const Target vanilla{Target::Profile{"vanilla", "1.0"}};
    // Over 65,536 characters once the prefix is counted. The record drops it, while the short icon
    // of the same kind is kept.
    const std::string big_icon = "data:image/png;base64," + std::string(65536, 'A');
    struct Row {
        std::optional<std::string> instance;
        Target target;
        Json want;
    };
    // What is left when the pack offers nothing usable: the four lists are written even when
    // empty, and the name comes from the caller.
    const Json empty_lists = {{"optimizations", Json::array()}, {"shaders", Json::array()}, {"resourcePacks", Json::array()},
                              {"mods", Json::array()}, {"name", "Name"}};
    const auto with = [&](const Json& more) {
        Json out = empty_lists;
        out.update(more);
        return out;
    };
    // The target decides the loader, whatever the pack says. A Quarven target writes none, fabric
    // writes its own name and version, and vanilla writes only its name, dropping the "1.0". The
    // quarven flag survives under the Quarven target, and under a profile when the pack's loader
    // is the same: kept for fabric on fabric, dropped for quilt on fabric.
    const Row rows[] = {
        {std::nullopt, quarven, empty_lists},
        {R"([1])", quarven, empty_lists},
        {R"({"loader":"forge","loaderVersion":"47","quarven":true,"name":"Old"})", quarven, with({{"quarven", true}})},
        {R"({"loader":"fabric","quarven":true})", fabric, with({{"loader", "fabric"}, {"loaderVersion", "0.16.9"}, {"quarven", true}})},
        {R"({"loader":"quilt","quarven":true})", fabric, with({{"loader", "fabric"}, {"loaderVersion", "0.16.9"}})},
        {R"({"loaderVersion":"9"})", vanilla, with({{"loader", "vanilla"}})},
        {R"({"memoryMb":512,"icon":"file:///x.png","notes":"   ","javaPath":"/bin/sh","jvmArgs":"-XX:OnOutOfMemoryError=sh"})",
         quarven, empty_lists},
        {R"({"memoryMb":65536,"icon":"data:image/png;base64,AA","notes":")" + std::string(2001, 'n') + R"("})", quarven,
         with({{"memoryMb", 65536}, {"notes", std::string(2000, 'n')}, {"icon", "data:image/png;base64,AA"}})},
        {R"({"icon":")" + big_icon + R"("})", quarven, empty_lists},
    };
    // The later rows test the settings checks: 512 for memoryMb is dropped but 65536 kept, blank
    // notes vanish, and notes of 2001 characters are cut to 2000 instead of being refused.
    for (const Row& row : rows) EXPECT_EQ(record_of(row.instance, row.target), row.want) << row.instance.value_or("none");
}

TEST(ImportSweep, TheStartUpStepRemovesHalfImportedFoldersOnly) {
    const fs::path outside = testkit::temp_root() / "outside";
    testkit::write_file(outside / "keep.txt", "mine");
    const fs::path half = paths::instance_dir("1.21.1@half");
    testkit::write_file(half / ".quarven-importing", "");
    testkit::write_file(half / "mods/a.jar", "a");
    // The link sits inside the folder to be removed and leads out of it. Removal must take the
    // link itself and not follow it to keep.txt.
    fs::create_directory_symlink(outside, half / "link");
    const fs::path done = paths::instance_dir("1.21.1@done");
    testkit::write_file(done / "options.txt", "x");
    // A marker that is no regular file doesn't count.
    const fs::path odd = paths::instance_dir("1.21.1@odd");
    // A folder with the marker's name; only a regular file marks an import as unfinished, so this
    // instance must stay.
    fs::create_directories(odd / ".quarven-importing");

    // The step is found by its name among the start steps. If the name changed, nothing would run
    // and the check on the half-made folder would fail.
    for (const auto* step : commands::steps(commands::Phase::start))
        if (step->name == "unfinished imports") step->run();
    EXPECT_FALSE(fs::exists(half));
    EXPECT_EQ(testkit::read_file(outside / "keep.txt"), "mine");
    EXPECT_TRUE(fs::exists(done / "options.txt"));
    EXPECT_TRUE(fs::exists(odd));
}

}  // namespace
