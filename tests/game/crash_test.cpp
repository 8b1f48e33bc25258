/*
 * Feeds crash reports, Java error files, logs and console output to the crash namespace and
 * compares the summary, details, report path and suspected mods it draws from them. Tests of
 * crash::inspect lay files into an instance folder through game_file, which dates them relative to
 * START, so that files of this run can be told from older ones. Tests of crash::analyze_text pass
 * the text directly, in one case with a function that supplies the packages of mods. The order of
 * details matters throughout, since several tests look at the last entry or compare the whole
 * list.
 */
#include <gtest/gtest.h>

#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "game/crash.hpp"
#include "support/round_trip.hpp"
#include "support/testkit.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SystemClock = std::chrono::system_clock;
using Strings = std::vector<std::string>;
using crash::ExitStatus;
using testkit::write_file;

const std::string CRASH_MC = "1.21@pack";
// Cut to whole seconds so that the file times made from it are whole seconds too and survive file
// systems that store times coarsely.
const SystemClock::time_point START = std::chrono::floor<std::chrono::seconds>(SystemClock::now());

ExitStatus code(int v) { return {ExitStatus::Kind::code, v}; }
ExitStatus signal(int v) { return {ExitStatus::Kind::signal, v}; }

fs::path instance() { return paths::instance_dir(CRASH_MC); }

// Writes a file of the game with a modification time relative to the start.
fs::path game_file(const fs::path& rel, std::string_view bytes, SystemClock::duration age = 5s) {
    const fs::path p = instance() / rel;
    write_file(p, bytes);
    // Done after writing, which would set the time to now again. The conversion is needed because
    // last_write_time takes file_clock times, and that clock may count from a different point than
    // the system clock.
    fs::last_write_time(p, std::chrono::file_clock::from_sys(START + age));
    return p;
}

// One report with several traps. The description ends in \r\n and must come out without the \r.
// Sodium is named by the mixin frame and again in the list of suspects but may appear once, and
// fabric-api is listed but must not be suspected.
const char* CRASH_REPORT =
    "---- Minecraft Crash Report ----\n"
    "// Who set us up the TNT?\n"
    "\n"
    "Description: Ticking entity\r\n"
    "\n"
    "java.lang.NullPointerException: Cannot invoke \"Object.hashCode()\"\n"
    "\tat net.minecraft.Entity.tick(Entity.java:10)\n"
    "Caused by: java.lang.IllegalStateException: Not ready\n"
    "\tat org.spongepowered.Mixin.handler$zza000$sodium$tick(Mixin.java:1) from mod sodium\n"
    "\n"
    "A detailed walkthrough of the error\n"
    "Suspected Mods: Sodium (sodium)\n"
    "\tIris (iris)\n"
    "\tFabric API (fabric-api)\n";

// One situation after a game has ended: the first fields are what inspect gets to see, the later
// ones what it should answer.
struct Fixture {
    std::string name;
    // Called after the data folder has been emptied, so it has to create everything its case
    // needs.
    std::function<void()> files;
    // Empty when the process isn't known. A Java error file then counts whatever number its name
    // carries; with a pid, the number has to match.
    std::optional<std::uint32_t> pid;
    std::optional<ExitStatus> status;
    Strings output;
    // Expected; no summary means the game didn't crash.
    std::optional<std::string> summary;
    // Compared as a whole, so both the order and the absence of further entries are checked.
    Strings details;
    std::optional<fs::path> report;
    std::optional<Strings> suspects;  // when not the ids the "Suspected mod: " details name
};

