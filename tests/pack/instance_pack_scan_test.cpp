// What an instance offers for a pack: the scan's rows and the files each part is made of.
#include <gtest/gtest.h>

#include "core/paths.hpp"
#include "instance/mods_managed.hpp"
#include "pack/instance_pack.hpp"
#include "pack/instance_pack_scan.hpp"
#include "support/calls.hpp"
#include "support/nbt_writer.hpp"
#include "support/testkit.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using instance_pack::Entry;
using instance_pack::PackItem;
using testkit::write_file;

// Writes one instance full of edge cases and checks three stages of making a pack from it. The
// scan counts items and sizes, collect lists the files behind chosen items, and split_entries
// sorts such entries into linked, packed and custom ones. Tests that use the shared tree call
// scan_fixture first and change files afterwards, so the numbers they expect follow from the sizes
// written there. The scan is reached both through the launcher's call, which shows the JSON and
// the refusals, and directly through scan_blocking.
const std::string SCAN_MC = "1.21@exp";

fs::path scan_dir() {
    return paths::instance_dir(SCAN_MC);
}

// Used for zips and servers.dat, whose sizes depend on their writers; the plain text files are
// counted by hand in the tests.
std::uint64_t scan_size(const std::string& rel) {
    return fs::file_size(scan_dir() / rel);
}

// The one instance these tests look at.
void scan_fixture() {
    const fs::path d = scan_dir();
    // The managed list says sodium.jar in lower case, so matching this file shows that case is
    // ignored.
    fixtures::write_zip(d / "mods" / "SODIUM.jar", {{"fabric.mod.json", R"({"id":"sodium"})"}});
    // Managed as fapi.jar: the .disabled suffix doesn't turn a launcher's mod into one of the
    // user's.
    fixtures::write_zip(d / "mods" / "fapi.jar.disabled", {{"fabric.mod.json", R"({"id":"fabric-api"})"}});
    fixtures::write_zip(d / "mods" / "user.jar", {{"fabric.mod.json", R"({"id":"usermod"})"}});
    fixtures::write_zip(d / "mods" / "mine.jar.disabled", {{"fabric.mod.json", R"({"id":"mine"})"}});
    write_file(d / "mods" / "notes.txt", "x");
    // A folder with a jar's name; neither it nor the file inside counts as a mod.
    write_file(d / "mods" / "dir.jar" / "x", "x");
    write_file(d / "resourcepacks" / "Folder" / "pack.mcmeta", "{}");
    write_file(d / "resourcepacks" / "Folder" / "assets" / "a.png", "png");
    write_file(d / "resourcepacks" / "Folder" / "z.txt", "zz");
    // Listed as launcher.zip in the managed file, so it is left out of the user's resource packs.
    write_file(d / "resourcepacks" / "Launcher.zip", "launcher");
    write_file(d / "resourcepacks" / "Extra.ZIP", "extra!");
    write_file(d / "shaderpacks" / "BSL.zip", "shader");
    write_file(d / "shaderpacks" / "BSL.zip.txt", "set=1");
    write_file(d / "config" / "iris.properties", "shaderPack=BSL.zip");
    // The Windows line ends and the line without a colon are there to be cleaned away by collect.
    write_file(d / "options.txt", "version:3465\r\nkey_key.jump:key.keyboard.space\r\nnocolon\r\nfov:0.0\r\n");
    // Each path has auth, token, secret or session somewhere in a folder or file name, in mixed
    // case, and none of them is counted or collected. The match is on part of a word, so the
    // harmless-looking authors.txt stays out as well.
    for (const char* f : {"MyAuthMod/settings.json", "Tokens.json", "a/SECRET/x.txt", "sessionstats.json", "authors.txt"})
        write_file(d / "config" / f, "secret");
    write_file(d / "config" / "sodium-options.json", "{\"a\":1}");
    write_file(d / "config" / "quarven.json", "{\"hud\":[]}");
    write_file(d / "saves" / "World" / "level.dat", "lvl");
    // Three locks, at different depths and in different case: collect must leave out each of them,
    // while the scan's world size still includes their bytes.
    write_file(d / "saves" / "World" / "session.lock", "L");
    write_file(d / "saves" / "World" / "DIM1" / "session.lock", "L");
    write_file(d / "saves" / "World" / "data" / "SESSION.LOCK", "L");
    write_file(d / "saves" / "World" / "region" / "r.0.0.mca", "region");
    write_file(d / "saves" / "world2" / "level.dat", "lvl2");
    // No level.dat, so this folder is not a world.
    write_file(d / "saves" / "NoLevel" / "region" / "r.mca", "r");
    write_file(d / "screenshots" / "a.png", "png");
    write_file(d / "screenshots" / "b.txt", "no");
    // The first two are one server, since case and the default port 25565 make no difference; the
    // count is therefore 2, not 3.
    write_file(d / "servers.dat", nbtw::servers_dat({{"a", "a.com", std::nullopt, std::nullopt, std::nullopt},
                                                     {"b", "A.com:25565", std::nullopt, std::nullopt, std::nullopt},
                                                     {"c", "c.com", std::nullopt, std::nullopt, std::nullopt}}));
    // user.jar has the kind user-launcher and still counts as the user's own mod. The kinds also
    // decide the builtin total, which takes in gone.jar although that file isn't there.
    write_file(mods::managed_file(SCAN_MC),
               R"({"files":[{"source":"sodium","file":"sodium.jar","kind":"optimization"},)"
               R"({"source":"fabric-api","file":"fapi.jar","kind":""},)"
               R"({"source":"gone","file":"gone.jar","kind":"optimization"},)"
               R"({"source":"u","file":"user.jar","kind":"user-launcher"},)"
               R"({"source":"rp","file":"launcher.zip","kind":"resourcepack"}]})");
}

