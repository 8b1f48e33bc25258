// Attributing an imported pack's files: by their Modrinth address, by the CurseForge answer and
// by the pack's added list, and everything that follows an import.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "content/curseforge_records.hpp"
#include "core/paths.hpp"
#include "instance/mods_managed.hpp"
#include "instance/mods_record.hpp"
#include "net/net_hash.hpp"
#include "pack/packmods.hpp"
#include "support/log_lines.hpp"
#include "support/modrinth_fake.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using packmods::PackFile;
using packmods::Record;

const std::string IMPORT_MC = "1.21@imported";

TEST(PackModsImport, IdsFromAModrinthCdnAddress) {
    fake::ModrinthCdn cdn;
    // The second case writes the host by hand instead of using cdn.url(), so it needs the fake's
    // port.
    const std::string port = std::to_string(cdn.server().port());
    using Ids = std::optional<std::pair<std::string, std::string>>;
    // The host is compared without regard to case or a closing dot, but a longer host that merely
    // ends in the same name is refused. The path needs the slash after the version:
    // ".../versions/V/" gives P and V even with no file name, ".../versions/V" gives nothing. An
    // empty id or one with a percent sign is refused too.
    const std::pair<std::string, Ids> cases[] = {
        {cdn.url("/data/AANobbMI/versions/v1.2+x_y-z/sodium.jar"), std::pair{"AANobbMI", "v1.2+x_y-z"}},
        {"https://CDN.MODRINTH.TEST.:" + port + "/data/P/versions/V/a.jar", std::pair{"P", "V"}},
        {cdn.url("/data/P/versions/V/"), std::pair{"P", "V"}},
        {"https://cdn.example.test/data/P/versions/V/a.jar", std::nullopt},
        {"https://evil.cdn.modrinth.test/data/P/versions/V/a.jar", std::nullopt},
        {cdn.url("/data/P/versions/V"), std::nullopt},
        {cdn.url("/data//versions/V/a.jar"), std::nullopt},
        {cdn.url("/data/P%41/versions/V/a.jar"), std::nullopt},
        {cdn.url("/data/P/version/V/a.jar"), std::nullopt},
        {cdn.url("/files/P/versions/V/a.jar"), std::nullopt},
        {"not an address", std::nullopt},
    };
    for (const auto& [url, ids] : cases) EXPECT_EQ(packmods::ids_from_url(url), ids) << url;
}

TEST(PackModsImport, AFileModrinthDoesntKnowByItsHashIsKnownByItsAddress) {
    fake::Modrinth m;
    fake::ModrinthCdn cdn;
    m.add_project({{"id", "P1"}, {"slug", "one"}, {"title", "One"}});
    // The fake knows none of these digests. Only a.jar has both an address on the CDN and a place
    // in the instance: b.jar lies on another host, and config/ isn't a content folder.
    const std::vector<PackFile> files = {
        {"mods/a.jar", "aa", "bb", cdn.url("/data/P1/versions/V1/a.jar")},
        {"mods/b.jar", "cc", std::nullopt, "https://elsewhere.test/data/P2/versions/V2/b.jar"},
        {"config/c.jar", "dd", std::nullopt, cdn.url("/data/P3/versions/V3/c.jar")},
    };
    const auto got = packmods::identify_files(files);
    // A digest that Modrinth doesn't know is an answer, not a failure, so the result still counts
    // as complete.
    EXPECT_TRUE(got.complete);
    // The title "One" shows that a project found by its address goes through the name lookup like
    // one found by its digest.
    EXPECT_EQ(got.records, (std::vector<Record>{{"mods", "a.jar", "P1", "V1", "One", std::nullopt}}));
    // The address counts only when the digest isn't found.
    const packmods::FoundVersions found = {{"bb", {"V9", "P9"}}};
    // A found version is a pair of version id and project id, in that order. The digest "bb" gives
    // P9 and V9, which win over the P1 and V1 in the same file's address. No project infos are
    // passed, so the name stays empty.
    EXPECT_EQ(packmods::modrinth_records(files, found, {}),
              (std::vector<Record>{{"mods", "a.jar", "P9", "V9", std::nullopt, std::nullopt}}));
}

// The file id is 1000 plus the mod id, so the two can't be mixed up unnoticed: mod 9 must come out
// as source "cf:9" with version "1009".
curseforge::BatchFile import_batch_file(std::uint64_t mod, std::optional<std::uint32_t> class_id, std::string name,
                                        std::string mod_name = "") {
    curseforge::BatchFile f;
    f.fileId = 1000 + mod;
    f.modId = mod;
    f.classId = class_id;
    f.fileName = std::move(name);
    f.modName = std::move(mod_name);
    return f;
}

