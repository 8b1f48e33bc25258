// Attributing an instance's content files to Modrinth projects and noting them.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "instance/mods_managed.hpp"
#include "instance/packs.hpp"
#include "pack/packmods.hpp"
#include "support/modrinth_fake.hpp"
#include "support/log_lines.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using fake::Reply;
using packmods::PackFile;
using packmods::Record;
using testkit::log_text;
using testkit::read_file;
using testkit::write_file;

const std::string PACKMODS_MC = "1.21@pack";

TEST(PackMods, PlaceOfAPath) {
    using Place = std::optional<std::pair<std::string, std::string>>;
    // The folder is matched in any case and returned in lower case, while the file keeps its own
    // case. ".disabled" is cut off first, so "mods/x.JAR.DISABLED" gives "x.JAR" and
    // "mods/.disabled" has no name left. The file must lie directly in the folder and have its
    // ending: jar for mods, zip for the two pack folders.
    const std::vector<std::pair<std::string, Place>> cases = {
        {"mods/Foo.JAR", std::pair{"mods", "Foo.JAR"}},
        {"MODS/x.jar.disabled", std::pair{"mods", "x.jar"}},
        {"mods/x.JAR.DISABLED", std::pair{"mods", "x.JAR"}},
        {"resourcepacks/Pack.ZIP", std::pair{"resourcepacks", "Pack.ZIP"}},
        {"shaderpacks/s.zip", std::pair{"shaderpacks", "s.zip"}},
        {"mods/sub/x.jar", std::nullopt},
        {"/x.jar", std::nullopt},
        {"x.jar", std::nullopt},
        {"mods/x.zip", std::nullopt},
        {"config/x.jar", std::nullopt},
        {"mods/.disabled", std::nullopt},
        {"resourcepacks/p.jar", std::nullopt},
    };
    for (const auto& [path, place] : cases) EXPECT_EQ(packmods::place_of(path), place) << path;
}

TEST(PackMods, RecordsTakeTheSha512FirstAndNamesWhereKnown) {
    // The keys are in lower case while a.jar's digests are given in upper case, so the match has
    // to ignore case. Its SHA-1 "BB" would lead to P2; the SHA-512 "AA" leads to P1, and that one
    // is expected.
    const packmods::FoundVersions found = {{"aa", {"v1", "P1"}}, {"bb", {"v2", "P2"}}, {"cc", {"v3", "P3"}}};
    // Only P1 has an entry, so the record for P2 must come out without a name or icon instead of
    // being dropped.
    const packmods::ProjectInfos infos = {{"P1", {"One", "https://i/1.png"}}};
    const std::vector<PackFile> files = {
        {"mods/a.jar", "BB", "AA", std::nullopt},  // both digests: the SHA-512 decides
        {"mods/b.jar.disabled", "bb", std::nullopt, std::nullopt},
        {"config/c.jar", "cc", std::nullopt, std::nullopt},  // no place
        {"mods/d.jar", "dd", std::nullopt, std::nullopt},    // not found
    };
    EXPECT_EQ(packmods::modrinth_records(files, found, infos),
              (std::vector<Record>{{"mods", "a.jar", "P1", "v1", "One", "https://i/1.png"},
                                   {"mods", "b.jar", "P2", "v2", std::nullopt, std::nullopt}}));
}