// Keeps the order of the entries, so the comparisons check the sorting as well as the choice of
// files.
std::vector<std::string> scan_paths(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.path);
    return out;
}

TEST(PackScan, EveryItemCountsWhatItCarries) {
    scan_fixture();
    const auto answer = testkit::call("instance_pack_scan", {{"id", SCAN_MC}});
    ASSERT_TRUE(answer) << answer.error();
    const Json& j = *answer;
    // The expected order isn't alphabetical, so the keys must come out in the order they were
    // written.
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "mc", "items", "worlds", "builtin"}));
    EXPECT_EQ(j["id"], SCAN_MC);
    EXPECT_EQ(j["mc"], "1.21");
    EXPECT_EQ(j["builtin"], 3) << "sodium, fabric-api and a missing one; the resource pack isn't a mod";
    // The rows come in a fixed order. Mods leaves out the launcher's own two jars. Shader packs
    // add the pack (6), its settings (5) and iris.properties (18), which is then not counted again
    // under configs. Options and key bindings report a size of 0 because they share one file.
    const std::vector<std::tuple<std::string, std::uint32_t, std::uint64_t>> rows = {
        {"mods", 2, scan_size("mods/user.jar") + scan_size("mods/mine.jar.disabled")},
        {"resourcePacks", 2, 2 + 3 + 2 + 6},
        {"shaderPacks", 1, 6 + 5 + 18},
        {"servers", 2, scan_size("servers.dat")},
        {"options", 1, 0},
        {"keybinds", 1, 0},
        {"worlds", 2, 3 + 6 + 4 + 3},
        {"screenshots", 1, 3},
        {"quarven", 1, 10},
        {"configs", 1, 7},
    };
    ASSERT_EQ(j["items"].size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& [item, count, size] = rows[i];
        EXPECT_EQ(j["items"][i], (Json{{"item", item}, {"count", count}, {"size", size}})) << item;
    }
    // World is 12: 3 for level.dat, 6 for the region file and 1 for each of the three locks. With
    // world2's 4 that makes the 16 of the worlds row.
    EXPECT_EQ(j["worlds"], Json::parse(R"([{"folder":"World","size":12},{"folder":"world2","size":4}])"));
}

