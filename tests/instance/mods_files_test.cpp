/*
 * Checks the helpers that decide whether a name may be used for a mod file, which folder and kind
 * it belongs to, and what a jar says about itself. Most tests walk a table of inputs and expected
 * answers, so a new rule is usually one more row. The name tests pass plain strings, then look up
 * names against a small instance with two jars on disk and a managed list. The metadata tests pack
 * descriptors into a jar under the temporary root and compare everything read back, where no value
 * means that no descriptor could be used.
 */
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/paths.hpp"
#include "instance/mods_files.hpp"
#include "instance/mods_managed.hpp"
#include "support/testkit.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using fixtures::Compression;
using testkit::write_file;

// The key has the form version@name. Sentences for the player carry just the part before the @, as
// NoVersionText shows.
const std::string FILES_MC = "1.21.1@pvp";
constexpr std::string_view JAR[] = {".jar"};
// The row " pack.zip" runs against both lists: refused with JAR, accepted with this one. The
// caller's list decides, not a fixed set of extensions.
constexpr std::string_view JAR_ZIP[] = {".jar", ".zip"};

// The accepted name, or the refusal.
std::string safe(std::string_view name, std::span<const std::string_view> extensions) {
    // The "ok " prefix keeps an accepted name apart from a refusal, so one string column can hold
    // either outcome. An exception that isn't a UserError passes through and fails the test.
    try {
        return "ok " + mods::safe_file_name(name, extensions);
    } catch (const errors::UserError& e) {
        return e.what();
    }
}

TEST(ContentNames, SafeFileName) {
    // An accepted name comes back trimmed, Unicode spaces included, with its letter case kept. A
    // refusal quotes the name untrimmed, which is why " pack.zip" shows two spaces after the
    // colon. Each control character in it becomes U+FFFD, so CR and LF give two and the sentence
    // stays on one line. The row with a NUL needs its explicit length of 7, or the string would
    // end after "a".
    const std::tuple<std::string, std::span<const std::string_view>, std::string> cases[] = {
        {"  Sodium.JAR \t", JAR, "ok Sodium.JAR"},
        {"\u3000a.jar\u00a0", JAR, "ok a.jar"},
        {"..jar", JAR, "Refusing an unexpected file name: ..jar"},
        {"a..b.jar", JAR, "Refusing an unexpected file name: a..b.jar"},
        {"mods/a.jar", JAR, "Refusing an unexpected file name: mods/a.jar"},
        {"a\\b.jar", JAR, "Refusing an unexpected file name: a\\b.jar"},
        {"", JAR, "Refusing an unexpected file name: "},
        {"   ", JAR, "Refusing an unexpected file name:    "},
        {" pack.zip", JAR, "Refusing an unexpected file name:  pack.zip"},
        {" pack.zip", JAR_ZIP, "ok pack.zip"},
        {"a.jarx", JAR, "Refusing an unexpected file name: a.jarx"},
        {std::string("a\0b.jar", 7), JAR, "Refusing an unexpected file name: a\uFFFDb.jar"},
        {"a.jar\r\nINFO fake", JAR, "Refusing an unexpected file name: a.jar\uFFFD\uFFFDINFO fake"},
        {"a.jar\r\n", JAR, "ok a.jar"},  // white space around it is trimmed off
        {"a\x7f.jar", JAR, "Refusing an unexpected file name: a\uFFFD.jar"},
        {"a\u0085.jar", JAR, "Refusing an unexpected file name: a\uFFFD.jar"}};
    for (const auto& [name, extensions, answer] : cases) EXPECT_EQ(safe(name, extensions), answer) << name;
}

TEST(ContentNames, SplitDisabledAndKindFolders) {
    using Split = std::optional<std::pair<std::string, bool>>;
    // The flag says whether the mod is enabled, and the name loses only the suffix:
    // "Mod.Jar.DISABLED" gives "Mod.Jar" and false. What is left must still end in .jar, so
    // "mod.disabled" gives nothing.
    const std::pair<std::string, Split> cases[] = {
        {"Mod.JAR", Split{{"Mod.JAR", true}}}, {"Mod.Jar.DISABLED", Split{{"Mod.Jar", false}}},
        {".jar", Split{{".jar", true}}},       {"mod.zip", std::nullopt},
        {"mod.disabled", std::nullopt},        {"", std::nullopt},
        {"a.jar.disabled.bak", std::nullopt}};
    for (const auto& [name, split] : cases) EXPECT_EQ(mods::split_disabled(name), split) << name;

    const fs::path root = paths::instance_dir(FILES_MC);
    // Kinds are compared with their letter case: "Shader" isn't "shader" and ends up in mods/, as
    // an unknown or empty kind does.
    const std::pair<std::string, fs::path> dirs[] = {{"resourcepack", root / "resourcepacks"}, {"shader", root / "shaderpacks"},
                                                     {"Shader", root / "mods"}, {"mod", root / "mods"}, {"", root / "mods"}};
    for (const auto& [kind, dir] : dirs) EXPECT_EQ(mods::kind_dir(FILES_MC, kind), dir) << kind;
    // Asking for a folder must not create it. This holds only while nothing above writes into the
    // instance.
    EXPECT_FALSE(fs::exists(root));
}

