// Planning updates: the catalogue's current build for each target, planned when it differs from
// the file on disk; what is asked of Modrinth and CurseForge, and what is logged.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "catalog/modrinth_records.hpp"
#include "content/updates.hpp"
#include "core/jsonpull.hpp"
#include "core/paths.hpp"
#include "instance/mods_record.hpp"
#include "support/curseforge_fake.hpp"
#include "support/log_lines.hpp"
#include "support/modrinth_fake.hpp"
#include "support/modrinth_fixtures.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::Reply;
using testkit::log_text;
using Strings = std::vector<std::string>;

// Requests for this instance carry the game version 1.20.1 alone, as the expected queries show;
// the suffix from the @ on just keeps the folder separate.
const std::string PLAN_MC = "1.20.1@plan";

// No checksum is set, so a plan from this target is decided by the file name unless the test fills
// in sha1 afterwards.
updates::Target plan_target(std::string source, std::string file, std::string kind = "mod",
                       std::optional<std::string> managed_kind = "optional") {
    updates::Target t;
    t.source = std::move(source);
    t.file = std::move(file);
    t.kind = std::move(kind);
    t.managed_kind = std::move(managed_kind);
    return t;
}

// Puts versions on the fake, asks plan_for what it would install, and then checks both the answer
// and the exact requests. Nothing is downloaded or moved in these tests.
class UpdatePlanning : public ::testing::Test {
protected:
    void SetUp() override { set_loader(PLAN_MC, "fabric"); }

    // Takes the instance name so a test can set up a second instance with a different loader
    // beside the Fabric one.
    static void set_loader(const std::string& mc, std::optional<std::string> loader) {
        mods::Instance record;
        record.loader = std::move(loader);
        mods::save_instance(mc, record);
    }

    // A file on the fake's host as a version lists it; without `sha1` it carries none.
    Json file_of(const std::string& name, bool primary = true, bool sha1 = true) {
        // The content follows from the name, so a test can compute the checksum of a build on its
        // own, as testkit::sha1("bytes of ...").
        Json file = fixtures::modrinth_file(m, name, "bytes of " + name, primary);
        // The hashes object stays but is empty, so the file lacks a checksum while the entry keeps
        // its usual shape.
        if (!sha1) file["hashes"] = Json::object();
        return file;
    }
    // The default game version matches the instance. Passing 1.19 makes a build that a lookup
    // limited to 1.20.1 doesn't find.
    Json version(const std::string& id, const std::string& type, std::vector<Json> files, Strings game_versions = {"1.20.1"}) {
        return fixtures::ModrinthVersion(id, type).files(std::move(files)).game_versions(std::move(game_versions)).json();
    }
    // One release of `project` whose one file is `file`.
    void offers(const std::string& project, const std::string& file) { m.add_versions(project, {version(project + "-v", "release", {file_of(file)})}); }

    // Reduces a plan to the id of its version, nullopt meaning no update, and checks on the way
    // that the plan carries the target it was made for unchanged.
    std::optional<std::string> planned(const updates::Target& t) {
        const auto plan = updates::plan_for(PLAN_MC, t);
        if (!plan) return std::nullopt;
        EXPECT_EQ(plan->target, t);
        return plan->version.id;
    }
    // Requests are picked by path and returned as the full target with its query, in the order
    // they came, so repeats and fallbacks become visible.
    Strings asked(const std::string& project) {
        Strings out;
        for (const auto& r : m.server().requests()) {
            if (r.path == "/v2/project/" + project + "/version") out.push_back(r.target);
        }
        return out;
    }

    fake::Modrinth m;
};

// The percent-encoded form of ["fabric"]: the filters are JSON arrays placed in the query, with
// %5B and %5D for the brackets and %22 for the quotes.
const std::string FABRIC_QUERY = "%5B%22fabric%22%5D";
const std::string GAME = "%5B%221.20.1%22%5D";

