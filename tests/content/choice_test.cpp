// The choice of a CurseForge file for an instance, and the rules of CurseForge downloads.
#include <gtest/gtest.h>

#include "content/curseforge_choice.hpp"
#include "content/curseforge_records.hpp"
#include "core/jsonpull.hpp"
#include "instance/mods_record.hpp"
#include "net/net_download.hpp"
#include "net/net_hash.hpp"
#include "support/curseforge_fake.hpp"
#include "support/testkit.hpp"

namespace {

using curseforge::CfFile;
using Strings = std::vector<std::string>;

void make_instance(const std::string& mc, std::optional<std::string> loader) {
    mods::Instance record;
    record.loader = std::move(loader);
    mods::save_instance(mc, record);
}

CfFile file(std::uint64_t id, Strings versions, Strings loaders = {}, Json release = 1, std::string date = "") {
    CfFile f;
    f.fileId = id;
    f.gameVersions = std::move(versions);
    f.loaders = std::move(loaders);
    f.releaseType = std::move(release);
    f.date = std::move(date);
    return f;
}

std::optional<std::uint64_t> picked(const std::vector<CfFile>& files, std::string_view version, const Strings& wanted) {
    const CfFile* f = curseforge::pick_file(files, version, wanted);
    if (!f) return std::nullopt;
    EXPECT_GE(f, files.data()) << "a reference into the list";
    return f->fileId;
}

TEST(CurseForgeChoice, LoadersClassesRanksAndIds) {
    struct LoaderCase {
        std::string mc;
        std::optional<std::string> loader;
        std::optional<Strings> expected;
    };
    const LoaderCase loaders[] = {
        {"1.20.1@a", std::nullopt, Strings{"fabric"}},
        {"1.20.1@b", "fabric", Strings{"fabric"}},
        {"1.20.1@c", "quilt", Strings{"quilt", "fabric"}},
        {"1.20.1@d", "forge", Strings{"forge"}},
        {"1.20.1@e", "neoforge", Strings{"neoforge", "forge"}},
        {"1.21@f", "neoforge", Strings{"neoforge"}},
        {"1.20.1@g", "vanilla", std::nullopt},
        {"1.20.1@h", "Fabric", std::nullopt},
        {"1.20.1@i", "", std::nullopt},
    };
    for (const auto& c : loaders) {
        make_instance(c.mc, c.loader);
        EXPECT_EQ(curseforge::cf_loaders(c.mc), c.expected) << c.mc;
    }
    EXPECT_EQ(curseforge::cf_loaders("1.20.1@none"), (Strings{"fabric"})) << "no instance.json: all defaults";

    const std::pair<std::string, std::uint32_t> classes[] = {{"mod", 6}, {"shader", 6552}, {"modpack", 4471}, {"resourcepack", 12}};
    for (const auto& [kind, id] : classes) EXPECT_EQ(curseforge::class_of(kind), id) << kind;
    for (const std::string kind : {"Mod", "", "shaders", "resourcepack "})
        EXPECT_EQ(testkit::failure_of([&] { curseforge::class_of(kind); }), "Unknown kind of content.") << kind;

    const std::pair<std::string, unsigned> ranks[] = {
        {R"("Release")", 1}, {R"("1")", 1}, {"1", 1}, {"0", 1},     {R"("2")", 2},   {R"("BETA")", 2}, {"2", 2},
        {R"("alpha")", 3},   {R"("3")", 3}, {R"("0")", 3}, {R"("")", 3}, {"3", 3}, {"99", 3},     {"-1", 3},
        {"1.0", 3},          {"1e0", 3},    {"null", 3},   {"true", 3}, {"[1]", 3}, {R"({"a":1})", 3},
    };
    for (const auto& [value, rank] : ranks) EXPECT_EQ(curseforge::release_rank(jsonpull::read<Json>(value)), rank) << value;
    EXPECT_EQ(curseforge::release_rank(Json(1)), 1u) << "a signed whole number built in code counts too";

    const std::pair<std::string, std::optional<std::uint64_t>> ids[] = {
        {"cf:12345", 12345}, {"cf:+7", 7}, {"cf:007", 7}, {"cf:18446744073709551615", 18446744073709551615ull},
        {"cf:", std::nullopt}, {"cf:+", std::nullopt}, {"cf:-", std::nullopt}, {"cf:-7", std::nullopt},
        {"CF:7", std::nullopt}, {"cf:12a", std::nullopt}, {"cf: 7", std::nullopt}, {"cf:7 ", std::nullopt},
        {"cf:++7", std::nullopt}, {"cf:18446744073709551616", std::nullopt}, {"sodium", std::nullopt},
    };
    for (const auto& [source, id] : ids) EXPECT_EQ(curseforge::id_of(source), id) << source;
}

TEST(CurseForgeChoice, PickFileMatchesVersionAndLoadersThenPrefersStableNewestFirst) {
    // Game versions match byte for byte.
    const std::vector<CfFile> versions{file(1, {"1.20"}), file(2, {"1.20.1-Snapshot"}), file(3, {"1.20", "1.20.1"})};
    EXPECT_EQ(picked(versions, "1.20.1", {}), 3u);
    EXPECT_EQ(picked({file(1, {"1.20"}), file(2, {"1.20.1-Snapshot"}), file(4, {})}, "1.20.1", {}), std::nullopt);

    // Loaders ignore letter case; a file without loaders fits where "forge" is wanted.
    const std::vector<CfFile> fabric{file(1, {"1.20.1"}, {"Fabric"})};
    EXPECT_EQ(picked(fabric, "1.20.1", {"quilt", "fabric"}), 1u);
    EXPECT_EQ(picked(fabric, "1.20.1", {"forge"}), std::nullopt);
    const std::vector<CfFile> bare{file(1, {"1.20.1"}, {})};
    EXPECT_EQ(picked(bare, "1.20.1", {"forge"}), 1u);
    EXPECT_EQ(picked(bare, "1.20.1", {"neoforge", "forge"}), 1u);
    EXPECT_EQ(picked(bare, "1.20.1", {"neoforge"}), std::nullopt);
    EXPECT_EQ(picked(bare, "1.20.1", {"fabric"}), std::nullopt);
    EXPECT_EQ(picked({file(1, {"1.20.1"}, {"Forge"})}, "1.20.1", {}), 1u) << "no wanted loaders: packs ignore them";

    // Channel, then date text, then list order.
    EXPECT_EQ(picked({file(1, {"1.20.1"}, {}, "beta", "2024-09"), file(2, {"1.20.1"}, {}, 1, "2023-01")}, "1.20.1", {}), 2u);
    EXPECT_EQ(picked({file(1, {"1.20.1"}, {}, 1, "2024-01"), file(2, {"1.20.1"}, {}, "release", "2024-02"),
                      file(3, {"1.20.1"}, {}, 1, "2024-01-31")},
                     "1.20.1", {}),
              2u);
    EXPECT_EQ(picked({file(1, {"1.20.1"}, {}, 2, "2024"), file(2, {"1.20.1"}, {}, "beta", "2024"), file(3, {"1.20"}, {}, 1, "2025")},
                     "1.20.1", {}),
              1u)
        << "a full tie keeps the first";
    EXPECT_EQ(picked({file(1, {"1.20.1"}, {}, "alpha", "2024"), file(2, {"1.20.1"}, {}, nullptr, "2025")}, "1.20.1", {}), 2u);
}

TEST(CurseForgeChoice, DownloadsAreAllowedOnlyOverHttpsOnTheCurseForgeDomains) {
    const std::pair<std::string, bool> cases[] = {
        {"https://media.forgecdn.net/files/1/2/a.jar", true},
        {"https://edge.forgecdn.net:8443/files/a.jar", true},                // a port
        {"https://user:secret@media.forgecdn.net/files/a.jar", true},        // user info
        {"https://forgecdn.net/a.jar", true},
        {"https://www.curseforge.com/api/v1/mods/1/files/2/download", true},
        {"https://curseforge.com/", true},
        {"HTTPS://MEDIA.ForgeCDN.NET/a.jar", true},  // scheme and host lower-cased
        {"http://media.forgecdn.net/a.jar", false},
        {"http://www.curseforge.com/a.jar", false},
        {"ftp://media.forgecdn.net/a.jar", false},
        {"https://evilforgecdn.net/a.jar", false},
        {"https://forgecdn.net.evil.com/a.jar", false},
        {"https://forgecdn.net./a.jar", false},  // a trailing dot
        {"https://media.forgecdn.net./a.jar", false},
        {"https://media.forgecdn.net@evil.com/a.jar", false},  // the domain as user info
        {"https://evil.com/media.forgecdn.net/a.jar", false},
        {"https://127.0.0.1/a.jar", false},
        {"https://[::1]/a.jar", false},
        {"media.forgecdn.net/a.jar", false},
        {"https:///a.jar", false},
        {"garbage", false},
        {"", false},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(curseforge::allowed_download(url), allowed) << url;

    // The CDN fixture's addresses are real https addresses on an allowed domain.
    fake::CurseForgeCdn cdn;
    const std::string url = cdn.add_file("some-mod.jar", "jar bytes");
    EXPECT_TRUE(curseforge::allowed_download(url)) << url;
    EXPECT_FALSE(curseforge::allowed_download("https://media.forgecdn.net/a.jar")) << "the domain follows CURSEFORGE_CDN";
    const auto target = testkit::temp_root() / "a.jar";
    net::download(net::Download::sha1(url, target, testkit::sha1("jar bytes"), std::nullopt));
    EXPECT_EQ(testkit::read_file(target), "jar bytes");
}

TEST(CurseForgeChoice, PageOfPrefersAnHttpsManualPage) {
    CfFile f;
    EXPECT_EQ(curseforge::page_of(42, nullptr), "https://www.curseforge.com/projects/42");
    EXPECT_EQ(curseforge::page_of(42, &f), "https://www.curseforge.com/projects/42");
    f.manualUrl = "http://www.curseforge.com/x";
    EXPECT_EQ(curseforge::page_of(42, &f), "https://www.curseforge.com/projects/42");
    f.manualUrl = "https://www.curseforge.com/x";
    EXPECT_EQ(curseforge::page_of(42, &f), "https://www.curseforge.com/x");
}

Strings targets(const fake::CurseForgeProxy& proxy) {
    Strings out;
    for (const auto& r : proxy.requests()) out.push_back(r.target);
    return out;
}

TEST(CurseForgeChoice, BestFileAsksLoaderByLoaderUntilOneGivesAChoice) {
    fake::CurseForgeProxy proxy;
    make_instance("1.20.1@q", "quilt");
    proxy.add_files(1, {{{"fileId", 10}, {"gameVersions", {"1.20.1"}}, {"loaders", {"Fabric"}}}});
    const auto chosen = curseforge::best_file("1.20.1@q", "mod", 1);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->fileId, 10u);
    EXPECT_EQ(targets(proxy), (Strings{"/v1/curseforge/mod/1/files?gameVersion=1.20.1&loader=quilt",
                                       "/v1/curseforge/mod/1/files?gameVersion=1.20.1&loader=fabric"}));

    // A choice on the first loader ends the lookup; nothing on any gives none.
    proxy.add_files(2, {{{"fileId", 20}, {"gameVersions", {"1.20.1"}}, {"loaders", {"Quilt"}}}});
    EXPECT_EQ(curseforge::best_file("1.20.1@q", "mod", 2)->fileId, 20u);
    EXPECT_EQ(curseforge::best_file("1.20.1@q", "mod", 3), std::nullopt);
    EXPECT_EQ(proxy.requests().size(), 5u);

    // A failure on the first loader sends nothing more.
    proxy.server().on("GET", "/v1/curseforge/mod/4/files", fake::Reply::status_only(500));
    EXPECT_EQ(testkit::failure_of([] { curseforge::best_file("1.20.1@q", "mod", 4); }),
              "/v1/curseforge/mod/4/files answered 500 Internal Server Error");
    proxy.set_unavailable(true);
    EXPECT_EQ(testkit::failure_of([] { curseforge::best_file("1.20.1@q", "mod", 1); }), "CurseForge isn't available yet.");
    EXPECT_EQ(proxy.requests().size(), 7u);
}

TEST(CurseForgeChoice, BestFileForPacksAsksOnceWithoutALoader) {
    fake::CurseForgeProxy proxy;
    make_instance("1.20.1@v", "vanilla");
    EXPECT_EQ(testkit::failure_of([] { curseforge::best_file("1.20.1@v", "mod", 1); }), "A Vanilla profile can't have mods.");
    EXPECT_TRUE(proxy.requests().empty());

    proxy.add_files(5, {{{"fileId", 50}, {"gameVersions", {"1.20.1"}}, {"loaders", {"Iris"}}, {"releaseType", 2}},
                        {{"fileId", 51}, {"gameVersions", {"1.20.1"}}, {"releaseType", 1}}});
    EXPECT_EQ(curseforge::best_file("1.20.1@v", "shader", 5)->fileId, 51u);
    EXPECT_EQ(curseforge::best_file("1.21@other", "resourcepack", 5), std::nullopt);
    EXPECT_EQ(targets(proxy), (Strings{"/v1/curseforge/mod/5/files?gameVersion=1.20.1", "/v1/curseforge/mod/5/files?gameVersion=1.21"}));
}

}  // namespace