TEST(ContentNames, FileKindAndHasModFile) {
    const fs::path mods_dir = paths::instance_dir(FILES_MC) / "mods";
    write_file(mods_dir / "x.jar.disabled", "");
    write_file(mods_dir / "u.jar", "");
    // The list names x.jar twice in different case, first as a resource pack and then as an
    // optimization. gone.jar has an entry but no file.
    write_file(mods::managed_file(FILES_MC),
               R"({"files":[{"source":"p","file":"x.jar","kind":"resourcepack"},{"source":"sodium","file":"X.JAR","kind":"optimization"},)"
               R"({"source":"y","file":"gone.jar","kind":"optional"},{"source":"z","file":"pack.zip","kind":"shader"}]})");
    // The suffix is dropped before the lookup, the resource pack entry is skipped, and X.JAR
    // matches despite its case. A jar without an entry, such as u.jar below, is of kind "user".
    EXPECT_EQ(mods::file_kind(FILES_MC, "x.jar.disabled"), (mods::ModFile{"x.jar.disabled", "x.jar", "optimization"}));
    EXPECT_EQ(mods::file_kind(FILES_MC, "u.jar"), (mods::ModFile{"u.jar", "u.jar", "user"}));
    // The first four fail on the name alone, even where the path would lead to an existing file.
    // The last two are proper names without a file: x.jar is there only as x.jar.disabled, and
    // U.JAR differs in case, which counts on disk though not in the list.
    const std::pair<std::string, std::string> refused[] = {
        {"../mods/u.jar", "That isn't a mod file."}, {"sub/u.jar", "That isn't a mod file."},
        {"a\\u.jar", "That isn't a mod file."},      {"u.zip", "That isn't a mod file."},
        {"x.jar", "That mod isn't there anymore."},  {"U.JAR", "That mod isn't there anymore."}};
    for (const auto& [file, sentence] : refused) EXPECT_EQ(testkit::failure_of([&] { mods::file_kind(FILES_MC, file); }), sentence) << file;

    // Beside mods/, in the instance folder.
    write_file(paths::instance_dir(FILES_MC) / "x.jar", "");
    // A disabled file counts as there, and so does a mod entry without a file (GONE.jar); the
    // shader entry pack.zip doesn't. As x.jar now exists beside mods/, "../x.jar" is turned down
    // for its name and not for want of a file.
    const std::pair<std::string, bool> has[] = {{"u.jar", true},   {"x.jar", true},     {"GONE.jar", true},
                                                {"pack.zip", false}, {"../x.jar", false}, {"", false},
                                                {"a/..", false},   {"nothing.jar", false}};
    for (const auto& [file, there] : has) EXPECT_EQ(mods::has_mod_file(FILES_MC, file), there) << file;
}

TEST(ContentNames, NoVersionText) {
    // Loader ids match in lower case only, so "Fabric" falls back to Vanilla. Without a loader the
    // part after the slash is left out altogether.
    const std::tuple<std::string, std::optional<std::string>, std::string> cases[] = {
        {"1.21.1@pvp", "neoforge", "No version for 1.21.1 / NeoForge."},
        {"1.21.1@pvp", "Fabric", "No version for 1.21.1 / Vanilla."},
        {"1.21.1@pvp", std::nullopt, "No version for 1.21.1."},
        {"1.20.1", "forge", "No version for 1.20.1 / Forge."},
        {"1.20.1", "quilt", "No version for 1.20.1 / Quilt."},
        {"1.20.1", "fabric", "No version for 1.20.1 / Fabric."},
        {"1.20.1", "vanilla", "No version for 1.20.1 / Vanilla."}};
    for (const auto& [mc, loader, sentence] : cases) EXPECT_EQ(mods::no_version_text(mc, loader), sentence) << mc;
}

// --- Metadata

using Info = std::optional<mods::ModInfo>;

// Every call writes the same mod.jar, so a case depends on the previous archive being replaced.
Info jar_info(const fixtures::ZipEntries& entries, Compression how = Compression::deflated) {
    const fs::path jar = testkit::temp_root() / "mod.jar";
    fixtures::write_zip(jar, entries, how);
    return mods::read_mod_info(jar);
}

