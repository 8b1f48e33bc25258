// The list of files fetched by hand: reading and writing it, placing downloaded files by their
// SHA-1, and throwing away an import that didn't finish.
#include <gtest/gtest.h>

#include "core/commands.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "instance/mods_managed.hpp"
#include "pack/instance_pack_manual.hpp"
#include "pack/instance_pack_rules.hpp"
#include "pack/instance_pack_state.hpp"
#include "support/calls.hpp"
#include "support/log_lines.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using instance_pack::ManualFile;

// Exercises the hand-fetched list of one instance, through the C++ functions and through the named
// commands, and checks the result on disk. A test saves a list or writes its raw text, makes
// downloaded files in a separate folder, and has them placed; placing matches by SHA-1, copies
// into the instance and rewrites or removes the list. Discarding is tested on the same instance
// folder, where a marker file tells a half-made import from a finished one. The id of the running
// import is shared state outside the fixture, so a test that sets it must clear it again.
constexpr const char* MANUAL_BUSY = "A modpack is already installing. Wait until it's done.";

// Derives the name, URL and size from the file id, so entry 7 is "Name 7" with size 107 and two
// entries are easy to tell apart. A mod id of 0, the default, means the file has no project, which
// decides whether placing it is noted among the managed mods.
ManualFile manual_entry(std::uint64_t file, const std::string& file_name, std::optional<std::string> sha1,
                        std::optional<std::string> folder = std::nullopt, bool missing = false, std::uint64_t mod = 0) {
    return {file, mod, "Name " + std::to_string(file), file_name, "https://pages.test/projects/" + std::to_string(file),
            std::move(sha1), std::move(folder), 100 + file, missing};
}

struct PackManual : ::testing::Test {
    const std::string mc = "1.20.1@pack";
    fs::path dir() const { return paths::instance_dir(mc); }
    fs::path list_file() const { return dir() / ".quarven-manual.json"; }
    // The instance folder has to exist first: several tests put links and folders inside it before
    // calling anything that would create it.
    void SetUp() override { fs::create_directories(dir()); }
    // A file the user downloaded.
    static std::string downloaded(const std::string& name, const std::string& bytes) {
        // Kept outside the instance, so a file found there afterwards got there by placing.
        const fs::path p = testkit::temp_root() / "downloads" / name;
        testkit::write_file(p, bytes);
        return p.string();
    }
    // Takes the lock because the commands read the same variable. The value outlives the fixture:
    // a test that leaves an id here would have later tests on this instance refused as busy, hence
    // the calls with nullopt.
    void hold_import(const std::optional<std::string>& id) const {
        const std::lock_guard hold(instance_pack::PACK_INSTANCE_LOCK);
        instance_pack::PACK_INSTANCE = id;
    }
};

TEST_F(PackManual, TheListIsReadLenientlyAndWrittenWithAllNineKeys) {
    // An unknown key ("other") is ignored, and an absent sha1, folder or missing reads as nothing,
    // nothing and false. One entry without its url empties the whole list, even though the entry
    // before it is complete. An object instead of an array, and text that isn't JSON, read as an
    // empty list too, without an exception.
    const std::pair<std::string, std::vector<ManualFile>> reads[] = {
        {R"([{"fileId":1,"modId":2,"name":"n","fileName":"f.jar","url":"u","size":3,"sha1":null,"other":1}])",
         {{1, 2, "n", "f.jar", "u", std::nullopt, std::nullopt, 3, false}}},
        {R"([{"fileId":1,"modId":2,"name":"n","fileName":"f.jar","url":"u","size":3,"folder":"mods","missing":true}])",
         {{1, 2, "n", "f.jar", "u", std::nullopt, "mods", 3, true}}},
        {R"([{"fileId":1,"modId":2,"name":"n","fileName":"f.jar","url":"u","size":3},)"
         R"({"fileId":1,"modId":2,"name":"n","fileName":"f.jar","size":3}])",
         {}},
        {R"({"fileId":1})", {}},
        {"[", {}},
    };
    for (const auto& [text, want] : reads) {
        testkit::write_file(list_file(), text);
        EXPECT_EQ(instance_pack::load_manual(mc), want) << text;
    }

    // The text is compared exactly, so key order, indentation and the explicit nulls are part of
    // what is checked. Entry 7 leaves its options at their defaults; entry 8 sets them, which
    // covers both forms of the nullable keys.
    instance_pack::save_manual(mc, {manual_entry(7, "a.jar", std::nullopt), manual_entry(8, "b.zip", "ab", "resourcepacks", true, 5)});
    EXPECT_EQ(testkit::read_file(list_file()), R"([
  {
    "fileId": 7,
    "modId": 0,
    "name": "Name 7",
    "fileName": "a.jar",
    "url": "https://pages.test/projects/7",
    "sha1": null,
    "folder": null,
    "size": 107,
    "missing": false
  },
  {
    "fileId": 8,
    "modId": 5,
    "name": "Name 8",
    "fileName": "b.zip",
    "url": "https://pages.test/projects/8",
    "sha1": "ab",
    "folder": "resourcepacks",
    "size": 108,
    "missing": true
  }
])");
    // The previous save left a file here, so this shows that an existing list is removed, not just
    // that none gets written.
    instance_pack::save_manual(mc, {manual_entry(8, "b.zip", "ab", std::nullopt, true)});
    EXPECT_FALSE(fs::exists(list_file())) << "only missing entries: no file";
    // With no file on disk the command answers an empty array, not an error.
    EXPECT_EQ(testkit::call("instance_pack_manual_list", {{"id", mc}}), commands::Answer(Json::array()));

    // A list that doesn't read is kept aside by the next placing, not deleted.
    testkit::write_file(list_file(), "[{broken");
    // The broken list counts as empty, so a.jar has nothing to match and is reported by its file
    // name. The old text must survive under the new name byte for byte.
    const auto placed = instance_pack::place_manual(mc, {downloaded("a.jar", "a")});
    EXPECT_EQ(placed.unmatched, std::vector<std::string>{"a.jar"});
    EXPECT_FALSE(fs::exists(list_file()));
    EXPECT_EQ(testkit::read_file(dir() / ".quarven-manual.json.broken"), "[{broken");
}

