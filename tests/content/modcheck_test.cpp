#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <stdexcept>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "catalog/modrinth.hpp"
#include "content/modcheck.hpp"
#include "content/moddetails.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "instance/mods_files.hpp"
#include "support/calls.hpp"
#include "support/testkit.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using modcheck::Checked;
using testkit::set_second;
using modcheck::Facts;
using modcheck::ModIssue;
using ModIds = std::vector<std::string>;
using Issues = std::vector<ModIssue>;

const ModIds FABRIC = {"fabric"};

Checked mod(std::string name, std::string id, ModIds depends = {}, std::string loader = "fabric", bool removable = true) {
    return Checked{name + ".jar", name, Facts{std::move(id), {}, std::move(depends), {}, std::move(loader)}, removable};
}

Checked launcher_mod(std::string name, std::string id, ModIds depends = {}) {
    return mod(std::move(name), std::move(id), std::move(depends), "fabric", false);
}

ModIssue issue(std::string kind, const std::string& name, std::string other) {
    return ModIssue{std::move(kind), name + ".jar", name, std::move(other)};
}

// The duplicate that turns `off` off and keeps `kept`, with both versions.
ModIssue duplicate(const std::string& off, const std::string& kept, std::string off_version = "", std::string kept_version = "") {
    return ModIssue{"duplicate", off + ".jar", off, kept, std::move(off_version), kept + ".jar", std::move(kept_version)};
}

Checked versioned(Checked mod, std::string version) {
    mod.version = std::move(version);
    return mod;
}

TEST(ModIssues, Duplicates) {
    EXPECT_EQ(modcheck::issues({mod("A", "x"), mod("B", "x")}, FABRIC, true), (Issues{duplicate("B", "A")}));
    EXPECT_EQ(modcheck::issues({mod("U", "x"), launcher_mod("L", "x")}, FABRIC, true), (Issues{duplicate("U", "L")}));
    EXPECT_EQ(modcheck::issues({launcher_mod("L", "x"), mod("U", "x")}, FABRIC, true), (Issues{duplicate("U", "L")}));
    EXPECT_EQ(modcheck::issues({launcher_mod("L1", "x"), launcher_mod("L2", "x")}, FABRIC, true), Issues{});
    // Each against the one before it; empty ids are never duplicates.
    EXPECT_EQ(modcheck::issues({mod("A", "x"), mod("B", "x"), mod("C", "x"), mod("D", ""), mod("E", "")}, FABRIC, true),
              (Issues{duplicate("B", "A"), duplicate("C", "B")}));
}

TEST(ModIssues, OfTwoCopiesTheFixKeepsTheNewer) {
    const auto v = [](const std::string& name, const std::string& version) { return versioned(mod(name, "x"), version); };
    // The newer listed second: the older, first one is turned off.
    EXPECT_EQ(modcheck::issues({v("Old", "2.13.0+1.21.4"), v("New", "2.14.0+1.21.4")}, FABRIC, true),
              (Issues{duplicate("Old", "New", "2.13.0+1.21.4", "2.14.0+1.21.4")}));
    EXPECT_EQ(modcheck::issues({v("New", "2.14.0"), v("Old", "2.13.0")}, FABRIC, true), (Issues{duplicate("Old", "New", "2.13.0", "2.14.0")}));
    // Three copies: the newest stands for the id, so both others go.
    EXPECT_EQ(modcheck::issues({v("A", "3.0"), v("B", "1.0"), v("C", "2.0")}, FABRIC, true),
              (Issues{duplicate("B", "A", "1.0", "3.0"), duplicate("C", "A", "2.0", "3.0")}));
    // The launcher puts its own copy back, so the player's goes, newer or not.
    EXPECT_EQ(modcheck::issues({versioned(launcher_mod("L", "x"), "1.0"), v("U", "2.0")}, FABRIC, true),
              (Issues{duplicate("U", "L", "2.0", "1.0")}));
}