// The checksum of the file on disk settles the question when there is one; the name is a
// substitute for when there isn't. Four targets against one offered build cover match and mismatch
// for each way.
TEST_F(UpdatePlanning, UpToDateByChecksumElseByNameIgnoringCase) {
    offers("sodium", "sodium-0.5.jar");
    const std::string sha1 = testkit::sha1("bytes of sodium-0.5.jar");
    // Hex digests may be written in either case, and a plain string comparison would take this one
    // for a different file.
    std::string upper = sha1;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);

    // The name on disk is unrelated to the offered one, so this target can count as current
    // through its checksum alone.
    auto same_bytes = plan_target("sodium", "renamed-by-hand.jar");
    same_bytes.sha1 = upper;
    EXPECT_EQ(planned(same_bytes), std::nullopt) << "the same checksum in another case, under another name";

    auto other_bytes = plan_target("sodium", "sodium-0.5.jar");
    // Here the names agree and the bytes don't, as happens when an author replaces a build without
    // renaming it.
    other_bytes.sha1 = testkit::sha1("an older build");
    EXPECT_EQ(planned(other_bytes), "sodium-v") << "another checksum is planned, whatever the names";

    EXPECT_EQ(planned(plan_target("sodium", "SODIUM-0.5.JAR")), std::nullopt) << "no checksum: the name decides";
    EXPECT_EQ(planned(plan_target("sodium", "sodium-0.4.jar")), "sodium-v");
    // The four calls send the same request each, so nothing is remembered between lookups. The
    // parentheses matter: they build four copies of the string rather than a two-element list.
    EXPECT_EQ(asked("sodium"), Strings(4, "/v2/project/sodium/version?loaders=" + FABRIC_QUERY + "&game_versions=" + GAME));
    EXPECT_EQ(log_text(), "") << "up to date is not worth a line";
}

// Versions are given newest first. The first release in that order wins, and without a release the
// first build of any channel does.
TEST_F(UpdatePlanning, TheNewestReleaseElseTheNewestBuildOfAnyChannel) {
    m.add_versions("betas", {version("b2", "beta", {file_of("b2.jar")}), version("b1", "beta", {file_of("b1.jar")})});
    EXPECT_EQ(planned(plan_target("betas", "old.jar")), "b2");
    // a3 is the newest but an alpha, so r2 is chosen: the first release in the list, ahead of the
    // older r1.
    m.add_versions("mixed", {version("a3", "alpha", {file_of("a3.jar")}), version("r2", "release", {file_of("r2.jar")}),
                             version("r1", "release", {file_of("r1.jar")})});
    EXPECT_EQ(planned(plan_target("mixed", "old.jar")), "r2");
    // The plan's file is the first primary one, else the first.
    m.add_versions("two", {version("t", "release", {file_of("sources.jar", false), file_of("two.jar", true)})});
    EXPECT_EQ(planned(plan_target("two", "two.jar")), std::nullopt) << "judged by the primary file";
    m.add_versions("none", {version("n", "release", {file_of("first.jar", false), file_of("second.jar", false)})});
    EXPECT_EQ(planned(plan_target("none", "first.jar")), std::nullopt) << "judged by the first file";
    // A version without files and a project without versions both mean no update, and neither is
    // worth a log line.
    m.add_versions("empty", {version("e", "release", {})});
    EXPECT_EQ(planned(plan_target("empty", "x.jar")), std::nullopt);
    m.add_versions("nothing", {});
    EXPECT_EQ(planned(plan_target("nothing", "x.jar")), std::nullopt);
    EXPECT_EQ(log_text(), "");
}