TEST(PackModsImport, RecordsFromTheCurseForgeAnswer) {
    // Class 6 leads to mods, 12 to resourcepacks and 6552 to shaderpacks. Without a class the
    // ending decides, so loose.jar goes to mods and notes.txt is dropped. Also dropped are mod id
    // 0, a name with a folder in it, and pack.zip, whose ending doesn't fit its class.
    const std::vector<curseforge::BatchFile> batch = {
        import_batch_file(0, 6, "zero.jar", "Zero"),
        import_batch_file(1, 6, "Jei.JAR", "  Just Enough Items \n"),
        import_batch_file(2, 12, "Faithful.zip", "   "),
        import_batch_file(3, 6552, "bsl.zip"),
        import_batch_file(4, std::nullopt, "loose.jar"),
        import_batch_file(5, std::nullopt, "notes.txt"),
        import_batch_file(6, 6, "sub/x.jar"),
        import_batch_file(7, 6, "pack.zip"),
    };
    // Names lose the blanks around them, and one made of blanks alone counts as none. The file
    // name keeps its case, and the records keep the order of the answer.
    EXPECT_EQ(packmods::curseforge_records(batch),
              (std::vector<Record>{{"mods", "Jei.JAR", "cf:1", "1001", "Just Enough Items", std::nullopt},
                                   {"resourcepacks", "Faithful.zip", "cf:2", "1002", std::nullopt, std::nullopt},
                                   {"shaderpacks", "bsl.zip", "cf:3", "1003", std::nullopt, std::nullopt},
                                   {"mods", "loose.jar", "cf:4", "1004", std::nullopt, std::nullopt}}));
}

TEST(PackModsImport, RecordsFromThePacksAddedList) {
    const std::optional<std::string> name = "Shown";
    // A source is either a plain id, where letters, digits, "_" and "-" pass and a dot doesn't, or
    // "cf:" with a number that fits 64 unsigned bits: 18446744073709551615 passes, one more is
    // refused. "cf:+42" passes and is stored as written. The file must be a bare jar name, and
    // ".disabled" is cut off.
    const std::pair<std::pair<std::string, std::string>, std::optional<Record>> cases[] = {
        {{"sodium", "sodium.jar"}, Record{"mods", "sodium.jar", "sodium", std::nullopt, name, std::nullopt}},
        {{"My_mod-2", "x.jar.disabled"}, Record{"mods", "x.jar", "My_mod-2", std::nullopt, name, std::nullopt}},
        {{"cf:+42", "x.jar"}, Record{"mods", "x.jar", "cf:+42", std::nullopt, name, std::nullopt}},
        {{"cf:18446744073709551615", "x.jar"}, Record{"mods", "x.jar", "cf:18446744073709551615", std::nullopt, name, std::nullopt}},
        {{"a.b", "x.jar"}, std::nullopt},
        {{"cf:", "x.jar"}, std::nullopt},
        {{"cf:-1", "x.jar"}, std::nullopt},
        {{"cf:18446744073709551616", "x.jar"}, std::nullopt},
        {{"", "x.jar"}, std::nullopt},
        {{"sodium", "pack.zip"}, std::nullopt},
        {{"sodium", "sub/x.jar"}, std::nullopt},
    };
    for (const auto& [entry, record] : cases)
        EXPECT_EQ(packmods::record_of_added(entry.first, entry.second, name), record) << entry.first << " " << entry.second;
}

// Runs the whole step that follows an import. Each test puts jars on disk with jar(), hands their
// origins to after(), and checks the list, the log and the marker.
class AfterImport : public ::testing::Test {
protected:
    void SetUp() override {
        mods::Instance record;
        record.loader = "fabric";
        mods::save_instance(IMPORT_MC, record);
    }
    static fs::path mods_dir() { return paths::instance_dir(IMPORT_MC) / "mods"; }
    static fs::path marker() { return paths::instance_dir(IMPORT_MC) / ".quarven-identified"; }
    // A jar in mods/ with its digests.
    static std::pair<std::string, std::string> jar(const std::string& name) {
        const std::string bytes = "bytes of " + name;
        testkit::write_file(mods_dir() / name, bytes);
        // SHA-1 first, SHA-512 second. The callers unpack the pair by position, and both are
        // strings, so a swap would compile.
        return {testkit::sha1(bytes), net::hash_file(mods_dir() / name, net::HashKind::Sha512)};
    }
    void after(const std::vector<Record>& added, const std::vector<curseforge::BatchFile>& batch,
               const std::vector<PackFile>& files) {
        // A new run for each call, which lets a test call after() twice.
        auto run = mods::content_run(IMPORT_MC, tasks::exiting());
        packmods::after_import(IMPORT_MC, added, batch, files, *run);
    }
    static bool logged(const std::string& line) { return testkit::log_text().find("] " + line) != std::string::npos; }

    fake::Modrinth m;
};

