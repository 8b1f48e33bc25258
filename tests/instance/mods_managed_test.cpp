/*
 * Exercises the stored list of files the launcher manages for an instance: its parsing, exact
 * written form, queries and edits. Tests that need odd or broken input write raw text, and the
 * others go through the normal save, then load the list back or ask a query. Two rules run through
 * the results: a blank kind is worked out from the source, and file names match without regard to
 * letter case. The tests share one instance id and one list file.
 */
#include <gtest/gtest.h>

#include "core/paths.hpp"
#include "instance/mods_managed.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::write_file;

const std::string MANAGED_MC = "1.21@pack";

fs::path instance() {
    return paths::instance_dir(MANAGED_MC);
}

// Bypasses save_managed, so the text may be malformed and its exact bytes can be compared
// afterwards.
void write_managed(std::string_view text) {
    write_file(mods::managed_file(MANAGED_MC), text);
}

// Name, icon and version start unset, which is different from empty: unset ones are left out of
// the written file.
mods::ManagedFile entry(std::string source, std::string file, std::string kind = "") {
    return {std::move(source), std::move(file), std::move(kind), std::nullopt, std::nullopt, std::nullopt};
}

void save(std::vector<mods::ManagedFile> files) {
    mods::save_managed(MANAGED_MC, mods::Managed{std::move(files)});
}

// Shows the stored kind, not the effective one, so a blank kind appears as a trailing colon, as in
// "x:a.jar:".
std::vector<std::string> files_of(const mods::Managed& managed) {
    std::vector<std::string> out;
    for (const auto& e : managed.files) out.push_back(e.source + ":" + e.file + ":" + e.kind);
    return out;
}

// A stored kind wins unchanged. Only a blank one is derived from the source, with an exact match:
// "fabric-api" gives required, but "Fabric-API" falls through to optimization.
TEST(ManagedList, EffectiveKind) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"x", "", "optimization"},       {"fabric-api", "", "required"}, {"quarven", "", "quarven"},
        {"Fabric-API", "", "optimization"}, {"fabric-api", "optional", "optional"}, {"quarven", "shader", "shader"},
        {"cf:12", "user-launcher", "user-launcher"}};
    for (const auto& [source, kind, effective] : cases)
        EXPECT_EQ(mods::effective_kind(entry(source, "a.jar", kind)), effective) << source << "/" << kind;
}

// Any fault anywhere makes the whole file an empty list; nothing is changed on disk.
TEST(ManagedList, AFileThatDoesNotReadIsAnEmptyList) {
    EXPECT_TRUE(mods::load_managed(MANAGED_MC).files.empty()) << "no file";
    EXPECT_EQ(mods::managed_kind_of(mods::load_managed(MANAGED_MC).files, "a.jar"), "user");
    // Each text has a single kind of fault, such as a missing field, a repeated key, a wrong type,
    // trailing text or invalid UTF-8. In the third, the first entry is good and still isn't kept.
    const std::string_view broken[] = {
        "{}",
        R"({"files":[{"source":"x"}]})",
        R"({"files":[{"source":"x","file":"a.jar"},{"source":"y","file":"b.jar","kind":null}]})",
        R"({"files":[{"source":"x","file":"a.jar","file":"b.jar"}]})",
        R"({"files":[{"source":"x","file":"a.jar","name":3}]})",
        R"({"files":null})",
        R"({"files":[{"source":"x","file":"a.jar"}]} trailing)",
        "\xff"};
    for (const auto text : broken) {
        write_managed(text);
        EXPECT_TRUE(mods::load_managed(MANAGED_MC).files.empty()) << text;
        EXPECT_EQ(read_file(mods::managed_file(MANAGED_MC)), text);
    }
    // Unknown keys are no fault, a null name is accepted, and a missing kind reads as blank. A
    // null kind, by contrast, is among the faults above.
    write_managed(R"({"other":1,"files":[{"source":"x","file":"a.jar","name":null,"extra":[1]}]})");
    EXPECT_EQ(files_of(mods::load_managed(MANAGED_MC)), std::vector<std::string>{"x:a.jar:"});
}