TEST(PackScan, CollectTakesTheRightFilesOfEachItem) {
    scan_fixture();
    using P = PackItem;
    const auto mods = instance_pack::collect(SCAN_MC, {P::mods}, {});
    // Sorted without regard to case; by bytes SODIUM.jar would come first. The launcher's enabled
    // sodium is collected and marked builtin, while its disabled fapi jar is not collected at all.
    // The checks by index below rely on this order.
    EXPECT_EQ(scan_paths(mods), (std::vector<std::string>{"mods/mine.jar.disabled", "mods/SODIUM.jar", "mods/user.jar"}));
    EXPECT_EQ(mods[1].builtin, true);
    EXPECT_TRUE(mods[0].custom && mods[1].custom && mods[2].custom);

    const auto packs = instance_pack::collect(SCAN_MC, {P::resourcePacks}, {});
    // A folder pack is spread out into its single files, and those aren't marked custom as a zip
    // is.
    EXPECT_EQ(scan_paths(packs), (std::vector<std::string>{"resourcepacks/Extra.ZIP", "resourcepacks/Folder/assets/a.png",
                                                           "resourcepacks/Folder/pack.mcmeta", "resourcepacks/Folder/z.txt"}));
    EXPECT_EQ(std::count_if(packs.begin(), packs.end(), [](const Entry& e) { return e.custom; }), 1) << "only Extra.ZIP";

    const auto shaders = instance_pack::collect(SCAN_MC, {P::shaderPacks}, {});
    // iris.properties comes after the packs, so the list isn't sorted by path across folders.
    EXPECT_EQ(scan_paths(shaders),
              (std::vector<std::string>{"shaderpacks/BSL.zip", "shaderpacks/BSL.zip.txt", "config/iris.properties"}));
    EXPECT_EQ(shaders[0].custom, true);
    EXPECT_EQ(shaders[1].custom, false);

    // NoLevel isn't a world and gives nothing, and WORLD must not add World's files a second time.
    const auto worlds = instance_pack::collect(SCAN_MC, {P::worlds}, {"World", "NoLevel", "WORLD"});
    EXPECT_EQ(scan_paths(worlds), (std::vector<std::string>{"saves/World/level.dat", "saves/World/region/r.0.0.mca"}));

    // The order of the items asked for doesn't matter; quarven.json is its own item.
    const auto many = instance_pack::collect(SCAN_MC, {P::configs, P::quarven, P::screenshots, P::servers}, {});
    // The result follows the order of the scan's rows, not the order of the request.
    EXPECT_EQ(scan_paths(many), (std::vector<std::string>{"servers.dat", "screenshots/a.png", "config/quarven.json",
                                                          "config/sodium-options.json"}));
}

TEST(PackScan, OptionsAndKeyBindingsKeepTheirOwnLines) {
    scan_fixture();
    const auto data = [](std::vector<PackItem> items) {
        const auto got = instance_pack::collect(SCAN_MC, items, {});
        // An EXPECT rather than an ASSERT, because an ASSERT can't be used in a function that
        // returns a value.
        EXPECT_EQ(got.size(), 1u);
        // The size is that of the filtered text, not of options.txt on disk.
        EXPECT_EQ(got[0].size, got[0].data->size());
        return std::pair{*got[0].data, got[0].item};
    };
    // Both halves keep the version line, and both come out with plain line feeds. The line without
    // a colon goes to neither.
    EXPECT_EQ(data({PackItem::options}), std::pair(std::string("version:3465\nfov:0.0\n"), PackItem::options));
    EXPECT_EQ(data({PackItem::keybinds}),
              std::pair(std::string("version:3465\nkey_key.jump:key.keyboard.space\n"), PackItem::keybinds));
    // Asking for both still gives a single entry, filed under options whichever was named first.
    EXPECT_EQ(data({PackItem::keybinds, PackItem::options}).second, PackItem::options);
    // The file has to go first, since a folder can't be made under a name in use. A folder called
    // options.txt then yields nothing.
    fs::remove(scan_dir() / "options.txt");
    fs::create_directory(scan_dir() / "options.txt");
    EXPECT_TRUE(instance_pack::collect(SCAN_MC, {PackItem::options}, {}).empty());
}

TEST(PackScan, LinksAreNeitherCountedNorCollected) {
    scan_fixture();
    const fs::path d = scan_dir();
    // The real file stays within reach under another name, so the link works and is skipped for
    // being a link, not for being broken.
    fs::rename(d / "servers.dat", d / "real.dat");
    fs::create_symlink(d / "real.dat", d / "servers.dat");
    fs::create_symlink(d / "mods" / "user.jar", d / "mods" / "link.jar");
    fs::create_directory_symlink(d / "saves" / "World", d / "saves" / "Linked");
    const auto scan = instance_pack::scan_blocking(SCAN_MC);
    // Index 3 is the servers row. It stays in the list with zeros, so the positions of the rows
    // don't shift.
    EXPECT_EQ(scan.items[3], (instance_pack::ExportItem{PackItem::servers, 0, 0}));
    EXPECT_EQ(scan.items[0].count, 2u);
    EXPECT_EQ(scan.worlds.size(), 2u);
    EXPECT_TRUE(instance_pack::collect(SCAN_MC, {PackItem::servers}, {}).empty());
}

