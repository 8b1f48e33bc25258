/*
 * Writes small archives and folders under a temporary root and checks the icon and description
 * read back from them. The helpers that choose an icon path and pull a value out of toml text come
 * first, then whole jars passed through details_of, then its cache on disk, and last the two
 * commands that answer for a folder. Expected icons are data URLs built from the same bytes that
 * went into the archive. Cache tests pin the modification second, as results are remembered by
 * name, size and second.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>

#include "content/moddetails.hpp"
#include "core/base64.hpp"
#include "core/paths.hpp"
#include "core/zipfile.hpp"
#include "instance/mods_files.hpp"
#include "support/calls.hpp"
#include "support/testkit.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using fixtures::Compression;
using testkit::set_second;
using fixtures::ZipEntries;
using moddetails::FileDetails;
using Text = std::optional<std::string>;

// The eight-byte PNG signature and six bytes that are no image data, 14 in all. It still comes
// back as an icon, so nothing past the signature has to decode.
const std::string PNG = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

// Pads or cuts to exactly size bytes; below 8 the signature itself would be lost. Different fills
// give different data URLs, which tells the tests which file was picked.
std::string png(std::size_t size, char fill = 'p') {
    std::string bytes = PNG;
    bytes.resize(size, fill);
    return bytes;
}

std::string url(const std::string& bytes) {
    return "data:image/png;base64," + base64::encode(bytes);
}

// A new file name for each call keeps the cache out of the way: two archives of equal size written
// in the same second under one name would share an entry.
FileDetails details(const ZipEntries& entries, Compression how = Compression::deflated) {
    static int n = 0;
    const fs::path path = testkit::temp_root() / "jars" / ("d" + std::to_string(++n) + ".jar");
    fixtures::write_zip(path, entries, how);
    return moddetails::details_of(path);
}

TEST(ContentDetails, FabricIcon) {
    // Neither the smallest nor the largest size wins as such: 128 beats 16 and 512, while 512
    // beats 1024. As keys, "+64" counts but "-1", " 2", "256x" and 4294967296, which is 2^32,
    // don't. A size whose value isn't a string is passed over.
    const std::pair<std::string, Text> cases[] = {
        {R"("a.png")", "a.png"},
        {R"({"16":"s.png","128":"m.png","512":"l.png"})", "m.png"},
        {R"({"1024":"xl.png","512":"l.png"})", "l.png"},
        {R"({"big":"x.png"})", std::nullopt},
        {R"({"+64":"p.png","-1":"n.png"})", "p.png"},
        {R"({"-1":"n.png"," 2":"s.png","4294967296":"o.png"})", std::nullopt},
        {R"({"256":"b.png","256x":"c.png","64":7})", "b.png"},
        {"null", std::nullopt},
        {"[\"a.png\"]", std::nullopt}};
    for (const auto& [value, want] : cases) EXPECT_EQ(moddetails::fabric_icon(Json::parse(value)), want) << value;
}

TEST(ContentDetails, TomlValue) {
    // The first line with the key decides, whichever table it stands in: first.png comes from
    // [other], and a bare logoFile without = ends the search with nothing. The value must be
    // quoted but may start on the next line. It ends at the next quote mark, backslash or not;
    // triple quotes keep their line breaks, the first one included.
    const std::tuple<std::string, std::string, Text> cases[] = {
        {"description='''\nLine one\n  line two\n'''\n", "description", "\nLine one\n  line two\n"},
        {R"(description="say \"hi\" ok")", "description", "say \\"},
        {"logoFile=logo.png\n", "logoFile", std::nullopt},
        {"[[mods]]\nmodId=\"a\"\n[other]\n  logoFile = \"first.png\"\n[[mods]]\nlogoFile=\"second.png\"\n", "logoFile", "first.png"},
        {"logoFile\nlogoFile=\"x\"\n", "logoFile", std::nullopt},
        {"logoFileX=\"x\"\r\nlogoFile = \r\n  'y.png'\r\n", "logoFile", "y.png"},
        {"description=\"open", "description", std::nullopt},
        {"other=\"1\"", "description", std::nullopt}};
    for (const auto& [text, key, want] : cases) EXPECT_EQ(moddetails::toml_value(text, key), want) << text;
}

TEST(ContentDetails, Descriptions) {
    const auto described = [](const std::string& description) {
        return details({{"fabric.mod.json", Json{{"description", description}}.dump()}}).description;
    };
    EXPECT_EQ(described("  two\u3000words \n"), "two words");
    // A leftover ${...} placeholder drops the whole description, not just the placeholder.
    EXPECT_EQ(described("uses ${version} here"), std::nullopt);
    EXPECT_EQ(described(" \t "), std::nullopt);
    EXPECT_EQ(described(std::string(300, 'a')), std::string(240, 'a'));
    std::string accented;
    // Each é takes two bytes in UTF-8, so these 240 characters are 480 bytes. They come back whole
    // and a 241st character is cut: the limit counts characters, not bytes.
    for (int i = 0; i < 240; ++i) accented += "é";
    EXPECT_EQ(described(accented), accented);
    EXPECT_EQ(described(accented + "x"), accented);
    // Raw line breaks and tabs inside the string.
    EXPECT_EQ(details({{"fabric.mod.json", "{\"description\":\"one\n\ttwo\"}"}}).description, "one two");
    // A toml description over three lines comes out on one.
    EXPECT_EQ(details({{"META-INF/mods.toml", "description='''\nA\n  B\nC'''\n"}}).description, "A B C");
}

TEST(ContentDetails, SourceOrder) {
    const std::string quilt = R"({"quilt_loader":{"metadata":{"description":"quilt","icon":"q.png"}}})";
    // A readable fabric.mod.json stops the search even without either field.
    EXPECT_EQ(details({{"fabric.mod.json", R"({"id":"x"})"}, {"quilt.mod.json", quilt}, {"q.png", PNG}}), FileDetails{});
    // Broken JSON counts as absent, so both fields come from the Quilt file.
    EXPECT_EQ(details({{"fabric.mod.json", "{nope"}, {"quilt.mod.json", quilt}, {"q.png", PNG}}), (FileDetails{url(PNG), "quilt"}));
    // The NeoForge file wins although it is stored second: the search doesn't follow the archive's
    // order.
    EXPECT_EQ(details({{"META-INF/mods.toml", "description=\"forge\""}, {"META-INF/neoforge.mods.toml", "description=\"neo\""}}).description,
              "neo");
    EXPECT_EQ(details({{"META-INF/mods.toml", "description=\"forge\""}}).description, "forge");
    // Forge mods up to 1.12 describe themselves in mcmod.info, after the newer files.
    const std::string info = R"([{"modid":"bibliocraft","description":"Fancy\n storage","logoFile":"BiblioCraft.png"}])";
    EXPECT_EQ(details({{"mcmod.info", info}, {"BiblioCraft.png", PNG}}), (FileDetails{url(PNG), "Fancy storage"}));
    EXPECT_EQ(details({{"mcmod.info", info}, {"META-INF/mods.toml", "description=\"forge\""}}).description, "forge");
}

TEST(ContentDetails, Icons) {
    const std::string other = png(40, 'o');
    const std::string third = png(50, 't');
    // The declared path first, then pack.png, icon.png, logo.png.
    EXPECT_EQ(details({{"fabric.mod.json", R"({"icon":"//assets/i.png"})"}, {"assets/i.png", PNG}, {"pack.png", other}}).icon, url(PNG));
    EXPECT_EQ(details({{"fabric.mod.json", R"({"icon":{"big":"i.png"}})"}, {"icon.png", other}, {"logo.png", third}}).icon, url(other));
    // The unquoted value isn't read, as in TomlValue; logo.png is found as a fallback.
    EXPECT_EQ(details({{"META-INF/mods.toml", "logoFile=logo.png"}, {"logo.png", third}}).icon, url(third));
    // The declared file exists but starts with JPEG bytes, so the search moves on to pack.png.
    EXPECT_EQ(details({{"fabric.mod.json", R"({"icon":"l.jpg"})"}, {"l.jpg", "\xff\xd8\xff\xe0jpeg"}, {"pack.png", other}}).icon, url(other));
    // The size bound, by content and by the declared size alone.
    EXPECT_EQ(details({{"pack.png", png(moddetails::MAX_ICON_BYTES)}}).icon, url(png(moddetails::MAX_ICON_BYTES)));
    EXPECT_EQ(details({{"pack.png", png(moddetails::MAX_ICON_BYTES + 1)}}).icon, std::nullopt);
    const fs::path declared = testkit::temp_root() / "declared.jar";
    fixtures::write_zip(declared, {{"fabric.mod.json", R"({"icon":"i.png"})"}, {"i.png", PNG}, {"logo.png", other}}, Compression::stored);
    // i.png holds 14 bytes but its header now claims 300,000, so logo.png answers in its place.
    fixtures::set_declared_size(declared, "i.png", 300'000);
    EXPECT_EQ(moddetails::details_of(declared).icon, url(other));
}

TEST(ContentDetails, MetadataPastTheCapIsUnreadable) {
    // Valid JSON of a little over 4 MiB. If it were read, the description would be "big" and
    // quilt.mod.json would not be reached.
    const std::string big = R"({"description":")" + std::string(4 << 20, ' ') + "big\"}";
    const ZipEntries entries = {{"fabric.mod.json", big}, {"quilt.mod.json", R"({"quilt_loader":{"metadata":{"description":"q"}}})"}};
    EXPECT_EQ(details(entries).description, "q");
    const fs::path patched = testkit::temp_root() / "patched.jar";
    fixtures::write_zip(patched, entries);
    // Spaces deflate to almost nothing, so the jar's own size can't give the big entry away. Once
    // the header claims 10 bytes, the declared size can't either; the limit has to hold on the
    // bytes as they inflate.
    ASSERT_LT(fs::file_size(patched), 64u << 10);
    fixtures::set_declared_size(patched, "fabric.mod.json", 10);
    EXPECT_EQ(moddetails::details_of(patched).description, "q");
}

TEST(ContentDetails, Cache) {
    const fs::path path = testkit::temp_root() / "c" / "m.jar";
    // Stored, not deflated: "first" and "later" have five letters each, so both jars come out the
    // same size, which a cache hit needs.
    fixtures::write_zip(path, {{"fabric.mod.json", R"({"description":"first"})"}}, Compression::stored);
    set_second(path, 1'700'000'000);
    EXPECT_EQ(moddetails::details_of(path).description, "first");
    const auto cache = moddetails::cache_file(path, "mod-details");
    ASSERT_TRUE(cache);
    EXPECT_EQ(testkit::read_file(*cache), R"({"icon":null,"description":"first"})");
    // Same size and second: the entry answers, the jar isn't opened.
    fixtures::write_zip(path, {{"fabric.mod.json", R"({"description":"later"})"}}, Compression::stored);
    set_second(path, 1'700'000'000);
    EXPECT_EQ(moddetails::details_of(path).description, "first");
    // One second on is a new key, so the jar is opened. The variable cache still names the old
    // entry, which is why the path is asked for again below.
    set_second(path, 1'700'000'001);
    EXPECT_EQ(moddetails::details_of(path).description, "later");
    // {} is trusted as both absent; a rejected entry is recomputed and rewritten.
    testkit::write_file(*moddetails::cache_file(path, "mod-details"), "{}");
    EXPECT_EQ(moddetails::details_of(path), FileDetails{});
    // A wrong type, a key given twice, text after the object, and a byte that isn't UTF-8.
    // Accepting one would give something other than "later".
    for (const std::string bad : {R"({"icon":1})", R"({"icon":null,"icon":null})", R"({} x)", "{\"description\":\"\xff\"}"}) {
        testkit::write_file(*moddetails::cache_file(path, "mod-details"), bad);
        EXPECT_EQ(moddetails::details_of(path).description, "later") << bad;
    }
    // A text file named like a jar is cached with both fields null.
    const fs::path text = testkit::temp_root() / "c" / "x.jar";
    testkit::write_file(text, "hello");
    EXPECT_EQ(moddetails::details_of(text), FileDetails{});
    EXPECT_EQ(testkit::read_file(*moddetails::cache_file(text, "mod-details")), R"({"icon":null,"description":null})");
}

TEST(ContentDetails, ModsDetailsCommand) {
    const std::string mc = "1.21.1@details";
    const fs::path folder = mods::mods_dir(mc);
    fixtures::write_zip(folder / "Sodium.JAR", {{"fabric.mod.json", R"({"description":"fast"})"}});
    fixtures::write_zip(folder / "old-mod.jar.disabled", {{"pack.png", PNG}});
    testkit::write_file(folder / "extras" / "pack.png", PNG);
    testkit::write_file(folder / "notes.txt", "x");
    // A byte that isn't valid UTF-8 can't stand in JSON text; the answer names this file with
    // U+FFFD in its place.
    testkit::write_file(folder / "bad\xff.jar", "x");
    // A pipe as a folder's pack.png is never read.
    fs::create_directories(folder / "piped");
    // Opening a pipe for reading blocks until a writer opens it, so a regression here would hang
    // the test, not fail it.
    ASSERT_EQ(::mkfifo((folder / "piped" / "pack.png").c_str(), 0600), 0);
    const auto answer = testkit::call("mods_details", {{"mc", mc}});
    ASSERT_TRUE(answer) << answer.error();
    const Json want = {{"Sodium.JAR", {{"icon", nullptr}, {"description", "fast"}}},
                       {"old-mod.jar.disabled", {{"icon", url(PNG)}, {"description", nullptr}}},
                       {"extras", {{"icon", url(PNG)}, {"description", nullptr}}},
                       {"piped", {{"icon", nullptr}, {"description", nullptr}}},
                       {"bad\uFFFD.jar", {{"icon", nullptr}, {"description", nullptr}}}};
    // Members come in no particular order.
    EXPECT_EQ(nlohmann::json::parse(answer->dump()), nlohmann::json::parse(want.dump())) << answer->dump();
    EXPECT_EQ(testkit::call("mods_details", {{"mc", "1.21.1@none"}}).value(), Json::object());
}

TEST(ContentDetails, PacksDetailsCommand) {
    const std::string mc = "1.21.1@packs";
    const fs::path folder = paths::instance_dir(mc);
    fixtures::write_zip(folder / "shaderpacks" / "Shade.ZIP", {{"pack.png", PNG}});
    fixtures::write_zip(folder / "resourcepacks" / "res.zip", {{"pack.png", PNG}});
    // Left out of the answer, whereas mods_details does list a disabled jar.
    fixtures::write_zip(folder / "resourcepacks" / "pack.zip.disabled", {{"pack.png", PNG}});
    testkit::write_file(folder / "resourcepacks" / "pack" / "pack.png", PNG);
    const auto listed = [&](const std::string& kind) {
        const auto answer = testkit::call("packs_details", {{"mc", mc}, {"kind", kind}});
        std::set<std::string> names;
        for (const auto& [name, value] : answer.value().items()) {
            EXPECT_EQ(value, (Json{{"icon", url(PNG)}, {"description", nullptr}})) << name;
            names.insert(name);
        }
        return names;
    };
    EXPECT_EQ(listed("shader"), std::set<std::string>{"Shade.ZIP"});
    // An unknown kind such as "x" falls to resourcepacks instead of failing.
    for (const std::string kind : {"resourcepack", "x", ""}) EXPECT_EQ(listed(kind), (std::set<std::string>{"res.zip", "pack"})) << kind;
    EXPECT_EQ(testkit::call("packs_details", {{"mc", "1.21.1@none"}, {"kind", "shader"}}).value(), Json::object());
}

}  // namespace