TEST_F(AfterImport, ThePacksOwnRecordsComeFirstSoOnlyUnmanagedJarsAreLookedUp) {
    jar("added.jar");
    jar("cf.jar");
    const auto [pack_sha1, pack_sha512] = jar("pack.jar");
    const auto [loose_sha1, loose_sha512] = jar("loose.jar");
    jar("unknown.jar");
    // Each digest is registered in one kind only. pack.jar can be found only by the SHA-512 from
    // the pack's file list, loose.jar only by the SHA-1 taken from the folder.
    m.add_hash(pack_sha512, {{"id", "PV"}, {"project_id", "PP"}});
    m.add_hash(loose_sha1, {{"id", "LV"}, {"project_id", "LP"}});
    m.add_project({{"id", "PP"}, {"slug", "pp"}, {"title", "Pack Mod"}});
    const auto cf = import_batch_file(9, 6, "cf.jar", "Curse Mod");

    // The optional can be dereferenced because "sodium" with "added.jar" is a pair that
    // record_of_added accepts.
    after({*packmods::record_of_added("sodium", "added.jar", "Added")}, {cf},
          {{"mods/pack.jar", pack_sha1, pack_sha512, std::nullopt}});

    const auto posts = m.server().requests("/v2/version_files");
    // The first request asks for the pack's own files, the second for the jars in the folder that
    // still have no entry. The second depends on the first being noted already; in the other order
    // pack.jar would be asked for twice.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(Json::parse(posts[0].body), (Json{{"hashes", {pack_sha512}}, {"algorithm", "sha512"}}));
    std::vector<std::string> asked = Json::parse(posts[1].body)["hashes"];
    // The order in which a folder is listed isn't fixed, so both sides are sorted before they are
    // compared.
    std::sort(asked.begin(), asked.end());
    std::vector<std::string> unmanaged = {loose_sha1, testkit::sha1("bytes of unknown.jar")};
    std::sort(unmanaged.begin(), unmanaged.end());
    EXPECT_EQ(asked, unmanaged) << "added.jar, cf.jar and pack.jar are noted by then";

    std::vector<std::vector<std::string>> noted;
    // A missing version or name is written as an empty string, so that an entry fits into a row of
    // strings.
    for (const auto& e : mods::load_managed(IMPORT_MC).files)
        noted.push_back({e.source, e.file, e.kind, e.version.value_or(""), e.name.value_or("")});
    // The rows follow the order of the sources: the added list, the CurseForge answer, the pack's
    // files, then the folder. LP has no project in the fake, so loose.jar is noted without a name.
    EXPECT_EQ(noted, (std::vector<std::vector<std::string>>{{"sodium", "added.jar", "user-launcher", "", "Added"},
                                                            {"cf:9", "cf.jar", "user-launcher", "1009", "Curse Mod"},
                                                            {"PP", "pack.jar", "user-launcher", "PV", "Pack Mod"},
                                                            {"LP", "loose.jar", "user-launcher", "LV", ""}}));
    ASSERT_TRUE(fs::exists(marker()));
    EXPECT_EQ(fs::file_size(marker()), 0u);
    // The count takes in both passes: three files from the import's own records and loose.jar from
    // the folder.
    EXPECT_TRUE(logged("Import into 1.21@imported: 4 file(s) identified\n"));
}

TEST_F(AfterImport, AFailedHashLookupLeavesNoMarkerAFailedNameLookupDoes) {
    const auto [sha1, sha512] = jar("pack.jar");
    m.add_hash(sha512, {{"id", "PV"}, {"project_id", "PP"}});
    // Only the names fail here. pack.jar is still found by its SHA-512, so it is noted and the
    // marker is written.
    m.server().on("GET", "/v2/projects", [](const fake::Request&) { return fake::Reply::status_only(404); });
    after({}, {}, {{"mods/pack.jar", sha1, sha512, std::nullopt}});
    EXPECT_TRUE(logged("Couldn't look up mod names: "));
    EXPECT_TRUE(fs::exists(marker()));
    EXPECT_TRUE(logged("Import into 1.21@imported: 1 file(s) identified\n"));

    // Removed so that the check below can only see a marker written by the second call.
    fs::remove(marker());
    // pack.jar is noted by now. Without another unmanaged jar the folder pass would have nothing
    // to ask, and the failing lookup would never be reached.
    jar("other.jar");
    m.server().on("POST", "/v2/version_files", [](const fake::Request&) { return fake::Reply::status_only(404); });
    // With no records and no pack files given, the failure can only come from the pass over the
    // folder.
    after({}, {}, {});
    EXPECT_TRUE(logged("Couldn't look up the pack's files on Modrinth: Modrinth answered 404"));
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_TRUE(logged("Import into 1.21@imported: 0 file(s) identified\n"));
}

}  // namespace
