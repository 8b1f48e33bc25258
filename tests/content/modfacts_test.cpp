/*
 * Checks the facts taken from a mod jar: its id, the ids it provides, depends on and breaks, and
 * its loader. Most tests write an archive with a few entries, call facts_of and compare the result
 * with a record built by facts. The first group covers the copy kept on disk, whose key is the
 * file's name, size and modification second, so several of those tests pin the second to force a
 * hit or a miss. The rest covers the formats, the order they are tried in, size limits and jars
 * inside jars.
 */
#include <gtest/gtest.h>

#include "content/modcheck.hpp"
#include "content/moddetails.hpp"
#include "core/paths.hpp"
#include "core/zipfile.hpp"
#include "instance/mods_files.hpp"
#include "support/testkit.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using fixtures::Compression;
using testkit::set_second;
using fixtures::ZipEntries;
using modcheck::Facts;
using ModIds = std::vector<std::string>;

fs::path jar(const std::string& name, const ZipEntries& entries, Compression how = Compression::deflated) {
    const fs::path path = testkit::temp_root() / "jars" / name;
    fixtures::write_zip(path, entries, how);
    return path;
}

// Each call replaces the same m.jar. The name is part of the cache key, so archives that follow
// each other have to differ in size or second.
std::optional<Facts> facts_of_entries(const ZipEntries& entries, Compression how = Compression::deflated) {
    return modcheck::facts_of(jar("m.jar", entries, how));
}

// Three lists of one type in a row: swapping two still compiles, so mind the order provides,
// depends, breaks.
Facts facts(std::string id, ModIds provides, ModIds depends, ModIds breaks, std::string loader) {
    return Facts{std::move(id), std::move(provides), std::move(depends), std::move(breaks), std::move(loader)};
}

