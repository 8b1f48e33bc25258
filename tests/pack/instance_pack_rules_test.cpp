// What a pack becomes: the kind of instance, the files the client wants, the launcher's own
// mods switched off or kept alone, CurseForge downloads and hand downloads, and digests.
#include <gtest/gtest.h>

#include "content/curseforge_choice.hpp"
#include "content/curseforge_records.hpp"
#include "core/errors.hpp"
#include "core/paths.hpp"
#include "instance/mods_managed.hpp"
#include "net/net_download.hpp"
#include "net/net_hash.hpp"
#include "pack/instance_pack.hpp"
#include "pack/instance_pack_read.hpp"
#include "pack/instance_pack_rules.hpp"
#include "support/testkit.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using instance_pack::Pack;
using instance_pack::Target;

// Builds small packs and instances and checks the rules that turn a pack into an installed
// instance. The pack-level rules run on values held in memory, mostly as tables: target_of picks
// the kind of instance, cf_jobs divides CurseForge files into downloads and hand downloads, and
// digest_of supplies the hash that download_of puts on a job. The fixture tests work on disk
// instead: they write jars and a managed list into the instance folder, run one launcher step,
// then look at which files are left. The jars and the list have to be in place before that step,
// since it works from both.
Pack rules_pack(std::map<std::string, std::string> deps, bool curseforge = false) {
    Pack pack;
    pack.index.dependencies = std::move(deps);
    // An empty value is enough, because a pack counts as a CurseForge one when this optional is
    // set, whatever it holds.
    if (curseforge) pack.curseforge_files.emplace();
    return pack;
}

// A pack with the launcher's extras, whose instance record is `instance`.
Pack rules_own_pack(std::map<std::string, std::string> deps, Json instance) {
    Pack pack = rules_pack(std::move(deps));
    // Needed before the next line, which reaches into the optional; a pack without extras takes
    // different rules in target_of.
    pack.extras.emplace();
    pack.extras->instance = std::move(instance);
    return pack;
}

