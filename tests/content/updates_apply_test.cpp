// Applying one planned update: the download, the move into place and the records that follow.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>

#include "catalog/modrinth_records.hpp"
#include "content/updates.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "instance/mods_managed.hpp"
#include "instance/mods_record.hpp"
#include "instance/packs.hpp"
#include "support/log_lines.hpp"
#include "support/modrinth_fake.hpp"
#include "support/testkit.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::log_text;
using testkit::read_file;
using testkit::write_file;
using Strings = std::vector<std::string>;

// The update tests below read and write this one instance; the part after the @ differs from the
// names the planning and run suites use, so their folders stay apart.
const std::string APPLY_MC = "1.20.1@apply";

fs::path apply_file(const std::string& rel) {
    return paths::instance_dir(APPLY_MC) / rel;
}

// The names in a folder of the instance, sorted.
std::set<std::string> names_in(const std::string& rel) {
    // A set lets a test compare the whole folder in one equality, so a leftover file fails it as
    // surely as a missing one. The iterator throws when the folder doesn't exist, so ask only for
    // folders that are there.
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(apply_file(rel))) out.insert(e.path().filename().string());
    return out;
}

// Every file of the instance folder and its bytes.
std::map<std::string, std::string> snapshot() {
    // Keys are paths relative to the instance folder, so two snapshots compare directly. Only
    // regular files are taken: an empty folder left behind doesn't show and needs its own check.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(paths::instance_dir(APPLY_MC)))
        if (e.is_regular_file()) out[fs::relative(e.path(), paths::instance_dir(APPLY_MC)).string()] = read_file(e.path());
    return out;
}

// By default an enabled optional mod listed in the managed record. Passing nullopt as the managed
// kind describes a file the user added, which the pack test uses to steer the renaming to the
// packs record.
updates::Target apply_target(std::string source, std::string file, std::string kind = "mod",
                       std::optional<std::string> managed_kind = "optional", bool disabled = false) {
    updates::Target t;
    t.source = std::move(source);
    t.file = std::move(file);
    t.kind = std::move(kind);
    t.managed_kind = std::move(managed_kind);
    t.disabled = disabled;
    return t;
}

// Runs updates::apply directly with hand-made plans, so no catalogue lookup takes part. The fake
// serves the downloads, and one content run, taken in SetUp, is handed to each apply of a test.
class UpdateApply : public ::testing::Test {
protected:
    void SetUp() override {
        mods::save_instance(APPLY_MC, {});
        // The run is optional because it can be taken only here, after the fixture has been
        // constructed and the instance record saved. It stays held until the fixture is destroyed.
        run = mods::content_run(APPLY_MC, tasks::exiting());
    }
    void TearDown() override {
        // The hooks are globals, so a throwing one set by a test would break the moves and
        // deletions of later tests. TearDown also runs after a failed assertion, which a reset at
        // the end of a test body would not.
        updates::test_hooks::before_move = nullptr;
        updates::test_hooks::before_remove_old = nullptr;
    }

    // A file served under `name` with the bytes "new {name}", as a version lists it.
    modrinth::VersionFile served(const std::string& name, bool primary = true) {
        // Built from the name exactly as given, blanks included: " New.jar " holds "new  New.jar
        // ". The checksum below is taken over the same bytes, so an untouched entry passes the
        // check after the download.
        const std::string bytes = "new " + name;
        return {.url = m.add_file(fake_name(name), bytes), .filename = name, .primary = primary, .hashes = {testkit::sha1(bytes)}};
    }
    // The fake's file host takes URL-safe names only.
    static std::string fake_name(const std::string& name) {
        // Letters, digits and dots stay and anything else becomes an underscore: " New.jar " is
        // served as "_New.jar_". Names that differ only in replaced characters would share one
        // address. The cast is needed because isalnum is undefined for negative char values.
        std::string out;
        for (const char c : name) out += std::isalnum(static_cast<unsigned char>(c)) || c == '.' ? c : '_';
        return out;
    }
    // Id, number and type are fixed because these tests turn on the files and the target; the
    // target keeps whatever file name and kind the test gave it.
    static updates::Plan plan(updates::Target t, std::vector<modrinth::VersionFile> files) {
        return {std::move(t), modrinth::Version{.id = "v2", .version_number = "2.0", .version_type = "release", .files = std::move(files)}};
    }
    void apply(const updates::Plan& p) { updates::apply(APPLY_MC, p, *run); }
    // The message of what apply threw, or "no failure" when it returned, so a test can demand a
    // failure without fixing its wording.
    std::string failure(const updates::Plan& p) {
        return testkit::failure_of([&] { apply(p); });
    }

