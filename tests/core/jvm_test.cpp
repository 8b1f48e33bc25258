/*
 * Checks how typed JVM arguments and window settings are judged and turned into command line
 * arguments. Validation answers a sentence for the user, or nothing when the input is fine, and
 * the first rule broken decides the sentence. The functions that build the arguments don't report
 * anything: they leave out typed arguments or window sizes that don't pass. The tests share no
 * state, and the settings tests change one record step by step, so the order of their lines
 * matters. The last test reads whole records and writes them back, which pins the key order and
 * the written nulls.
 */
#include <gtest/gtest.h>

#include "core/jvm.hpp"
#include "support/round_trip.hpp"
#include "support/testkit.hpp"

namespace {

using Strings = std::vector<std::string>;

TEST(JvmArgs, ValidationSentencesInOrder) {
    const std::string memory = "Leave out -Xmx and -Xms: memory comes from the Memory slider.";
    // Options are matched without regard to case but quoted back as typed, as "-JAR" shows. The
    // last case breaks two rules and gets the quote sentence, so an unclosed quote is found before
    // the memory options are. U+0090 is refused as a control character, while U+0085 counts as
    // white space and separates arguments.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"", std::nullopt},
        {"-XX:+UseG1GC -Dfoo=1", std::nullopt},
        {"-javaagent:x.jar", std::nullopt},
        {"-Da\"\"", std::nullopt},
        {"-Xmx8G", memory},
        {"-XX:MaxHeapSize=4g", memory},
        {"-xms1G", memory},
        {"-XX:InitialHeapSize=1g", memory},
        {"-cp foo", "\"-cp\" can't be used here: the launcher sets the class path itself."},
        {"-Da -JAR", "\"-JAR\" can't be used here: the launcher sets the class path itself."},
        {"--class-path=x", "\"--class-path=x\" can't be used here: the launcher sets the class path itself."},
        {"-Dfoo=1 bar", "\"bar\" isn't a JVM option. Every argument starts with a dash, like -XX:+UseG1GC."},
        {"\"\"", "\"\" isn't a JVM option. Every argument starts with a dash, like -XX:+UseG1GC."},
        {"-Da=\"x", "A quote in the JVM arguments isn't closed."},
        {"-Da\x01", "The JVM arguments contain characters that can't be used."},
        {"-Da\u0090", "The JVM arguments contain characters that can't be used."},
        {"-Da\t-Db\r\n-Dc\u0085-Dd", std::nullopt},
        {"-Xmx1G \"unclosed", "A quote in the JVM arguments isn't closed."},
    };
    for (const auto& [args, sentence] : cases) EXPECT_EQ(jvm::validate_args(args), sentence) << args;
}

TEST(JvmArgs, LengthIsCountedInBytes) {
    // Two bytes of "-D" and 1998 more make exactly 2000, the longest text accepted.
    const std::string ok = "-D" + std::string(1998, 'a');
    EXPECT_EQ(jvm::validate_args(ok), std::nullopt);
    EXPECT_EQ(jvm::validate_args(ok + "a"), "The JVM arguments are too long (at most 2000 characters).");
    std::string multibyte = "-D";  // 1,001 characters, 2,002 bytes
    while (multibyte.size() < 2002) multibyte += "\u00e9";
    EXPECT_EQ(jvm::validate_args(multibyte), "The JVM arguments are too long (at most 2000 characters).");
}