// The managed kind separates the two shader targets: nullopt is a pack the user added, "shader" is
// the launcher's own. Every project here has nothing but a 1.19 build, so a plan can come from the
// wider second lookup alone.
TEST_F(UpdatePlanning, OnlyPacksTheUserChoseFallBackToAnyGameVersion) {
    for (const std::string p : {"pack", "user-shader", "own-shader"})
        m.add_versions(p, {version(p + "-old", "release", {file_of(p + "-1.19.zip")}, {"1.19"})});
    m.add_versions("mod", {version("mod-old", "release", {file_of("mod-1.19.jar")}, {"1.19"})});

    EXPECT_EQ(planned(plan_target("pack", "pack.zip", "resourcepack", std::nullopt)), "pack-old");
    // A mod built for another game version may not load, so there is no second lookup for mods.
    EXPECT_EQ(planned(plan_target("mod", "mod.jar")), std::nullopt);
    EXPECT_EQ(planned(plan_target("user-shader", "s.zip", "shader", std::nullopt)), "user-shader-old");
    EXPECT_EQ(planned(plan_target("own-shader", "s.zip", "shader", "shader")), std::nullopt);

    const std::string minecraft = "%5B%22minecraft%22%5D";
    // Decodes to ["iris","optifine"], %2C being the comma. A user's shader pack may be made for
    // either; the launcher's own is asked for with iris alone.
    const std::string both = "%5B%22iris%22%2C%22optifine%22%5D";
    const std::string iris = "%5B%22iris%22%5D";
    // The fallback drops the game version and keeps the loader filter, and it is sent only after
    // the first request came back without a build.
    EXPECT_EQ(asked("pack"), (Strings{"/v2/project/pack/version?loaders=" + minecraft + "&game_versions=" + GAME,
                                      "/v2/project/pack/version?loaders=" + minecraft}));
    EXPECT_EQ(asked("mod"), (Strings{"/v2/project/mod/version?loaders=" + FABRIC_QUERY + "&game_versions=" + GAME}));
    EXPECT_EQ(asked("user-shader"), (Strings{"/v2/project/user-shader/version?loaders=" + both + "&game_versions=" + GAME,
                                             "/v2/project/user-shader/version?loaders=" + both}));
    EXPECT_EQ(asked("own-shader"), (Strings{"/v2/project/own-shader/version?loaders=" + iris + "&game_versions=" + GAME}));
}

// The source's spelling picks the catalogue and the instance's loader decides whether there is
// anything to ask for.
TEST_F(UpdatePlanning, SourcesAndLoadersDecideWhereToAsk) {
    // A loader without Modrinth mods asks nothing; "cf:" with letters is a Modrinth project.
    set_loader("1.20.1@vanilla", "vanilla");
    // A newer build is on offer, so the missing plan below comes from the loader and not from an
    // empty catalogue.
    offers("sodium", "sodium-2.jar");
    EXPECT_EQ(updates::plan_for("1.20.1@vanilla", plan_target("sodium", "sodium.jar")), std::nullopt);
    EXPECT_EQ(m.server().count(), 0u);

    // The part after "cf:" isn't a number, so the whole source is taken as a Modrinth project
    // name; its colon becomes %3A in the request path.
    offers("cf:abc", "abc-2.jar");
    EXPECT_EQ(planned(plan_target("cf:abc", "abc.jar")), "cf:abc-v");
    // The total is still one, which also confirms that the vanilla lookup above sent nothing.
    ASSERT_EQ(m.server().requests().size(), 1u);
    EXPECT_EQ(m.server().requests()[0].target, "/v2/project/cf%3Aabc/version?loaders=" + FABRIC_QUERY + "&game_versions=" + GAME);

    // A CurseForge mod on Vanilla asks nothing and says why.
    fake::CurseForgeProxy proxy;
    EXPECT_EQ(updates::plan_for("1.20.1@vanilla", plan_target("cf:42", "x.jar")), std::nullopt);
    // The refusal comes before the proxy is asked, though the source is a valid CurseForge number
    // this time.
    EXPECT_TRUE(proxy.requests().empty());
    EXPECT_NE(log_text().find("] Update check for cf:42: A Vanilla profile can't have mods.\n"), std::string::npos) << log_text();
}