TEST(ModIssues, VersionOrder) {
    const std::tuple<std::string, std::string, int> cases[] = {
        {"2.14.0+1.21.4", "2.13.0+1.21.4", 1}, {"1.10", "1.9", 1},           {"5.0.0-beta.3", "5.0.0", -1},
        {"5.0.0-beta.3", "5.0.0-beta.10", -1}, {"1.0.0-rc.1", "1.0.0-beta.2", 1}, {"1.0.0.1", "1.0.0", 1},
        {"1.0", "1.0.0", 0},                   {"01.2", "1.2", 0},            {"0.6.0+mc1.21.4", "0.6.0+mc1.21.1", 0},
        {"mc1.21-0.6.1", "mc1.21-0.6.0", 1},   {"abc", "1.0", 0},             {"", "", 0},
        {"99999999999999999999999", "1", 1},
    };
    for (const auto& [a, b, order] : cases) {
        EXPECT_EQ(modcheck::version_order(a, b), order) << a << " / " << b;
        EXPECT_EQ(modcheck::version_order(b, a), -order) << b << " / " << a;
    }
}

TEST(ModIssues, WrongLoader) {
    const auto forge_mod = mod("F", "f", {"absent"}, "forge");
    EXPECT_EQ(modcheck::issues({forge_mod}, FABRIC, true), (Issues{issue("wrongLoader", "F", "forge")}));
    const std::tuple<std::string, std::optional<std::string>, std::string, bool> cases[] = {
        {"forge", "neoforge", "1.20.1", false}, {"forge", "neoforge", "1.21", true}, {"fabric", "quilt", "1.21", false},
        {"quilt", std::nullopt, "1.21", true},  {"quilt", "fabric", "1.21", true},   {"fabric", "vanilla", "1.21", false}};
    for (const auto& [loader, instance, version, flagged] : cases) {
        const auto found = modcheck::issues({mod("M", "m", {}, loader)}, modrinth::loaders_of(instance, version + "@x"), true);
        EXPECT_EQ(found.size(), flagged ? 1u : 0u) << loader << " in " << instance.value_or("none") << " " << version;
    }
}

TEST(ModIssues, Missing) {
    const auto needy = mod("N", "n", {"fabric-api", "fabric-networking-api", "sodium", "minecraft", "java", "fabricloader", "forge",
                                      "mixinextras"});
    EXPECT_EQ(modcheck::issues({needy}, FABRIC, true), (Issues{issue("missing", "N", "fabric-api"), issue("missing", "N", "sodium")}));
    EXPECT_EQ(modcheck::issues({needy, mod("API", "fabric-api")}, FABRIC, true), (Issues{issue("missing", "N", "sodium")}));
    // A provided id counts, nested ones included.
    auto provider = mod("P", "p");
    provider.facts.provides = {"fabric", "sodium"};
    EXPECT_EQ(modcheck::issues({needy, provider}, FABRIC, true), Issues{});
    // Missing is off when some enabled jar went unread; the other rules still run.
    auto breaker = mod("B", "b");
    breaker.facts.breaks = {"x"};
    EXPECT_EQ(modcheck::issues({needy, mod("X", "x"), mod("X2", "x"), mod("F", "f", {}, "forge"), breaker}, FABRIC, false),
              (Issues{duplicate("X2", "X"), issue("wrongLoader", "F", "forge"), issue("breaks", "B", "x")}));
    // The launcher's own mods get no issue of their own.
    EXPECT_EQ(modcheck::issues({launcher_mod("O", "o", {"absent"})}, FABRIC, true), Issues{});
}

TEST(ModIssues, BreaksAndCollapsing) {
    auto breaker = mod("B", "b");
    breaker.facts.breaks = {"x", "gone"};
    EXPECT_EQ(modcheck::issues({breaker, mod("X", "x")}, FABRIC, true), (Issues{issue("breaks", "B", "x")}));
    // Adjacent equal issues collapse; apart they stay.
    const auto twice = mod("T", "t", {"a", "a", "b", "a"});
    EXPECT_EQ(modcheck::issues({twice}, FABRIC, true),
              (Issues{issue("missing", "T", "a"), issue("missing", "T", "b"), issue("missing", "T", "a")}));
}