TEST(PackMods, IdentifyingSendsEachDigestKindOnceAndAsksNamesInHundreds) {
    fake::Modrinth m;
    std::vector<PackFile> files;
    // 101 projects are one more than fits into a single name request.
    for (int i = 0; i < 101; ++i) {
        // Padded to 40 hex digits, the length of a real SHA-1, and different for each file because
        // the number is i + 1.
        const std::string sha1 = fmt::format("{:040x}", i + 1);
        files.push_back({fmt::format("mods/m{}.jar", i), sha1, std::nullopt, std::nullopt});
        m.add_hash(sha1, {{"id", fmt::format("v{}", i)}, {"project_id", fmt::format("P{}", i)}});
        m.add_project({{"id", fmt::format("P{}", i)}, {"slug", fmt::format("p{}", i)}, {"title", fmt::format("Mod {}", i)}});
    }
    // The fake doesn't know this SHA-512. The file gives no record, and its SHA-1 isn't tried
    // afterwards.
    files.push_back({"mods/big.jar", "11", std::string(128, 'e'), std::nullopt});
    files.push_back({"notes/x.txt", "22", std::nullopt, std::nullopt});
    const auto got = packmods::identify_files(files);
    EXPECT_TRUE(got.complete);
    // The 101 small jars alone. big.jar isn't found and x.txt has no place, yet neither makes the
    // result incomplete.
    ASSERT_EQ(got.records.size(), 101u);
    EXPECT_EQ(got.records[100].name, "Mod 100");
    const auto posts = m.server().requests("/v2/version_files");
    ASSERT_EQ(posts.size(), 2u);
    // The SHA-512 request goes out before the SHA-1 one, so the requests can be checked by
    // position.
    EXPECT_EQ(Json::parse(posts[0].body), (Json{{"hashes", {std::string(128, 'e')}}, {"algorithm", "sha512"}}));
    EXPECT_EQ(Json::parse(posts[1].body)["hashes"].size(), 101u) << "11 goes by its SHA-512 alone; x.txt has no place";
    // 100 names in one request and the last one in another.
    EXPECT_EQ(m.server().count("/v2/projects"), 2u);
}

// Feeds ready-made records to packmods::apply, with no lookup involved, so what gets noted depends
// only on the files on disk and the lists already saved.
class Noting : public ::testing::Test {
protected:
    static fs::path mods_dir() { return paths::instance_dir(PACKMODS_MC) / "mods"; }
    static std::size_t apply(const std::vector<Record>& records) {
        auto run = mods::content_run(PACKMODS_MC, tasks::exiting());
        return packmods::apply(PACKMODS_MC, records, *run).noted;
    }
    // Everything but the file name derives from the project: "C" gives version "C-v" and name
    // "Name C". There is no icon.
    static Record mod(const std::string& file, const std::string& project) {
        return {"mods", file, project, project + "-v", "Name " + project, std::nullopt};
    }
};

TEST_F(Noting, ModsAreNotedUnlessAnotherKindClaimsThem) {
    // gone.jar is left out on purpose, and new.jar exists only in its disabled form.
    for (const char* f : {"opt.jar", "mine.jar", "old.jar", "new.jar.disabled", "pack.jar"}) write_file(mods_dir() / f, "x");
    // Two of the names differ in case from the files on disk, so the entries must be matched
    // without regard to case.
    write_file(mods::managed_file(PACKMODS_MC),
               R"({"files":[{"source":"sodium","file":"opt.jar","kind":"optimization"},{"source":"me","file":"MINE.JAR","kind":"user"},)"
               R"({"source":"was","file":"OLD.jar","kind":"user-launcher"},{"source":"rp","file":"pack.jar","kind":"resourcepack"}]})");
    const std::size_t noted = apply({mod("opt.jar", "A"), mod("mine.jar", "B"), mod("old.jar", "C"), mod("new.jar", "D"),
                                     mod("gone.jar", "E"), mod("pack.jar", "F")});
    EXPECT_EQ(noted, 3u);
    std::vector<std::vector<std::string>> entries;
    for (const auto& e : mods::load_managed(PACKMODS_MC).files) entries.push_back({e.source, e.file, e.kind, e.version.value_or("")});
    // The kept entries stay in front in their old order. The entry for OLD.jar is taken out, and
    // its replacement joins the new ones at the end under the name from the record.
    EXPECT_EQ(entries, (std::vector<std::vector<std::string>>{{"sodium", "opt.jar", "optimization", ""},
                                                              {"me", "MINE.JAR", "user", ""},
                                                              {"rp", "pack.jar", "resourcepack", ""},
                                                              {"C", "old.jar", "user-launcher", "C-v"},
                                                              {"D", "new.jar", "user-launcher", "D-v"},
                                                              {"F", "pack.jar", "user-launcher", "F-v"}}));
}