// CurseForge entries are turned into the same version type as Modrinth's, so applying them needs
// no second path. One good file shows the conversion, and four others are each spoiled in one
// respect.
TEST_F(UpdatePlanning, ACurseForgeFileIsPlannedOnlyFromAnAllowedHostWithAChecksum) {
    fake::CurseForgeProxy proxy;
    fake::CurseForgeCdn cdn;
    const std::string sha1 = testkit::sha1("cf jar");
    const Json hashes = Json::array({{{"algo", 1}, {"value", sha1}}});
    // Builds an entry with an empty version, a file name padded with blanks and a beta release
    // type, so the one good plan shows how each of them is handled.
    const auto cf_file = [&](std::uint64_t id, const std::optional<std::string>& url, const Json& h) {
        Json f = {{"fileId", id}, {"name", "Display"}, {"fileName", " cf-mod-2.jar "}, {"version", ""}, {"gameVersions", {"1.20.1"}},
                  {"loaders", {"Fabric"}}, {"releaseType", 2}, {"hashes", h}};
        // Without an address the key is left out altogether rather than set to null.
        if (url) f["downloadUrl"] = *url;
        return f;
    };
    const std::string good = cdn.add_file("cf-mod-2.jar", "cf jar");
    proxy.add_files(1, {cf_file(11, good, hashes)});
    // Dropping the five characters of "https" and putting "http" in front gives the same host and
    // path without encryption.
    proxy.add_files(2, {cf_file(21, "http" + good.substr(5), hashes)});
    proxy.add_files(3, {cf_file(31, "https://elsewhere.test/cf-mod-2.jar", hashes)});
    proxy.add_files(4, {cf_file(41, good, Json::array())});
    proxy.add_files(5, {cf_file(51, std::nullopt, hashes)});

    const auto plan = updates::plan_for(PLAN_MC, plan_target("cf:1", "cf-mod-1.jar"));
    ASSERT_TRUE(plan);
    // The file id becomes the version id as text, the display name fills in for the empty version,
    // and the file name is trimmed. Comparing the whole struct catches a field that is carried
    // over wrongly.
    const modrinth::Version expected{
        .id = "11",
        .version_number = "Display",
        .version_type = "release",
        .files = {{.url = good, .filename = "cf-mod-2.jar", .primary = true, .hashes = {sha1}}},
        .dependencies = {}};
    EXPECT_EQ(plan->version, expected) << "a beta is carried as a release";

    // In order: plain http, a different host, no checksum, no address. All else equals the good
    // file, so each check has to work by itself.
    for (const std::string source : {"cf:2", "cf:3", "cf:4", "cf:5"})
        EXPECT_EQ(updates::plan_for(PLAN_MC, plan_target(source, "cf-mod-1.jar")), std::nullopt) << source;
    // A Modrinth file without a checksum is never offered either.
    m.add_versions("unsigned", {version("u", "release", {file_of("unsigned-2.jar", true, false)})});
    // The name differs from the file on disk, so without the checksum rule this would be planned.
    EXPECT_EQ(planned(plan_target("unsigned", "unsigned-1.jar")), std::nullopt);
    // These refusals are silent, unlike an unexpected file name, which gets a log line.
    EXPECT_EQ(log_text(), "");
}

// None of these problems is thrown to the caller: plan_for returns nothing and the log says why.
TEST_F(UpdatePlanning, RefusedNamesAndFailedLookupsAreLogged) {
    m.add_versions("zipped", {version("z", "release", {file_of("zipped.zip")})});
    EXPECT_EQ(planned(plan_target("zipped", "zipped.jar")), std::nullopt);
    // A name with a slash could lead outside the mods folder, so the file is refused although its
    // last part, b.jar, fits the target.
    m.add_versions("nested", {version("n", "release", {fixtures::modrinth_file(m, "a/b.jar", "b", true, "b.jar")})});
    EXPECT_EQ(planned(plan_target("nested", "b.jar")), std::nullopt);

    // A 503 is retried as any JSON fetch is before the lookup gives up.
    m.server().on("GET", "/v2/project/down/version", Reply::status_only(503));
    EXPECT_EQ(planned(plan_target("down", "down.jar")), std::nullopt);
    // The first request and two repeats, all answered with 503.
    EXPECT_EQ(asked("down").size(), 3u);

    const std::string log = log_text();
    EXPECT_NE(log.find("] Update for zipped: unexpected file zipped.zip; skipped\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] Update for nested: unexpected file a/b.jar; skipped\n"), std::string::npos) << log;
    // The log quotes the full address with its query, so the message tells which lookup failed and
    // for which loader and game version.
    EXPECT_NE(log.find("] Update check for down: " + m.api("/project/down/version?loaders=" + FABRIC_QUERY + "&game_versions=" + GAME) +
                       " answered 503 Service Unavailable\n"),
              std::string::npos)
        << log;
}