// One jar carrying the metadata of two loaders (a common shape): loadable by each of them.
TEST(ModsCheck, AJarForSeveralLoaders) {
    const fixtures::ZipEntries both = {
        {"fabric.mod.json", R"({"id":"lambdynlights_api","depends":{"fabricloader":"*","fabric-api":"*"}})"},
        {"META-INF/neoforge.mods.toml", "[[mods]]\nmodId=\"lambdynlights_api\"\n[[dependencies.lambdynlights_api]]\n"
                                        "modId=\"neoforge\"\ntype=\"required\"\n[[dependencies.lambdynlights_api]]\n"
                                        "modId=\"neolib\"\ntype=\"required\"\n"}};
    struct Case {
        std::string mc;
        const char* loader;  // nullptr: a Fabric instance without a record
        Json want;
    };
    const Case cases[] = {
        // NeoForge takes the NeoForge metadata, with its own dependencies.
        {"1.21.4@neo", "neoforge", Json::parse(R"([{"kind":"missing","file":"both.jar","name":"lambdynlights_api","other":"neolib"}])")},
        // Fabric takes the Fabric metadata.
        {"1.21.4@fab", nullptr, Json::parse(R"([{"kind":"missing","file":"both.jar","name":"lambdynlights_api","other":"fabric-api"}])")},
        // Forge takes neither: the jar's first loader is named.
        {"1.21.4@forge", "forge", Json::parse(R"([{"kind":"wrongLoader","file":"both.jar","name":"lambdynlights_api","other":"fabric"}])")},
    };
    for (const Case& c : cases) {
        fixtures::write_zip(mods::mods_dir(c.mc) / "both.jar", both);
        if (c.loader)
            testkit::write_file(paths::instance_dir(c.mc) / "instance.json",
                                fmt::format(R"({{"loader":"{}","loaderVersion":"1"}})", c.loader));
        const auto answer = testkit::call("mods_check", {{"mc", c.mc}});
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, c.want) << c.mc;
    }
    // The facts keep every loader, first read first, and the cache keeps them too.
    const auto facts = modcheck::facts_of(mods::mods_dir("1.21.4@neo") / "both.jar");
    ASSERT_TRUE(facts);
    EXPECT_EQ(modcheck::loaders_of(*facts), (ModIds{"fabric", "neoforge"}));
    EXPECT_EQ(modcheck::for_loaders(*facts, {"neoforge"}).depends, (ModIds{"neoforge", "neolib"}));
    EXPECT_EQ(modcheck::for_loaders(*facts, {"quilt", "fabric"}).depends, (ModIds{"fabric-api", "fabricloader"}));
    EXPECT_EQ(modcheck::facts_from_text(modcheck::facts_text(*facts)), facts);
    EXPECT_EQ(modcheck::facts_of(mods::mods_dir("1.21.4@neo") / "both.jar"), facts);
}

