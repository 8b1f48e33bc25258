// Pack folders, the name check, the busy guard and the pack record.
#include <gtest/gtest.h>

#include <thread>

#include "core/errors.hpp"
#include "core/paths.hpp"
#include "instance/packs.hpp"
#include "launch/state.hpp"
#include "support/calls.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::write_file;

const std::string RECORD_MC = "1.21.1";

// A function rather than a constant, so the path is asked for while a test runs and not during
// static initialisation.
fs::path record_path() {
    return paths::instance_dir(RECORD_MC) / ".quarven-packs.json";
}

// The defaults are the values an entry has when it was added with an empty name and no icon. A
// test that leaves them out therefore still compares every field.
packs::Recorded recorded_entry(std::string kind, std::string file, std::string slug, std::string name = "",
                      std::optional<std::string> icon = std::nullopt) {
    return {.kind = std::move(kind), .file = std::move(file), .slug = std::move(slug), .name = std::move(name), .iconUrl = std::move(icon)};
}

TEST(PackRecord, ReadsWhatItCanAndDropsWhatItCannot) {
    // One entry that doesn't read costs the whole record: in the fourth case b.zip has no name,
    // and the good a.zip entry is lost with it. A name of null or a file given twice has the same
    // effect. A missing or null iconUrl is fine, and unknown keys are skipped at both levels.
    const std::pair<std::string, packs::Record> cases[] = {
        {R"({"other":1})", {}},
        {R"({"packs":[{"kind":"shader","file":"a.zip","slug":"a","name":"A"}],"x":[]})",
         {{recorded_entry("shader", "a.zip", "a", "A")}}},
        {R"({"packs":[{"kind":"shader","file":"a.zip","slug":"a","name":"A","iconUrl":null,"more":1}]})",
         {{recorded_entry("shader", "a.zip", "a", "A")}}},
        {R"({"packs":[{"kind":"shader","file":"a.zip","slug":"a","name":"A"},{"kind":"shader","file":"b.zip","slug":"b"}]})", {}},
        {R"({"packs":[{"kind":"shader","file":"a.zip","slug":"a","name":null}]})", {}},
        {R"({"packs":[{"kind":"shader","file":"a.zip","file":"b.zip","slug":"a","name":""}]})", {}},
        {R"({"packs":null})", {}},
        {"[]", {}},
        {"{", {}},
    };
    for (const auto& [text, want] : cases) {
        write_file(record_path(), text);
        EXPECT_EQ(packs::load_record(RECORD_MC), want) << text;
    }
    // No file reads as the same empty record as a broken one, and neither throws.
    fs::remove(record_path());
    EXPECT_EQ(packs::load_record(RECORD_MC), packs::Record{});
}

TEST(PackRecord, WritesTheNestedPrettyFormByteForByte) {
    // The first entry has no iconUrl and the second has null, to show that both come out as an
    // explicit null. The extra key "other" isn't carried over by the rewrite.
    write_file(record_path(), R"({"packs":[{"kind":"resourcepack","file":"a.zip","slug":"a","name":"A"},)"
                              R"({"kind":"shader","file":"b.zip","slug":"b","name":"","iconUrl":null}],"other":true})");
    // Neither stored entry is replaced: a.zip is of the other kind, and b.zip differs in both slug
    // and file. The new entry therefore goes last, behind two that keep their order.
    packs::record_added(RECORD_MC, "shader", "c.zip", "c", "C", "https://cdn.example/c.png");
    EXPECT_EQ(read_file(record_path()),
              "{\n"
              "  \"packs\": [\n"
              "    {\n"
              "      \"kind\": \"resourcepack\",\n"
              "      \"file\": \"a.zip\",\n"
              "      \"slug\": \"a\",\n"
              "      \"name\": \"A\",\n"
              "      \"iconUrl\": null\n"
              "    },\n"
              "    {\n"
              "      \"kind\": \"shader\",\n"
              "      \"file\": \"b.zip\",\n"
              "      \"slug\": \"b\",\n"
              "      \"name\": \"\",\n"
              "      \"iconUrl\": null\n"
              "    },\n"
              "    {\n"
              "      \"kind\": \"shader\",\n"
              "      \"file\": \"c.zip\",\n"
              "      \"slug\": \"c\",\n"
              "      \"name\": \"C\",\n"
              "      \"iconUrl\": \"https://cdn.example/c.png\"\n"
              "    }\n"
              "  ]\n"
              "}");
    // An empty list stays on one line as [], and the file ends at the closing brace without a
    // newline.
    packs::save_record(RECORD_MC, {});
    EXPECT_EQ(read_file(record_path()), "{\n  \"packs\": []\n}");
}