    fake::Modrinth m;
    std::optional<mods::ContentRun> run;
};

// Two updates in a row, the second starting from the file the first one left, cover both ways of
// choosing among a version's files.
TEST_F(UpdateApply, TheChosenFileIsFetchedAndPutInPlace) {
    write_file(apply_file("mods/old.jar"), "old");
    // The primary file comes second in the list, so a choice made by position alone would fetch
    // a.jar.
    auto a = served("a.jar", false), b = served("b.jar", true);
    apply(plan(apply_target("x", "old.jar"), {a, b}));
    EXPECT_EQ(m.server().count("/files/a.jar"), 0u);
    EXPECT_EQ(read_file(apply_file("mods/b.jar")), "new b.jar");
    // The old file is gone as well: b.jar has to be the whole content of the folder.
    EXPECT_EQ(names_in("mods"), (std::set<std::string>{"b.jar"}));

    auto c = served("c.jar", false), d = served("d.jar", false);
    apply(plan(apply_target("x", "b.jar"), {c, d}));
    EXPECT_EQ(names_in("mods"), (std::set<std::string>{"c.jar"})) << "none primary: the first";
    // names_in throws for a missing folder, so this line also expects the staging folder itself to
    // outlive the update.
    EXPECT_TRUE(names_in(".quarven-updates").empty()) << "the staged file was moved";
    // The bracket closes the prefix of a log line and the newline ends it, so the search pins the
    // whole message rather than a part of it.
    EXPECT_NE(log_text().find("] Updated x in " + APPLY_MC + ": old.jar -> b.jar\n"), std::string::npos) << log_text();
    EXPECT_NE(log_text().find("] Updated x in " + APPLY_MC + ": b.jar -> c.jar\n"), std::string::npos);
}

// Each plan has one defect: an empty file list, an extension that doesn't suit a mod, or a missing
// SHA-1. All three must be found before a request goes out.
TEST_F(UpdateApply, RefusalsBeforeTheDownloadChangeNothing) {
    write_file(apply_file("mods/old.jar"), "old");
    // With a record in place, the snapshot would also reveal an entry renamed too early.
    write_file(mods::managed_file(APPLY_MC), R"({"files":[{"source":"x","file":"old.jar","kind":"optional"}]})");
    const auto before = snapshot();

    EXPECT_EQ(failure(plan(apply_target("x", "old.jar"), {})), "This Modrinth version has no files.");
    EXPECT_EQ(failure(plan(apply_target("x", "old.jar"), {served("x.zip")})), "Refusing an unexpected file name: x.zip");
    auto unsigned_file = served("new.jar");
    // The file is still served and otherwise valid, so the missing checksum alone must cause the
    // refusal.
    unsigned_file.hashes.sha1.reset();
    EXPECT_NE(failure(plan(apply_target("x", "old.jar"), {unsigned_file})), "no failure") << "no checksum, no download";

    // This counts requests of any kind, so the refusals can't come from a download that was tried
    // first.
    EXPECT_EQ(m.server().count(), 0u);
    EXPECT_EQ(snapshot(), before);
    // The snapshot holds files only and would miss an empty staging folder, hence the separate
    // check.
    EXPECT_FALSE(fs::exists(apply_file(".quarven-updates")));
}