TEST(PackScan, EmptyAndMissingInstances) {
    fs::create_directories(paths::instance_dir("1.20.1"));
    // The list names s.jar, but no such file is written: builtin is counted from the list, and the
    // mods row stays at 0.
    write_file(mods::managed_file("1.20.1"), R"({"files":[{"source":"sodium","file":"s.jar","kind":"optimization"}]})");
    const auto scan = instance_pack::scan_blocking("1.20.1");
    EXPECT_EQ(scan.name, "1.20.1");
    EXPECT_EQ(scan.mc, "1.20.1");
    EXPECT_EQ(scan.builtin, 1u);
    ASSERT_EQ(scan.items.size(), 10u);
    for (const auto& row : scan.items) EXPECT_EQ(row.count + row.size, 0u);

    EXPECT_EQ(testkit::refusal(testkit::call("instance_pack_scan", {{"id", "not a version"}})),
              "That doesn't look like a Minecraft version.");
    // A well-formed id with no folder behind it gets a different message from one that can't be
    // read as a version.
    EXPECT_EQ(testkit::refusal(testkit::call("instance_pack_scan", {{"id", "1.21@gone"}})),
              "That instance isn't there anymore.");
    // An unexpected exception reaches the caller as a general message, without the text "disk
    // gone".
    instance_pack::test_hooks::during_scan = [] { throw std::runtime_error("disk gone"); };
    const auto failed = testkit::call("instance_pack_scan", {{"id", "1.20.1"}});
    // The hook is shared state, so leaving it set would make later scans in the same process fail.
    instance_pack::test_hooks::during_scan = nullptr;
    EXPECT_EQ(testkit::refusal(failed), "Couldn't read the instance.");
}

TEST(PackScan, SplitDecidesLinkedPackedAndCustom) {
    const auto entry = [](bool custom, bool builtin) {
        return Entry{.path = "p", .size = 1, .custom = custom, .builtin = builtin};
    };
    // linked builtin, unlinked builtin, linked custom, unlinked custom, plain, custom without a hash
    const std::vector<Entry> entries = {entry(true, true), entry(true, true), entry(true, false),
                                        entry(true, false), entry(false, false), entry(true, false)};
    // Keys are positions in entries; 4 and 5 have no hash, so they can't be linked.
    const instance_pack::Sha1ByIndex sha1s = {{0, "aa"}, {1, "bb"}, {2, "aa"}, {3, "cc"}};
    const instance_pack::LookupMap lookup = {{"aa", {"https://u", "512"}}};
    for (const bool include : {false, true}) {
        // Entries 0 and 2 share the hash "aa", which the lookup knows, so both are linked. Entry 1
        // is builtin with an unknown hash and ends up in no list. Entries 3 and 5 are custom and
        // are packed as well when include is true; the plain entry 4 is packed either way.
        const auto split = instance_pack::split_entries(entries, sha1s, lookup, include);
        EXPECT_EQ(split.linked, (std::vector<instance_pack::Linked>{{"p", "aa", "512", "https://u", 1},
                                                                    {"p", "aa", "512", "https://u", 1}}));
        EXPECT_EQ(split.custom, (std::vector<std::size_t>{3, 5}));
        const std::vector<std::size_t> packed = include ? std::vector<std::size_t>{3, 4, 5} : std::vector<std::size_t>{4};
        EXPECT_EQ(split.packed, packed);
    }
    const auto none = instance_pack::split_entries(entries, {}, lookup, false);
    EXPECT_TRUE(none.linked.empty());
    EXPECT_TRUE(instance_pack::split_entries(entries, sha1s, {}, false).linked.empty());
    // Hashes for positions that don't exist are ignored.
    EXPECT_EQ(instance_pack::split_entries({}, sha1s, lookup, true), instance_pack::Split{});
}

}  // namespace