TEST_F(Noting, AListThatCantBeWrittenCountsNothing) {
    write_file(mods_dir() / "a.jar", "x");
    // A folder where the list belongs, and a full one where it would be kept aside.
    fs::create_directories(mods::managed_file(PACKMODS_MC));
    // The file inside matters: an empty folder could be replaced by a rename, a full one can't.
    write_file(fs::path(mods::managed_file(PACKMODS_MC).string() + ".broken") / "x", "x");
    // The jar exists and nothing else claims it, so the 0 comes from the failed save alone: only
    // what reached the disk is counted.
    EXPECT_EQ(apply({mod("a.jar", "A")}), 0u);
    EXPECT_NE(log_text().find("] Couldn't note the mods of 1.21@pack: "), std::string::npos);
}

TEST_F(Noting, PacksInTheirFoldersAreRecordedWithTheirNames) {
    write_file(packs::dir(PACKMODS_MC, "resourcepack") / "Dark.v2.zip", "z");
    write_file(packs::dir(PACKMODS_MC, "resourcepack") / "Upper.ZIP", "z");
    write_file(packs::dir(PACKMODS_MC, "shader") / "s.zip", "z");
    write_file(mods_dir() / "a.jar", "x");
    // An older record for the same shader, with its name in another case. It has to be replaced by
    // the "s.zip" record below, not kept beside it.
    packs::record_added(PACKMODS_MC, "shader", "S.ZIP", "old", "Old", std::nullopt);
    // Four of the six have a file where their record says. gone.zip doesn't exist, and Dark.v2.zip
    // lies in the resource packs, so the record that places it in shaderpacks is skipped.
    const std::size_t noted = apply({
        {"resourcepacks", "Dark.v2.zip", "dark", "v1", std::nullopt, std::nullopt},
        {"resourcepacks", "gone.zip", "gone", "v2", "Gone", std::nullopt},
        {"shaderpacks", "Dark.v2.zip", "not-here", "v3", std::nullopt, std::nullopt},
        mod("a.jar", "A"),
        {"shaderpacks", "s.zip", "cf:7", "9", "Shady", "https://cdn.example/s.png"},
        {"resourcepacks", "Upper.ZIP", "up", std::nullopt, std::nullopt, std::nullopt},
    });
    EXPECT_EQ(noted, 4u);
    // Without a given name the file name less ".zip" is used, and only that last ending goes:
    // "Dark.v2.zip" gives "Dark.v2". Upper.ZIP, with its ending in capitals, is expected with an
    // empty name. The replaced shader stands at its turn among the new records, not at its old
    // place in front.
    EXPECT_EQ(packs::load_record(PACKMODS_MC).packs,
              (std::vector<packs::Recorded>{{"resourcepack", "Dark.v2.zip", "dark", "Dark.v2", std::nullopt},
                                            {"shader", "s.zip", "cf:7", "Shady", "https://cdn.example/s.png"},
                                            {"resourcepack", "Upper.ZIP", "up", "", std::nullopt}}));
    // The jar in the same batch goes to the list of mods, not to the record of packs.
    EXPECT_EQ(mods::load_managed(PACKMODS_MC).files.size(), 1u);
}

TEST_F(Noting, APackThatCantBeNotedIsLoggedAndNotCounted) {
    write_file(packs::dir(PACKMODS_MC, "resourcepack") / "p.zip", "z");
    // The record of packs is a file of its own, so it is blocked separately from the list of mods,
    // with the same pair of folders.
    fs::create_directories(packs::record_file(PACKMODS_MC));
    write_file(fs::path(packs::record_file(PACKMODS_MC).string() + ".broken") / "x", "x");
    EXPECT_EQ(apply({{"resourcepacks", "p.zip", "p", std::nullopt, std::nullopt, std::nullopt}}), 0u);
    // A pack that fails is named in the log by its file, while a failed list of mods is logged
    // once for the whole instance.
    EXPECT_NE(log_text().find("] Couldn't note p.zip in 1.21@pack: Couldn't save the pack list.\n"), std::string::npos);
}

}  // namespace
