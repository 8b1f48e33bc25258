// The built-in catalogues against the Modrinth fake: rows, availability, authors and how the
// requests are made.
#include <gtest/gtest.h>

#include <future>

#include "catalog/modrinth_catalogue.hpp"
#include "catalog/modrinth_records.hpp"
#include "support/calls.hpp"
#include "support/modrinth_fake.hpp"
#include "support/modrinth_fixtures.hpp"
#include "support/testkit.hpp"

namespace {

using namespace std::chrono_literals;
using fake::Reply;
using Strings = std::vector<std::string>;

// Keys in extra replace the defaults. The id differs from the slug, so mixing up the two would
// show.
Json project(const std::string& slug, const std::string& title, Json extra = Json::object()) {
    Json p = {{"id", "id-" + slug}, {"slug", slug}, {"title", title}};
    p.update(extra);
    return p;
}

// One published version for exactly one loader and one game version, so a lookup matches it only
// if both agree.
Json build(const std::string& loader, const std::string& game) {
    return fixtures::ModrinthVersion(loader + "-" + game).loaders({loader}).game_versions({game}).json();
}

Json answer_of(const std::string& command, const std::string& mc) {
    const auto answer = testkit::call(command, {{"mc", mc}});
    // ASSERT macros need a void function, so a failed command throws instead. That also carries
    // the error through the future when this runs on another thread.
    if (!answer) throw std::runtime_error(answer.error());
    return *answer;
}

Strings slugs_of(const Json& rows) {
    Strings out;
    for (const auto& r : rows) out.push_back(r.at("slug").get<std::string>());
    return out;
}

template <typename Table>
Strings table_slugs(const Table& table) {
    Strings out;
    for (const auto& s : table) {
        // The tables come in two shapes, plain slugs and rows with a slug member. The constexpr
        // branch is needed because s.slug would not compile for a string_view.
        if constexpr (std::is_same_v<std::decay_t<decltype(s)>, std::string_view>) out.emplace_back(s);
        else out.emplace_back(s.slug);
    }
    return out;
}

// Every request target that starts with `prefix`.
Strings targets(fake::Modrinth& m, std::string_view prefix) {
    Strings out;
    for (const auto& r : m.server().requests())
        if (r.target.starts_with(prefix)) out.push_back(r.target);
    return out;
}

TEST(Catalogue, OptimizationRowsInListOrderForTheKeysGameVersion) {
    fake::Modrinth m;
    m.add_project(project("sodium", "Sodium", {{"description", "Fast"}, {"icon_url", "https://cdn/sodium.png"}}));
    m.add_project(project("lithium", "Lithium", {{"icon_url", "https://cdn/lithium.png"}}));
    m.add_project(project("Krypton", "Krypton"));  // the slug in other letter case: not the catalogue's
    m.add_versions("sodium", {build("fabric", "1.21.4"), build("fabric", "1.21.1")});
    // Each build fails on one count, the first on the game version and the second on the loader,
    // so lithium is known but not available.
    m.add_versions("lithium", {build("fabric", "1.20.1"), build("quilt", "1.21.1")});
    m.add_versions("krypton", {build("fabric", "1.21.1")});

    // Only the part before the @ reaches the lookups: the targets below ask for 1.21.1.
    const Json rows = answer_of("optimization_mods", "1.21.1@My pack");
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(slugs_of(rows), table_slugs(modrinth::OPTIMIZATION_SLUGS));
    // The first five entries, indexes 0 to 4, are the recommended ones.
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(rows[i].at("recommended"), i < 5) << i;
    EXPECT_EQ(rows[0].dump(), R"({"slug":"sodium","name":"Sodium","description":"Fast","iconUrl":"https://cdn/sodium.png",)"
                              R"("available":true,"recommended":true})");
    // Known to Modrinth without a Fabric build for 1.21.1: title and icon stay.
    EXPECT_EQ(rows[1].dump(), R"({"slug":"lithium","name":"Lithium","description":"","iconUrl":"https://cdn/lithium.png",)"
                              R"("available":false,"recommended":true})");
    // Title and availability come from separate requests. The project Krypton does not match, so
    // the name falls back to the slug, yet the builds filed under krypton still make the row
    // available.
    EXPECT_EQ(rows[7].dump(),
              R"({"slug":"krypton","name":"krypton","description":"","iconUrl":null,"available":true,"recommended":false})");

    // The trailing slash keeps the single /v2/projects request out of this list, leaving one
    // version lookup per slug.
    const Strings asked = targets(m, "/v2/project/");
    EXPECT_EQ(asked.size(), 8u);
    // Unescaped, the query is loaders=["fabric"]&game_versions=["1.21.1"].
    for (const auto& t : asked) EXPECT_TRUE(t.ends_with("?loaders=%5B%22fabric%22%5D&game_versions=%5B%221.21.1%22%5D")) << t;
    // All slugs go into one request, in table order.
    EXPECT_EQ(targets(m, "/v2/projects"), Strings{"/v2/projects?ids=%5B%22sodium%22%2C%22lithium%22%2C%22ferrite-core%22%2C"
                                                  "%22entityculling%22%2C%22immediatelyfast%22%2C%22modernfix%22%2C"
                                                  "%22dynamic-fps%22%2C%22krypton%22%5D"});
}

TEST(Catalogue, ModrinthDownStillGivesEveryRow) {
    fake::Modrinth m;
    // These three paths are given in full; the version lookups have the slug in their path, so the
    // next line catches them by prefix.
    for (const char* path : {"/v2/projects", "/v2/teams", "/v2/organizations"}) m.server().on("GET", path, Reply::status_only(503));
    m.server().on_prefix("GET", "/v2/project/", [](const fake::Request&) { return Reply::status_only(503); });

    // Both commands run against the failing server at the same time. The get() below waits for
    // this one and rethrows whatever it threw.
    auto extras = std::async(std::launch::async, [] { return answer_of("extras", "1.21.1"); });
    const Json opt = answer_of("optimization_mods", "1.21.1");
    ASSERT_EQ(opt.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(opt[i], Json({{"slug", modrinth::OPTIMIZATION_SLUGS[i]}, {"name", modrinth::OPTIMIZATION_SLUGS[i]},
                                {"description", ""}, {"iconUrl", nullptr}, {"available", false}, {"recommended", i < 5}}));

    const Json all = extras.get();
    EXPECT_EQ(all.at("mods").size(), 6u);
    EXPECT_EQ(all.at("shaders").size(), 8u);
    EXPECT_EQ(all.at("resourcePacks").size(), 10u);
    for (const auto* list : {"mods", "shaders", "resourcePacks"})
        for (const auto& row : all.at(list)) {
            EXPECT_EQ(row.at("name"), row.at("slug"));
            EXPECT_FALSE(row.at("available").get<bool>());
            // A failed lookup must not be read as a build for another version.
            EXPECT_FALSE(row.at("otherVersion").get<bool>());
            EXPECT_TRUE(row.at("author").is_null());
        }
    // No author request without projects.
    EXPECT_EQ(m.server().count("/v2/teams") + m.server().count("/v2/organizations"), 0u);
}

TEST(Catalogue, ExtrasAnswerTheThreeTablesAtOnce) {
    fake::Modrinth m;
    m.add_project(project("simple-voice-chat", "Simple Voice Chat", {{"team", "t-voice"}}));
    // The team t-photon is never added to the fake, so this project is found but ends up with a
    // null author.
    m.add_project(project("photon-shader", "Photon", {{"team", "t-photon"}}));
    m.add_project(project("3d-crops", "3D Crops", {{"organization", "o-crops"}, {"icon_url", "https://cdn/crops.png"}}));
    m.add_team("t-voice", {{{"role", "Owner"}, {"ordering", 0}, {"user", {{"username", "henkelmax"}}}}});
    m.add_organization({{"id", "o-crops"}, {"name", "Crop Makers"}});
    m.add_versions("simple-voice-chat", {build("fabric", "1.21.1")});
    m.add_versions("mouse-tweaks", {build("fabric", "1.20.1")});     // a mod for another version only
    m.add_versions("photon-shader", {build("iris", "1.21.1")});
    m.add_versions("bliss-shader", {build("iris", "1.20.1")});       // a shader for another version only
    m.add_versions("3d-crops", {build("minecraft", "1.20.1")});      // a pack for another version only
    m.add_versions("animated-items", {build("minecraft", "1.21.1")});
    // Holding back the answers makes overlap measurable: see the arrival times at the end.
    m.delay(300ms);

    const Json all = answer_of("extras", "1.21.1");
    const std::tuple<const char*, Strings, const char*> lists[] = {
        {"mods", table_slugs(modrinth::EXTRA_MODS), "mod"},
        {"shaders", table_slugs(modrinth::EXTRA_SHADERS), "shader"},
        {"resourcePacks", table_slugs(modrinth::EXTRA_PACKS), "resourcepack"},
    };
    for (const auto& [key, slugs, kind] : lists) {
        EXPECT_EQ(slugs_of(all.at(key)), slugs) << key;
        for (const auto& row : all.at(key)) EXPECT_EQ(row.at("kind"), kind);
    }
    EXPECT_EQ(all["mods"][0].dump(), R"({"slug":"simple-voice-chat","name":"Simple Voice Chat","description":"","iconUrl":null,)"
                                     R"("available":true,"kind":"mod","group":"useful","impact":null,"author":"henkelmax",)"
                                     R"("otherVersion":false})");
    EXPECT_EQ(all["mods"][1].at("available"), false);
    EXPECT_EQ(all["mods"][1].at("otherVersion"), false);
    EXPECT_EQ(all["shaders"][1].at("slug"), "sildurs-vibrant-shaders");
    EXPECT_EQ(all["shaders"][3].dump(), R"({"slug":"photon-shader","name":"Photon","description":"","iconUrl":null,)"
                                        R"("available":true,"kind":"shader","group":"shaders","impact":"medium",)"
                                        R"("author":null,"otherVersion":false})");
    EXPECT_EQ(all["shaders"][5].at("available"), false);
    EXPECT_EQ(all["shaders"][5].at("otherVersion"), false);
    // For a pack, a build for 1.20.1 is enough: available and otherVersion are both true, and the
    // second flag tells it apart from an exact match like the one below.
    EXPECT_EQ(all["resourcePacks"][4].dump(), R"({"slug":"3d-crops","name":"3D Crops","description":"","iconUrl":"https://cdn/crops.png",)"
                                              R"("available":true,"kind":"resourcepack","group":"resourcepacks","impact":null,)"
                                              R"("author":"Crop Makers","otherVersion":true})");
    EXPECT_EQ(all["resourcePacks"][5].at("available"), true);
    EXPECT_EQ(all["resourcePacks"][5].at("otherVersion"), false);

    // Each table's loader in every lookup; only resource packs look again without a version.
    const std::tuple<const char*, const char*> loaders[] = {
        {"/v2/project/mouse-tweaks/", "%5B%22fabric%22%5D"},
        {"/v2/project/bliss-shader/", "%5B%22iris%22%5D"},
        {"/v2/project/3d-crops/", "%5B%22minecraft%22%5D"},
    };
    for (const auto& [prefix, loader] : loaders)
        for (const auto& t : targets(m, prefix)) EXPECT_NE(t.find("loaders=" + std::string(loader)), std::string::npos) << t;
    // A mod or shader with no matching build gets one lookup and is simply unavailable, even
    // though a 1.20.1 build exists.
    EXPECT_EQ(targets(m, "/v2/project/mouse-tweaks/").size(), 1u);
    EXPECT_EQ(targets(m, "/v2/project/bliss-shader/").size(), 1u);
    // The exact version is asked first; the empty answer leads to a second lookup without
    // game_versions.
    EXPECT_EQ(targets(m, "/v2/project/3d-crops/"),
              (Strings{"/v2/project/3d-crops/version?loaders=%5B%22minecraft%22%5D&game_versions=%5B%221.21.1%22%5D",
                       "/v2/project/3d-crops/version?loaders=%5B%22minecraft%22%5D"}));

    // The three project requests were all made before the first was answered.
    const auto asked = m.server().requests("/v2/projects");
    // Must stop the test on a wrong count: minmax_element on an empty list returns end iterators,
    // which must not be dereferenced.
    ASSERT_EQ(asked.size(), 3u);
    const auto [first, last] = std::minmax_element(asked.begin(), asked.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    // Made one after another, the third request would start about two delays, 600 ms, after the
    // first.
    EXPECT_LT(last->at - first->at, 300ms);
}

TEST(Catalogue, AuthorsPreferOrganizationsThenOwnersThenTheLowestOrdering) {
    fake::Modrinth m;
    const auto member = [](const char* role, int ordering, const char* name) {
        return Json{{"role", role}, {"ordering", ordering}, {"user", {{"username", name}}}};
    };
    m.add_team("t-org", {member("Owner", 0, "team-owner")});
    // Role comes before ordering: member has the lowest number, 0, but the owners are preferred,
    // and among them 1 beats 3, giving owner-1.
    m.add_team("t-owners", {member("Member", 0, "member"), member("Owner", 3, "owner-3"), member("Owner", 1, "owner-1")});
    // With no owner the lowest ordering wins. Two members share -2, and the one listed first is
    // taken.
    m.add_team("t-none", {member("Member", 5, "five"), member("Developer", -2, "minus-two"), member("Artist", -2, "also-minus-two")});
    // The role is matched with letter case, so owner counts as an ordinary member and ordering 1
    // beats 2.
    m.add_team("t-case", {member("owner", 2, "lower-case-owner"), member("Member", 1, "member-1")});
    m.add_organization({{"id", "o-1"}, {"name", "The Org"}});

    const auto p = [](const char* id, const char* team, std::optional<std::string> org = std::nullopt) {
        return modrinth::Project{.id = id, .slug = id, .title = id, .team = team, .organization = org};
    };
    const std::vector<modrinth::Project> projects = {
        p("a", "t-org", "o-1"),    p("b", "t-owners"), p("c", "t-none"),
        p("d", "t-case"),          p("e", "t-org", "o-missing"), p("f", "t-unknown"),
    };
    // The result is keyed by project id and leaves out projects without an author. Project e shows
    // that an organization that cannot be found does not fall back to the team's owner, and f that
    // an unknown team gives no entry.
    const std::unordered_map<std::string, std::string> want = {
        {"a", "The Org"}, {"b", "owner-1"}, {"c", "minus-two"}, {"d", "member-1"}};
    EXPECT_EQ(modrinth::authors(projects), want);
    // t-org is missing because both projects that use it, a and e, name an organization, so its
    // members are not needed.
    EXPECT_EQ(targets(m, "/v2/teams"),
              Strings{"/v2/teams?ids=%5B%22t-owners%22%2C%22t-none%22%2C%22t-case%22%2C%22t-unknown%22%5D"});
    EXPECT_EQ(targets(m, "/v2/organizations"), Strings{"/v2/organizations?ids=%5B%22o-1%22%2C%22o-missing%22%5D"});

    // Failed author requests give no authors; the rows of a list are otherwise the same.
    m.add_project(project("visuality", "Visuality", {{"team", "t-owners"}}));
    m.add_project(project("fallingleaves", "Falling Leaves", {{"organization", "o-1"}}));
    m.add_versions("visuality", {build("fabric", "1.21.1")});
    const auto before = modrinth::extra_list(modrinth::EXTRA_MODS, "mod", "1.21.1");
    EXPECT_EQ(before[3].author, "owner-1");
    EXPECT_EQ(before[4].author, "The Org");
    m.server().on("GET", "/v2/teams", Reply::status_only(503));
    m.server().on("GET", "/v2/organizations", Reply::status_only(500));
    // The same projects gave four authors above, so earlier answers are not reused when the
    // requests fail.
    EXPECT_TRUE(modrinth::authors(projects).empty());
    auto after = modrinth::extra_list(modrinth::EXTRA_MODS, "mod", "1.21.1");
    EXPECT_EQ(after[3].author, std::nullopt);
    EXPECT_EQ(after[4].author, std::nullopt);
    // Blanking the author on both sides lets the whole rows be compared for everything else.
    for (auto& row : after) row.author = std::nullopt;
    auto unchanged = before;
    for (auto& row : unchanged) row.author = std::nullopt;
    EXPECT_EQ(after, unchanged);
}

}  // namespace