// The fallback descriptor in many cases: when "Toml Mod" comes back, the descriptors ahead of it
// were passed over.
constexpr std::string_view TOML = R"([[mods]]
modId="tomlmod"
version="2.0"
displayName="Toml Mod"
)";

TEST(ModMetadata, ReadsTheFirstDescriptorThatReads) {
    // A missing or non-string name falls back to the id, while an empty one stays empty; a version
    // that is a number or a template becomes empty. A broken fabric.mod.json lets the next
    // descriptor have its turn, but a broken quilt.mod.json ends the search with nothing. Entry
    // names must match in case and full path. In mcmod.info the first item with a modid is used,
    // so {"name":"x"} is skipped.
    const std::pair<fixtures::ZipEntries, Info> cases[] = {
        // A raw line break and a tab inside a string.
        {{{"fabric.mod.json", "{\"id\":\"sodium\",\"name\":\"Sodium\",\"version\":\"0.6\",\"description\":\"fast\nand\tsmall\"}"}},
         mods::ModInfo{"Sodium", "0.6", "sodium"}},
        {{{"fabric.mod.json", R"({"id":"m","version":1.5})"}}, mods::ModInfo{"m", "", "m"}},
        {{{"fabric.mod.json", R"({"id":"m","name":"","version":"1"})"}}, mods::ModInfo{"", "1", "m"}},
        {{{"fabric.mod.json", R"({"id":"m","name":7})"}}, mods::ModInfo{"m", "", "m"}},
        {{{"fabric.mod.json", "{broken"}, {"META-INF/mods.toml", std::string(TOML)}}, mods::ModInfo{"Toml Mod", "2.0", "tomlmod"}},
        {{{"fabric.mod.json", "{broken"}, {"quilt.mod.json", R"({"quilt_loader":{"id":"q","version":"3","metadata":{"name":"Q"}}})"}},
         mods::ModInfo{"Q", "3", "q"}},
        {{{"quilt.mod.json", R"({"quilt_loader":{"id":"q"}})"}}, mods::ModInfo{"q", "", "q"}},
        {{{"quilt.mod.json", "{broken"}, {"META-INF/mods.toml", std::string(TOML)}}, std::nullopt},
        {{{"META-INF/neoforge.mods.toml", "[[mods]]\nmodId=\"neo\""}, {"META-INF/mods.toml", std::string(TOML)}},
         mods::ModInfo{"neo", "", "neo"}},
        {{{"fabric.mod.json", "\xff{}"}, {"META-INF/mods.toml", std::string(TOML)}}, mods::ModInfo{"Toml Mod", "2.0", "tomlmod"}},
        {{{"FABRIC.MOD.JSON", R"({"id":"m"})"}, {"sub/fabric.mod.json", R"({"id":"m"})"}}, std::nullopt},
        {{{"META-INF/mods.toml", "no mods here"}}, std::nullopt},
        // Descriptors straight from the sources: the template is no version.
        {{{"fabric.mod.json", R"({"id":"t","version":"${version}"})"}}, mods::ModInfo{"t", "", "t"}},
        {{{"quilt.mod.json", R"({"quilt_loader":{"id":"axo","version":"${version}","metadata":{"name":"Axo"}}})"}},
         mods::ModInfo{"Axo", "", "axo"}},
        // Forge mods up to 1.12: a list, or one under "modList"; the others' files come first.
        {{{"mcmod.info", "[\n{\n  \"modid\": \"bibliocraft\",\n  \"name\": \"BiblioCraft\",\n\t\"version\": \"2.4.6\"}\n]"}},
         mods::ModInfo{"BiblioCraft", "2.4.6", "bibliocraft"}},
        {{{"mcmod.info", R"({"modListVersion":2,"modList":[{"name":"x"},{"modid":"two","version":"${version}"}]})"}},
         mods::ModInfo{"two", "", "two"}},
        {{{"mcmod.info", R"([{"modid":"old"}])"}, {"META-INF/mods.toml", std::string(TOML)}},
         mods::ModInfo{"Toml Mod", "2.0", "tomlmod"}},
        {{{"mcmod.info", R"([])"}}, std::nullopt},
        {{{"mcmod.info", R"({"modid":"notalist"})"}}, std::nullopt},
        {{}, std::nullopt}};
    // Both packing methods must give the same answer, so each case runs twice.
    for (const auto how : {Compression::stored, Compression::deflated})
        for (const auto& [entries, info] : cases) EXPECT_EQ(jar_info(entries, how), info) << entries.size() << " " << (how == Compression::stored);
}