TEST(PackRecord, AnUnreadableRecordIsKeptAsideAndReplacedByTheNewEntryAlone) {
    // It is valid JSON, but the entry has no name, so the record as a whole doesn't read.
    const std::string broken = R"({"packs":[{"kind":"shader","file":"a.zip","slug":"a"}]})";
    write_file(record_path(), broken);
    // The space at the front of the file name is kept: it has to come back unchanged, or the entry
    // would no longer name the file on disk.
    packs::record_added(RECORD_MC, "resourcepack", " b.zip", "b", "", std::nullopt);
    EXPECT_EQ(packs::load_record(RECORD_MC), (packs::Record{{recorded_entry("resourcepack", " b.zip", "b")}}));
    // The old bytes survive beside the new record, so entries that couldn't be read aren't lost by
    // the write.
    EXPECT_EQ(read_file(paths::instance_dir(RECORD_MC) / ".quarven-packs.json.broken"), broken);
}

TEST(PackRecord, AddingReplacesSameKindEntriesBySlugOrFileWithoutCase) {
    // Adding shader Pack.zip with slug pack drops two entries: PACK.ZIP, because file names match
    // without case, and old.zip, because its slug is the same. The resource pack stays although
    // both its file and slug match, since the kind differs. keep.zip stays because slugs are
    // compared with case, and Pack isn't pack.
    packs::save_record(RECORD_MC, {{recorded_entry("shader", "PACK.ZIP", "other"), recorded_entry("resourcepack", "Pack.zip", "pack"),
                             recorded_entry("shader", "old.zip", "pack"), recorded_entry("shader", "keep.zip", "Pack")}});
    packs::record_added(RECORD_MC, "shader", "Pack.zip", "pack", "Pack", std::nullopt);
    EXPECT_EQ(packs::load_record(RECORD_MC).packs,
              (std::vector{recorded_entry("resourcepack", "Pack.zip", "pack"), recorded_entry("shader", "keep.zip", "Pack"),
                           recorded_entry("shader", "Pack.zip", "pack", "Pack")}));
}

TEST(PackRecord, RenamingFollowsTheFileWithoutCaseAndWritesOnlyOnAChange) {
    // Kept in the compact form on purpose. Saving prints the indented form, so even a save with
    // the same entries would change the bytes and show up in the comparison below.
    const std::string compact =
        R"({"packs":[{"kind":"shader","file":"old.zip","slug":"a","name":"A","iconUrl":"i"},{"kind":"resourcepack","file":"old.zip","slug":"b","name":"B"}]})";
    write_file(record_path(), compact);
    // Neither call finds an entry: no file is called none.zip, and the kind is compared with case,
    // so Shader isn't shader.
    packs::rename_recorded(RECORD_MC, "shader", "none.zip", "new.zip");
    packs::rename_recorded(RECORD_MC, "Shader", "old.zip", "new.zip");
    EXPECT_EQ(read_file(record_path()), compact);
    // OLD.zip finds old.zip. Only the file of the shader changes; its slug, name and icon stay,
    // and so does the resource pack with the same file name.
    packs::rename_recorded(RECORD_MC, "shader", "OLD.zip", "new.zip");
    EXPECT_EQ(packs::load_record(RECORD_MC).packs,
              (std::vector{recorded_entry("shader", "new.zip", "a", "A", "i"), recorded_entry("resourcepack", "old.zip", "b", "B")}));
}

TEST(PackRecord, AFailedWriteIsTheSentence) {
    // With a plain file in the place of the folder, nothing can be created below it, so the save
    // must fail whatever rights the user running the test has.
    write_file(paths::instance_dir(RECORD_MC), "a file where the instance folder belongs");
    EXPECT_EQ(testkit::failure_of([] { packs::record_added(RECORD_MC, "shader", "a.zip", "a", "", std::nullopt); }),
              "Couldn't save the pack list.");
    // Saving directly gives the same sentence as adding, and neither passes on the system's own
    // reason.
    EXPECT_EQ(testkit::failure_of([] { packs::save_record(RECORD_MC, {}); }), "Couldn't save the pack list.");
}

TEST(PackRecord, AddedSlugsOfBothKindsEachOnce) {
    // The slug "same" is recorded under both kinds and must come back once. The set drops the
    // kind, so it can't tell which folder a pack is in.
    packs::save_record(RECORD_MC, {{recorded_entry("shader", "a.zip", "same"), recorded_entry("resourcepack", "b.zip", "same"),
                             recorded_entry("resourcepack", "c.zip", "cf:12")}});
    EXPECT_EQ(packs::added_slugs(RECORD_MC), (std::set<std::string>{"cf:12", "same"}));
    // An instance without a record gives an empty set and no failure.
    EXPECT_TRUE(packs::added_slugs("1.20@none").empty());
}