TEST(JvmArgs, Splitting) {
    // Quotes group and then vanish: a""b is one argument, ab, and a lone pair of quotes is an
    // empty argument, where blanks alone give none. Unicode spaces separate outside quotes and are
    // kept inside them. A backslash is an ordinary character. An unclosed quote runs to the end
    // instead of failing, because refusing it is the work of validate_args.
    const std::pair<std::string, Strings> cases[] = {
        {"-Da=\"x y\" -Db", {"-Da=x y", "-Db"}},
        {"\"\"", {""}},
        {"", {}},
        {" \t\n ", {}},
        {"-Dname=\"a b\"", {"-Dname=a b"}},
        {"a\u00a0b\u3000c", {"a", "b", "c"}},
        {"\"a\u2003b\"", {"a\u2003b"}},
        {"-Dp=C:\\x\\y", {"-Dp=C:\\x\\y"}},
        {"\"unclosed rest", {"unclosed rest"}},
        {"a\"\"b", {"ab"}},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(jvm::split_args(in), out) << in;
}

TEST(JvmSettings, ValidateChecksPresetThenArgsThenWindow) {
    jvm::Advanced a;
    EXPECT_EQ(a.validate(), std::nullopt);
    // Preset names are compared with their case, so "G1" is unknown. The bad arguments set next
    // are already there, and the preset is still reported first.
    a.jvmPreset = "G1";
    a.jvmArgs = "bad";
    EXPECT_EQ(a.validate(), "Unknown JVM flag preset.");
    a.jvmPreset = "g1";
    // A height without a width is a second mistake, held back until the arguments are mended.
    a.windowHeight = 1080;
    EXPECT_EQ(a.validate(), "\"bad\" isn't a JVM option. Every argument starts with a dash, like -XX:+UseG1GC.");
    a.jvmArgs = "";
    EXPECT_EQ(a.validate(), "Set both the window width and height, or neither.");
    // Both bounds are inclusive: the first two sizes are the smallest and the largest accepted,
    // and the others miss one bound by one.
    const std::tuple<std::uint32_t, std::uint32_t, bool> sizes[] = {
        {640, 480, true}, {7680, 4320, true}, {639, 480, false}, {640, 479, false}, {7681, 1000, false},
        {1000, 4321, false}};
    for (const auto& [w, h, ok] : sizes)
        EXPECT_EQ(jvm::validate_window(w, h).has_value(), !ok) << w << "x" << h;
    EXPECT_EQ(jvm::validate_window(639, 480), "The window size must be between 640 x 480 and 7680 x 4320.");
}

TEST(JvmSettings, FlagsAndWindowArguments) {
    jvm::Advanced a;
    a.jvmPreset = "zgc";
    EXPECT_EQ(jvm::jvm_flags(a, 17), Strings{"-XX:+UseZGC"});
    EXPECT_EQ(jvm::jvm_flags(a, 21), (Strings{"-XX:+UseZGC", "-XX:+ZGenerational"}));
    EXPECT_EQ(jvm::jvm_flags(a, 23), (Strings{"-XX:+UseZGC", "-XX:+ZGenerational"}));
    EXPECT_EQ(jvm::jvm_flags(a, 24), Strings{"-XX:+UseZGC"});
    a.jvmPreset = "g1";
    a.jvmArgs = "-Dx=1 \"-Dy=a b\"";
    const auto g1 = jvm::jvm_flags(a, 17);
    // 17 flags of the preset come first, at 0 to 16, then the two typed arguments at 17 and 18.
    ASSERT_EQ(g1.size(), 19u);
    EXPECT_EQ(g1.front(), "-XX:+UseG1GC");
    EXPECT_EQ(g1[16], "-XX:MaxTenuringThreshold=1");
    EXPECT_EQ(g1[18], "-Dy=a b");
    a.jvmPreset = "none";
    a.jvmArgs = "-Xmx4G";  // invalid typed arguments are left out, silently
    EXPECT_EQ(jvm::jvm_flags(a, 17), Strings{});

    jvm::Advanced w;
    w.windowWidth = 1920;
    w.windowHeight = 1080;
    EXPECT_EQ(jvm::window_args(w), (Strings{"--width", "1920", "--height", "1080"}));
    // One side out of range drops both sides, and so does a missing side below: a size is passed
    // on whole or left out.
    w.windowWidth = 639;
    EXPECT_EQ(jvm::window_args(w), Strings{});
    w.windowWidth.reset();
    EXPECT_EQ(jvm::window_args(w), Strings{});
    w.fullscreen = true;
    EXPECT_EQ(jvm::window_args(w), Strings{"--fullscreen"});
}

TEST(JvmSettings, ARealisticRecordComesBackByteIdentical) {
    const std::string_view advanced[] = {
        R"({"jvmPreset":"zgc","jvmArgs":"-Dfile.encoding=UTF-8 -XX:+AlwaysPreTouch","windowWidth":1920,"windowHeight":1080,"fullscreen":false,"minimizeToTray":true})",
        R"({"jvmPreset":"none","jvmArgs":"","windowWidth":null,"windowHeight":null,"fullscreen":true,"minimizeToTray":false})",
    };
    for (const auto& doc : advanced) EXPECT_EQ(testkit::rewritten<jvm::Advanced>(doc), doc);
}

}  // namespace