// The kind is written even when blank. The text is indented by two spaces and has no final
// newline.
TEST(ManagedList, WrittenFormIsExact) {
    save({});
    EXPECT_EQ(read_file(mods::managed_file(MANAGED_MC)), "{\n  \"files\": []\n}");
    auto full = entry("sodium", "sodium-0.6.jar", "optimization");
    full.name = "Sodium";
    full.icon = "https://cdn.example/icon.png";
    full.version = "0.6.0";
    save({entry("x", "a.jar"), full});
    EXPECT_EQ(read_file(mods::managed_file(MANAGED_MC)), R"({
  "files": [
    {
      "source": "x",
      "file": "a.jar",
      "kind": ""
    },
    {
      "source": "sodium",
      "file": "sodium-0.6.jar",
      "kind": "optimization",
      "name": "Sodium",
      "icon": "https://cdn.example/icon.png",
      "version": "0.6.0"
    }
  ]
})");
}

// A list that can't be read loads as empty, so saving over it would lose its only content. The old
// bytes therefore go to the ".broken" file first.
TEST(ManagedList, AnUnreadableFileIsKeptAsideBeforeASave) {
    write_managed("{\"files\": [");
    save({entry("x", "a.jar")});
    EXPECT_EQ(read_file(instance() / ".quarven-mods.json.broken"), "{\"files\": [");
    EXPECT_EQ(files_of(mods::load_managed(MANAGED_MC)), std::vector<std::string>{"x:a.jar:"});
}

TEST(ManagedList, Queries) {
    auto named = entry("sodium", "Sodium.jar");
    named.name = "Sodium";
    named.version = "1";
    auto again = entry("x", "SODIUM.JAR", "user-launcher");
    again.name = "Later";
    auto pack = entry("fresh", "Fresh.zip", "resourcepack");
    pack.version = "2";
    // The first two entries name the same file in different letter case, so the queries below show
    // which of them counts.
    save({named, again, pack, entry("quarven", "q.jar"), entry("iris", "s.zip", "shader"), entry("cf:7", "c.jar", "user-launcher")});

    std::vector<std::string> triples;
    for (const auto& item : mods::managed_files(MANAGED_MC)) triples.push_back(item.source + ":" + item.file + ":" + item.kind);
    EXPECT_EQ(triples, (std::vector<std::string>{"sodium:Sodium.jar:optimization", "x:SODIUM.JAR:user-launcher",
                                                 "fresh:Fresh.zip:resourcepack", "quarven:q.jar:quarven",
                                                 "iris:s.zip:shader", "cf:7:c.jar:user-launcher"}));
    // Keys are in lower case and a later entry replaces an earlier one, so "Later" wins over
    // "Sodium". Entries without a name are left out.
    EXPECT_EQ(mods::managed_names(MANAGED_MC), (std::map<std::string, std::string>{{"sodium.jar", "Later"}}));
    // Having a version is what pins an entry, whatever its kind.
    EXPECT_EQ(mods::pack_pinned(MANAGED_MC), (std::set<std::string>{"sodium.jar", "fresh.zip"}));
    EXPECT_EQ(mods::installed_sources(MANAGED_MC), (std::set<std::string>{"sodium", "x", "fresh", "quarven", "iris", "cf:7"}));
    // Packs, shaders and user-launcher entries are excluded. "sodium.jar" is here through the
    // first entry, whose blank kind means optimization.
    EXPECT_EQ(mods::launcher_mod_files(MANAGED_MC), (std::set<std::string>{"sodium.jar", "q.jar"}));
    const auto added = mods::added_files(MANAGED_MC);
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].file, "SODIUM.JAR");
    EXPECT_EQ(added[0].name, "Later");
    EXPECT_EQ(added[1].source, "cf:7");
    EXPECT_EQ(added[1].name, std::nullopt);
}

// Pack entries are skipped, so x.zip is "user" although it is listed. Of two matching mod entries
// the first decides, giving optimization and not optional. The whole name has to match.
TEST(ManagedList, KindOfAModFile) {
    const std::vector<mods::ManagedFile> files = {entry("p", "x.zip", "resourcepack"), entry("s", "Sodium.jar"),
                                                  entry("t", "sodium.jar", "optional")};
    const std::pair<std::string, std::string> cases[] = {
        {"X.ZIP", "user"}, {"x.zip", "user"}, {"sodium.jar", "optimization"}, {"SODIUM.JAR", "optimization"},
        {"sodium.ja", "user"}, {"", "user"}};
    for (const auto& [file, kind] : cases) EXPECT_EQ(mods::managed_kind_of(files, file), kind) << file;
}