// A disabled mod carries ".disabled" on disk, while the target, the record and the log use the
// name without it. The suffix must come back on the new file and stay out of the other three.
TEST_F(UpdateApply, ADisabledModStaysDisabledUnderItsNewNameAndLosesItsPin) {
    write_file(apply_file("mods/old.jar.disabled"), "old");
    // The entry is spelled OLD.jar and the target old.jar, so it has to be matched regardless of
    // letter case. Its empty kind gives way to the target's managed kind, and its version, the
    // pin, must vanish; the second entry shows that other pins stay.
    write_file(mods::managed_file(APPLY_MC), R"({"files":[{"source":"sodium","file":"OLD.jar","kind":"","version":"1.0"},)"
                                       R"({"source":"other","file":"other.jar","kind":"optional","version":"3"}]})");
    apply(plan(apply_target("sodium", "old.jar", "mod", "optimization", true), {served(" New.jar ")}));

    EXPECT_EQ(names_in("mods"), (std::set<std::string>{"New.jar.disabled"}));
    // The bytes still contain the blanks because the fake made them from the untrimmed name; only
    // the file name is trimmed.
    EXPECT_EQ(read_file(apply_file("mods/New.jar.disabled")), "new  New.jar ");
    // Comparing the full text fixes the order of the entries, the two-space indent and the missing
    // final newline, and shows that the updated entry has no version key at all, not an empty one.
    EXPECT_EQ(read_file(mods::managed_file(APPLY_MC)),
              "{\n  \"files\": [\n"
              "    {\n      \"source\": \"sodium\",\n      \"file\": \"New.jar\",\n      \"kind\": \"optimization\"\n    },\n"
              "    {\n      \"source\": \"other\",\n      \"file\": \"other.jar\",\n      \"kind\": \"optional\",\n      \"version\": \"3\"\n    }\n"
              "  ]\n}");
    EXPECT_NE(log_text().find(": old.jar -> New.jar\n"), std::string::npos) << "trimmed everywhere";
}

// Three cases share one mods folder: the new name equals the old one, belongs to a different file,
// or differs from the old one in letter case alone. Files from earlier cases stay and appear in
// the last listing.
TEST_F(UpdateApply, TheOldFileIsReplacedButNeverAnotherOneAtTheNewName) {
    // The same name: replaced in one step, nothing to delete.
    write_file(apply_file("mods/same.jar"), "old");
    apply(plan(apply_target("a", "same.jar"), {served("same.jar")}));
    EXPECT_EQ(read_file(apply_file("mods/same.jar")), "new same.jar");

    // The new name is another file's, a user's own jar: that update fails and changes nothing.
    write_file(apply_file("mods/old.jar"), "old");
    write_file(apply_file("mods/beside.jar"), "someone else's");
    write_file(mods::managed_file(APPLY_MC), R"({"files":[{"source":"b","file":"old.jar","kind":"optional"}]})");
    // The target's own file is old.jar, so beside.jar counts as foreign even though an update
    // wants that name. Overwriting it would destroy a jar the launcher didn't put there.
    EXPECT_EQ(failure(plan(apply_target("b", "old.jar"), {served("beside.jar")})), "beside.jar is already another file in mods");
    EXPECT_EQ(read_file(apply_file("mods/beside.jar")), "someone else's");
    EXPECT_EQ(read_file(apply_file("mods/old.jar")), "old");
    EXPECT_EQ(mods::load_managed(APPLY_MC).files.at(0).file, "old.jar") << "the user's jar isn't recorded as managed";

    // Names that differ only in letter case are two files here: the old spelling goes.
    write_file(apply_file("mods/Sodium.jar"), "old");
    // This case relies on a file system that tells letter case apart. Where it doesn't, Sodium.jar
    // and sodium.jar would be one file, and deleting the old spelling would delete the new build.
    apply(plan(apply_target("c", "Sodium.jar"), {served("sodium.jar")}));
    EXPECT_EQ(names_in("mods"), (std::set<std::string>{"same.jar", "old.jar", "beside.jar", "sodium.jar"}));
    // Neither the same-name case nor the case change may attempt a deletion that fails; such an
    // attempt would leave this text in the log.
    EXPECT_EQ(log_text().find("couldn't delete"), std::string::npos) << log_text();
}

