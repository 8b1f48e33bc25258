// The summary of a pack before it is imported: its version, loader and problem, counts and
// sizes, the hosts it downloads from, its name, and the content group of an override path.
#include <gtest/gtest.h>

#include "account/api.hpp"
#include "core/jsonutil.hpp"
#include "pack/instance_pack.hpp"
#include "pack/instance_pack_inspect.hpp"
#include "pack/instance_pack_read.hpp"
#include "support/calls.hpp"
#include "support/launcher_fake.hpp"
#include "support/testkit.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;

// deps is spliced in raw as the members of the dependencies object, so a caller passes
// comma-separated "key":"value" pairs without outer braces. The closing "}}" ends that object and
// then the index itself.
std::string inspect_index(const std::string& deps) {
    return R"({"formatVersion":1,"game":"minecraft","name":"P","dependencies":{)" + deps + "}}";
}

// The launcher service's /v1/latest: an asset for 1.20.1 only, or no answer.
void inspect_latest(fake::LauncherService& service, bool up) {
    // An answer left on disk by the case before could otherwise serve this one, so the reply set
    // below would go unread and the request count would be off.
    fs::remove(api::latest_cache_file());
    // The count is compared case by case, so requests made for an earlier pack must not add up.
    service.server.reset_counters();
    if (!up) {
        // The 404 still reaches the server and is counted, which is why the "service down" cases
        // expect one request as well.
        service.server.on("GET", "/v1/latest", fake::Reply::status_only(404));
        return;
    }
    service.server.on("GET", "/v1/latest",
                      fake::Reply::json(Json::parse(R"({"version":"1.4.0","assets":[{"mc":"1.20.1","name":"a.jar",)"
                                                    R"("url":"https://files.test/a","sha256":"ab"}]})")));
}

// Each case writes its pack, sets the service's answer, runs the command, then compares the keys
// in want and the number of requests. A Modrinth index with a fabric-loader costs one request,
// even when the caller already asks for a profile. Forge, vanilla and the CurseForge manifest cost
// none.
TEST(PackInspect, VersionLoaderAndProblemAsTheServiceAnswers) {
    fake::LauncherService service;
    const std::string fabric120 = R"("minecraft":"1.20.1","fabric-loader":"0.15.3")";
    const std::string fabric121 = R"("minecraft":"1.21","fabric-loader":"0.15.3")";
    const std::string cf_fabric =
        R"({"minecraft":{"version":"1.20.1","modLoaders":[{"id":"fabric-0.15.3","primary":true}]},"name":"C",)"
        R"("files":[{"projectID":1,"fileID":2}]})";
    struct Case {
        const char* what;
        fixtures::ZipEntries zip;
        // Sent as asProfile. When true, the answer says profile even though the service lists the
        // pack's version.
        bool as_profile;
        bool up;
        Json want;  // the keys compared
        std::size_t asked;
    };
    // Most cases differ from a neighbour in one input. Fabric on 1.20.1 is listed, so profile is
    // false; on 1.21 it isn't, and profile turns true without a problem. A pack with quarven.json
    // keeps profile false in both of its cases: unlisted gives the problem "quarven", while a
    // service that doesn't answer gives none. Forge flips between 1.12.1, which has the problem
    // "loader", and 1.12.2, which has none.
    const Case cases[] = {
        {"no minecraft", {{"modrinth.index.json", inspect_index(R"("fabric-loader":"0.15.3")")}}, false, true,
         {{"mc", ""}, {"loader", "fabric"}, {"problem", "version"}}, 1},
        {"listed Fabric", {{"modrinth.index.json", inspect_index(fabric120)}}, false, true,
         {{"profile", false}, {"problem", nullptr}, {"format", "modrinth"}}, 1},
        {"unlisted Fabric", {{"modrinth.index.json", inspect_index(fabric121)}}, false, true,
         {{"profile", true}, {"loader", "fabric"}, {"loaderVersion", "0.15.3"}, {"problem", nullptr}}, 1},
        {"Fabric, service down", {{"modrinth.index.json", inspect_index(fabric120)}}, false, false,
         {{"profile", true}, {"problem", nullptr}}, 1},
        {"listed Fabric as a profile", {{"modrinth.index.json", inspect_index(fabric120)}}, true, true,
         {{"profile", true}, {"problem", nullptr}}, 1},
        {"own pack, unlisted",
         {{"modrinth.index.json", inspect_index(fabric121)}, {"quarven.json", R"({"instance":{}})"}}, false, true,
         {{"profile", false}, {"quarven", true}, {"problem", "quarven"}}, 1},
        {"own pack, service down",
         {{"modrinth.index.json", inspect_index(fabric121)}, {"quarven.json", R"({"instance":{}})"}}, false, false,
         {{"profile", false}, {"problem", nullptr}}, 1},
        {"CurseForge Fabric", {{"manifest.json", cf_fabric}}, false, true,
         {{"format", "curseforge"}, {"profile", true}, {"loader", "fabric"}, {"problem", nullptr}}, 0},
        {"Forge for 1.12.1", {{"modrinth.index.json", inspect_index(R"("minecraft":"1.12.1","forge":"14.22.1.2478")")}},
         false, true, {{"loader", "forge"}, {"problem", "loader"}}, 0},
        {"Forge for 1.12.2", {{"modrinth.index.json", inspect_index(R"("minecraft":"1.12.2","forge":"14.23.5.2860")")}},
         false, true, {{"loader", "forge"}, {"problem", nullptr}}, 0},
        {"empty Fabric version", {{"modrinth.index.json", inspect_index(R"("minecraft":"1.21","fabric-loader":"")")}},
         false, true, {{"loaderVersion", ""}, {"profile", true}, {"problem", "loader"}}, 1},
        {"vanilla", {{"modrinth.index.json", inspect_index(R"("minecraft":"1.20.1")")}}, false, true,
         {{"loader", "vanilla"}, {"loaderVersion", nullptr}, {"profile", true}, {"problem", nullptr}}, 0},
    };
    const fs::path path = testkit::temp_root() / "pack.mrpack";
    for (const Case& c : cases) {
        fixtures::write_zip(path, c.zip);
        inspect_latest(service, c.up);
        const auto answer = testkit::call("instance_pack_inspect", {{"path", path.string()}, {"asProfile", c.as_profile}});
        // The assert ends the test here on a failed call, since the next line reads through
        // answer.
        ASSERT_TRUE(answer.has_value()) << c.what << ": " << answer.error();
        // Keys outside want are ignored. A nullptr in want demands a JSON null, which is how "no
        // problem" is reported.
        for (const auto& [key, value] : c.want.items()) EXPECT_EQ((*answer)[key], value) << c.what << " " << key;
        EXPECT_EQ(service.server.count("/v1/latest"), c.asked) << c.what;
    }
    // A bare relative name is refused although it ends in .mrpack, so the right extension isn't
    // enough by itself.
    EXPECT_EQ(testkit::refusal(testkit::call("instance_pack_inspect", {{"path", "pack.mrpack"}})),
              "Pick a .zip or .mrpack file.");
}

// client = false marks the file as unsupported on the client, which keeps it out of the downloads,
// sizes and hosts. Otherwise env stays unset, and such a file counts as wanted.
instance_pack::IndexFile inspect_file(std::string path, std::vector<std::string> downloads, std::uint64_t size = 0,
                                      bool client = true) {
    instance_pack::IndexFile f;
    f.path = std::move(path);
    f.downloads = std::move(downloads);
    f.fileSize = size;
    if (!client) f.env = std::map<std::string, std::string>{{"client", "unsupported"}};
    return f;
}

// Seven of the nine index files are kept. server.jar drops out because of its env, and
// MODS/Quarven.jar because the pack's builtin list names that jar. Their sizes, 1000 and 2000, and
// their hosts would show up at once in the results if either slipped through.
TEST(PackInspect, CountsSizesHostsAndJarsFromThePack) {
    instance_pack::Pack pack;
    pack.index.dependencies = {{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.3"}};
    pack.index.files = {
        inspect_file("mods/a.jar", {"https://cdn.modrinth.com/a"}, 10),
        inspect_file("mods/b.jar", {"https://cdn.modrinth.com/b", "https://evil.example/b"}, 20),
        inspect_file("resourcepacks/c.zip", {"http://plain.example/c"}, 30),
        inspect_file("mods/d.jar", {"https://Evil.Example./d"}, 40),
        inspect_file("Mods/e.jar", {"https://evil.example/e"}, 50),
        inspect_file("mods/f.jar", {"https://CDN.MODRINTH.COM./f"}, 60),
        inspect_file("mods/g.jar", {"http://x.example/g", "https://aaa.example/g"}, 70),
        inspect_file("mods/server.jar", {"https://skip.example/s"}, 1000, false),
        inspect_file("MODS/Quarven.jar", {"https://own.example/q"}, 2000),
    };
    pack.extras.emplace();
    // The file name here is lower case while the index says MODS/Quarven.jar, so the match has to
    // ignore case in both folder and name.
    pack.extras->builtin = {{"quarven", "quarven", "quarven.jar", true}};
    pack.overrides = {{0, "mods/a.jar", 1},          {1, "mods/B.JAR", 2},          {2, "mods/sub/c.jar", 4},
                      {3, "mods/d.jar.disabled", 8}, {4, "saves/One/level.dat", 16}, {5, "saves/One/region/r.0.0.mca", 32},
                      {6, "saves/Two/level.dat", 64}, {7, "saves/loose.dat", 128}};
    pack.curseforge_files.reset();
    pack.size = 12345;
    const auto info = instance_pack::info_for("/packs/Some Pack.mrpack", pack, false, std::nullopt);
    // "?" stands for c.zip, whose one address is plain http. g.jar has an https address too, so
    // aaa.example is reported and x.example isn't. evil.example comes from three files but appears
    // once, because case and a trailing dot are dropped; the same folding keeps CDN.MODRINTH.COM.
    // from counting as foreign.
    EXPECT_EQ(info.foreignHosts, (std::vector<std::string>{"?", "aaa.example", "evil.example"}));
    // Override jars count when they sit directly in mods/ and end in .jar in any case.
    // mods/sub/c.jar is too deep and d.jar.disabled has another ending.
    EXPECT_EQ(info.customJars, (std::vector<std::string>{"a.jar", "B.JAR"}));
    // Distinct names directly below saves/ are counted: One, Two and loose.dat. The two files
    // under One make a single world.
    EXPECT_EQ(info.worlds, 3u);
    EXPECT_EQ(info.downloads, 7u);
    // 10 + 20 + 30 + 40 + 50 + 60 + 70.
    EXPECT_EQ(info.downloadSize, 280u);
    // The five are a, b, d, f and g; Mods/e.jar misses out by its capital letter. The two are the
    // jars listed in customJars.
    EXPECT_EQ(info.mods, 5u + 2u) << "kept files under mods/ (exact case), then the carried jars";
    // The sizes are powers of two, so a wrong sum tells which override was missed or counted
    // twice: 255 needs all eight.
    EXPECT_EQ(info.overrideSize, 255u);
    EXPECT_EQ(info.fileName, "Some Pack.mrpack");
    EXPECT_EQ(info.name, "Some Pack");
    EXPECT_EQ(info.size, 12345u);

    // A CurseForge pack counts its required files as downloads and mods.
    pack.curseforge_files = std::vector<instance_pack::CfManifestFile>{{1, 2, true}, {3, 4, false}, {5, 6, true}};
    const auto cf = instance_pack::info_for("/p.zip", pack, false, std::nullopt);
    // The seven index files from before plus two of the three manifest entries; the one with false
    // isn't required. mods grows from 7 to 9 in the same way, while downloadSize stays put because
    // manifest entries add no size.
    EXPECT_EQ(cf.downloads, 9u);
    EXPECT_EQ(cf.mods, 9u);
    EXPECT_EQ(cf.downloadSize, 280u);

    const auto keys = Json(info);
    std::vector<std::string> order;
    for (const auto& [key, value] : keys.items()) order.push_back(key);
    // The keys aren't in alphabetical order, so this also relies on Json keeping insertion order.
    // Adding or moving a field of the summary means changing this list.
    EXPECT_EQ(order, (std::vector<std::string>{"path", "fileName", "size", "name", "mc", "loader", "loaderVersion", "problem",
                                               "format", "profile", "quarven", "mods", "downloads", "downloadSize",
                                               "customJars", "worlds", "overrideSize", "foreignHosts"}));
}

// The name in the extras is tried first, then the index name, then the file's stem; one that is
// blank after cleaning passes the turn on.
TEST(PackInspect, TheNameIsCleanedAndFallsBack) {
    std::string e40;
    // Two bytes for each character, so 40 characters are 80 bytes. Cutting to 32 must count
    // characters: a cut at 32 bytes would leave 16.
    for (int i = 0; i < 40; ++i) e40 += "\xc3\xa9";
    std::string e32;
    for (int i = 0; i < 32; ++i) e32 += "\xc3\xa9";
    struct Case {
        std::optional<std::string> extras;
        std::string index;
        std::string want;
    };
    // The row with a leading space shows the order of steps: the cut to 32 comes first and the
    // trim after, leaving 31 letters. Control characters go from inside the name as well,
    // including the two-byte U+0085. That literal is split because a hex escape would swallow a
    // following B or C.
    const Case cases[] = {
        {e40, "Idx", e32},
        {std::string("A\x01" "B\x7f" "\xc2\x85" "C"), "Idx", "ABC"},
        {" " + std::string(40, 'a'), "Idx", std::string(31, 'a')},
        {"  padded  ", "Idx", "padded"},
        {" \t", "Idx", "Idx"},
        {std::nullopt, "Idx", "Idx"},
        {"", " ", "File Stem"},
    };
    for (const Case& c : cases) {
        instance_pack::Pack pack;
        pack.index.name = c.index;
        // Without a name the extras stay absent altogether, which is a different input from extras
        // holding a blank name.
        if (c.extras) {
            pack.extras.emplace();
            pack.extras->name = *c.extras;
        }
        EXPECT_EQ(instance_pack::info_for("/x/File Stem.mrpack", pack, false, std::nullopt).name, c.want) << c.index;
    }
}

// The first path segment decides, compared without regard to case. "options.txt/x" is still
// "settings" for that reason, and a folder with no group of its own, such as kubejs, ends up in
// "other".
TEST(PackInspect, ContentGroups) {
    const std::pair<const char*, const char*> rows[] = {
        {"mods/a.jar", "mods"},          {"ResourcePacks/x.zip", "resourcepacks"}, {"shaderpacks/s.zip", "shaderpacks"},
        {"saves/W/level.dat", "worlds"}, {"screenshots/a.png", "screenshots"},     {"config/a.toml", "config"},
        {"Options.TXT", "settings"},     {"optionsof.txt", "settings"},            {"optionsshaders.txt", "settings"},
        {"servers.dat", "settings"},     {"kubejs", "other"},                      {"", "other"},
        {"options.txt/x", "settings"},
    };
    for (const auto& [rel, want] : rows) EXPECT_EQ(instance_pack::group_of(rel), want) << rel;
}

}  // namespace