// Each of the six slots is refilled as soon as its lookup ends. p5 is done after 500 ms, its slot
// then runs p6 to p9, which answer at once, and p4 follows at 1000 ms.
TEST_F(UpdatePlanning, AtMostSixLookupsAtOnceAndPlansInTheOrderTheyFinish) {
    // The first six answer slowly, half a second apart (room for a loaded machine); the last
    // four at once, so they finish between the fastest and the second fastest of the first six.
    std::vector<updates::Target> list;
    std::map<std::string, fake::Ms> delays;
    for (int i = 0; i < 10; ++i) {
        const std::string p = "p" + std::to_string(i);
        // Gives 3000 ms for p0 down to 500 ms for p5, and none for p6 to p9.
        const fake::Ms delay{i < 6 ? (6 - i) * 500 : 0};
        delays[p] = delay;
        m.server().on("GET", "/v2/project/" + p + "/version",
                      Reply::json(Json::array({version(p, "release", {file_of(p + "-new.jar")})})).delay(delay));
        list.push_back(plan_target(p, p + ".jar"));
    }
    const auto plans = updates::plans(PLAN_MC, list);
    // Equality checks both sides: the limit is reached and not exceeded.
    EXPECT_EQ(m.server().max_in_flight(), 6);

    // Finished when asked plus the delay of the answer.
    std::vector<std::pair<fake::Request, fake::Ms>> requests;
    // "/v2/project/" has 12 characters, so the two after it are the project name. This works for
    // p0 to p9; a longer name would be cut short.
    for (const auto& r : m.server().requests()) requests.emplace_back(r, delays.at(r.path.substr(12, 2)));
    // Orders by the time a request arrived plus the delay of its answer. This is the order the
    // server's records imply, against which the order of the plans is measured.
    std::sort(requests.begin(), requests.end(), [](const auto& a, const auto& b) { return a.first.at + a.second < b.first.at + b.second; });
    Strings finished, order;
    for (const auto& [r, delay] : requests) finished.push_back(r.path.substr(12, 2));
    for (const auto& p : plans) order.push_back(p.target.source);
    EXPECT_EQ(order, finished);
    // Fixing the expected order as well guards against both lists being wrong in the same way.
    EXPECT_EQ(order, (Strings{"p5", "p6", "p7", "p8", "p9", "p4", "p3", "p2", "p1", "p0"}));
}

// Answers to the hash lookup come in two shapes, an object with a version number or a list with
// one name, and both end up as the same type. Anything else rejects the whole body.
TEST(UpdateKnownVersions, AnObjectOrAOneNameListPerHash) {
    const auto read = [](std::string_view body) { return jsonpull::read<updates::KnownVersions>(body); };
    const auto known = read(R"({"AB":{"id":"x","version_number":"1.2","files":[]},"cd":["2.0"],"ef":{}})");
    EXPECT_EQ(known.size(), 3u);
    EXPECT_EQ(known.at("AB").version_number, "1.2") << "keys as they stand";
    EXPECT_EQ(known.at("cd").version_number, "2.0");
    // A missing version number reads as empty, whereas one that is present as null is an error in
    // the list below.
    EXPECT_EQ(known.at("ef").version_number, "");

    // The bad bodies cover a repeated key, a number or null as the version, entries that are
    // neither object nor list, lists with no name, two names or a non-string, and a list at the
    // top level.
    for (const std::string bad : {R"({"a":{"version_number":"1","version_number":"2"}})", R"({"a":{"version_number":3}})",
                                  R"({"a":{"version_number":null}})", R"({"a":"1.0"})", R"({"a":7})", R"({"a":null})",
                                  R"({"a":[]})", R"({"a":["1","2"]})", R"({"a":[1]})", R"(["1.0"])"})
        EXPECT_THROW(read(bad), jsonutil::ReadError) << bad;
}

}  // namespace