// The checksum is right and only the stated size is wrong, so the failure has to come from the
// size.
TEST_F(UpdateApply, TheDownloadIsBoundedByTheSizeModrinthGives) {
    write_file(apply_file("mods/old.jar"), "old");
    auto file = served("new.jar");
    // The served text has 11 bytes, so the download passes the limit of 3 early on.
    file.size = 3;  // "new new.jar" is longer
    EXPECT_EQ(failure(plan(apply_target("x", "old.jar"), {file})), "Couldn't download new.jar: wrong size");
    EXPECT_EQ(m.server().count("/files/new.jar"), 1u) << "more than the size isn't asked for again";
    EXPECT_EQ(names_in("mods"), (std::set<std::string>{"old.jar"}));
}

// The managed kind decides which record follows the rename: nullopt leads to the packs record,
// "shader" to the managed one. The parts build on each other, as the shade.zip entry written first
// is checked again after the second update.
TEST_F(UpdateApply, PacksAreFollowedInTheirRecordTheIrisSettingsAndTheOptions) {
    // A resource pack added by the user: .quarven-packs.json and both pack lines of options.txt.
    write_file(apply_file("resourcepacks/old.zip"), "old");
    // OLD.zip differs in case from the file on disk and must still be found. The shader entry
    // shares its file name with the managed pack below, so a rename that touched both records
    // would show.
    write_file(packs::record_file(APPLY_MC), R"({"packs":[{"kind":"resourcepack","file":"OLD.zip","slug":"rp","name":"RP"},)"
                                       R"({"kind":"shader","file":"shade.zip","slug":"s","name":"S"}]})");
    // The pack stands in both lists as file/old.zip, next to a built-in pack and an unrelated line
    // that must come through unchanged.
    write_file(apply_file("options.txt"), "lang:en_us\nresourcePacks:[\"vanilla\",\"file/old.zip\"]\n"
                                      "incompatibleResourcePacks:[\"file/old.zip\"]\n");
    // The extension is accepted in capitals and kept that way on disk, in the record and in the
    // options.
    apply(plan(apply_target("rp", "old.zip", "resourcepack", std::nullopt), {served("New.ZIP")}));
    EXPECT_EQ(names_in("resourcepacks"), (std::set<std::string>{"New.ZIP"}));
    const auto record = packs::load_record(APPLY_MC).packs;
    ASSERT_EQ(record.size(), 2u);
    // The entry keeps its place in the list; only its file name changes.
    EXPECT_EQ(record[0].file, "New.ZIP");
    EXPECT_EQ(record[1].file, "shade.zip");
    EXPECT_EQ(read_file(apply_file("options.txt")), "lang:en_us\nresourcePacks:[\"vanilla\",\"file/New.ZIP\"]\n"
                                                "incompatibleResourcePacks:[\"file/New.ZIP\"]\n");

    // The launcher's shader pack: .quarven-mods.json, and the selection with shaders kept off.
    write_file(apply_file("shaderpacks/shade.zip"), "old");
    write_file(mods::managed_file(APPLY_MC), R"({"files":[{"source":"shade","file":"shade.zip","kind":"shader"}]})");
    // Shaders are switched off here, so an update that selected the new pack by turning shaders on
    // would be caught by the comparison of both values below.
    write_file(packs::iris_file(APPLY_MC), "maxShadowRenderDistance=8\nshaderPack=shade.zip\nenableShaders=false\n");
    apply(plan(apply_target("shade", "shade.zip", "shader", "shader"), {served("shade-2.zip")}));
    EXPECT_EQ(names_in("shaderpacks"), (std::set<std::string>{"shade-2.zip"}));
    EXPECT_EQ(mods::load_managed(APPLY_MC).files.at(0).file, "shade-2.zip");
    EXPECT_EQ(packs::iris_get(APPLY_MC), (packs::IrisState{"shade-2.zip", false}));
    EXPECT_EQ(packs::load_record(APPLY_MC).packs[1].file, "shade.zip") << "a managed pack is renamed in its own record only";

    // A shader pack that isn't selected leaves the settings as they are.
    write_file(apply_file("shaderpacks/other.zip"), "old");
    // Taken after the previous update, so the settings name shade-2.zip while other.zip is the
    // pack being replaced. The whole text must stay equal, down to the setting that iris_get
    // doesn't return.
    const std::string iris = read_file(packs::iris_file(APPLY_MC));
    apply(plan(apply_target("o", "other.zip", "shader", std::nullopt), {served("other-2.zip")}));
    EXPECT_EQ(read_file(packs::iris_file(APPLY_MC)), iris);
}