// Without extras, a pack becomes Quarven when it is listed, uses Fabric, isn't from CurseForge and
// wasn't asked for as a profile. With extras the instance record decides: one that names no
// readable loader gives Quarven even when unlisted, and one that names a loader gives that profile
// even when listed.
TEST(PackRules, WhatAPackBecomes) {
    const std::map<std::string, std::string> fabric{{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.3"}};
    const Target quarven{Target::Quarven{}};
    const Target fabric_profile{Target::Profile{"fabric", "0.15.3"}};
    // Paired below with Fabric dependencies, so the result shows that the record's loader wins
    // over the pack's own.
    const Json forge_record{{"loader", "forge"}, {"loaderVersion", "47.2.0"}};
    struct Case {
        const char* what;
        Pack pack;
        bool as_profile;
        bool listed;
        Target want;
    };
    // In the last row the record says quilt but gives no version, so the version falls back to the
    // pack's loader dependency, 0.15.3, although that one belongs to fabric-loader. A record of
    // the wrong type, such as a string or a numeric loader, is treated like an empty one and
    // doesn't throw.
    const Case cases[] = {
        {"listed Fabric pack", rules_pack(fabric), false, true, quarven},
        {"asked for a profile", rules_pack(fabric), true, true, fabric_profile},
        {"unlisted", rules_pack(fabric), false, false, fabric_profile},
        {"CurseForge", rules_pack(fabric, true), false, true, fabric_profile},
        {"Quilt, listed", rules_pack({{"minecraft", "1.20.1"}, {"quilt-loader", "0.2"}}), false, true,
         Target{Target::Profile{"quilt", "0.2"}}},
        {"no loader", rules_pack({{"minecraft", "1.20.1"}}), false, true, Target{Target::Profile{"vanilla", std::nullopt}}},
        {"a standard instance's extras, unlisted", rules_own_pack(fabric, Json::object()), false, false, quarven},
        {"a standard instance's extras as a profile", rules_own_pack(fabric, Json::object()), true, true, fabric_profile},
        {"an unreadable record", rules_own_pack(fabric, Json("x")), false, false, quarven},
        {"an unreadable record as a profile", rules_own_pack(fabric, Json{{"loader", 5}}), true, false, fabric_profile},
        {"a Forge profile's record", rules_own_pack(fabric, forge_record), false, true,
         Target{Target::Profile{"forge", "47.2.0"}}},
        {"a record without its loader version", rules_own_pack(fabric, Json{{"loader", "quilt"}}), true, true,
         Target{Target::Profile{"quilt", "0.15.3"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(instance_pack::target_of(c.pack, c.as_profile, c.listed), c.want) << c.what;

    EXPECT_EQ(quarven.text(), "Quarven");
    const Target forge{Target::Profile{"forge", "47.2.0"}};
    const Target vanilla{Target::Profile{"vanilla", std::nullopt}};
    // The exact text matters, down to the Some and None around the version, so a change to text()
    // shows up here.
    EXPECT_EQ(forge.text(), R"(Profile { loader: "forge", version: Some("47.2.0") })");
    EXPECT_EQ(vanilla.text(), R"(Profile { loader: "vanilla", version: None })");
}

TEST(PackRules, ClientWantsAndTheLaunchersOwnLinks) {
    using Env = std::optional<std::map<std::string, std::string>>;
    // A file is refused for one exact pair, client with lower-case "unsupported". Another case, a
    // server entry, an empty map or no map at all leaves the file wanted.
    const std::pair<Env, bool> wants[] = {{Env{{{"client", "unsupported"}}}, false},
                                          {Env{{{"client", "Unsupported"}}}, true},
                                          {Env{{{"server", "unsupported"}}}, true},
                                          {Env{std::map<std::string, std::string>{}}, true},
                                          {std::nullopt, true}};
    for (const auto& [env, want] : wants) {
        instance_pack::IndexFile file;
        file.env = env;
        EXPECT_EQ(instance_pack::client_wants(file), want);
    }
    EXPECT_TRUE(instance_pack::launcher_links(std::nullopt).empty());
    instance_pack::Extras extras;
    // The second field picks the mods: resource packs and shaders are left out. The last field
    // plays no part, since sodium with false and quarven with true are both listed. File names are
    // lower-cased, so Sodium.JAR becomes mods/sodium.jar.
    extras.builtin = {{"sodium", "optimization", "Sodium.JAR", false},
                      {"quarven", "quarven", "quarven.jar", true},
                      {"faithful", "resourcepack", "f.zip", true},
                      {"bsl", "shader", "bsl.zip", false}};
    EXPECT_EQ(instance_pack::launcher_links(extras), (std::set<std::string>{"mods/quarven.jar", "mods/sodium.jar"}));
}

// An instance with a managed list and jars named by their mod ids.
struct PackRulesInstance : ::testing::Test {
    const std::string mc = "1.20.1@pack";
    fs::path mods_dir() const { return paths::instance_dir(mc) / "mods"; }
    // The file name and the mod id are set apart, so a test can give a jar a name that says
    // nothing about its id.
    void jar(const std::string& name, const std::string& id) const {
        fixtures::write_zip(mods_dir() / name, {{"fabric.mod.json", R"({"schemaVersion":1,"id":")" + id + R"("})"}});
    }
    void managed(std::vector<mods::ManagedFile> files) const { mods::save_managed(mc, mods::Managed{std::move(files)}); }
};

TEST_F(PackRulesInstance, ApplyDisabledSwitchesOffOnlyTheLaunchersOptionalMods) {
    jar("sodium.jar", "sodium");
    jar("fabric-api.jar", "fabric-api");
    // Lithium is in the managed list but gets no jar, to cover a launcher mod whose file is gone.
    managed({{"sodium", "sodium.jar", "optimization"}, {"fabric-api", "fabric-api.jar", "required"},
             {"lithium", "lithium.jar", "optimization"}});
    // The last field is false in all three rows. Sodium gets the .disabled suffix, fabric-api
    // keeps its name because it is required, and the absent lithium is passed over without an
    // error or a new file.
    instance_pack::apply_disabled(mc, {{"sodium", "optimization", "sodium.jar", false},
                                       {"fabric-api", "required", "fabric-api.jar", false},
                                       {"lithium", "optimization", "lithium.jar", false}});
    EXPECT_FALSE(fs::exists(mods_dir() / "sodium.jar"));
    EXPECT_TRUE(fs::exists(mods_dir() / "sodium.jar.disabled"));
    EXPECT_TRUE(fs::exists(mods_dir() / "fabric-api.jar"));
    EXPECT_FALSE(fs::exists(mods_dir() / "lithium.jar.disabled"));
}

TEST_F(PackRulesInstance, DuplicatesOfTheLaunchersModsGoTheLaunchersOwnStay) {
    jar("sodium.jar", "sodium");
    managed({{"sodium", "sodium.jar", "optimization"}});
    // Ids are compared without regard to case or hyphens, so "Sodium" and "so-dium" both match the
    // managed sodium. A jar that is already switched off counts as a duplicate too.
    jar("Sodium-Fabric.JAR.disabled", "Sodium");
    jar("so_dium-2.jar", "so-dium");
    jar("lithium.jar", "lithium");
    // A jar that can't be opened has no id to compare, so it must stay, as must the folder below
    // that merely has a jar's name.
    testkit::write_file(mods_dir() / "broken.jar", "not a zip");
    fs::create_directories(mods_dir() / "x.jar");
    const auto dropped = instance_pack::drop_duplicate_mods(mc);
    // The order is that of lower-cased names: '_' sorts before 'd', so so_dium comes before
    // sodium. Plain byte order would put the capital S first.
    EXPECT_EQ(dropped, (std::vector<std::string>{"so_dium-2.jar", "Sodium-Fabric.JAR.disabled"}));
    for (const char* kept : {"sodium.jar", "lithium.jar", "broken.jar", "x.jar"})
        EXPECT_TRUE(fs::exists(mods_dir() / kept)) << kept;
    EXPECT_FALSE(fs::exists(mods_dir() / "Sodium-Fabric.JAR.disabled"));
}

curseforge::BatchFile rules_batch(std::uint64_t file, std::string name, std::optional<std::uint32_t> class_id,
                                  std::optional<std::string> url, std::optional<std::string> sha1) {
    curseforge::BatchFile b;
    b.fileId = file;
    // Ties the ids together: file 40 belongs to mod 4, which matches the {4, 40} entries passed to
    // cf_jobs.
    b.modId = file / 10;
    // The spaces around the name are there to be trimmed; "  Mod 40 " is expected back as "Mod
    // 40".
    b.modName = "  Mod " + std::to_string(file) + " ";
    b.fileName = std::move(name);
    b.classId = class_id;
    b.downloadUrl = std::move(url);
    b.size = 1000 + file;
    if (sha1) b.hashes = Json{{"sha1", *sha1}};
    return b;
}

// File 10 is asked for twice and yields one job. File 20 is optional and yields nothing, though
// its record is complete. File 30 has no record and file 40 has no download address, so both go to
// the hand downloads.
TEST(PackRules, CurseForgeFilesBecomeDownloadsAndHandDownloads) {
    const std::string sha(40, 'A');
    const std::string lower(40, 'a');
    const std::string cdn = "https://edge.forgecdn.net/files/1/a.jar";
    const auto jobs = instance_pack::cf_jobs(
        {{1, 10, true}, {1, 10, true}, {2, 20, false}, {3, 30, true}, {4, 40, true}},
        {rules_batch(10, "a.jar", std::nullopt, cdn, sha), rules_batch(20, "b.jar", 6, cdn, sha),
         rules_batch(40, "d.jar", 6, std::nullopt, sha)});
    instance_pack::IndexFile a;
    a.path = "mods/a.jar";
    a.downloads = {cdn};
    // The record holds the hash in capitals; cf_jobs hands it on in lower case.
    a.hashes.sha1 = lower;
    a.fileSize = 1010;
    EXPECT_EQ(jobs.jobs, (std::vector<instance_pack::DownloadJob>{{cdn, "mods/a.jar", a}}));
    ASSERT_EQ(jobs.manual.size(), 2u);
    // With no record there is just the project page to offer: the name is made from the file id,
    // and the hash, folder and size stay empty.
    EXPECT_EQ(jobs.manual[0], (instance_pack::ManualFile{30, 3, "#30", "", curseforge::project_page(3), std::nullopt,
                                                         std::nullopt, 0, true}));
    // The line above compares project_page with itself, so this one pins down the form of the
    // address.
    EXPECT_TRUE(jobs.manual[0].url.ends_with("/projects/3"));
    EXPECT_EQ(jobs.manual[1], (instance_pack::ManualFile{40, 4, "Mod 40", "d.jar", curseforge::project_page(4), lower,
                                                         "mods", 1040, false}));

    // A file with an address must have a checksum. A name that fits no folder, or one that climbs
    // out with "..", stops the whole pack even when the file would be fetched by hand.
    const std::pair<curseforge::BatchFile, std::string> failures[] = {
        {rules_batch(50, "e.jar", 6, cdn, std::nullopt), "e.jar has no checksum, so it can't be checked"},
        {rules_batch(50, "e.txt", std::nullopt, std::nullopt, sha), "e.txt isn't a mod or pack file"},
        {rules_batch(50, "../x.jar", 6, std::nullopt, sha), "The pack wants to put a file at an unsafe place (mods/../x.jar)."},
    };
    for (const auto& [file, want] : failures)
        EXPECT_EQ(testkit::failure_of([&] { instance_pack::cf_jobs({{1, 10, true}, {5, 50, true}}, {file}); }), want);
}

TEST(PackRules, TheDigestADownloadIsCheckedAgainst) {
    const std::string s1(40, 'B'), s512(128, 'C');
    using H = instance_pack::Hashes;
    // SHA-512 wins when it has 128 hex digits; at 127 it is ignored and SHA-1 is used. SHA-1 in
    // turn needs 40 hex digits, so 39 of them, or 39 and a "g", give no digest. The result is in
    // lower case.
    const std::tuple<H, std::optional<net::HashKind>, std::string> rows[] = {
        {H{s1, s512}, net::HashKind::Sha512, std::string(128, 'c')},
        {H{s1, std::nullopt}, net::HashKind::Sha1, std::string(40, 'b')},
        {H{s1, std::string(127, 'c')}, net::HashKind::Sha1, std::string(40, 'b')},
        {H{std::string(39, 'b'), std::nullopt}, std::nullopt, ""},
        {H{"", ""}, std::nullopt, ""},
        {H{std::string(39, 'b') + "g", std::nullopt}, std::nullopt, ""},
    };
    for (const auto& [hashes, kind, hex] : rows) {
        const auto digest = instance_pack::digest_of(hashes);
        // Stops the test on a mismatch, because both optionals are dereferenced below.
        ASSERT_EQ(digest.has_value(), kind.has_value()) << hex;
        // A file size of 0 means unknown, so the job must carry no size rather than expect an
        // empty file.
        const instance_pack::IndexFile file{"mods/a.jar", hashes, std::nullopt, {}, 0};
        const net::Download job = instance_pack::download_of("https://x.test/a", "/t/a.jar", file);
        EXPECT_EQ(job.size, std::nullopt);
        EXPECT_EQ(job.hash, digest ? std::optional(hex) : std::nullopt);
        if (digest) {
            EXPECT_EQ(digest->kind, *kind);
            EXPECT_EQ(job.kind, *kind);
        }
    }
    // The size is passed on even when there is no hash to check.
    const instance_pack::IndexFile sized{"a", H{}, std::nullopt, {}, 12};
    EXPECT_EQ(instance_pack::download_of("u", "t", sized).size, 12u);
}

}  // namespace