// With both forms on disk the enabled one is returned (c.jar), and with neither the plain name is
// (d.jar). A shader ending in ".jar" and a name with "../" are skipped, while "  pack.ZIP " is
// trimmed and keeps its letter case. Eight entries give six paths, in list order.
TEST(ManagedList, PathsPreferTheEnabledFileAndSkipRefusedNames) {
    save({entry("a", "a.jar"), entry("b", "b.jar"), entry("c", "c.jar"), entry("d", "d.jar"),
          entry("s", "bad.jar", "shader"), entry("s", "  pack.ZIP ", "shader"), entry("r", "../x.zip", "resourcepack"),
          entry("r", "rp.zip", "resourcepack")});
    write_file(instance() / "mods/a.jar", "");
    write_file(instance() / "mods/b.jar.disabled", "");
    write_file(instance() / "mods/c.jar", "");
    write_file(instance() / "mods/c.jar.disabled", "");
    fs::create_directories(instance() / "resourcepacks/rp.zip");  // a folder counts
    const std::vector<fs::path> expected = {
        instance() / "mods/a.jar", instance() / "mods/b.jar.disabled", instance() / "mods/c.jar",
        instance() / "mods/d.jar", instance() / "shaderpacks/pack.ZIP", instance() / "resourcepacks/rp.zip"};
    EXPECT_EQ(mods::managed_paths(MANAGED_MC), expected);
}

// An entry must match in both file name and effective kind. The first one's blank kind counts as
// optimization and is stored as such, while the optional entry of the same name is untouched. The
// version goes, since it belonged to the old file, but the name stays.
TEST(ManagedList, RenameMakesTheKindExplicitAndDropsThePin) {
    auto old = entry("sodium", "Sodium-1.jar");
    old.version = "1";
    old.name = "Sodium";
    save({old, entry("sodium", "sodium-1.jar", "optional"), entry("x", "other.jar")});
    mods::rename_managed(MANAGED_MC, "optimization", "sodium-1.JAR", "sodium-2.jar");
    const auto managed = mods::load_managed(MANAGED_MC);
    EXPECT_EQ(files_of(managed), (std::vector<std::string>{"sodium:sodium-2.jar:optimization", "sodium:sodium-1.jar:optional",
                                                           "x:other.jar:"}));
    EXPECT_EQ(managed.files[0].version, std::nullopt);
    EXPECT_EQ(managed.files[0].name, "Sodium");

    // No match: not written at all.
    write_managed(R"({"files":[{"source":"x","file":"a.jar"}]})");
    // The blank kind of "x" means optimization, so asking for "required" finds nothing. A save
    // would have re-indented the compact text, so equal bytes prove that none took place.
    mods::rename_managed(MANAGED_MC, "required", "a.jar", "b.jar");
    EXPECT_EQ(read_file(mods::managed_file(MANAGED_MC)), R"({"files":[{"source":"x","file":"a.jar"}]})");
}

TEST(ManagedList, RecordingAddedModsReplacesTheirModEntries) {
    mods::record_added_mods(MANAGED_MC, {});
    EXPECT_FALSE(fs::exists(mods::managed_file(MANAGED_MC))) << "nothing to record, nothing written";

    save({entry("extra", "a.jar", "optional"), entry("pack", "a.jar", "resourcepack"), entry("y", "b.jar")});
    // "A.jar" replaces the optional mod entry for a.jar but not the resource pack of that name.
    // The rule also holds within one call: "C.JAR" replaces the "c.jar" recorded just before it.
    // New entries go to the end.
    mods::record_added_mods(MANAGED_MC, {{"cf:1", "A.jar", "Mod A"}, {"z", "c.jar", std::nullopt}, {"w", "C.JAR", "Last"}});
    const auto managed = mods::load_managed(MANAGED_MC);
    EXPECT_EQ(files_of(managed), (std::vector<std::string>{"pack:a.jar:resourcepack", "y:b.jar:", "cf:1:A.jar:user-launcher",
                                                           "w:C.JAR:user-launcher"}));
    EXPECT_EQ(managed.files[2].name, "Mod A");
    EXPECT_EQ(managed.files[2].icon, std::nullopt);
}

}  // namespace