// The cases cover where a crash can show itself, in turn a crash report, a Java error file,
// latest.log and the console output, and how the exit status changes the verdict. A fresh crash
// report counts even after exit code 0, while a stack trace in the output of a normal exit does
// not.
TEST(Crash, InspectFixtures) {
    const auto report_path = [] { return instance() / "crash-reports" / "crash-2024-01-01_12.00.00-client.txt"; };
    // Names badmod twice, after "for mod" and after "from mod", and must still give a single
    // suspect.
    const std::string mixin_line =
        "[12:00:01] [main/ERROR]: Mixin apply for mod badmod failed badmod.mixins.json:FooMixin from mod badmod -> net.Foo";
    // Signal 9 and exit code 137, which is 128 + 9, mean the game was killed and are no crash even
    // with an exception in the output. Signal 11 is a crash with nothing suspicious in the output.
    // Without a status the output has to decide: a stack frame followed by blank lines counts,
    // giving a summary without a reason in parentheses.
    const Fixture fixtures[] = {
        {"crash report despite exit 0",
         [] { game_file("crash-reports/crash-2024-01-01_12.00.00-client.txt", CRASH_REPORT); },
         4242, code(0), {},
         "Ticking entity",
         {"java.lang.NullPointerException: Cannot invoke \"Object.hashCode()\"",
          "Caused by: java.lang.IllegalStateException: Not ready", "Suspected mod: sodium", "Suspected mod: iris"},
         report_path()},
        {"crash report of an earlier run",
         [] {
             // Five seconds older than the start, so it belongs to an earlier run and must not be
             // reported again.
             game_file("crash-reports/crash-2024-01-01_12.00.00-client.txt", CRASH_REPORT, -5s);
             // New enough, but the extension is in capitals and the file is not taken for a
             // report.
             game_file("crash-reports/notes.TXT", CRASH_REPORT);
         },
         4242, code(0), {}, std::nullopt, {}, std::nullopt},
        {"JVM crash file",
         [] {
             // The summary comes from the line with the signal and the detail from the line after
             // "Problematic frame:", both without the leading # and spaces. The 4242 in the name
             // matches the pid given below, which ties the file to this process.
             game_file("hs_err_pid4242.log",
                       "#\n# A fatal error has been detected by the Java Runtime Environment:\n#\n"
                       "#  SIGSEGV (0xb) at pc=0x1a2b, pid=4242, tid=259\n#\n# Problematic frame:\n"
                       "# C  [liblwjgl.so+0x1234]  Java_org_lwjgl_glfw+0x10\n#\n");
         },
         4242, signal(11), {},
         "Java crashed: SIGSEGV (0xb) at pc=0x1a2b, pid=4242, tid=259", {"C  [liblwjgl.so+0x1234]  Java_org_lwjgl_glfw+0x10"},
         instance() / "hs_err_pid4242.log"},
        {"JVM crash file whose frame reads like a suspect",
         [] { game_file("hs_err_pid4242.log", "#  SIGSEGV (0xb) at pc=0x0\n# Problematic frame:\n# Suspected mod: decoy\n"); },
         4242, signal(11), {}, "Java crashed: SIGSEGV (0xb) at pc=0x0", {"Suspected mod: decoy"},
         instance() / "hs_err_pid4242.log", Strings{}},
        {"JVM crash file of another process",
         [] { game_file("hs_err_pid4241.log", "#  SIGSEGV (0xb) at pc=0x0\n"); },
         4242, code(0), {}, std::nullopt, {}, std::nullopt},
        {"JVM crash file without a known process",
         [] { game_file("hs_err_pid4241.log", "#  SIGSEGV (0xb) at pc=0x0\n"); },
         std::nullopt, code(0), {}, "Java crashed: SIGSEGV (0xb) at pc=0x0", {}, instance() / "hs_err_pid4241.log"},
        {"latest.log",
         [&] { game_file("logs/latest.log", "[12:00:00] [main/INFO]: Loading\n" + mixin_line + "\n"); },
         4242, code(1), {"Loading"},
         mixin_line, {mixin_line, "Suspected mod: badmod"}, instance() / "logs" / "latest.log"},
        {"output only",
         [] { game_file("logs/latest.log", "java.lang.RuntimeException: old run\n", -5s); },
         4242, code(1), {"[12:00:00] [Render thread/INFO]: Starting", "java.lang.OutOfMemoryError: Java heap space"},
         "java.lang.OutOfMemoryError: Java heap space", {"java.lang.OutOfMemoryError: Java heap space"}, std::nullopt},
        {"exit 1 without anything crash-like",
         [] { game_file("logs/latest.log", "[12:00:00] [main/INFO]: Stopping!\n"); },
         4242, code(1), {"Stopping"}, std::nullopt, {}, std::nullopt},
        {"normal exit with a stack trace in the output", [] {}, 4242, code(0),
         {"java.lang.RuntimeException: handled", "\tat a.b.C.d(C.java:1)"}, std::nullopt, {}, std::nullopt},
        {"killed by signal 9", [] {}, 4242, signal(9), {"Caused by: java.io.IOException"}, std::nullopt, {}, std::nullopt},
        {"killed: exit 137", [] {}, 4242, code(137), {"Caused by: java.io.IOException"}, std::nullopt, {}, std::nullopt},
        {"signal 11", [] {}, 4242, signal(11), {"Render thread started"},
         "Minecraft closed unexpectedly (signal 11).", {}, std::nullopt},
        {"marker in the output", [] {}, 4242, code(0), {"---- Minecraft Crash Report ----\r"},
         "Minecraft closed unexpectedly (exit code 0).", {}, std::nullopt},
        {"no status, colons between", [] {}, std::nullopt, std::nullopt,
         {"[12:00:00] [main/ERROR]: :  at net.Foo.bar(Foo.java:3)"}, std::nullopt, {}, std::nullopt},
        {"no status, stack frame last", [] {}, std::nullopt, std::nullopt,
         {"[12:00:00] [main/ERROR]::  at net.Foo.bar(Foo.java:3)", "", "  "},
         "Minecraft closed unexpectedly.", {}, std::nullopt},
    };
    for (const auto& f : fixtures) {
        // Removes what the previous case wrote, since a leftover crash report would decide the
        // next one.
        fs::remove_all(paths::data_dir());
        f.files();
        const auto info = crash::inspect(CRASH_MC, START, f.pid, f.status, f.output);
        if (!f.summary) {
            // Reading info->summary is fine although info should be empty: the message is built
            // when the check fails, and then info holds a value.
            EXPECT_FALSE(info) << f.name << ": " << info->summary;
            continue;
        }
        // Ends the test when there is no result, as the lines below read through info.
        ASSERT_TRUE(info) << f.name;
        EXPECT_EQ(info->summary, *f.summary) << f.name;
        EXPECT_EQ(info->details, f.details) << f.name;
        // Both sides are optional, so a case without a report also checks that no path is given.
        EXPECT_EQ(info->reportPath, f.report ? std::optional(f.report->string()) : std::nullopt) << f.name;
        // The expected suspects are taken from the expected details by cutting the 15 characters
        // of the prefix: "Suspected mod: iris" gives "iris". Both lists must therefore agree in
        // content and order.
        Strings named;
        for (const auto& d : f.details)
            if (d.starts_with("Suspected mod: ")) named.push_back(d.substr(15));
        // The decoy case sets an empty list of its own, because there the line is a frame from the
        // Java error file that merely looks like a suspect.
        EXPECT_EQ(info->suspects, f.suspects.value_or(named)) << f.name;
    }
}

