/*
 * Checks the reading, merging and writing of Java properties text against tables of expected
 * results, and then against a Java program given the same texts. The read, broken and merge tables
 * each drive a test of their own and feed the last test as well, which has java_reads run the
 * program and compares its answers with our entries turned into a map. A map has no order and one
 * value for a key, so the order of entries and repeated keys are pinned by the table tests alone.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/javaprops.hpp"
#include "core/text.hpp"
#include "support/process.hpp"
#include "support/standin_game.hpp"
#include "support/testkit.hpp"

namespace {

using javaprops::Entries;
using Map = std::map<std::string, std::string>;

// The entries are compared as a whole list, so they stand in file order and a repeated key is
// listed each time.
struct ReadCase {
    const char* what;
    std::string text;
    Entries entries;
    bool java = true;  // false: Java refuses the file or can't print what it read
};

// Shaped like real server.properties files and what Java makes of them.
const std::vector<ReadCase>& read_cases() {
    // C++ doubles the backslashes: "motd=hello\\\n" is one backslash and a line end. Some literals
    // are split before a b because a \x escape takes in every hex digit after it, and b is one.
    static const std::vector<ReadCase> cases = {
        {"Paper's own file: an escaped colon and a date comment",
         "#Minecraft server properties\n#Sun Jun 29 12:27:10 UTC 2025\nlevel-type=minecraft\\:normal\nmotd=A Minecraft Server\n",
         {{"level-type", "minecraft:normal"}, {"motd", "A Minecraft Server"}}},
        {"a value ending in a backslash takes in the next line", "motd=hello\\\nwhite-list=true\nonline-mode=true\n",
         {{"motd", "hellowhite-list=true"}, {"online-mode", "true"}}},
        {"the next line's blanks are dropped, an empty line ends it", "motd=a \\\n \t b\\\n\npvp=false\\",
         {{"motd", "a b"}, {"pvp", "false"}}},
        {"two backslashes are one, and go on no line", "path=C:\\\\\nnext=1", {{"path", "C:\\"}, {"next", "1"}}},
        {"escapes", "k=\\t\\n\\r\\f\\u00e9\\u00A7b\\uD83D\\uDE00\\=\\:\\#\\!\\\\x\\q",
         {{"k", "\t\n\r\f\xc3\xa9\xc2\xa7" "b\xf0\x9f\x98\x80=:#!\\xq"}}},
        {"a half surrogate and a broken escape", "k=\\uDE00 \\u12", {{"k", "\xef\xbf\xbd \\u12"}}, false},
        {"comments and blank lines", "  ! bang=1\n\f\t\n# note that ends in \\\nx=1\n  # hash=2\r\n",
         {{"x", "1"}}},
        {"separators", "key value\nspaced  =  v a l  \ncolon:c\ntwice==x\na\\ b\\=c=d\nflag\n",
         {{"key", "value"}, {"spaced", "v a l  "}, {"colon", "c"}, {"twice", "=x"}, {"a b=c", "d"}, {"flag", ""}}},
        {"line ends of every kind", "a=1\rb=2\r\nc=3\n\rd=4", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}},
        {"UTF-8 as it stands", "motd=Caf\xc3\xa9 \xc2\xa7" "bGreen\n", {{"motd", "Caf\xc3\xa9 \xc2\xa7" "bGreen"}}},
        {"bytes that aren't UTF-8 are ISO-8859-1", "motd=Caf\xe9 \xa7" "b\n", {{"motd", "Caf\xc3\xa9 \xc2\xa7" "b"}}},
        {"a lone backslash joins the next line to an empty one", "\\\n#c\n\\\n  x=1\n", {{"x", "1"}}},
        {"a lone backslash that ends the text is an empty key", "c=d\n \\\n", {{"c", "d"}, {"", ""}}},
        {"but nothing when its line ends in \\r\\n", "c=d\r\n\\\r\n", {{"c", "d"}}},
        {"only blanks other than Java's separate", "\xe3\x80\x80motd=\xc2\xa0Hi\n", {{"\xe3\x80\x80motd", "\xc2\xa0Hi"}}},
        {"a key twice", "motd=one\nmotd=two\n", {{"motd", "one"}, {"motd", "two"}}},
    };
    return cases;
}

struct BrokenCase {
    const char* what;
    std::string text;
    std::vector<std::size_t> unreadable;  // the first lines of the entries Java can't read
};

// A "\u" without four hex digits after it, where Java's reader refuses the whole file, and
// look-alikes it reads.
const std::vector<BrokenCase>& broken_cases() {
    static const std::vector<BrokenCase> cases = {
        {"too short at the end of a value", "a=1\nmotd=Caf\\u00e\n", {2}},
        {"not hex", "motd=\\u00g9 x\npvp=true\n", {1}},
        {"in a key", "\\uZZZZ=v\n", {1}},
        {"on the third line of an entry, named by its first", "x=1\nmotd=a\\\n  b\\\n  \\u1\npvp=true\n", {2}},
        {"two of them", "a=\\u\nb=ok\nc=\\uXYZW\n", {1, 3}},
        {"an escaped backslash before u", "k=\\\\u12\n", {}},
        {"in comments", "# \\u12\n ! \\uzz\nk=v\n", {}},
        {"joined across a line end", "k=\\u00\\\n  e9\n", {}},
    };
    return cases;
}

// What the stand-in reader, Java's Properties.load as a server calls it, makes of each file
// (nothing when it refuses the file); `latin1`: as a 1.12 server on Java 8 reads it.
std::vector<std::optional<Map>> java_reads(const std::vector<std::string>& texts, bool latin1 = false) {
    // One process reads all the files, so its answers are matched to the texts by order alone; the
    // arguments must stay in the order of texts.
    std::vector<std::string> argv = {"/usr/bin/java", "-jar", fake::standin_file("fake-props.jar").string()};
    if (latin1) argv.push_back("--latin1");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto path = testkit::temp_root() / fmt::format("read-{}.properties", i);
        testkit::write_file(path, texts[i]);
        argv.push_back(path.string());
    }
    testkit::Process java(argv);
    EXPECT_EQ(java.wait(std::chrono::seconds(60)), 0) << java.err();
    // Keys and values are printed as two hex digits a byte, so a blank, line end or zero byte
    // inside them can't be taken for the output's own: "6b 0a" is the key k with a line end as its
    // value.
    const auto unhex = [](std::string_view hex) {
        std::string out;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
        return out;
    };
    std::vector<std::optional<Map>> out;
    const std::string printed = java.out();
    for (const auto line : text::split_lines(printed)) {
        if (line.starts_with("file ")) {
            // The map is added before any entry is seen, so a file without entries gives an empty
            // map, which differs from the nullopt of a refused one.
            out.emplace_back(Map{});
            continue;
        }
        // Resetting the map also makes the check on out.back() below pass over any entry lines
        // printed for the same file.
        if (line == "refused") {
            if (!out.empty()) out.back().reset();
            continue;
        }
        const auto blank = line.find(' ');
        // An empty key puts the blank at position 0 and an empty value puts it last; both substr
        // calls then give an empty string, so neither needs a case of its own.
        if (!out.empty() && out.back() && blank != std::string_view::npos)
            (*out.back())[unhex(line.substr(0, blank))] = unhex(line.substr(blank + 1));
    }
    return out;
}

// The entries as a Java program ends up with them: the last of a key counts.
Map as_java_sees(const Entries& entries) {
    Map out;
    // Assignment lets a later entry overwrite an earlier one, where insert would keep the first.
    for (const auto& [key, value] : entries) out[key] = value;
    return out;
}

TEST(JavaProperties, ReadAsTheServerReadsThem) {
    for (const auto& c : read_cases()) EXPECT_EQ(javaprops::entries(c.text), c.entries) << c.what;
    EXPECT_EQ(javaprops::value("motd=one\nmotd=two\n", "motd"), "two");
    // The backslash took this line into motd's value, so the key is absent, which is reported as
    // nullopt and not as an empty string.
    EXPECT_EQ(javaprops::value("motd=hello\\\nwhite-list=true\n", "white-list"), std::nullopt);
}

TEST(JavaProperties, ABrokenEscapeMarksItsEntryByItsFirstLine) {
    for (const auto& c : broken_cases()) {
        std::vector<std::size_t> got;
        for (const auto& line : javaprops::lines(c.text))
            if (line.unreadable) got.push_back(line.first);
        // Comparing the whole list also fails when a look-alike is marked, as its expected list is
        // empty.
        EXPECT_EQ(got, c.unreadable) << c.what;
    }
    // The text shows as it stands.
    EXPECT_EQ(javaprops::value("motd=\\u00g9 x\n", "motd"), "\\u00g9 x");
}

// Reading looks at each byte a few times at most, whatever the lines hold: time linear in the
// text's length (rescanning a joined line's backslashes at every join took 27 s for 640 KB).
TEST(JavaProperties, ReadingLooksAtEachByteAFewTimes) {
    // Whole pieces are added until the size is reached, so no escape or line end is cut in half
    // and the text may run over by less than one piece.
    const auto repeat = [](std::string_view piece, std::size_t bytes) {
        std::string out;
        while (out.size() < bytes) out += piece;
        return out;
    };
    // Looks are counted instead of timed, so the machine's speed doesn't matter. The limit grows
    // with the text: 64 KiB allows about 524,000 looks, which work growing with the square of the
    // length would soon pass.
    for (const std::size_t bytes : {std::size_t{64} << 10, std::size_t{256} << 10}) {
        // In the first shape each repeated line holds three backslashes: two stand for one in the
        // value and the third joins the next line, so the whole text is a single entry.
        const std::pair<const char*, std::string> shapes[] = {
            {"lines of backslashes going on", "k=\\\n" + repeat("\\\\\\\n", bytes)},
            {"one long line going on", repeat("ab\\\n", bytes)},
            {"short entries", repeat("key=value\r\n", bytes)},
            {"escapes", "k=" + repeat("\\u00e9\\t", bytes)},
            {"broken escapes", repeat("k=\\u12\n", bytes)},
            {"blanks and bytes that aren't UTF-8", repeat("  k \xe9 = v\n#c\n", bytes)},
        };
        for (const auto& [what, text] : shapes) {
            std::size_t looked = 0;
            javaprops::lines(text, &looked);
            EXPECT_LE(looked, 8 * text.size()) << what << ", " << text.size() << " bytes";
        }
    }
}

TEST(JavaProperties, WrittenAsStoreWritesThem) {
    const std::tuple<std::string, std::string, std::string> lines[] = {
        {"motd", "Caf\xc3\xa9 \xc2\xa7" "bGreen", "motd=Caf\\u00E9 \\u00A7bGreen"},
        {"level-type", "minecraft:normal", "level-type=minecraft\\:normal"},
        {" k ey", "  two  ", "\\ k\\ ey=\\  two  "},
        {"a=b:c", "#!\\=", "a\\=b\\:c=\\#\\!\\\\\\="},
        {"k", "\t\n\r\f\x01\x7f", "k=\\t\\n\\r\\f\\u0001\\u007F"},
        {"k", "\xf0\x9f\x98\x80", "k=\\uD83D\\uDE00"},
        {"", "", "="},
    };
    for (const auto& [key, value, line] : lines) {
        EXPECT_EQ(javaprops::entry_line(key, value), line) << line;
        EXPECT_EQ(javaprops::entries(line), (Entries{{key, value}})) << line;
    }
}

// The merged text is compared byte for byte, line ends included: kept lines keep their bytes, but
// \r\n and \r become \n.
struct MergeCase {
    const char* what;
    std::string text;
    Entries updates;
    std::string merged;
};

const std::vector<MergeCase>& merge_cases() {
    // Appending straight after "motd=hello\" would make the new line part of motd's value, so an
    // empty line goes between them. The last case needs one too: a lone backslash ended by \r\n is
    // no entry, but with a bare \n at the end of the text it would be read as an empty key.
    static const std::vector<MergeCase> cases = {
        {"an escaped value set, the other lines as they were",
         "#Minecraft server properties\r\nlevel-type=minecraft\\:normal\r\nmotd=old\r\n  ! kept \\\n",
         {{"motd", "Caf\xc3\xa9"}},
         "#Minecraft server properties\nlevel-type=minecraft\\:normal\nmotd=Caf\\u00E9\n  ! kept \\\n"},
        {"a line going on over three is kept or replaced whole", "motd=a\\\n  b\\\n  c\npvp=true\nmotd=again\n",
         {{"pvp", "false"}}, "motd=a\\\n  b\\\n  c\npvp=false\nmotd=again\n"},
        {"the key replaced, its second entry dropped", "motd=a\\\n  b\\\n  c\npvp=true\nmotd=again\n", {{"motd", "d"}}, "motd=d\npvp=true\n"},
        {"a key found by its read form", "level\\-type=x\n", {{"level-type", "y"}}, "level-type=y\n"},
        {"appending after a line left open ends it first", "motd=hello\\", {{"white-list", "true"}},
         "motd=hello\\\n\nwhite-list=true\n"},
        {"appending after a line without a line end", "pvp=true", {{"motd", "Hi"}}, "pvp=true\nmotd=Hi\n"},
        {"bytes that aren't UTF-8 are kept", "motd=Caf\xe9\rpvp=true\n", {{"pvp", "false"}}, "motd=Caf\xe9\npvp=false\n"},
        {"a last lone backslash that was no entry stays none without its \\r", "pvp=true\r\n\\\r\n", {{"pvp", "false"}},
         "pvp=false\n\\\n\n"},
    };
    return cases;
}

TEST(JavaProperties, MergeRewritesOnlyWhatChanges) {
    for (const auto& c : merge_cases()) {
        const std::string merged = javaprops::merge(c.text, c.updates);
        EXPECT_EQ(merged, c.merged) << c.what;
        Map expected = as_java_sees(javaprops::entries(c.text));
        // Going backwards makes the first of two updates to one key the one expected; no case here
        // gives a key twice.
        for (auto it = c.updates.rbegin(); it != c.updates.rend(); ++it) expected[it->first] = it->second;
        // The text check above pins the form, this one the meaning: keys that weren't updated must
        // still read as before.
        EXPECT_EQ(as_java_sees(javaprops::entries(merged)), expected) << c.what;
    }
}

// Java's own reader agrees with ours on every fixture, and reads back every value written,
// whatever its text.
TEST(JavaProperties, JavaReadsWhatWeReadAndWhatWeWrite) {
    // The order matters below: read cases, merged texts, broken cases from broken_from on, and
    // last the merge of written, which back() picks out.
    std::vector<std::string> texts;
    for (const auto& c : read_cases())
        if (c.java) texts.push_back(c.text);
    for (const auto& c : merge_cases()) texts.push_back(c.merged);
    // The control value gives its length because a plain literal would end at the zero byte. The
    // escape-like one must come back as backslashes and letters, not as the characters they seem
    // to name.
    const Entries written = {
        {"motd", "Caf\xc3\xa9 \xc2\xa7" "bGreen \xf0\x9f\x98\x80"},
        {"level-type", "minecraft:normal"},
        {"k\xc3\xa9y with = and : ", "  leading blanks, trailing \\"},
        {"lines", "one\ntwo\r\nthree\t#!"},
        {"control", std::string("\x01\x7f\0z", 4)},
        {"empty", ""},
        {"escape-like", "\\u00e9 \\n"},
    };
    // Java refuses exactly the files with an entry marked unreadable.
    const std::size_t broken_from = texts.size();
    for (const auto& c : broken_cases()) texts.push_back(c.text);
    // Each entry of the old text has a key in written, and the white-list line is part of motd's
    // value, so nothing old may be left and the result must equal written exactly.
    texts.push_back(javaprops::merge("#Minecraft server properties\nmotd=hello\\\nwhite-list=true\nlevel-type=x\n", written));
    const auto java = java_reads(texts);
    // Stops here on a mismatch, since the loop indexes java by the positions in texts.
    ASSERT_EQ(java.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The first test keeps the subtraction from wrapping below zero, and the second leaves out
        // the merged text at the end. Broken cases with nothing unreadable go on to the ordinary
        // comparison.
        if (i >= broken_from && i - broken_from < broken_cases().size() && !broken_cases()[i - broken_from].unreadable.empty()) {
            EXPECT_EQ(java[i], std::nullopt) << texts[i];
            continue;
        }
        EXPECT_EQ(java[i], as_java_sees(javaprops::entries(texts[i]))) << texts[i];
    }
    // Written in ASCII, so a server that reads the bytes as ISO-8859-1 sees the same.
    const Map expected = as_java_sees(written);
    EXPECT_EQ(java.back(), expected);
    EXPECT_EQ(java_reads({texts.back()}, true).at(0), expected);
}

}  // namespace