TEST_F(PackManual, FilesArePlacedByTheirContentUnderTheEntrysName) {
    const std::string alpha = "alpha-bytes";
    // The entry carries its SHA-1 in capitals while the hash of the downloaded file comes out in
    // lower case, so a match proves that case is ignored.
    std::string upper = testkit::sha1(alpha);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The first two entries want the same content. The missing one stands first on purpose: a
    // search that didn't skip it would take the bytes for never.jar.
    const std::vector<ManualFile> list = {
        manual_entry(1, "never.jar", testkit::sha1(alpha), std::nullopt, true),   // missing: never matched
        manual_entry(11, "alpha.jar", upper, std::nullopt, false, 1),              // no folder: mods
        manual_entry(22, "bee.zip", testkit::sha1("bee"), "resourcepacks"),        // no resourcepacks/ yet
        manual_entry(44, "dee.zip", testkit::sha1("dee"), "shaderpacks"),
    };
    instance_pack::save_manual(mc, list);
    // The listing includes the missing entry and gives the SHA-1 back in the capitals it was saved
    // with.
    ASSERT_EQ(testkit::call("instance_pack_manual_list", {{"id", mc}}), commands::Answer(Json(list)));

    // Right bytes under a wrong name. It is passed twice below: the first time takes the alpha.jar
    // entry, the second finds no entry left and goes to the unmatched files.
    const std::string renamed = downloaded("renamed.bin", alpha);
    const auto answer = testkit::call(
        "instance_pack_manual_place",
        {{"id", mc},
         {"paths",
          {downloaded("alpha.jar", "other bytes"), renamed, renamed, downloaded("bee-1.zip", "bee"), "relative/x.jar",
           "/nowhere/gone.jar", (testkit::temp_root() / "downloads").string()}}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // Placed files go by the entry's name, unmatched ones by the last part of the path given, in
    // the order given. The downloaded alpha.jar is unmatched because its name fits but its bytes
    // don't. A relative path, a file that isn't there and a folder are reported the same way and
    // don't stop the rest. The last list, what is left to fetch, leaves out the missing entry.
    EXPECT_EQ(*answer, Json(instance_pack::ManualPlaced{{"alpha.jar", "bee.zip"},
                                                        {"alpha.jar", "renamed.bin", "x.jar", "gone.jar", "downloads"},
                                                        {list[3]}}));
    EXPECT_EQ(testkit::read_file(dir() / "mods" / "alpha.jar"), alpha);
    EXPECT_EQ(testkit::read_file(dir() / "resourcepacks" / "bee.zip"), "bee");
    // Unlike the answer, the saved list still has the missing entry beside the one left to fetch.
    EXPECT_EQ(instance_pack::load_manual(mc), (std::vector<ManualFile>{list[0], list[3]}));
    EXPECT_NE(testkit::log_text().find("Placed 2 hand-downloaded file(s) into 1.20.1@pack"), std::string::npos);

    // The mod with a project is noted; the pack without one isn't.
    const auto managed = mods::load_managed(mc).files;
    // Only alpha.jar has a mod id. Its source is "cf:" with that id, and its version is the file
    // id, 11, as text.
    ASSERT_EQ(managed.size(), 1u);
    EXPECT_EQ(managed[0].source, "cf:1");
    EXPECT_EQ(managed[0].file, "alpha.jar");
    EXPECT_EQ(managed[0].version, "11");
    EXPECT_EQ(managed[0].name, "Name 11");
    EXPECT_FALSE(fs::exists(dir() / ".quarven-packs.json"));

    // The last file to fetch takes the list with it, missing entries and all.
    const auto last = instance_pack::place_manual(mc, {downloaded("d.zip", "dee")});
    EXPECT_EQ(last.placed, std::vector<std::string>{"dee.zip"});
    // Nothing is left to fetch although the missing entry was still on the saved list until now.
    EXPECT_TRUE(last.left.empty());
    EXPECT_FALSE(fs::exists(list_file()));
}

TEST_F(PackManual, UnsafeTargetsAreRefused) {
    const fs::path outside = testkit::temp_root() / "outside";
    testkit::write_file(outside / "file", "keep");
    fs::create_directories(dir() / "mods");
    // Writing to this name would follow the link and overwrite a file outside the instance.
    fs::create_symlink(outside / "file", dir() / "mods" / "link.jar");
    // The SHA-1 fits the downloaded file in each case, so the refusal comes from the target and
    // not from a failed match. In turn: a folder that isn't accepted, a name that climbs out, a
    // name that is never written, and a name already taken by a link.
    const std::pair<ManualFile, std::string> cases[] = {
        {manual_entry(1, "x.jar", testkit::sha1("x"), "config"), "x.jar has an unsafe name."},
        {manual_entry(1, "../x.jar", testkit::sha1("x")), "../x.jar has an unsafe name."},
        {manual_entry(1, "session.lock", testkit::sha1("x")), "session.lock has an unsafe name."},
        {manual_entry(1, "link.jar", testkit::sha1("x")), "link.jar has an unsafe name."},
    };
    const std::string file = downloaded("x.jar", "x");
    for (const auto& [entry, want] : cases) {
        // Saved anew with one entry per round, so no earlier case can cause the refusal.
        instance_pack::save_manual(mc, {entry});
        EXPECT_EQ(testkit::failure_of([&] { instance_pack::place_manual(mc, {file}); }), want);
    }
    EXPECT_EQ(testkit::read_file(outside / "file"), "keep");
    // The check comes before folders are made, so the refused "config" isn't left behind empty.
    EXPECT_FALSE(fs::exists(dir() / "config"));
}

TEST_F(PackManual, ALinkAtThePartNameIsNeverWrittenThrough) {
    const fs::path outside = testkit::temp_root() / "outside";
    testkit::write_file(outside / "file", "keep");
    fs::create_directories(dir() / "mods");
    // The copy goes through this ".part" name; opening it as it stands would write into the
    // outside file. The link is no reason to fail: placing succeeds and the link is gone
    // afterwards.
    fs::create_symlink(outside / "file", dir() / "mods" / "p.jar.part");
    instance_pack::save_manual(mc, {manual_entry(1, "p.jar", testkit::sha1("p"))});
    EXPECT_EQ(instance_pack::place_manual(mc, {downloaded("p.jar", "p")}).placed, std::vector<std::string>{"p.jar"});
    EXPECT_EQ(testkit::read_file(outside / "file"), "keep");
    EXPECT_EQ(testkit::read_file(dir() / "mods" / "p.jar"), "p");
    // Looks at the name itself and not at what it points to, so a leftover link is noticed
    // whatever became of its target.
    EXPECT_EQ(fs::symlink_status(dir() / "mods" / "p.jar.part").type(), fs::file_type::not_found);
}

TEST_F(PackManual, AFailedCopyKeepsWhatWasPlacedOffTheList) {
    const auto first = manual_entry(1, "e1.jar", testkit::sha1("e1"));
    const auto second = manual_entry(2, "e2.jar", testkit::sha1("e2"));
    instance_pack::save_manual(mc, {first, second});
    // A folder with something in it sits where e2.jar should go, so the second file can't take its
    // name while the first goes through.
    fs::create_directories(dir() / "mods" / "e2.jar" / "inside");
    EXPECT_EQ(testkit::failure_of([&] {
                  instance_pack::place_manual(mc, {downloaded("1.jar", "e1"), downloaded("2.jar", "e2")});
              }),
              "Couldn't copy e2.jar.");
    EXPECT_EQ(testkit::read_file(dir() / "mods" / "e1.jar"), "e1");
    // The call threw, yet e1.jar is already off the list: progress is saved despite the failure,
    // and a second try needs only e2.jar.
    EXPECT_EQ(instance_pack::load_manual(mc), std::vector<ManualFile>{second});
    EXPECT_FALSE(fs::exists(dir() / "mods" / "e2.jar.part"));
    EXPECT_NE(testkit::log_text().find("Placing e2.jar into 1.20.1@pack failed: "), std::string::npos);
}

TEST_F(PackManual, TheCommandsRefusalsComeBeforeAnyFileIsTouched) {
    // Works as a tripwire: placing would move this unreadable list aside, so finding it still in
    // place after the refusals shows that none of them got that far.
    testkit::write_file(list_file(), "[{broken");
    const auto place = [&](std::size_t n, const std::string& id) {
        return testkit::call("instance_pack_manual_place",
                             {{"id", id}, {"paths", std::vector<std::string>(n, "/nowhere/f.jar")}});
    };
    // One past the limit; the 400 further down are accepted.
    EXPECT_EQ(testkit::refusal(place(401, mc)), "That's too many files at once.");
    EXPECT_EQ(testkit::refusal(place(1, "no version")), "That doesn't look like a Minecraft version.");
    EXPECT_EQ(testkit::refusal(testkit::call("instance_pack_manual_list", {{"id", "../x"}})),
              "That doesn't look like a Minecraft version.");
    hold_import(mc);
    EXPECT_EQ(testkit::refusal(place(1, mc)), MANUAL_BUSY);
    hold_import(std::nullopt);
    EXPECT_TRUE(fs::exists(list_file()));
    const auto answer = place(400, mc);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // The same path 400 times gives 400 unmatched names: repeats aren't merged.
    EXPECT_EQ((*answer)["unmatched"].size(), 400u);
}

TEST_F(PackManual, DiscardRemovesOnlyAHalfMadeImportAndNothingBeyondIt) {
    const fs::path outside = testkit::temp_root() / "outside";
    testkit::write_file(outside / "keep.txt", "keep");
    testkit::write_file(dir() / "options.txt", "");
    const auto discard = [](const std::string& id) { return testkit::refusal(testkit::call("instance_pack_discard", {{"id", id}})); };
    // In turn: a plain version without an "@" part, an id that isn't a version, an instance
    // without the importing marker, and one with no folder at all. The last two get the same
    // sentence, because without a marker there is no half-made import to discard.
    const std::pair<std::string, std::string> refusals[] = {
        {"1.20.1", "That isn't an imported instance."},
        {"..", "That doesn't look like a Minecraft version."},
        {mc, "That instance is finished; delete it from its menu instead."},
        {"1.20.1@gone", "That instance is finished; delete it from its menu instead."},
    };
    for (const auto& [id, want] : refusals) EXPECT_EQ(discard(id), want) << id;
    EXPECT_TRUE(fs::exists(dir() / "options.txt"));

    // This marker makes the instance discardable, but a running import of the same id still comes
    // first and answers busy.
    testkit::write_file(dir() / ".quarven-importing", "");
    // Deleting the tree must remove this link itself; following it would delete keep.txt outside.
    fs::create_directory_symlink(outside, dir() / "linked");
    hold_import(mc);
    EXPECT_EQ(discard(mc), MANUAL_BUSY);
    hold_import(std::nullopt);
    EXPECT_EQ(discard(mc), "answered null");
    EXPECT_FALSE(fs::exists(dir()));
    EXPECT_EQ(testkit::read_file(outside / "keep.txt"), "keep");

    // An instance folder that is a link goes as a link.
    const fs::path elsewhere = testkit::temp_root() / "elsewhere";
    testkit::write_file(elsewhere / ".quarven-importing", "");
    // The marker is found through the link, so the discard is accepted, but what goes is the link
    // and not the folder behind it.
    fs::create_directory_symlink(elsewhere, paths::instance_dir("1.20.1@linked"));
    EXPECT_EQ(discard("1.20.1@linked"), "answered null");
    EXPECT_EQ(fs::symlink_status(paths::instance_dir("1.20.1@linked")).type(), fs::file_type::not_found);
    EXPECT_TRUE(fs::exists(elsewhere / ".quarven-importing"));
}

}  // namespace
