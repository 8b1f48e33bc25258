#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "account/auth_session.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "game/mojang.hpp"
#include "game/mojang_assets.hpp"
#include "loader/loaders.hpp"
#include "support/fake_server.hpp"
#include "instance/mods_record.hpp"
#include "launch/launch_args.hpp"
#include "launch/launch_prepare.hpp"
#include "loader/fabric.hpp"
#include "support/log_lines.hpp"
#include "support/process.hpp"
#include "support/standin_game.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

Json parse(std::string_view text) {
    return jsonutil::parse(text);
}

// One fixed account whose values are easy to find again in the output. The token and the id also
// come back joined in auth_session, and TheListRunsTheGame searches the log for this exact token
// text.
auth::Session session() {
    auth::Session s;
    s.access_token = "secret-access-token";
    s.profile.id = "063369d4c98bb926ac9626115ecc4fad";
    s.profile.name = "Alex";
    s.xuid = "2535428190581234";
    return s;
}

// A prepared installation of only what the command line reads.
launch::Prepared prepared(Json version, Json merged) {
    // The folders are only text that ends up in arguments, so none of them has to exist. The
    // libraries, log_argument and game_assets keep their defaults; a test that needs one sets it
    // on the returned value.
    launch::Prepared p;
    p.version = std::move(version);
    p.merged = std::move(merged);
    p.natives_dir = "/data/versions/1.21.1/natives";
    p.asset_index = "17";
    p.game_dir = "/data/instances/1.21.1";
    return p;
}

// The key is fixed to 1.21.1, which also decides the version jar at the end of the class path.
// Tests that need another key or account call launch::command_line themselves.
Args line(const launch::Prepared& p, const settings::Settings& s = {}, const mods::Instance& instance = {},
          const std::optional<std::string>& server = std::nullopt) {
    return launch::command_line("1.21.1", p, s, instance, session(), server);
}

// The expected lists hold for 64-bit x86 Linux: entries for linux and for X86_64 are kept, while
// those for osx, windows and x86 fall out.
TEST(CollectArgs, TheUsableEntriesForThisMachine) {
    struct Case {
        const char* what;
        const char* value;
        Args expected;
    };
    // With rules present, an entry starts out refused and the last rule that matches decides.
    // Allow followed by disallow for linux gives nothing, the same two turned round give "x", and
    // a list where no rule matches gives nothing. An empty or malformed rule list counts as no
    // rules, so the value stays. A rule that asks for a feature to be true doesn't match, one that
    // asks for false does; that's why the ${resolution_width} entry is dropped here.
    const Case cases[] = {
        {"not an array", R"({"a":"b"})", {}},
        {"a text", R"("--demo")", {}},
        {"texts unchanged, other elements skipped", R"(["a", 1, null, ["b"], "${c}"])", {"a", "${c}"}},
        {"no rules", R"([{"value":"x"}])", {"x"}},
        {"a value list, non-texts skipped", R"([{"value":["x", 2, "y"]}])", {"x", "y"}},
        {"a value of another kind", R"([{"value":7}, {"value":{"a":"b"}}, {"rules":[]}])", {}},
        {"rules not a list, or empty", R"([{"rules":{}, "value":"a"}, {"rules":[], "value":"b"}])", {"a", "b"}},
        {"linux allowed", R"([{"rules":[{"action":"allow","os":{"name":"linux"}}],"value":"l"}])", {"l"}},
        {"osx only", R"([{"rules":[{"action":"allow","os":{"name":"osx"}}],"value":["-XstartOnFirstThread"]}])", {}},
        {"osx with a version pattern", R"([{"rules":[{"action":"allow","os":{"name":"osx","version":"^10\\."}}],"value":"v"}])", {}},
        {"allow, then disallow here", R"([{"rules":[{"action":"allow"},{"action":"disallow","os":{"name":"linux"}}],"value":"x"}])", {}},
        {"disallow here, then allow", R"([{"rules":[{"action":"disallow","os":{"name":"linux"}},{"action":"allow"}],"value":"x"}])", {"x"}},
        {"no rule matches", R"([{"rules":[{"action":"allow","os":{"name":"windows"}}],"value":"w"}])", {}},
        {"arch in any letter case", R"([{"rules":[{"action":"allow","os":{"arch":"X86_64"}}],"value":"a"}])", {"a"}},
        {"another arch", R"([{"rules":[{"action":"allow","os":{"arch":"x86"}}],"value":"-Xss1M"}])", {}},
        {"a feature", R"([{"rules":[{"action":"allow","features":{"has_custom_resolution":true}}],"value":["--width","${resolution_width}"]}])", {}},
        {"a feature set false", R"([{"rules":[{"action":"allow","features":{"is_demo_user":false}}],"value":"f"}])", {"f"}},
    };
    for (const auto& c : cases) {
        const Json value = parse(c.value);
        EXPECT_EQ(launch::collect_args(&value), c.expected) << c.what;
    }
    // A null pointer gives the same empty list as a value that isn't an array, so a caller can
    // pass on the result of a failed lookup.
    EXPECT_EQ(launch::collect_args(nullptr), Args{});
}