TEST(Crash, NewestFilesAndLogTail) {
    game_file("crash-reports/old.txt", "Description: old", 1s);
    const auto newest = game_file("crash-reports/new.txt", "Description: new", 3s);
    // The newest file of the three, but not a .txt, so it must not win.
    game_file("crash-reports/not-a-report.log", "x", 9s);
    EXPECT_EQ(crash::newest_crash_report(CRASH_MC, START), newest);
    // With the start moved to 4 s, even the newer report of 3 s dates from before the run.
    EXPECT_EQ(crash::newest_crash_report(CRASH_MC, START + 4s), std::nullopt);
    // An instance that has no folder gives an empty answer and not an error.
    EXPECT_EQ(crash::newest_crash_report("1.20", START), std::nullopt);

    // Only the last 400,000 bytes of latest.log are looked at.
    const std::string marker = "Game crashed!\n";
    // The marker has 14 bytes, so this file is 400,001 bytes long. The part that is read starts
    // one byte in and sees "ame crashed!", which is no marker.
    game_file("logs/latest.log", marker + std::string(400'000 - marker.size() + 1, 'x'));
    EXPECT_FALSE(crash::inspect(CRASH_MC + "x", START, std::nullopt, code(0), {}));  // other instance: nothing
    // The reports have to go first: they are recent enough to be found and would give a result
    // without the log being needed.
    fs::remove_all(instance() / "crash-reports");
    EXPECT_FALSE(crash::inspect(CRASH_MC, START, std::nullopt, code(0), {}));
    // One byte shorter, so the file is exactly 400,000 bytes long and the marker is seen whole.
    game_file("logs/latest.log", marker + std::string(400'000 - marker.size(), 'x'));
    const auto info = crash::inspect(CRASH_MC, START, std::nullopt, code(0), {});
    ASSERT_TRUE(info);
    EXPECT_EQ(info->reportPath, (instance() / "logs" / "latest.log").string());
    // The empty list of suspects does not show up in the JSON. The path is dumped as JSON as well,
    // so that special characters in it are escaped the same way on both sides.
    EXPECT_EQ(Json(*info).dump(),
              fmt::format(R"({{"summary":"Minecraft closed unexpectedly (exit code 0).","details":[],"reportPath":{}}})",
                          Json(info->reportPath).dump()));
}

TEST(Crash, AnalyzeText) {
    // An exception line before "Description:" stays the summary.
    auto a = crash::analyze_text("java.lang.IllegalStateException: first\nDescription: later\n");
    EXPECT_EQ(a.summary, "java.lang.IllegalStateException: first");

    // Two identical long "Caused by:" lines: added once, cut to 300 characters.
    const std::string caused = "Caused by: " + std::string(389, 'x');
    a = crash::analyze_text(caused + "\n" + caused + "\n");
    // A "Caused by:" line is kept as a detail but does not serve as the summary.
    EXPECT_EQ(a.summary, std::nullopt);
    EXPECT_EQ(a.details, Strings{caused.substr(0, 300)});

    // With 12 details, each suspected mod replaces the line last at that moment.
    std::string text;
    // Fills the details to their limit with e0 to e11 before the first suspect turns up.
    for (int i = 0; i < 12; ++i) text += fmt::format("Caused by: e{}\n", i);
    text += "Suspected Mods: Sodium (sodium), Fabric Loader (fabricloader)\n  Iris (iris)\n  Lithium (lithium)\n";
    a = crash::analyze_text(text);
    ASSERT_EQ(a.details.size(), 12u);
    // Sodium takes the place of e11 and iris then takes the place of sodium, so e10 stays
    // untouched. Fabricloader is passed over, and lithium, the fourth id in the text, does not get
    // in.
    EXPECT_EQ(a.details[10], "Caused by: e10");
    EXPECT_EQ(a.details[11], "Suspected mod: iris");
    // A suspect whose detail has been pushed out leaves this list as well, so it never names a mod
    // that the details don't show.
    EXPECT_EQ(a.suspects, Strings{"iris"}) << "sodium's line was replaced";

    // The indented lines after "Suspected Mod" stop at a blank or unindented line, at most 6.
    a = crash::analyze_text("Suspected Mod: (java)\n\n  A (alpha)\nSuspected Mod: x\n  B (beta)\n\tC (gamma)\nD (delta)\n");
    // The first block names java, which is not suspected, and ends at the blank line before alpha.
    // In the second, x is not in parentheses, beta and gamma are indented, and delta is not.
    EXPECT_EQ(a.details, (Strings{"Suspected mod: beta", "Suspected mod: gamma"}));
    // Six indented lines use up the limit although java is no suspect, so sodium on the seventh is
    // no longer read.
    std::string seven = "Suspected Mods:\n";
    for (int i = 0; i < 6; ++i) seven += "  Java (java)\n";
    a = crash::analyze_text(seven + "  Sodium (sodium)\n");
    EXPECT_EQ(a.details, Strings{});

    // Fabric's incompatibility list.
    a = crash::analyze_text(
        "Incompatible mods found!\n"
        "A potential solution has been determined:\n"
        "\t - Replace mod 'Sodium' (sodium) 0.4.0 with any version above 0.5.0.\n"
        "\t - Remove mod 'Old Thing' (oldthing).\n");
    // With no "Description:" in the text, the heading of the list becomes the summary and is
    // repeated as the first detail.
    EXPECT_EQ(a.summary, "Incompatible mods found!");
    // The suspects follow after the list, not between its lines. The sentence that introduces the
    // solution is left out, and the leading tab and space of the entries are trimmed.
    EXPECT_EQ(a.details, (Strings{"Incompatible mods found!", "- Replace mod 'Sodium' (sodium) 0.4.0 with any version above 0.5.0.",
                                  "- Remove mod 'Old Thing' (oldthing).", "Suspected mod: sodium",
                                  "Suspected mod: oldthing"}));
    EXPECT_EQ(a.suspects, (Strings{"sodium", "oldthing"}));

    a = crash::analyze_text("Mixin apply for mod {Fancy_Mod}! failed for mod other\n");
    // The braces and the exclamation mark are cut off, and capitals are allowed in this kind of
    // line. The mod after "for mod" later in the line is not the one named last.
    EXPECT_EQ(a.details.back(), "Suspected mod: Fancy_Mod");
}

// Real Forge and Fabric reports name their culprit in three more shapes.
TEST(Crash, CulpritsOfLoaderReports) {
    // Forge 1.12: a mod's failure, its id in parentheses after the mod's name.
    auto a = crash::analyze_text(
        "---- Minecraft Crash Report ----\n"
        "Description: There was a severe problem during mod loading that has caused the game to fail\n\n"
        "net.minecraftforge.fml.common.LoaderExceptionModCrash: Caught exception from Custom Main Menu (custommainmenu)\n"
        "Caused by: java.lang.RuntimeException: com.google.gson.JsonSyntaxException: Expected name\n"
        "\tat lumien.custommainmenu.CustomMainMenu.preInit(CustomMainMenu.java:71)\n\n"
        "\t| State | ID             | Version | Source                     | Signature |\n"
        "\t|:----- |:-------------- |:------- |:-------------------------- |:--------- |\n"
        "\t| LCH   | minecraft      | 1.12.2  | minecraft.jar              | None      |\n"
        "\t| LCH   | FML            | 8.0.99  | forge.jar                  | None      |\n"
        "\t| LCE   | custommainmenu | 2.0.9.1 | CustomMainMenu-2.0.9.1.jar | None      |\n");
    EXPECT_EQ(a.summary, "There was a severe problem during mod loading that has caused the game to fail");
    // The description is already the summary, so the exception becomes a detail. The mod appears
    // in the exception, in a frame and in the table, yet gets a single line.
    EXPECT_EQ(a.details,
              (Strings{"net.minecraftforge.fml.common.LoaderExceptionModCrash: Caught exception from Custom Main Menu (custommainmenu)",
                       "Caused by: java.lang.RuntimeException: com.google.gson.JsonSyntaxException: Expected name",
                       "Suspected mod: custommainmenu"}));

    // Forge 1.12: a missing dependency, one detail per missing id.
    a = crash::analyze_text(
        "Description: Exception in server tick loop\n\n"
        "net.minecraftforge.fml.common.MissingModsException: Mod bloodmagic (Blood Magic: Alchemical Wizardry) requires [guideapi, other_lib@[1.0,)]\n"
        "\tat net.minecraftforge.fml.common.Loader.sortModList(Loader.java:264)\n");
    EXPECT_EQ(a.summary, "Exception in server tick loop");
    // The brackets hold a list in which a version range can contain a comma too: other_lib@[1.0,)
    // has to give other_lib and no further entry. Bloodmagic, which merely asks for the others, is
    // neither missing nor suspected.
    EXPECT_EQ(a.details, (Strings{"net.minecraftforge.fml.common.MissingModsException: Mod bloodmagic (Blood Magic: "
                                  "Alchemical Wizardry) requires [guideapi, other_lib@[1.0,)]",
                                  "Missing mod: guideapi", "Missing mod: other_lib"}));

    // Fabric: a class of a listed mod (nested ones included) in the exception, matched by its
    // packages; the game's and loader's own packages name nobody.
    const std::string fabric =
        "Description: Initializing game\n\n"
        "java.lang.AbstractMethodError: Receiver class de.guntram.mcmod.crowdintranslate.CTResourcePack does not "
        "define method_14407(net.minecraft.class_7677) of interface net.minecraft.class_3262.\n"
        "\tat knot//net.minecraft.class_6861.method_41274(class_6861.java:65)\n\n"
        "-- System Details --\n"
        "Details:\n"
        "\tFabric Mods: \n"
        "\t\tantighost: AntiGhost 1.3.0\n"
        "\t\t\tcrowdin-translate: CrowdinTranslate 1.4+1.19.3\n"
        "\t\tfabric-api: Fabric API 0.119.2\n"
        "\t\tminecraft: Minecraft 1.21.4\n"
        "\tLoaded Shaderpack: (off)\n";
    a = crash::analyze_text(fabric);
    EXPECT_EQ(a.summary, "Initializing game");
    // Stops the test here if the list is empty, because back() on an empty vector is undefined.
    ASSERT_FALSE(a.details.empty());
    EXPECT_EQ(a.details.back(), "Suspected mod: crowdin-translate");
    // The same class with the mod not listed names nobody.
    a = crash::analyze_text(fabric.substr(0, fabric.find("-- System Details --")));
    EXPECT_EQ(std::count_if(a.details.begin(), a.details.end(),
                            [](const std::string& d) { return d.starts_with("Suspected mod:"); }),
              0);
    // What the report names outright still comes first.
    a = crash::analyze_text("Suspected Mods: Sodium (sodium)\n" + fabric);
    // The mod named in the text goes before the one found through the exception's class, and the
    // second is still added.
    EXPECT_EQ(a.details[a.details.size() - 2], "Suspected mod: sodium");
    EXPECT_EQ(a.details.back(), "Suspected mod: crowdin-translate");
}

// Shaped like the real crash reports of Forge 1.12 and Fabric 1.21 clients and servers: the
// culprit a player would name from each, and none for a hang watchdog's report.
TEST(Crash, CulpritsOfRealReports) {
    // This table is part of the three Forge reports below, and custommainmenu has the state LCE in
    // it each time. Since it is the culprit in just one of them, a row of the table must not be
    // enough to suspect a mod.
    const std::string forge_table =
        "-- System Details --\n"
        "Details:\n"
        "\tFML: MCP 9.42 Powered by Forge 14.23.5.2847 5 mods loaded, 5 mods active\n"
        "\tStates: 'U' = Unloaded 'L' = Loaded 'C' = Constructed 'H' = Pre-initialized 'I' = Initialized\n\n"
        "\t| State  | ID             | Version        | Source                        | Signature |\n"
        "\t|:------ |:-------------- |:-------------- |:----------------------------- |:--------- |\n"
        "\t| LCH    | minecraft      | 1.12.2         | minecraft.jar                 | None      |\n"
        "\t| LCH    | FML            | 8.0.99.99      | forge-1.12.2-14.23.5.2847.jar | None      |\n"
        "\t| LCH    | forge          | 14.23.5.2847   | forge-1.12.2-14.23.5.2847.jar | None      |\n"
        "\t| LCE    | custommainmenu | 2.0.9.1        | CustomMainMenu-2.0.9.1.jar    | None      |\n"
        "\t| LCHIJA | projecte       | 1.12.2-PE1.4.0 | ProjectE-1.12.2-PE1.4.0.jar   | None      |\n";
    // Two tabs mark an installed mod and three a mod nested in the one above. The list also holds
    // entries that are not to be blamed, such as java, minecraft, the loader and the modules of
    // Fabric API.
    const std::string fabric_mods =
        "-- System Details --\n"
        "Details:\n"
        "\tMinecraft Version: 1.21.4\n"
        "\tFabric Mods: \n"
        "\t\tantighost: AntiGhost 1.21.4-fabric0.113.0-1.3.0\n"
        "\t\t\tcrowdin-translate: CrowdinTranslate 1.4+1.19.3\n"
        "\t\tenhanced_attack_indicator: Enhanced Attack Indicator 1.1.0+1.21.2\n"
        "\t\tfabric-api: Fabric API 0.119.2+1.21.4\n"
        "\t\t\tfabric-rendering-v1: Fabric Rendering (v1) 10.2.1+0d31b09f04\n"
        "\t\t\tfabric-screen-api-v1: Fabric Screen API (v1) 2.0.38+7feeb73304\n"
        "\t\tfabricloader: Fabric Loader 0.16.12\n"
        "\t\t\tmixinextras: MixinExtras 0.4.1\n"
        "\t\timmediatelyfast: ImmediatelyFast 1.8.0+1.21.4\n"
        "\t\tiris: Iris 1.8.8+mc1.21.4\n"
        "\t\tjava: OpenJDK 64-Bit Server VM 21\n"
        "\t\tminecraft: Minecraft 1.21.4\n"
        "\tLoaded Shaderpack: (off)\n";
    // Separates the first stack trace from the sections that follow. Some of those repeat frames
    // of the trace, which must not add further suspects.
    const std::string walkthrough =
        "\n\nA detailed walkthrough of the error, its code path and all known details is as follows:\n"
        "---------------------------------------------------------------------------------------\n\n";
    struct Case {
        const char* what;
        std::string report;
        // In the order expected among the details. An empty list means that the report must name
        // nobody.
        Strings named;  // the "Suspected mod: " and "Missing mod: " details
    };
    // In the first case three more mods have frames below the culprit's own class, and none of
    // them may be named. In the second a Fabric API module stands above the culprit and has to be
    // passed over. In the last, the package moze_intel.projecte does match a listed mod, but the
    // exception comes from the hang watchdog, so the frame shows where the server was and not who
    // is at fault.
    const Case cases[] = {
        {"Fabric 1.21.4, a mod built for another version: its own class on top, its mixin below",
         "---- Minecraft Crash Report ----\n// Who set us up the TNT?\n\nTime: 2025-04-03 12:21:05\nDescription: Unexpected error\n\n"
         "java.lang.NoSuchMethodError: 'java.lang.Object net.minecraft.class_1799.method_58694(net.minecraft.class_9331)'\n"
         "\tat knot//com.minenash.enhanced_attack_indicator.EnhancedAttackIndicator.getProgress(EnhancedAttackIndicator.java:70)\n"
         "\tat knot//net.minecraft.class_329.redirect$zil000$enhanced_attack_indicator$setBarProgress(class_329.java:3546)\n"
         "\tat knot//net.minecraft.class_329.method_1736(class_329.java:440)\n"
         "\tat knot//net.fabricmc.fabric.impl.client.rendering.WrappedLayer.render(WrappedLayer.java:35)\n"
         "\tat knot//net.minecraft.class_329.method_1753$mixinextras$wrapped$113(class_329.java:234)\n"
         "\tat knot//net.minecraft.class_329.wrapMethod$bon000$iris$handleHudHidingScreens(class_329.java:4564)\n"
         "\tat knot//net.minecraft.class_757.md8bb970$immediatelyfast$lambda$hudBatching$0$1(class_757.java:3416)\n"
         "\tat knot//net.minecraft.client.main.Main.main(Main.java:267)\n"
         "\tat net.fabricmc.loader.impl.launch.knot.KnotClient.main(KnotClient.java:23)\n" +
             walkthrough + "-- Head --\nThread: Render thread\nStacktrace:\n"
             "\tat knot//net.minecraft.class_329.wrapMethod$bon000$iris$handleHudHidingScreens(class_329.java:4564)\n\n" +
             fabric_mods,
         {"Suspected mod: enhanced_attack_indicator"}},
        {"Fabric 1.21.4, a Fabric API module's mixin above the mod's own screen",
         "---- Minecraft Crash Report ----\n// Oops.\n\nTime: 2025-04-05 18:02:41\nDescription: Rendering screen\n\n"
         "java.lang.NullPointerException: Cannot invoke \"net.minecraft.class_1799.method_7909()\" because \"stack\" is null\n"
         "\tat knot//net.minecraft.class_332.method_51427(class_332.java:812)\n"
         "\tat knot//net.minecraft.class_332.method_51445(class_332.java:790)\n"
         "\tat knot//net.minecraft.class_437.handler$zza000$fabric-screen-api-v1$afterRender(class_437.java:1890)\n"
         "\tat knot//net.minecraft.class_437.method_25394(class_437.java:120)\n"
         "\tat knot//com.minenash.enhanced_attack_indicator.config.ConfigScreen.method_25394(ConfigScreen.java:44)\n"
         "\tat knot//net.minecraft.class_437.method_47413(class_437.java:130)\n"
         "\tat knot//net.minecraft.class_757.method_3192(class_757.java:533)\n"
         "\tat knot//net.minecraft.class_310.method_1523(class_310.java:1341)\n"
         "\tat knot//net.minecraft.client.main.Main.main(Main.java:267)\n"
         "\tat net.fabricmc.loader.impl.launch.knot.KnotClient.main(KnotClient.java:23)\n" +
             walkthrough + "-- Screen render details --\nDetails:\n\tScreen name: com.minenash.enhanced_attack_indicator.config.ConfigScreen\n\n" +
             fabric_mods,
         {"Suspected mod: enhanced_attack_indicator"}},
        {"Fabric 1.21.4, a nested mod's class in the message, the game's frames only",
         "---- Minecraft Crash Report ----\n// Don't be sad, have a hug! <3\n\nTime: 2025-04-12 13:26:28\nDescription: Initializing game\n\n"
         "java.lang.AbstractMethodError: Receiver class de.guntram.mcmod.crowdintranslate.CTResourcePack does not define or "
         "inherit an implementation of the resolved method 'abstract java.lang.Object method_14407(net.minecraft.class_7677)'\n"
         "\tat knot//net.minecraft.class_6861.method_41274(class_6861.java:65)\n"
         "\tat knot//net.minecraft.class_310.<init>(class_310.java:704)\n"
         "\tat net.fabricmc.loader.impl.launch.knot.KnotClient.main(KnotClient.java:23)\n" +
             walkthrough + fabric_mods,
         {"Suspected mod: crowdin-translate"}},
        {"Forge 1.12.2, a mod's failure during loading",
         "---- Minecraft Crash Report ----\n\nWARNING: coremods are present:\n  TLSkinCapeHookLoader (tlskincape_1.12.2-1.4.jar)\n"
         "Contact their authors BEFORE contacting forge\n\n// Surprise! Haha. Well, this is awkward.\n\nTime: 4/12/20 5:51 AM\n"
         "Description: There was a severe problem during mod loading that has caused the game to fail\n\n"
         "net.minecraftforge.fml.common.LoaderExceptionModCrash: Caught exception from Custom Main Menu (custommainmenu)\n"
         "Caused by: java.lang.RuntimeException: com.google.gson.JsonSyntaxException: Expected name at line 167 column 10\n"
         "\tat lumien.custommainmenu.CustomMainMenu.preInit(CustomMainMenu.java:71)\n"
         "\tat sun.reflect.NativeMethodAccessorImpl.invoke0(Native Method)\n"
         "\tat net.minecraftforge.fml.common.FMLModContainer.handleModStateEvent(FMLModContainer.java:637)\n"
         "Caused by: com.google.gson.JsonSyntaxException: com.google.gson.stream.MalformedJsonException: Expected name\n"
         "\tat com.google.gson.internal.Streams.parse(Streams.java:60)\n"
         "\tat lumien.custommainmenu.configuration.ConfigurationLoader.load(ConfigurationLoader.java:92)\n"
         "\t... 43 more\n" +
             walkthrough + forge_table,
         {"Suspected mod: custommainmenu"}},
        {"Forge 1.12.2 server, a missing dependency",
         "---- Minecraft Crash Report ----\n\nWARNING: coremods are present:\n  LoadingPlugin (Quark-r1.5-146.jar)\n"
         "Contact their authors BEFORE contacting forge\n\n// This doesn't make any sense!\n\nTime: 4/14/19 5:21 PM\n"
         "Description: Exception in server tick loop\n\nMissing Mods:\n\tunknown : need any: have missing\n\n"
         "net.minecraftforge.fml.common.MissingModsException: Mod bloodmagic (Blood Magic: Alchemical Wizardry) requires [guideapi]\n"
         "\tat net.minecraftforge.fml.common.Loader.sortModList(Loader.java:264)\n"
         "\tat net.minecraft.server.dedicated.DedicatedServer.func_71197_b(DedicatedServer.java:125)\n"
         "\tat java.lang.Thread.run(Unknown Source)\n" +
             walkthrough + forge_table,
         {"Missing mod: guideapi"}},
        {"Forge 1.12.2 server, a tick that hung: where it was is no culprit",
         "---- Minecraft Crash Report ----\n\nWARNING: coremods are present:\n  Plugin (NotEnoughIDs-1.5.4.4.jar)\n"
         "Contact their authors BEFORE contacting forge\n\n// There are four lights!\n\nTime: 4/21/19 6:38 PM\n"
         "Description: Watching Server\n\n"
         "java.lang.Error: ServerHangWatchdog detected that a single server tick took 60.00 seconds (should be max 0.05)\n"
         "\tat net.minecraft.world.chunk.Chunk.func_177414_a(Chunk.java:900)\n"
         "\tat net.minecraft.entity.Entity.func_70091_d(Entity.java:721)\n"
         "\tat moze_intel.projecte.gameObjs.entity.EntityNovaCatalystPrimed.func_70071_h_(EntityNovaCatalystPrimed.java:32)\n"
         "\tat net.minecraft.world.World.func_72866_a(World.java:1993)\n" +
             walkthrough + "-- Thread Dump --\nDetails:\n\tThreads: \"Server Watchdog\" Id=37 RUNNABLE\n"
             "\tat moze_intel.projecte.gameObjs.entity.EntityNovaCatalystPrimed.func_70071_h_(EntityNovaCatalystPrimed.java:32)\n\n" +
             forge_table,
         {}},
    };
    for (const auto& c : cases) {
        const auto a = crash::analyze_text(c.report);
        // The prefix is kept in the comparison so that a missing mod can't pass for a suspected
        // one. Other details are not looked at here.
        Strings named;
        for (const auto& d : a.details)
            if (d.starts_with("Suspected mod: ") || d.starts_with("Missing mod: ")) named.push_back(d);
        EXPECT_EQ(named, c.named) << c.what;
    }
}

// A mod whose packages don't spell its id is found through the jars in mods/: the packages of
// their entrypoints and mixin configs, Fabric's and Forge's.
TEST(Crash, CulpritsFoundThroughTheModsJars) {
    const std::string report =
        "---- Minecraft Crash Report ----\nDescription: Rendering entity in world\n\n"
        "java.lang.NullPointerException: Cannot read field \"visible\" because \"this.parts\" is null\n"
        "\tat knot//net.minecraft.class_630.method_22699(class_630.java:12)\n"
        "\tat knot//dev.tr7zw.skinlayers.render.CustomizableModelPart.render(CustomizableModelPart.java:40)\n"
        "Caused by: java.lang.IllegalStateException: Not ready\n"
        "\tat TRANSFORMER/ae2@15.0.0/appeng.core.sync.network.ClientPacketHandler.handle(ClientPacketHandler.java:51)\n\n"
        "-- System Details --\nDetails:\n\tFabric Mods: \n\t\tskinlayers3d: 3d-Skin-Layers 1.7.5\n\t\tae2: Applied Energistics 2\n";
    // Written as a file because inspect is what brings together the report and the mods folder of
    // the same instance.
    game_file("crash-reports/crash-2025-05-01_10.00.00-client.txt", report);
    // Called once before the jars exist and once after, so the difference between the two answers
    // comes from the jars alone.
    const auto suspects = [] {
        const auto info = crash::inspect(CRASH_MC, START, 4242, code(1), {});
        Strings out;
        if (info)
            for (const auto& d : info->details)
                if (d.starts_with("Suspected mod: ")) out.push_back(d);
        return out;
    };
    EXPECT_EQ(suspects(), Strings{}) << "no package spells either id";

    // The description has a bare line break inside a string, which strict JSON forbids. Such a
    // file must still be read, or the mod would go unrecognised.
    fixtures::write_zip(instance() / "mods" / "skinlayers3d-fabric-1.7.5.jar",
                        {{"fabric.mod.json", "{\"schemaVersion\": 1, \"id\": \"skinlayers3d\",\n\t\"description\": \"Layers\nin 3D\","
                                             "\"entrypoints\": {\"client\": [\"dev.tr7zw.skinlayers.SkinLayersModFabric\"]},"
                                             "\"mixins\": [\"skinlayers.mixins.json\"]}"},
                         {"skinlayers.mixins.json", R"({"package": "dev.tr7zw.skinlayers.mixin"})"}});
    // Lines in a manifest may be wrapped, with a space at the start of the next one, so "ae2.mix"
    // and "ins.json" belong together as ae2.mixins.json. The other config it names is not in the
    // jar and must not keep this one from being read.
    fixtures::write_zip(instance() / "mods" / "appliedenergistics2-15.0.0.jar",
                        {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMixinConfigs: other.mixins.json,ae2.mix\r\n ins.json\r\n\r\n"},
                         {"META-INF/mods.toml", "modLoader=\"javafml\"\n[[mods]]\nmodId=\"ae2\"\n"},
                         {"ae2.mixins.json", R"({"package": "appeng.core.mixins"})"}});
    // The name doesn't end in .jar, so the file has to be left out. If it were read, the package
    // dev.tr7zw would appear for the mod "other" in the list below.
    fixtures::write_zip(instance() / "mods" / "other.jar.disabled",
                        {{"fabric.mod.json", R"({"id": "other", "entrypoints": {"main": ["dev.tr7zw.Other"]}})"}});
    // Sorted before comparing, since the order in which a folder lists its files is not fixed.
    auto packages = crash::mod_packages(instance() / "mods");
    std::sort(packages.begin(), packages.end());
    // The mixin package appeng.core.mixins is entered as appeng.core, which is what lets it match
    // the class in appeng.core.sync. For skinlayers3d the entrypoint and the mixin config lead to
    // the same package, which is listed once.
    EXPECT_EQ(packages, (crash::ModPackages{{"appeng.core", "ae2"}, {"dev.tr7zw.skinlayers", "skinlayers3d"}}));
    // One culprit comes from the frames of the exception and one from those of its cause, in the
    // order of the text.
    EXPECT_EQ(suspects(), (Strings{"Suspected mod: skinlayers3d", "Suspected mod: ae2"}));
}

// The first frame that names a mod names the culprit; frames of the loaders, the mixin
// libraries and Fabric API's own modules above it name nobody, even where a listed mod or a
// mod's package matches them.
TEST(Crash, FramesOfTheLoadersAndTheMixinLibrariesAreSkipped) {
    // The text is cut in two so that the loop can put a single frame between the exception and the
    // mod's own frame, where it is the first to be looked at.
    const std::string head =
        "---- Minecraft Crash Report ----\nDescription: Rendering overlay\n\n"
        "java.lang.IllegalStateException: Not ready\n";
    // Starts with the frame of coolmod, the right answer whenever the frame placed above it is
    // passed over.
    const std::string mods =
        "\tat knot//com.example.coolmod.client.Overlay.draw(Overlay.java:12)\n\n"
        "-- System Details --\nDetails:\n\tFabric Mods: \n\t\tcoolmod: Cool Mod 1.0\n"
        "\t\tfabric-api: Fabric API 0.119.2\n\t\t\tfabric-rendering-v1: Fabric Rendering (v1) 10.2.1\n"
        "\t\tfabricloader: Fabric Loader 0.16.12\n\t\t\tmixinextras: MixinExtras 0.4.1\n";
    // A Fabric API module installed on its own brings the package of its entrypoint.
    const auto jars = [] { return crash::ModPackages{{"net.fabricmc.fabric.impl.client.rendering", "fabric-rendering-v1"}}; };
    // What each frame above the mod's own names: nobody, or a mod whose id merely starts the way
    // Fabric API's modules' do.
    const std::tuple<const char*, std::string, std::string> above[] = {
        {"MixinExtras", "\tat knot//com.llamalad7.mixinextras.injector.wrapoperation.Operation.call(Operation.java:37)\n",
         "coolmod"},
        {"Fabric API", "\tat knot//net.fabricmc.fabric.impl.client.rendering.WrappedLayer.render(WrappedLayer.java:35)\n",
         "coolmod"},
        {"a Fabric API module's mixin",
         "\tat knot//net.minecraft.class_437.handler$zza000$fabric-screen-api-v1$afterRender(class_437.java:1890)\n", "coolmod"},
        {"a Fabric API module's mixin of a later version",
         "\tat knot//net.minecraft.class_2535.handler$zzb000$fabric-networking-api-v12$onTick(class_2535.java:80)\n", "coolmod"},
        {"Fabric API's base module", "\tat knot//net.minecraft.class_310.handler$zzc000$fabric-api-base$init(class_310.java:40)\n",
         "coolmod"},
        {"another author's mod", "\tat knot//net.minecraft.class_310.handler$zzd000$fabric-language-kotlin$tick(class_310.java:41)\n",
         "fabric-language-kotlin"},
        {"no version after its -v", "\tat knot//net.minecraft.class_310.handler$zzd000$fabric-api-v$tick(class_310.java:41)\n",
         "fabric-api-v"},
    };
    // Passing over a Fabric API module depends on the shape of its id: -v1, -v12 and -base
    // qualify, while "fabric-api-v" without a number and "fabric-language-kotlin" are ordinary
    // mods and get the blame. In the Fabric API row the function jars ties the frame's package to
    // a module, and it is still passed over.
    for (const auto& [what, frames, id] : above) {
        const auto a = crash::analyze_text(head + frames + mods, jars);
        ASSERT_FALSE(a.details.empty()) << what;
        EXPECT_EQ(a.details.back(), "Suspected mod: " + id) << what;
    }
    // What a report names outright skips only the four ids it always skipped.
    const auto a = crash::analyze_text("Suspected Mods: Fabric Screen API (fabric-screen-api-v1), Fabric API (fabric-api)\n");
    // The same fabric-screen-api-v1 is passed over as a frame in the table above, but accepted
    // here because the text names it. The id fabric-api is left out in both places.
    EXPECT_EQ(a.details, std::vector<std::string>{"Suspected mod: fabric-screen-api-v1"});
}

TEST(Crash, LineHelpers) {
    // The part before the first colon or space decides. It needs a dot and has to end like an
    // exception's name, so "Exceptional" fails, and in "x:java.lang.Error" just the x is looked
    // at. A line starting with "at" is refused even without a space after it, as
    // "atom.FooException" shows.
    const std::pair<std::string, bool> exceptions[] = {
        {"java.lang.IllegalStateException: Not ready", true},
        {"net.example.FooError", true},
        {"a.Throwable more", true},
        {"Exception in thread \"main\"", false},
        {"at net.example.Foo.bar(Foo.java:1)", false},
        {"atom.FooException", false},
        {"FooException: no dot", false},
        {"java.lang.Exceptional", false},
        {"x:java.lang.Error", false},
        {"net.minecraftforge.fml.common.LoaderExceptionModCrash: Caught exception", true},
        {"NoDotCrash: no dot in the head", false},
    };
    for (const auto& [line, yes] : exceptions) EXPECT_EQ(crash::is_exception_line(line), yes) << line;

    // An id is the whole content of a pair of parentheses. Spaces within, a second opening
    // parenthesis, a missing closing one or a length of 65 rule it out, but the search goes on
    // after a bad one: "((nested) (x_1)" still gives x_1.
    const std::pair<std::string, Strings> ids[] = {
        {"Fabric API (fabric-api), Sodium (sodium)", {"fabric-api", "sodium"}},
        {"Fabric API (Fabric API)", {}},
        {"(a) ( a ) (b", {"a"}},
        {"((nested) (x_1)", {"x_1"}},
        {"(" + std::string(65, 'a') + ")", {}},
    };
    for (const auto& [line, out] : ids) EXPECT_EQ(crash::mod_ids_in(line), out) << line;

    // The id ends at the first character that can't be part of one, here the exclamation mark, and
    // the first "from mod" counts.
    EXPECT_EQ(crash::mixin_owner("handler from mod sodium-extra_2!x from mod other"), "sodium-extra_2");
    // A capital letter makes the name unusable, and the later "from mod other" is not tried in its
    // place.
    EXPECT_EQ(crash::mixin_owner("handler from mod Sodium from mod other"), std::nullopt);
    EXPECT_EQ(crash::mixin_owner("no owner"), std::nullopt);

    // The flag tells whether the launcher stopped the game. It changes the wording and not the
    // status in parentheses.
    EXPECT_EQ(crash::exit_log_line(std::nullopt, true), "Minecraft was stopped from the launcher (no exit code)");
    EXPECT_EQ(crash::exit_log_line(code(1), false), "Minecraft was closed (exit code 1)");
    EXPECT_EQ(crash::exit_log_line(signal(9), true), "Minecraft was stopped from the launcher (signal 9)");

    Strings details;
    for (int i = 0; i < 14; ++i) crash::push(details, fmt::format("  line {}\t", i % 13));
    crash::push(details, " \u3000 ");
    EXPECT_EQ(details.size(), 12u);
    // Stored without the spaces in front and the tab behind.
    EXPECT_EQ(details.front(), "line 0");
}

TEST(CrashRecords, RealisticDocumentsComeBackByteIdentical) {
    using testkit::rewritten;
    // A missing report is written as null and not left out. The second part of the first document
    // needs the longer delimiter R"x( because its text contains a closing parenthesis followed by
    // a quote, which would end a plain raw string.
    const testkit::RoundTrip cases[] = {
        {"CrashInfo", rewritten<crash::CrashInfo>,
         R"({"summary":"The mod sodium crashed the game.","details":["java.lang.NoSuchMethodError: 'void net.minecraft.class_4587.method_22903()'",)"
         R"x("at me.jellysquid.mods.sodium.client.render.SodiumWorldRenderer.drawChunkLayer(SodiumWorldRenderer.java:224)"],)x"
         R"("reportPath":"/home/alex/.config/QuarvenLauncher/instances/1.20.1@fabric/crash-reports/crash-2025-04-03_12.21.05-client.txt"})"},
        {"CrashInfo (output only)", rewritten<crash::CrashInfo>,
         R"({"summary":"Minecraft closed unexpectedly (exit code 1).","details":[],"reportPath":null})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.rewrite(c.document), c.document) << c.record;
}

}  // namespace