TEST(PackFolders, KindsAndFolders) {
    EXPECT_EQ(packs::kind_of("shader"), "shader");
    EXPECT_EQ(packs::kind_of("resourcepack"), "resourcepack");
    // Kinds are matched exactly, so another case is as unknown as an empty string.
    for (const char* bad : {"Shader", "RESOURCEPACK", "", "mod"})
        EXPECT_EQ(testkit::failure_of([&] { packs::kind_of(bad); }), "Unknown kind of pack.") << bad;
    EXPECT_EQ(packs::dir(RECORD_MC, "shader"), paths::instance_dir(RECORD_MC) / "shaderpacks");
    // Unlike kind_of, dir refuses neither of these and falls back to the resource pack folder. A
    // caller that must turn down unknown kinds has to ask kind_of first.
    EXPECT_EQ(packs::dir(RECORD_MC, "Shader"), paths::instance_dir(RECORD_MC) / "resourcepacks");
    EXPECT_EQ(packs::dir(RECORD_MC, ""), paths::instance_dir(RECORD_MC) / "resourcepacks");
}

TEST(PackFolders, CheckedNamesAnExistingEntryOfTheKindsFolder) {
    const fs::path resource = packs::dir(RECORD_MC, "resourcepack");
    write_file(resource / "x.zip", "");
    // A pack may be an unpacked folder, so this creates one by writing a file inside it.
    write_file(resource / "Folder" / "pack.mcmeta", "");
    // This entry and the one with the carriage return really exist, so their refusal below comes
    // from the name and not from a missing file.
    write_file(resource / ".hidden", "");
    write_file(resource / "a\rb.zip", "");
    write_file(packs::dir(RECORD_MC, "shader") / "only-shader.zip", "");
    // The second value is either the path or the sentence of the refusal. " x.zip " is trimmed and
    // found. A name that passes the check must also exist in the folder of this kind, so
    // only-shader.zip isn't found. X.ZIP isn't either, which relies on a file system that tells
    // case apart.
    const std::pair<std::string, std::string> cases[] = {
        {" x.zip ", (resource / "x.zip").string()},
        {"Folder", (resource / "Folder").string()},
        {"..zip", "That isn't a pack."},
        {"a/b.zip", "That isn't a pack."},
        {"a\\b.zip", "That isn't a pack."},
        {".hidden", "That isn't a pack."},
        {"a\rb.zip", "That isn't a pack."},
        {"   ", "That isn't a pack."},
        {"only-shader.zip", "That pack isn't there anymore."},
        {"X.ZIP", "That pack isn't there anymore."},
    };
    for (const auto& [given, want] : cases) {
        std::string got;
        // Only UserError is turned into text; an exception of another type would fail the test.
        try {
            got = packs::checked(RECORD_MC, "resourcepack", given).string();
        } catch (const errors::UserError& e) {
            got = e.what();
        }
        EXPECT_EQ(got, want) << given;
    }
}

TEST(PackFolders, NotBusyWhileAnyGameStartsOrRuns) {
    // A running game is looked at first: with both flags set the answer is to close the game, not
    // to wait. "no failure" stands for a call that didn't throw.
    const std::tuple<bool, bool, std::string> cases[] = {
        {false, false, "no failure"},
        {true, false, "Wait until the game has started, then try again."},
        {true, true, "Close the game first, then try again."},
        {false, true, "Close the game first, then try again."},
    };
    for (const auto& [busy, running, want] : cases) {
        launch::BUSY = busy;
        launch::RUNNING = running;
        EXPECT_EQ(testkit::failure_of(packs::not_busy), want) << busy << running;
    }
    // The flags are global, so they are put back for whatever runs next in the same process.
    launch::BUSY = false;
    launch::RUNNING = false;
}

TEST(PackRecord, AddsRacingARemovalOfTheSameInstanceAreAllKept) {
    // One round may happen to run in a harmless order; repeating gives the threads more chances to
    // overlap.
    for (int round = 0; round < 5; ++round) {
        const std::string gone = fmt::format("gone{}.zip", round);
        write_file(packs::dir(RECORD_MC, "resourcepack") / gone, "");
        // Recorded before the threads start, so the removal has an entry to drop. The file name
        // doubles as the slug, which lets added_slugs show whether it is gone.
        packs::record_added(RECORD_MC, "resourcepack", gone, gone, "", std::nullopt);
        std::vector<std::thread> adders;
        // Four adds run against one removal on this thread. Each rewrites the whole record, so two
        // that read the same old state would lose an entry unless they take turns. The lambda
        // copies round and i because the loop goes on while the threads run.
        for (int i = 0; i < 4; ++i)
            adders.emplace_back([round, i] {
                const std::string file = fmt::format("r{}-{}.zip", round, i);
                packs::record_added(RECORD_MC, "shader", file, file, "", std::nullopt);
            });
        const auto removed = testkit::call("packs_remove", {{"mc", RECORD_MC}, {"kind", "resourcepack"}, {"file", gone}});
        // Join before the assertion: ASSERT_TRUE leaves the test on a failure, and destroying a
        // thread that is still joinable ends the process.
        for (auto& t : adders) t.join();
        ASSERT_TRUE(removed) << removed.error();
        const auto slugs = packs::added_slugs(RECORD_MC);
        EXPECT_FALSE(slugs.contains(gone));
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(slugs.contains(fmt::format("r{}-{}.zip", round, i))) << round << i;
    }
}

}  // namespace