TEST(ModMetadata, NotAZipOrNoFileHasNone) {
    const fs::path root = testkit::temp_root();
    write_file(root / "text.jar", "just text, not an archive");
    EXPECT_EQ(mods::read_mod_info(root / "text.jar"), std::nullopt);
    EXPECT_EQ(mods::read_mod_info(root / "missing.jar"), std::nullopt);
    // A folder passes a check for mere existence, yet it must give no value instead of an
    // exception.
    fs::create_directories(root / "folder.jar");
    EXPECT_EQ(mods::read_mod_info(root / "folder.jar"), std::nullopt);
}

// A descriptor far past the limit is passed over, even when its header claims it is small, and
// so is one nested past jsonutil's limit.
TEST(ModMetadata, OversizedOrDeepDescriptorsFallThrough) {
    const fs::path jar = testkit::temp_root() / "bomb.jar";
    std::string huge = R"({"id":"huge","pad":")";
    // 4 << 20 is 4,194,304 spaces, which deflate to very little. The size check below confirms
    // that the jar stays under 65,536 bytes, so its size on disk gives no hint of what it unpacks
    // to.
    huge += std::string(4 << 20, ' ');
    huge += "\"}";
    fixtures::write_zip(jar, {{"fabric.mod.json", huge}, {"META-INF/mods.toml", std::string(TOML)}});
    EXPECT_LT(fs::file_size(jar), 64u * 1024);
    const Info toml = mods::ModInfo{"Toml Mod", "2.0", "tomlmod"};
    EXPECT_EQ(mods::read_mod_info(jar), toml);
    // A reader going by the header would see 100 bytes here and find the entry small enough.
    fixtures::set_declared_size(jar, "fabric.mod.json", 100);
    EXPECT_EQ(mods::read_mod_info(jar), toml);

    // The brackets balance, so this is valid JSON and only its 200 levels can make it fall
    // through.
    std::string deep = R"({"id":"deep","x":)" + std::string(200, '[') + std::string(200, ']') + "}";
    EXPECT_EQ(jar_info({{"fabric.mod.json", deep}, {"META-INF/mods.toml", std::string(TOML)}}), toml);
    // Names are tried in order and an absent one is skipped. jar is still bomb.jar, since jar_info
    // writes to mod.jar.
    const std::string_view names[] = {"missing", "META-INF/mods.toml"};
    EXPECT_EQ(mods::read_zip_text(jar, names), TOML);
}

TEST(ModMetadata, ModsToml) {
    // The first [[mods]] table with a modId wins, and nothing carries over from a table without
    // one: "First" is dropped for "second". Keys under [[dependencies.x]] are ignored, and a
    // repeated key takes its last value. An empty displayName falls back to the id, unlike in
    // JSON. A # starts a comment only after white space and outside quotes, so 1.0#beta is kept
    // whole and "[[mods]]#x" is no table header.
    const std::pair<std::string, Info> cases[] = {
        {"modLoader=\"javafml\"\n[[mods]] \r\n  modId = \"examplemod\" # the id\r\n  displayName='Example Mod'\n"
         "  version=\"${file.jarVersion}\"\n[[dependencies.examplemod]]\n  modId=\"forge\"\n",
         mods::ModInfo{"Example Mod", "", "examplemod"}},
        {"[[mods]]\ndisplayName=\"First\"\nversion=\"1\"\n[[mods]]\nmodId=\"second\"\n", mods::ModInfo{"second", "", "second"}},
        {"[[mods]]\ndisplayName=\"First\"\n[[dependencies.x]]\nmodId=\"dep\"\n[[mods]]\nmodId=\"m\"\nversion=\"2\"\n",
         mods::ModInfo{"m", "2", "m"}},
        {"[[mods]]\nmodId=\"a\"\nmodId=\"b\"\ndisplayName=\"\"\n", mods::ModInfo{"b", "", "b"}},
        {"[[mods]]\nmodId=\"a\"\n[[mods]]\nmodId=\"b\"\n", mods::ModInfo{"a", "", "a"}},
        {"[[mods]] #mandatory\nmodId=\"mmlib\"\nversion=\"1.0\"\n", mods::ModInfo{"mmlib", "1.0", "mmlib"}},
        {"[[mods]]#x\nmodId=\"a\"\n", std::nullopt},
        {"[mods]\nmodId=\"a\"\n", std::nullopt},
        {"modId=\"a\"\n", std::nullopt},
        {"[[mods]]\ndisplayName=\"No id\"\n", std::nullopt},
        {"[[mods]]\nmodId=\"x#y\" #c\nversion=1.0#beta\n", mods::ModInfo{"x#y", "1.0#beta", "x#y"}},
        {"", std::nullopt}};
    for (const auto& [text, info] : cases) EXPECT_EQ(mods::mods_toml_info(text), info) << text;
}

}  // namespace