// A Forge 1.12 mod describes itself in mcmod.info; a jar without any description hides nothing.
TEST(ModsCheck, OldForgeModsAndJarsWithoutMetadata) {
    const std::string mc = "1.12.2@old";
    testkit::write_file(paths::instance_dir(mc) / "instance.json", R"({"loader":"forge","loaderVersion":"14.23.5.2860"})");
    fixtures::write_zip(mods::mods_dir(mc) / "BloodMagic.jar",
                        {{"mcmod.info", R"({"modListVersion":2,"modList":[{"modid":"bloodmagic","name":"Blood Magic",)"
                                        R"("version":"${version}","useDependencyInformation":true,)"
                                        R"j("requiredMods":["Forge@[14.23,)","guideapi@[1.12-2.1.4,)"]}]})j"}});
    fixtures::write_zip(mods::mods_dir(mc) / "library.jar", {{"org/lib/A.class", "cafe"}});
    const auto rows = testkit::call("mods_list", {{"mc", mc}});
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_NE(rows->dump().find("Blood Magic"), std::string::npos) << rows->dump();
    const auto answer = testkit::call("mods_check", {{"mc", mc}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json::parse(R"([{"kind":"missing","file":"BloodMagic.jar","name":"Blood Magic","other":"guideapi"}])"));
    // Without "useDependencyInformation" the game ignores the list, and so does the check.
    fixtures::write_zip(mods::mods_dir(mc) / "BloodMagic.jar",
                        {{"mcmod.info", R"([{"modid":"bloodmagic","requiredMods":["guideapi"]}])"}});
    set_second(mods::mods_dir(mc) / "BloodMagic.jar", 1'600'000'000);
    EXPECT_EQ(testkit::call("mods_check", {{"mc", mc}}).value(), Json::array());
    // A file that isn't a zip archive still turns the missing rule off.
    fixtures::write_zip(mods::mods_dir(mc) / "BloodMagic.jar",
                        {{"mcmod.info", R"([{"modid":"bloodmagic","useDependencyInformation":true,"requiredMods":["guideapi"]}])"}});
    set_second(mods::mods_dir(mc) / "BloodMagic.jar", 1'600'000'100);
    testkit::write_file(mods::mods_dir(mc) / "broken.jar", "not a zip");
    EXPECT_EQ(testkit::call("mods_check", {{"mc", mc}}).value(), Json::array());
}

TEST(ModsCheck, EndToEnd) {
    const std::string mc = "1.21.1@check";
    const fs::path folder = mods::mods_dir(mc);
    const auto place = [&](const std::string& file, const fixtures::ZipEntries& entries) {
        fixtures::write_zip(folder / file, entries);
        set_second(folder / file, 1'700'000'000);
    };
    place("a.jar", {{"fabric.mod.json", R"({"id":"a","name":"Alpha","depends":{"sodium":"*","minecraft":"*"}})"}});
    place("b.jar", {{"fabric.mod.json", R"({"id":"a","name":"Beta"})"}});
    place("sodium.jar.disabled", {{"fabric.mod.json", R"({"id":"sodium"})"}});
    place("forge.jar", {{"META-INF/mods.toml", "[[mods]]\nmodId=\"fm\"\n"}});
    const auto answer = testkit::call("mods_check", {{"mc", mc}});
    ASSERT_TRUE(answer) << answer.error();
    const Json want = Json::parse(R"([{"kind":"missing","file":"a.jar","name":"Alpha","other":"sodium"},)"
                                  R"({"kind":"duplicate","file":"b.jar","name":"Beta","other":"Alpha","version":"","otherFile":"a.jar","otherVersion":""},)"
                                  R"({"kind":"wrongLoader","file":"forge.jar","name":"fm","other":"forge"}])");
    EXPECT_EQ(*answer, want);

    // The second call opens no jar: garbage of the same size and second is never read.
    for (const char* file : {"a.jar", "b.jar", "forge.jar"}) {
        const auto size = fs::file_size(folder / file);
        testkit::write_file(folder / file, std::string(size, 'x'));
        set_second(folder / file, 1'700'000'000);
    }
    // The rows' names now come from the file names; the facts still come from the cache.
    const auto again = testkit::call("mods_check", {{"mc", mc}});
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*again)[i]["kind"], want[i]["kind"]);
        EXPECT_EQ((*again)[i]["file"], want[i]["file"]);
    }

    EXPECT_EQ(testkit::call("mods_check", {{"mc", "1.21.1@empty"}}).value(), Json::array());
}

// A jar whose name isn't UTF-8 is checked like any other; its row names it as the list does.
TEST(ModsCheck, AJarWhoseNameIsntUtf8) {
    const std::string mc = "1.21.1@bytes";
    fixtures::write_zip(mods::mods_dir(mc) / "a\xff.jar", {{"fabric.mod.json", R"({"id":"a","name":"Alpha","depends":{"sodium":"*"}})"}});
    const auto answer = testkit::call("mods_check", {{"mc", mc}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json::parse(R"([{"kind":"missing","file":"a\uFFFD.jar","name":"Alpha","other":"sodium"}])"));
}

// The copies are told apart by the versions the mod list reads from the jars.
TEST(ModsCheck, ADuplicateTurnsOffTheOlderJar) {
    const std::string mc = "1.21.1@twice";
    fixtures::write_zip(mods::mods_dir(mc) / "zoomify-a.jar", {{"fabric.mod.json", R"({"id":"zoomify","name":"Zoomify A","version":"2.13.0+1.21.1"})"}});
    fixtures::write_zip(mods::mods_dir(mc) / "zoomify-b.jar", {{"fabric.mod.json", R"({"id":"zoomify","name":"Zoomify B","version":"2.14.0+1.21.1"})"}});
    const auto answer = testkit::call("mods_check", {{"mc", mc}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), R"([{"kind":"duplicate","file":"zoomify-a.jar","name":"Zoomify A","other":"Zoomify B",)"
                              R"("version":"2.13.0+1.21.1","otherFile":"zoomify-b.jar","otherVersion":"2.14.0+1.21.1"}])");
}

// What happened to the files of one folder, by name, since the watch began.
class FolderWatch {
public:
    explicit FolderWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        fs::create_directories(folder);
        // Closes are watched too: the kernel merges an event into an equal one still unread.
        if (!fd_.valid() || ::inotify_add_watch(fd_.get(), folder.c_str(), IN_OPEN | IN_CLOSE) < 0)
            throw std::runtime_error("no folder watch");
    }
    struct Counts {
        std::map<std::string, int> opened, written;
    };
    // The events since the last call.
    Counts take() {
        Counts out;
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t n; (n = ::read(fd_.get(), buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->len == 0) continue;  // the folder itself
                if (event->mask & IN_OPEN) ++out.opened[event->name];
                if (event->mask & IN_CLOSE_WRITE) ++out.written[event->name];
            }
        return out;
    }

private:
    files::Fd fd_;
};

// Each check opens every jar once, for the list and the facts together; the first writes each
// facts entry once, the second only reads them.
TEST(ModsCheck, EachJarIsOpenedOncePerCheck) {
    const std::string mc = "1.21.1@opens";
    const fs::path folder = mods::mods_dir(mc);
    std::map<std::string, int> once;
    for (int i = 0; i < 4; ++i) {
        const std::string file = fmt::format("m{}.jar", i);
        fixtures::write_zip(folder / file, {{"fabric.mod.json", fmt::format(R"({{"id":"m{}","depends":{{"m{}":"*"}}}})", i, i + 1)}});
        set_second(folder / file, 1'700'000'000);
        once[file] = 1;
    }
    fixtures::write_zip(folder / "library.jar", {{"org/lib/A.class", "cafe"}});
    once["library.jar"] = 1;
    const fs::path cache = *moddetails::cache_file(folder / "m0.jar", "mod-facts");
    FolderWatch jars(folder), entries(cache.parent_path());
    const Json want = Json::parse(R"([{"kind":"missing","file":"m3.jar","name":"m3","other":"m4"}])");

    EXPECT_EQ(Json(modcheck::mods_check(mc)), want);
    const auto first = jars.take();
    EXPECT_EQ(first.opened, once);
    const auto stored = entries.take();
    EXPECT_EQ(stored.written.size(), 4u);
    for (const auto& [name, times] : stored.written) EXPECT_EQ(times, 1) << name;

    EXPECT_EQ(Json(modcheck::mods_check(mc)), want);
    EXPECT_EQ(jars.take().opened, once);
    const auto reread = entries.take();
    EXPECT_TRUE(reread.written.empty());
    EXPECT_EQ(reread.opened.size(), 4u);
}

}  // namespace