// The deletion comes after the new file is in place, so its failure is reported in the log and not
// thrown: apply returns normally and still writes its "Updated" line.
TEST_F(UpdateApply, AnOldFileThatCantBeDeletedIsLoggedAndTheUpdateStands) {
    write_file(apply_file("mods/old.jar"), "old");
    // Throws in place of the deletion, which stands in for a file the system refuses to remove,
    // whatever rights the tests run with.
    updates::test_hooks::before_remove_old = [](const fs::path&) {
        throw fs::filesystem_error("remove", std::make_error_code(std::errc::permission_denied));
    };
    apply(plan(apply_target("x", "old.jar"), {served("new.jar")}));
    EXPECT_EQ(read_file(apply_file("mods/new.jar")), "new new.jar");
    // The wording follows the error code: permission_denied is EACCES, which has the number 13 on
    // Linux.
    EXPECT_NE(log_text().find("] Update: couldn't delete the old " + apply_file("mods/old.jar").string() + ": Permission denied (os error 13)\n"),
              std::string::npos)
        << log_text();
    EXPECT_NE(log_text().find("] Updated x in "), std::string::npos);
}

// Two failures at different depths: a download whose bytes don't match the checksum, then a move
// that breaks after the check has passed. Old jar, record and options must survive both.
TEST_F(UpdateApply, AFailedCheckOrMoveLeavesTheFolderAndTheRecordsAsTheyWere) {
    write_file(apply_file("mods/mod.jar"), "old");
    write_file(mods::managed_file(APPLY_MC), R"({"files":[{"source":"x","file":"mod.jar","kind":"optional","version":"1"}]})");
    write_file(apply_file("options.txt"), "resourcePacks:[\"vanilla\"]\n");
    const auto before = snapshot();

    auto wrong = served("mod.jar");
    // The server sends "new mod.jar" while the plan promises the hash of other bytes, so the
    // transfer succeeds and the check alone fails.
    wrong.hashes.sha1 = testkit::sha1("other bytes");
    EXPECT_NE(failure(plan(apply_target("x", "mod.jar"), {wrong})), "no failure");
    auto after = snapshot();
    // What a rejected download leaves in the staging folder isn't fixed by this test, so those
    // entries are dropped before comparing.
    std::erase_if(after, [](const auto& kv) { return kv.first.starts_with(".quarven-updates/"); });
    EXPECT_EQ(after, before);

    // The same name: the old file is replaced only by a move that succeeds.
    updates::test_hooks::before_move = [](const fs::path&) {
        throw fs::filesystem_error("rename", std::make_error_code(std::errc::no_space_on_device));
    };
    EXPECT_NE(failure(plan(apply_target("x", "mod.jar"), {served("mod.jar")})), "no failure");
    after = snapshot();
    // at() throws if the staged file is missing, which also fails the test.
    EXPECT_EQ(after.at(".quarven-updates/mod.jar"), "new mod.jar") << "the checked download waits in the staging folder";
    // With this one expected addition removed, the rest must equal the snapshot, including the
    // pinned version in the record.
    after.erase(".quarven-updates/mod.jar");
    EXPECT_EQ(after, before);
    EXPECT_EQ(log_text().find("Updated x"), std::string::npos);
}

}  // namespace