TEST(ModFactsCache, KeyIsNameSizeAndSecond) {
    const fs::path path = testkit::temp_root() / "x" / "a.jar";
    testkit::write_file(path, "0123456789");
    set_second(path, 1'700'000'000);
    const auto file = moddetails::cache_file(path, "mod-facts");
    ASSERT_TRUE(file);
    // The hashed text is name|size|second, with 10 for the ten bytes written above. The folder
    // isn't in it, so files alike in all three share an entry across folders.
    EXPECT_EQ(*file, paths::data_dir() / "mod-facts" / (testkit::sha1("a.jar|10|1700000000").substr(0, 20) + ".json"));
    EXPECT_EQ(moddetails::cache_file(testkit::temp_root() / "x" / "none.jar", "mod-facts"), std::nullopt);
    // A time before 1970 gives no key, just as a missing file does.
    set_second(path, -5);
    EXPECT_EQ(moddetails::cache_file(path, "mod-facts"), std::nullopt);
}

TEST(ModFactsCache, AHitOpensNoJarAndALaterSecondReadsAgain) {
    // Both ids are three letters long and the entry is stored, so the rewritten jar keeps its size
    // and the second alone can change the key.
    const fs::path path = jar("a.jar", {{"fabric.mod.json", R"({"id":"aaa"})"}}, Compression::stored);
    set_second(path, 1'700'000'000);
    const auto first = modcheck::facts_of(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, "aaa");
    const auto cache = moddetails::cache_file(path, "mod-facts");
    ASSERT_TRUE(cache);
    EXPECT_EQ(testkit::read_file(*cache), R"({"id":"aaa","provides":[],"depends":[],"breaks":[],"loader":"fabric"})");

    // Same size, same second: the cached record comes back unread.
    fixtures::write_zip(path, {{"fabric.mod.json", R"({"id":"bbb"})"}}, Compression::stored);
    set_second(path, 1'700'000'000);
    EXPECT_EQ(modcheck::facts_of(path)->id, "aaa");
    set_second(path, 1'700'000'001);
    EXPECT_EQ(modcheck::facts_of(path)->id, "bbb");
}

TEST(ModFactsCache, RejectedEntriesAreRecomputedAndRewritten) {
    const fs::path path = jar("b.jar", {{"fabric.mod.json", R"({"id":"real"})"}});
    const auto cache = moddetails::cache_file(path, "mod-facts");
    ASSERT_TRUE(cache);
    const std::string good = R"({"id":"real","provides":[],"depends":[],"breaks":[],"loader":"fabric"})";
    // In order: loader missing, id twice, a number in provides, text after the object, a byte that
    // isn't UTF-8, and a record cut short. The number spoils the entire entry here, while in a
    // jar's own metadata it is just skipped.
    const std::string rejected[] = {
        R"({"id":"x","provides":[],"depends":[],"breaks":[]})",
        R"({"id":"x","id":"y","provides":[],"depends":[],"breaks":[],"loader":"fabric"})",
        R"({"id":"x","provides":[1],"depends":[],"breaks":[],"loader":"fabric"})",
        R"({"id":"x","provides":[],"depends":[],"breaks":[],"loader":"fabric"} x)",
        "{\"id\":\"\xff\",\"provides\":[],\"depends\":[],\"breaks\":[],\"loader\":\"fabric\"}",
        R"({"id":"x","provides":[],"depends":[],"breaks":[],"loader":"fa)"};
    for (const std::string& text : rejected) {
        testkit::write_file(*cache, text);
        EXPECT_EQ(modcheck::facts_of(path)->id, "real") << text;
        EXPECT_EQ(testkit::read_file(*cache), good) << text;
    }
    // Other keys are ignored; the record is trusted as it stands.
    testkit::write_file(*cache, R"({"extra":1,"id":"x","provides":["p"],"depends":[],"breaks":[],"loader":"forge"})");
    EXPECT_EQ(modcheck::facts_of(path), facts("x", {"p"}, {}, {}, "forge"));
}

TEST(ModFactsCache, NoFactsNoEntry) {
    const fs::path path = testkit::temp_root() / "jars" / "x.jar";
    testkit::write_file(path, "just some text");
    EXPECT_EQ(modcheck::facts_of(path), std::nullopt);
    // Nothing is stored for a file without facts, unlike mod-details, which keeps a record of two
    // nulls.
    EXPECT_FALSE(fs::exists(*moddetails::cache_file(path, "mod-facts")));
    // A zip without metadata, and one whose only metadata nests too deep.
    EXPECT_EQ(facts_of_entries({{"a.txt", "x"}}), std::nullopt);
    // Brackets 10,000 deep have to come back as no facts; a parser recursing without a limit could
    // run out of stack here.
    EXPECT_EQ(facts_of_entries({{"fabric.mod.json", std::string(10'000, '[') + std::string(10'000, ']')}}), std::nullopt);
}

// The check reads a jar's facts while the mod list has it open: the same facts and row metadata
// as reading each on its own, and the same cache.
TEST(ModFactsCache, ReadWithTheListGivesWhatEachReadGives) {
    struct Case {
        const char* name;
        std::optional<ZipEntries> entries;  // nothing: not a zip archive
        // True for an archive that opens but has no known metadata; a file that isn't a zip leaves
        // it false.
        bool without_metadata;
    };
    const Case cases[] = {
        {"fabric.jar", ZipEntries{{"fabric.mod.json", R"({"id":"f","name":"Eff","version":"2","depends":{"x":"*"}})"}}, false},
        {"forge.jar", ZipEntries{{"META-INF/mods.toml", "[[mods]]\nmodId=\"g\"\ndisplayName=\"Gee\"\n"}}, false},
        {"library.jar", ZipEntries{{"org/lib/A.class", "cafe"}}, true},
        {"text.jar", std::nullopt, false},
    };
    for (const Case& c : cases) {
        const fs::path path = testkit::temp_root() / "jars" / c.name;
        if (c.entries) fixtures::write_zip(path, *c.entries);
        else testkit::write_file(path, "not a zip");
        // Pinned so that the last part can swap the contents of fabric.jar and still hit the same
        // cache key.
        set_second(path, 1'700'000'000);
        modcheck::JarRead read;
        const auto info = modcheck::read_with_facts(path, read);
        const auto alone = mods::read_mod_info(path);
        EXPECT_EQ(info ? info->name : "-", alone ? alone->name : "-") << c.name;
        EXPECT_EQ(read.without_metadata, c.without_metadata) << c.name;
        const auto cache = moddetails::cache_file(path, "mod-facts");
        EXPECT_EQ(fs::exists(*cache), read.facts.has_value()) << c.name;
        // Removed so that facts_of has to read the jar itself, not the entry just written;
        // removing a file that isn't there does no harm. For fabric.jar the next call writes the
        // entry again, and the part after the loop depends on that.
        fs::remove(*cache);
        EXPECT_EQ(read.facts, modcheck::facts_of(path)) << c.name;
    }
    // Cached facts: the jar is read for its row only, however it changed within the second.
    const fs::path path = testkit::temp_root() / "jars" / "fabric.jar";
    const auto size = fs::file_size(path);
    // A run of x is no zip, so the row comes back empty, but name, size and second are unchanged
    // and the facts still come from the cache.
    testkit::write_file(path, std::string(size, 'x'));
    set_second(path, 1'700'000'000);
    modcheck::JarRead read;
    EXPECT_EQ(modcheck::read_with_facts(path, read), std::nullopt);
    ASSERT_TRUE(read.facts);
    EXPECT_EQ(read.facts->id, "f");
}

TEST(ModFacts, Fabric) {
    // Dependencies keep their names and lose their versions, here in alphabetical order although
    // minecraft is written first; a list of ranges is still one dependency. In breaks "*" counts,
    // while "some" with "<2" is dropped. The 3 in provides is skipped.
    EXPECT_EQ(facts_of_entries({{"fabric.mod.json", R"({"id":"m","depends":{"minecraft":">=1.20","fabric-api":"*",)"
                                                    R"("fabricloader":["a","b"]},"breaks":{"all":"*","some":"<2"},)"
                                                    R"("provides":["p1",3,"p2"]})"}}),
              facts("m", {"p1", "p2"}, {"fabric-api", "fabricloader", "minecraft"}, {"all"}, "fabric"));
    // Raw line breaks and tabs inside strings, and no id.
    EXPECT_EQ(facts_of_entries({{"fabric.mod.json", "{\"description\":\"a\nb\tc\",\"depends\":{\"x\":\"*\"}}"}}),
              facts("", {}, {"x"}, {}, "fabric"));
}

TEST(ModFacts, Quilt) {
    // A dependency may be a string or an object with an id; the 7 is skipped. Whatever precedes
    // the last colon is cut, so group:lib gives lib and a:b:c gives c.
    EXPECT_EQ(facts_of_entries({{"quilt.mod.json", R"({"quilt_loader":{"id":"q","depends":["quilt_loader",{"id":"group:lib"},7],)"
                                                   R"("provides":["a:b:c"]}})"}}),
              facts("q", {"c"}, {"quilt_loader", "lib"}, {}, "quilt"));
}

TEST(ModFacts, SourceOrder) {
    const std::string toml = "[[mods]]\nmodId=\"tm\"\n[[dependencies.tm]]\nmodId=\"dep\"\nmandatory=true\n";
    EXPECT_EQ(facts_of_entries({{"META-INF/mods.toml", toml}, {"fabric.mod.json", R"({"id":"f"})"}})->loader, "fabric");
    // The cut-off JSON counts as missing, and the toml supplies the whole record.
    EXPECT_EQ(facts_of_entries({{"META-INF/mods.toml", toml}, {"fabric.mod.json", R"({"id":)"}}),
              facts("tm", {}, {"dep"}, {}, "forge"));
    // A neoforge.mods.toml without modId still decides; mods.toml isn't read.
    EXPECT_EQ(facts_of_entries({{"META-INF/mods.toml", toml}, {"META-INF/neoforge.mods.toml", "[[mods]]\nversion=\"1\"\n"}}),
              facts("", {}, {}, {}, "neoforge"));
    // Not UTF-8: counts as missing.
    EXPECT_EQ(facts_of_entries({{"fabric.mod.json", "{\"id\":\"\xff\"}"}, {"quilt.mod.json", R"({"quilt_loader":{"id":"q"}})"}})->loader,
              "quilt");
}

TEST(ModFacts, MetadataPastTheCapIsUnreadable) {
    // A little over 4 MiB of valid JSON. The id would be "big" if it were read, so "q" shows that
    // the search went on to the Quilt file.
    const std::string big = R"({"id":"big","x":")" + std::string(4 << 20, ' ') + "\"}";
    const ZipEntries entries = {{"fabric.mod.json", big}, {"quilt.mod.json", R"({"quilt_loader":{"id":"q"}})"}};
    const fs::path path = jar("big.jar", entries);
    ASSERT_LT(fs::file_size(path), 64u << 10);
    EXPECT_EQ(modcheck::facts_of(path)->id, "q");
    // The header's size patched down changes nothing: the content is counted as it inflates.
    const fs::path patched = jar("patched.jar", entries);
    // The separate file name matters: under big.jar's, the cached "q" could answer and the patched
    // header would go unread.
    fixtures::set_declared_size(patched, "fabric.mod.json", 100);
    EXPECT_EQ(modcheck::facts_of(patched)->id, "q");
}

TEST(ModFacts, TomlDependencies) {
    // Double-bracket dependencies tables count, with or without a name after the dot; [[mods]] and
    // a single-bracket [dependencies] don't. When mandatory and type disagree the later line wins:
    // x ends on type="optional" and is dropped, y ends on mandatory=true and stays. The value of
    // type may be in capitals, but True isn't true for mandatory.
    const std::pair<std::string, ModIds> cases[] = {
        {"[[dependencies.m]]\nmodId=\"minecraft\"\nmandatory=true\n[[dependencies.m]]\nmodId=\"jei\"\ntype=\"OPTIONAL\"\n", {"minecraft"}},
        {"[[dependencies.m]]\nmodId=\"a\"\nmandatory=True\n[[dependencies.m]]\nmodId=\"b\"\ntype=\"REQUIRED\"\n", {"b"}},
        {"[[dependencies.m]]\r\n  modId = 'q' # a comment\r\n  mandatory = true\r\n", {"q"}},
        {"[[dependencies]]\nmodId=\"x\"\nmandatory=true\ntype=\"optional\"\n[[dependencies]]\nmodId=\"y\"\ntype=\"optional\"\nmandatory=true\n",
         {"y"}},
        {"[[mods]]\nmodId=\"own\"\nmandatory=true\n[dependencies]\nmodId=\"z\"\nmandatory=true\n", {}},
        {"[[dependencies.m]]\nmandatory=true\n", {}}};
    for (const auto& [text, want] : cases) EXPECT_EQ(modcheck::toml_depends(text), want) << text;
}

TEST(ModFacts, NestedJars) {
    const std::string inner = fixtures::zip_bytes({{"fabric.mod.json", R"({"id":"lib","provides":["lib-api"],"jars":[{"file":"deep.jar"}]})"},
                                                   {"deep.jar", fixtures::zip_bytes({{"fabric.mod.json", R"({"id":"deep"})"}})}});
    // The outer jar's own provides come first, then the nested jar's id and what it provides. The
    // search stops one level down, so "deep" is missing although lib lists deep.jar. The 3 and the
    // absent gone.jar are skipped without losing the others.
    EXPECT_EQ(facts_of_entries({{"fabric.mod.json", R"({"id":"outer","provides":["o"],"jars":[{"file":"in.jar"},3,{"file":"gone.jar"}]})"},
                                {"in.jar", inner}})->provides,
              (ModIds{"o", "lib", "lib-api"}));
    // A Forge jar follows jarjar's paths; a nested Forge jar gives its modId.
    const std::string forge_inner = fixtures::zip_bytes({{"META-INF/mods.toml", "[[mods]]\nmodId=\"inner\"\n"}});
    EXPECT_EQ(facts_of_entries({{"META-INF/mods.toml", "[[mods]]\nmodId=\"f\"\n"},
                                {"META-INF/jarjar/metadata.json", R"({"jars":[{"path":"META-INF/jarjar/i.jar"}]})"},
                                {"META-INF/jarjar/i.jar", forge_inner}}),
              facts("f", {"inner"}, {}, {}, "forge"));
}

TEST(ModFacts, NestedSizeBound) {
    // A stored archive of exactly the bound, holding a Fabric mod and padding.
    const auto sized = [](std::size_t padding) {
        return fixtures::zip_bytes({{"fabric.mod.json", R"({"id":"huge"})"}, {"pad", std::string(padding, '\0')}});
    };
    // The size with an empty pad. Stored padding adds byte for byte, so bound minus overhead lands
    // exactly on the bound; the assert below catches a fixture that changes that.
    const std::size_t overhead = sized(0).size();
    const std::string exact = sized(modcheck::MAX_NESTED_BYTES - overhead);
    ASSERT_EQ(exact.size(), modcheck::MAX_NESTED_BYTES);
    const std::string small = fixtures::zip_bytes({{"fabric.mod.json", R"({"id":"small"})"}});
    const fs::path path = jar("n.jar", {{"fabric.mod.json", R"({"id":"o","jars":[{"file":"a.jar"},{"file":"b.jar"}]})"},
                                        {"a.jar", exact},
                                        {"b.jar", small}},
                          Compression::stored);
    // b.jar is tiny, but its header now claims one byte too many, so it is skipped on that number,
    // while a.jar, exactly at the bound, is read.
    fixtures::set_declared_size(path, "b.jar", modcheck::MAX_NESTED_BYTES + 1);
    EXPECT_EQ(modcheck::facts_of(path)->provides, ModIds{"huge"});
}

}  // namespace