TEST(Substitute, PlaceholdersFilledOnce) {
    // Two entries are there for the edge cases: "loop" has a value that is itself a placeholder,
    // and the empty name makes "${}" a placeholder like the others.
    const launch::Variables vars = {{"auth_player_name", "Alex"}, {"natives_directory", "/n"}, {"a", "A"},
                                    {"loop", "${a}"}, {"", "empty"}};
    // Text that was filled in isn't scanned again, so "${loop}" ends as "${a}" and not as "A". A
    // name runs from "${" to the next "}": in "${${a}}" it is "${a", which is unknown, so the
    // whole text stays as it was. Unknown names and an unclosed "${" are copied unchanged, which
    // leaves a mistake visible in the argument instead of turning it into an empty one.
    const std::pair<const char*, const char*> cases[] = {
        {"${auth_player_name}", "Alex"},
        {"${resolution_width}", "${resolution_width}"},
        {"--name=${auth_player_name", "--name=${auth_player_name"},
        {"-Djava.library.path=${natives_directory}", "-Djava.library.path=/n"},
        {"${a}-${a}${auth_player_name}", "A-AAlex"},
        {"pre ${a} mid ${unknown} post", "pre A mid ${unknown} post"},
        {"${loop}", "${a}"},
        {"${a}${", "A${"},
        {"${}", "empty"},
        {"$a {a} $", "$a {a} $"},
        {"${a}}", "A}"},
        {"${${a}}", "${${a}}"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(launch::substitute(in, vars), out) << in;
}

TEST(ClassPath, JoinedWithTheSystemsSeparatorAsExactBytes) {
    // The third name holds a byte that isn't valid UTF-8 and must come through unchanged, since
    // any conversion would name a different file. The first jar is listed twice and stays twice:
    // joining neither sorts nor removes duplicates.
    const std::vector<fs::path> jars = {"/l/a.jar", "/l/caf\xc3\xa9.jar", "/l/\xff.jar", "/l/a.jar"};
    EXPECT_EQ(launch::join_classpath(jars, true), "/l/a.jar:/l/caf\xc3\xa9.jar:/l/\xff.jar:/l/a.jar");
    EXPECT_EQ(launch::join_classpath(jars, false), "/l/a.jar;/l/caf\xc3\xa9.jar;/l/\xff.jar;/l/a.jar");
    EXPECT_EQ(launch::join_classpath({}, true), "");
}

// The platform is passed as a flag, so both outcomes can be checked on one machine. The option
// goes to the front when it's missing; when it's already there, it is neither repeated nor moved.
TEST(PlatformJvmArgs, FirstThreadOnlyOnMacOs) {
    Args args = {"-Xmx4096M"};
    launch::add_platform_jvm_args(args, false);
    EXPECT_EQ(args, (Args{"-Xmx4096M"}));
    launch::add_platform_jvm_args(args, true);
    EXPECT_EQ(args, (Args{"-XstartOnFirstThread", "-Xmx4096M"}));
    Args present = {"-Xmx4096M", "-XstartOnFirstThread"};
    launch::add_platform_jvm_args(present, true);
    EXPECT_EQ(present, (Args{"-Xmx4096M", "-XstartOnFirstThread"}));
}

// The form depends on whether the game's own file has the key "arguments", while the contents come
// from the merged one. A null under that key still means modern, so that case gives two empty
// lists although minecraftArguments has text.
TEST(BuildArguments, TheGamesFileChoosesTheForm) {
    struct Case {
        const char* what;
        const char* version;
        const char* merged;
        Args jvm, game;
    };
    const Args legacy(launch::LEGACY_JVM.begin(), launch::LEGACY_JVM.end());
    // In the legacy form the fixed JVM list comes first and a profile's JVM arguments follow it,
    // so the expected lists are built in that order.
    auto with_legacy = [&](Args more) {
        Args all = legacy;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const Case cases[] = {
        {"modern", R"({"arguments":{}})", R"({"arguments":{"jvm":["j"],"game":["g",{"value":"h"}]},"minecraftArguments":"x"})",
         {"j"}, {"g", "h"}},
        {"modern, a null arguments", R"({"arguments":null})", R"({"minecraftArguments":"--a b"})", {}, {}},
        {"legacy", R"({})", "{\"minecraftArguments\":\"  --username\\t${auth_player_name}\\u3000--x\\u00a0y \"}",
         with_legacy({}), {"--username", "${auth_player_name}", "--x", "y"}},
        {"legacy with a profile's arguments", R"({"minecraftArguments":"--a b"})",
         R"({"minecraftArguments":"--a b","arguments":{"jvm":["-Dp=1"],"game":["--loaderFlag","x"]}})",
         with_legacy({"-Dp=1"}), {"--a", "b", "--loaderFlag", "x"}},
        {"legacy, no string", R"({})", R"({"minecraftArguments":5})", with_legacy({}), {}},
    };
    for (const auto& c : cases) {
        const auto t = launch::build_arguments(parse(c.version), parse(c.merged));
        EXPECT_EQ(t.jvm, c.jvm) << c.what;
        EXPECT_EQ(t.game, c.game) << c.what;
    }
}

TEST(CommandLine, EveryPlaceholderHasItsValue) {
    // Each argument has the form name=${name}, so a wrong value shows which placeholder it belongs
    // to. In the format string doubled braces write one brace: "clientid" gives
    // "clientid=${clientid}".
    Json game = Json::array();
    for (const char* name : {"auth_player_name", "auth_uuid", "auth_access_token", "auth_session", "auth_xuid", "user_type",
                             "user_properties", "version_name", "version_type", "game_directory", "assets_root", "game_assets",
                             "assets_index_name", "natives_directory", "library_directory", "classpath_separator",
                             "launcher_name", "launcher_version", "classpath", "clientid", "resolution_width"})
        game.push_back(fmt::format("{}=${{{}}}", name, name));
    // The two types differ on purpose: "snapshot" in the expected list shows that version_type
    // comes from the game's own file, while version_name takes the id of the merged one.
    auto p = prepared(Json{{"type", "snapshot"}, {"arguments", Json::object()}},
                      Json{{"id", "fabric-loader-0.16.9-1.21.1"}, {"type", "release"}, {"mainClass", "M"}, {"arguments", {{"game", game}}}});
    p.libraries.classpath = {"/l/a.jar", "/l/b.jar"};
    const Args args = line(p);
    // Everything after the main class "M" goes to the game, so the cut leaves out the heap
    // options, which other tests cover.
    const Args tail(std::find(args.begin(), args.end(), "M") + 1, args.end());
    const std::string data = paths::data_dir().string();
    // No game_assets was set, so it falls back to the shared assets folder and equals assets_root.
    // The class path ends with the version's own jar after the libraries. No window size is set
    // either, and resolution_width keeps its placeholder.
    const Args expected = {
        "auth_player_name=Alex",
        "auth_uuid=063369d4c98bb926ac9626115ecc4fad",
        "auth_access_token=secret-access-token",
        "auth_session=token:secret-access-token:063369d4c98bb926ac9626115ecc4fad",
        "auth_xuid=2535428190581234",
        "user_type=msa",
        "user_properties={}",
        "version_name=fabric-loader-0.16.9-1.21.1",
        "version_type=snapshot",
        "game_directory=/data/instances/1.21.1",
        "assets_root=" + data + "/assets",
        "game_assets=" + data + "/assets",
        "assets_index_name=17",
        "natives_directory=/data/versions/1.21.1/natives",
        "library_directory=" + data + "/libraries",
        "classpath_separator=:",
        "launcher_name=QuarvenLauncher",
        "launcher_version=0.7.32",
        "classpath=/l/a.jar:/l/b.jar:" + data + "/versions/1.21.1/1.21.1.jar",
        "clientid=" + std::string(launch::DEFAULT_CLIENT_ID),
        "resolution_width=${resolution_width}",
    };
    EXPECT_EQ(tail, expected);
    EXPECT_EQ(launch::DEFAULT_CLIENT_ID.size(), 36u);

    // Without an id and a type: the key's version and "release".
    p.merged.erase("id");
    p.version.erase("type");
    // The key names an instance after the "@", but only the 1.21.1 before it comes out as
    // version_name.
    const Args plain = launch::command_line("1.21.1@pvp", p, {}, {}, session(), std::nullopt);
    EXPECT_NE(std::find(plain.begin(), plain.end(), "version_name=1.21.1"), plain.end());
    EXPECT_NE(std::find(plain.begin(), plain.end(), "version_type=release"), plain.end());
}

TEST(CommandLine, HeapAndJavaMajor) {
    const auto p = prepared(parse(R"({"arguments":{}})"), parse(R"({"mainClass":"M"})"));
    struct Case {
        std::uint32_t settings;
        std::optional<std::uint32_t> instance;
        std::string xmx;
    };
    // An instance's amount replaces the launcher's, and the result is then held between 1024 and
    // 65536. The order shows in the fourth case: 4096 with an instance's 100 gives 1024, not 4096.
    // Without an instance value, 512 rises to 1024 and 100000 drops to 65536.
    for (const Case& c : {Case{512, {}, "-Xmx1024M"}, Case{100000, {}, "-Xmx65536M"}, Case{4096, 6144, "-Xmx6144M"},
                          Case{4096, 100, "-Xmx1024M"}, Case{8192, {}, "-Xmx8192M"}}) {
        settings::Settings s;
        s.memoryMb = c.settings;
        mods::Instance instance;
        instance.memoryMb = c.instance;
        EXPECT_EQ(line(p, s, instance), (Args{c.xmx, "-Xms512M", "M"})) << c.xmx;
    }

    settings::Settings zgc;
    zgc.advanced.jvmPreset = "zgc";
    // The zgc preset adds -XX:+ZGenerational depending on the Java major in the version file.
    // Major 17 leaves it out; a missing, negative or non-numeric major falls back to a default
    // that includes it, so the text "17" isn't read as 17.
    const std::pair<const char*, Args> majors[] = {
        {R"({"arguments":{}})", {"-XX:+UseZGC", "-XX:+ZGenerational"}},
        {R"({"arguments":{},"javaVersion":{"majorVersion":17}})", {"-XX:+UseZGC"}},
        {R"({"arguments":{},"javaVersion":{"majorVersion":-1}})", {"-XX:+UseZGC", "-XX:+ZGenerational"}},
        {R"({"arguments":{},"javaVersion":{"majorVersion":"17"}})", {"-XX:+UseZGC", "-XX:+ZGenerational"}},
    };
    for (const auto& [version, flags] : majors) {
        // No memory was set on these settings, so 4096 is the default amount.
        Args expected = {"-Xmx4096M", "-Xms512M"};
        expected.insert(expected.end(), flags.begin(), flags.end());
        expected.push_back("M");
        EXPECT_EQ(line(prepared(parse(version), parse(R"({"mainClass":"M"})")), zgc), expected) << version;
    }
}

std::vector<std::string> ARGS_HEARD;  // what reached the log's listener
// A plain function can't capture anything, so what it hears goes to the global list above.
void args_heard(std::string_view line) { ARGS_HEARD.emplace_back(line); }

// Typed arguments the settings' check refuses (stored on an instance, where nothing checks
// them, or in a config.json edited by hand) stay off the command line, and the log says why
// in a line that files no report.
TEST(CommandLine, RefusedJvmArgumentsAreLeftOutAndLogged) {
    const auto p = prepared(parse(R"({"arguments":{}})"), parse(R"({"mainClass":"M"})"));
    struct Case {
        const char* what;
        std::string launcher;
        std::optional<std::string> instance;
        Args jvm;
        // The reason expected at the end of the log line, or nullopt when nothing may be written.
        std::optional<std::string> logged;
    };
    // An instance's text replaces the launcher's instead of adding to it. So "nogc" on the
    // instance also removes the launcher's good -Dok=1, and an empty text on the instance hides
    // the launcher's "-jar x" before it could be refused or logged. A refusal takes the whole
    // text: "-Xmx2G -Dok=1" loses -Dok=1 as well.
    const Case cases[] = {
        {"the launcher's", "-Xmx2G -Dok=1", std::nullopt, {}, "Leave out -Xmx and -Xms: memory comes from the Memory slider."},
        {"an instance's over good ones", "-Dok=1", "nogc", {},
         "\"nogc\" isn't a JVM option. Every argument starts with a dash, like -XX:+UseG1GC."},
        {"an instance's open quote", "", "-Dname=\"a b", {}, "A quote in the JVM arguments isn't closed."},
        {"an instance's empty ones over refused ones", "-jar x", "", {}, std::nullopt},
        {"good ones", "-Dok=1", std::nullopt, {"-Dok=1"}, std::nullopt},
    };
    paths::set_log_listener(args_heard);
    for (const auto& c : cases) {
        settings::Settings s;
        s.advanced.jvmArgs = c.launcher;
        mods::Instance instance;
        instance.jvmArgs = c.instance;
        // The log keeps growing from case to case, so its length is noted first and only what this
        // call added is compared.
        const auto before = testkit::log_text().size();
        Args expected = {"-Xmx4096M", "-Xms512M"};
        expected.insert(expected.end(), c.jvm.begin(), c.jvm.end());
        expected.push_back("M");
        EXPECT_EQ(line(p, s, instance), expected) << c.what;
        const std::string logged = testkit::log_text().substr(before);
        // Only the end is compared, because the line begins with a prefix that this test doesn't
        // fix.
        if (c.logged) EXPECT_TRUE(logged.ends_with("] JVM arguments left out: " + *c.logged + "\n")) << c.what << ": " << logged;
        else EXPECT_EQ(logged, "") << c.what;
    }
    // The listener belongs to the whole process, so it is taken off before later tests write to
    // the log.
    paths::set_log_listener(nullptr);
    // Three of the cases did write to the log, so an empty list means those lines went past the
    // listener.
    EXPECT_EQ(ARGS_HEARD, std::vector<std::string>{});
}

TEST(CommandLine, NoMainClass) {
    // A missing, a numeric and a null main class all end in the same message. A call that returns
    // is reported by ADD_FAILURE, and an exception of another type leaves the try block and fails
    // the test too.
    for (const char* merged : {R"({})", R"({"mainClass":7})", R"({"mainClass":null})"}) {
        try {
            line(prepared(parse(R"({"arguments":{}})"), parse(merged)));
            ADD_FAILURE() << merged;
        } catch (const errors::UserError& e) {
            EXPECT_STREQ(e.what(), "The version file has no main class.");
        }
    }
}

TEST(CommandLine, AnOldVersionMergedWithAProfileThatAddsArguments) {
    fake::GameVersions g;
    Json profile = g.fabric_profile("1.8.9");
    profile["arguments"] = {{"jvm", Json::array({"-Dp=1"})}, {"game", Json::array({"--loaderFlag", "x"})}};
    const Json& old = g.version("1.8.9");
    // The game's own file has no "arguments", so the legacy form is chosen even though the merged
    // one now has them. Passing the merged file for both would choose the modern form and lose
    // --username and the rest.
    auto p = prepared(old, fabric::merge(old, profile));
    p.libraries.classpath = {"/l/a.jar"};
    const std::string data = paths::data_dir().string();
    // The profile's additions follow the old version's own: -Dp=1 after the legacy JVM list,
    // --loaderFlag after the split minecraftArguments. The natives and game folders still say
    // 1.21.1 because they come from prepared(), while the jar follows the key 1.8.9.
    const Args expected = {"-Xmx4096M",
                           "-Xms512M",
                           "-Djava.library.path=/data/versions/1.21.1/natives",
                           "-Dminecraft.launcher.brand=QuarvenLauncher",
                           "-Dminecraft.launcher.version=0.7.32",
                           "-cp",
                           "/l/a.jar:" + data + "/versions/1.8.9/1.8.9.jar",
                           "-Dp=1",
                           "fake.loader.Knot",
                           "--username", "Alex",
                           "--version", "fabric-loader-0.16.9-1.8.9",
                           "--gameDir", "/data/instances/1.21.1",
                           "--assetsDir", data + "/assets",
                           "--assetIndex", "17",
                           "--uuid", "063369d4c98bb926ac9626115ecc4fad",
                           "--accessToken", "secret-access-token",
                           "--userProperties", "{}",
                           "--userType", "msa",
                           "--loaderFlag", "x"};
    EXPECT_EQ(launch::command_line("1.8.9", p, {}, {}, session(), std::nullopt), expected);
}

// The game's log configuration goes right before the main class; a version that reads its
// assets by name finds their layout through ${game_assets} (as 1.5.2 and 1.6 ask for it), while
// ${assets_root} (1.7.10 on) stays the shared folder.
TEST(CommandLine, LogConfigurationAndAssetsByName) {
    fake::GameVersions g;
    Json old = g.version("1.8.9");
    old["minecraftArguments"] = old["minecraftArguments"].get<std::string>() + " --resourcesDir ${game_assets}";
    // There is no loader here, so the version serves as its own merged file.
    auto p = prepared(old, old);
    // Taken before the two fields are set, so the comparisons below show what the fields alone
    // change.
    const Args plain = launch::command_line("1.8.9", p, {}, {}, session(), std::nullopt);
    p.log_argument = "-Dlog4j.configurationFile=/d/assets/log_configs/client-1.12.xml";
    p.game_assets = "/d/assets/virtual/legacy";
    const Args args = launch::command_line("1.8.9", p, {}, {}, session(), std::nullopt);
    // Exactly one argument more: the log configuration adds one, while game_assets only changes
    // the value after --resourcesDir.
    ASSERT_EQ(args.size(), plain.size() + 1);
    const auto main = std::find(args.begin(), args.end(), old["mainClass"].get<std::string>());
    // Without an element before the main class, the step back in the next check would leave the
    // list.
    ASSERT_NE(main, args.begin());
    EXPECT_EQ(*(main - 1), *p.log_argument);
    EXPECT_EQ(std::count(args.begin(), args.end(), *p.log_argument), 1);
    // Gives the argument after a flag, or an empty text when the flag is missing or comes last, so
    // a lost flag shows up as a failed comparison and not as a read past the end.
    const auto value_of = [](const Args& a, std::string_view flag) {
        const auto at = std::find(a.begin(), a.end(), flag);
        return at == a.end() || at + 1 == a.end() ? std::string() : *(at + 1);
    };
    const std::string shared = (paths::data_dir() / "assets").string();
    EXPECT_EQ(value_of(args, "--resourcesDir"), "/d/assets/virtual/legacy");
    EXPECT_EQ(value_of(args, "--assetsDir"), shared);
    // Without either, the line is as before.
    EXPECT_EQ(std::find(plain.begin(), plain.end(), *p.log_argument), plain.end());
    EXPECT_EQ(value_of(plain, "--assetsDir"), shared);
    EXPECT_EQ(value_of(plain, "--resourcesDir"), shared);
}

// The hash and the size are worked out from the body passed in, not from what the server holds. A
// test can therefore describe one file and serve another.
Json args_log_logging(const std::string& id, const std::string& url, const std::string& body) {
    return Json{{"client",
                 {{"argument", "-Dlog4j.configurationFile=${path}"},
                  {"file", {{"id", id}, {"sha1", testkit::sha1(body)}, {"size", body.size()}, {"url", url}}}}}};
}

TEST(LogConfigStep, FetchedCheckedAndInheritedLikeOtherFields) {
    fake::Server server;
    const std::string body = "<Configuration status=\"WARN\"/>";
    server.on("GET", "/client-1.12.xml", fake::Reply::bytes(body));
    // Both texts have 16 bytes, so a size check alone would let this one through and it takes the
    // hash to refuse it.
    server.on("GET", "/bad.xml", fake::Reply::bytes("<Configuratiox/>"));  // same size, other bytes
    const auto quiet = [](auto&&...) {};
    const tasks::Cancel& cancel = tasks::exiting();

    Json version = {{"id", "1.12.2"}, {"mainClass", "M"}, {"logging", args_log_logging("client-1.12.xml", server.url_of("/client-1.12.xml"), body)}};
    const fs::path file = paths::assets_dir() / "log_configs" / "client-1.12.xml";
    // The ${path} in the argument is replaced by the full path of the fetched file, which must
    // then exist with the served bytes.
    EXPECT_EQ(launch::steps::log_config(quiet, version, cancel), "-Dlog4j.configurationFile=" + file.string());
    EXPECT_EQ(testkit::read_file(file), body);
    // A version without "logging" gives no argument at all, which isn't a failure.
    EXPECT_FALSE(launch::steps::log_config(quiet, Json{{"id", "1.5.2"}}, cancel));

    // A file that doesn't match its hash is refused, and nothing is left under its name.
    Json bad = version;
    bad["logging"] = args_log_logging("bad.xml", server.url_of("/bad.xml"), "<Configuration/>");
    EXPECT_NE(testkit::failure_of([&] { launch::steps::log_config(quiet, bad, cancel); }), "no failure");
    EXPECT_FALSE(fs::exists(paths::assets_dir() / "log_configs" / "bad.xml"));

    // A loader profile's own "logging" replaces the game's, an empty one included; without one
    // the game's stays.
    const Json without = loaders::merge_inherited(version, Json{{"id", "forge-1"}, {"inheritsFrom", "1.12.2"}});
    EXPECT_EQ(mojang::log_config(without)->download.target, file);
    const Json empty = loaders::merge_inherited(version, Json{{"id", "forge-2"}, {"logging", Json::object()}});
    EXPECT_FALSE(mojang::log_config(empty));
    // Only the file name of the target is compared, so this part needs no such file on the server.
    const Json own = loaders::merge_inherited(
        version, Json{{"id", "forge-3"}, {"logging", args_log_logging("forge.xml", "https://x.test/f.xml", "f")}});
    EXPECT_EQ(fs::path(mojang::log_config(own)->download.target).filename(), "forge.xml");
}

// The stand-in version prepared for real, then its command line and the game it starts.
struct PreparedGame {
    fake::GameVersions g;
    launch::Prepared p = launch::prepare("1.21.1", [](auto&&...) {});
};

std::string library_path(const std::string& rel) {
    return (mojang::libraries_dir() / rel).string();
}

TEST(CommandLine, ThePreparedVersionWithEverySetting) {
    PreparedGame game;
    settings::Settings s;
    s.advanced.jvmPreset = "zgc";
    s.advanced.jvmArgs = "-Dfrom.settings=1";
    s.advanced.windowWidth = 1280;
    s.advanced.windowHeight = 720;
    mods::Instance instance;
    instance.memoryMb = 6144;
    // The quotes keep the blank inside one argument and are then removed: -Dfrom.instance="a b"
    // arrives as "-Dfrom.instance=a b". Since the instance has its own text, -Dfrom.settings=1
    // mustn't appear in the list.
    instance.jvmArgs = "-Dfrom.instance=\"a b\" -XX:+AlwaysPreTouch";

    const std::string data = paths::data_dir().string();
    const std::string natives = (mojang::version_dir("1.21.1") / "natives").string();
    // The order counts, because Java takes a class from the first entry that has it. The loader
    // comes first, then the game's libraries and the natives jar, and the version's own jar is
    // last.
    const std::string classpath = library_path("net/fabricmc/fabric-loader/0.16.9/fabric-loader-0.16.9.jar") + ":" +
                                  library_path("fake/lib/1.0/lib-1.0.jar") + ":" +
                                  library_path("fake/unhashed/1.0/unhashed-1.0.jar") + ":" +
                                  library_path("fake/natives/1.0/natives-1.0-natives-linux.jar") + ":" + data +
                                  "/versions/1.21.1/1.21.1.jar";
    // The heap comes first, then the preset, the typed arguments, the version's JVM arguments, the
    // main class and the game's arguments, with the window size and the server at the end. The
    // blanks around the class name in -DFabricMcEmu must survive, since arguments from a JSON list
    // aren't split or trimmed.
    const Args expected = {"-Xmx6144M",
                           "-Xms512M",
                           "-XX:+UseZGC",
                           "-Dfrom.instance=a b",
                           "-XX:+AlwaysPreTouch",
                           "-Dfake.os=linux",
                           "-Djava.library.path=" + natives,
                           "-Djna.tmpdir=" + natives,
                           "-Dminecraft.launcher.brand=QuarvenLauncher",
                           "-Dminecraft.launcher.version=0.7.32",
                           "-cp",
                           classpath,
                           "-DFabricMcEmu= net.minecraft.client.main.Main ",
                           "fake.loader.Knot",
                           "--username", "Alex",
                           "--version", "fabric-loader-0.16.9-1.21.1",
                           "--gameDir", data + "/instances/1.21.1",
                           "--assetsDir", data + "/assets",
                           "--assetIndex", "17",
                           "--uuid", "063369d4c98bb926ac9626115ecc4fad",
                           "--accessToken", "secret-access-token",
                           "--clientId", std::string(launch::DEFAULT_CLIENT_ID),
                           "--xuid", "2535428190581234",
                           "--userType", "msa",
                           "--versionType", "release",
                           "--width", "1280",
                           "--height", "720",
                           "--quickPlayMultiplayer", "play.example.net:25565"};
    EXPECT_EQ(launch::command_line("1.21.1", game.p, s, instance, session(), "play.example.net:25565"), expected);
}

// fake-args.txt: "key\tvalue" lines; "arg" once per argument.
std::multimap<std::string, std::string> read_args(const fs::path& file) {
    // A multimap, because "arg" occurs many times; entries with the same key stay in the order
    // they were added, which the comparison of the game's arguments relies on.
    std::multimap<std::string, std::string> out;
    std::istringstream in(testkit::read_file(file));
    for (std::string l; std::getline(in, l);) {
        const auto tab = l.find('\t');
        // Only the first tab separates, so a value may hold more of them. A line without a tab
        // becomes a key with an empty value.
        out.emplace(l.substr(0, tab), tab == std::string::npos ? "" : l.substr(tab + 1));
    }
    return out;
}

TEST(CommandLine, TheListRunsTheGame) {
    PreparedGame game;
    const Args args = launch::command_line("1.21.1", game.p, {}, {}, session(), "play.example.net");
    // The list from command_line starts with the JVM options, so the Java program has to be put in
    // front.
    Args argv = {game.p.java.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    testkit::Process java(argv, {}, game.p.game_dir);
    // The rest reads what the game wrote, so a failed start ends the test here and shows the
    // process's error output.
    ASSERT_EQ(java.wait(120s), 0) << java.err();

    const auto seen = read_args(game.p.game_dir / "fake-args.txt");
    const auto main = std::find(args.begin(), args.end(), "fake.loader.Knot");
    ASSERT_NE(main, args.end());
    Args game_args;
    // The game records what it received, so this shows that the arguments arrive complete, unsplit
    // and in order.
    for (auto [it, end] = seen.equal_range("arg"); it != end; ++it) game_args.push_back(it->second);
    EXPECT_EQ(game_args, Args(main + 1, args.end()));
    const auto cp = std::find(args.begin(), args.end(), "-cp");
    ASSERT_NE(cp, args.end());
    // The class path Java really used must be the one given right after -cp.
    EXPECT_EQ(seen.find("classpath")->second, *(cp + 1));
    EXPECT_EQ(seen.find("librarypath")->second, game.p.natives_dir.string());
    EXPECT_EQ(seen.find("loader")->second, "0.16.9");
    EXPECT_EQ(seen.find("lib")->second, "fake lib 1.0");
    EXPECT_EQ(seen.find("native")->second, "loaded");
    // The token was on the command line of this run and still mustn't be in the log. A log that
    // doesn't exist counts as one without it.
    EXPECT_EQ(files::try_read(paths::log_file()).value_or("").find("secret-access-token"), std::string::npos);
}

}  // namespace
