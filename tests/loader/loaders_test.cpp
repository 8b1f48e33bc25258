/*
 * Checks the rules for mod loader ids, version texts and version order, then the creation of
 * profiles through the profile_create call. The first tests use plain functions. The ProfileCreate
 * tests go through testkit::call and then look at what is on disk: the instance folder, its record
 * and the log. A refusal must leave no instance folder, so its absence is checked after several of
 * the messages. Only the last test needs the fake launcher service, which decides where the client
 * mod may be added.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <tuple>

#include "account/api.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "instance/mods_record.hpp"
#include "loader/loaders.hpp"
#include "loader/loaders_lists.hpp"
#include "support/calls.hpp"
#include "support/launcher_fake.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::read_file;

const std::string LATEST = "/v1/latest";

Json args(const std::string& name, const std::string& loader, const std::string& mc, Json version, bool quarven) {
    return {{"name", name}, {"loader", loader}, {"mc", mc}, {"loaderVersion", std::move(version)}, {"quarven", quarven}};
}
std::string refusal(const Json& a) { return testkit::refusal(testkit::call("profile_create", a)); }

fake::Reply json_text(const std::string& text) {
    fake::Reply r = fake::Reply::text(text);
    r.content_type = "application/json";
    return r;
}

TEST(Loaders, IdsAreExactAndNamesFallBackToVanilla) {
    for (const std::string_view id : {"vanilla", "fabric", "quilt", "forge", "neoforge"})
        EXPECT_EQ(loaders::check_loader(id), id);
    // The id is taken as it stands, with no trimming or lower-casing. The names below are lenient
    // instead: an unknown id shows as Vanilla.
    for (const std::string_view bad : {"NeoForge", "neoforge ", " fabric", "Fabric", "", "liteloader"})
        EXPECT_EQ(testkit::failure_of([&] { loaders::check_loader(bad); }), "Unknown mod loader.") << bad;

    const std::pair<std::string_view, std::string_view> names[] = {
        {"vanilla", "Vanilla"}, {"fabric", "Fabric"}, {"quilt", "Quilt"}, {"forge", "Forge"}, {"neoforge", "NeoForge"},
        {"", "Vanilla"},        {"paper", "Vanilla"}, {"Forge", "Vanilla"}};
    for (const auto& [id, shown] : names) EXPECT_EQ(loaders::display_name(id), shown) << id;
}

TEST(Loaders, SafeVersions) {
    for (const std::string& good : {std::string("0.16.9"), std::string("47.2.0"), std::string("1.20.1-47.1.106"),
                                    std::string("20.4.80-beta"), std::string("0.15.11+build_1"), std::string(64, '7')})
        EXPECT_TRUE(loaders::safe_version(good)) << good;
    // The limit is 64 characters, so 65 fail. Two dots in a row are refused though single ones
    // pass, and so is a newline at the very end.
    for (const std::string& bad : {std::string(), std::string(65, '7'), std::string("1..2"), std::string("0.16 9"),
                                   std::string("0.16/9"), std::string("\u00e9.1"), std::string("0.16.9\n")})
        EXPECT_FALSE(loaders::safe_version(bad)) << bad;
}

TEST(Loaders, VersionOrderBothWaysRound) {
    using std::strong_ordering;
    // Numbers compare as numbers, so 10 comes after 9, also inside a suffix: beta.10 beats beta.2.
    // The main part decides first: 1.20.1-47.1.106 loses to 20.2.3 because 1 is below 20. With
    // equal main parts, a version without a suffix beats one that has it, and words in suffixes
    // don't count, so rc equals beta. Missing parts aren't filled with zeros: 1.0 is below 1.0.0.
    const std::tuple<std::string_view, std::string_view, strong_ordering> cases[] = {
        {"0.16.10", "0.16.9", strong_ordering::greater},
        {"20.4.80", "20.4.80-beta", strong_ordering::greater},
        {"21.0.0-beta", "20.6.120", strong_ordering::greater},
        {"1.20.1-47.1.106", "20.2.3", strong_ordering::less},
        {"0.26.0-beta.10", "0.26.0-beta.2", strong_ordering::greater},
        {"1.0", "1.0.0", strong_ordering::less},
        {"0.26.0-rc", "0.26.0-beta", strong_ordering::equal},
        {"1.0-", "1.0", strong_ordering::less},  // an empty suffix is still a suffix
        {"1.0-", "1.0-beta", strong_ordering::equal},
        {"1.0-beta-2", "1.0-beta-1", strong_ordering::greater},  // later dashes stay in the suffix
        {"0.16.9", "0.16.9", strong_ordering::equal},
    };
    const auto reversed = [](strong_ordering o) { return o == 0 ? o : (o < 0 ? strong_ordering::greater : strong_ordering::less); };
    for (const auto& [a, b, order] : cases) {
        EXPECT_EQ(loaders::cmp_version(a, b), order) << a << " vs " << b;
        EXPECT_EQ(loaders::cmp_version(b, a), reversed(order)) << b << " vs " << a;
    }
}

TEST(Loaders, GameVersionsKeepMojangsOrderAndRows) {
    const std::vector<loaders::GameVersion> mojang = {
        {"1.21.4", true}, {"24w46a", false}, {"1.21.3", true}, {"1.20.1", true}};
    EXPECT_EQ(loaders::in_mojang_order(mojang, [](const auto&) { return true; }), mojang);
    EXPECT_EQ(loaders::in_mojang_order({}, [](const auto&) { return true; }), std::vector<loaders::GameVersion>{});
    // A loader's list in its own order, with a version Mojang doesn't list.
    const std::set<std::string> supported = {"1.20.1", "1.21.4", "1.7.10_pre4"};
    // The set holds 1.20.1 before 1.21.4, yet the result follows Mojang's rows. 1.7.10_pre4 has no
    // row there and drops out.
    EXPECT_EQ(loaders::in_mojang_order(mojang, [&](const auto& row) { return supported.contains(row.id); }),
              (std::vector<loaders::GameVersion>{{"1.21.4", true}, {"1.20.1", true}}));
    EXPECT_EQ(Json(mojang[1]).dump(), R"({"id":"24w46a","stable":false})");
}

TEST(ProfileCreate, TheLoaderAndItsVersion) {
    EXPECT_EQ(refusal(args("A", "Fabric", "1.21", "0.15.0", false)), "Unknown mod loader.");
    EXPECT_EQ(refusal(args("A", "vanilla", "nope nope", nullptr, false)), "That doesn't look like a Minecraft version.");
    for (const Json& version : {Json(nullptr), Json(""), Json("   "), Json("1..2"), Json("47.2.0/x")})
        EXPECT_EQ(refusal(args("Forge", "forge", "1.20.1", version, false)), "Pick a Forge version.") << version;
    // The refusals come before anything is created, even the parent folder.
    EXPECT_FALSE(fs::exists(paths::data_dir() / "instances"));

    const auto vanilla = testkit::call("profile_create", args("Plain", "vanilla", " 1.21 ", "0.15.0", true)).value();
    // The game version is trimmed, and the id joins it to the lower-cased name: 1.21@plain.
    // Vanilla drops both the loader version and the client mod, although the call asked for 0.15.0
    // and true.
    EXPECT_EQ(vanilla.dump(), R"({"id":"1.21@plain","mc":"1.21","name":"Plain","loader":"vanilla",)"
                              R"("loaderVersion":null,"quarven":false,"installed":false})");
    const auto forge = testkit::call("profile_create", args("Forge", "forge", "1.20.1", " 47.2.0 ", false)).value();
    EXPECT_EQ(forge["loaderVersion"], "47.2.0");
    const fs::path folder = paths::instance_dir("1.20.1@forge");
    // The record carries an empty optimizations list, which isn't the same as leaving it unset, as
    // a Fabric profile with the client mod does further down.
    EXPECT_EQ(read_file(folder / "instance.json"),
              mods::instance_text(mods::Instance{.optimizations = std::vector<std::string>{}, .name = "Forge",
                                                 .loader = "forge", .loaderVersion = "47.2.0"}));
    EXPECT_TRUE(fs::is_directory(folder / "mods"));
    EXPECT_TRUE(fs::is_empty(folder / "mods"));
    const std::string log = read_file(paths::log_file());
    // Vanilla has no version to print, so its line keeps a space before the newline.
    EXPECT_NE(log.find("] Created custom profile 1.21@plain (Plain): Vanilla \n"), std::string::npos);
    EXPECT_NE(log.find("] Created custom profile 1.20.1@forge (Forge): Forge 47.2.0\n"), std::string::npos);
}

TEST(ProfileCreate, ANameAnotherExtraInstanceShowsIsRefused) {
    // A bare folder is enough to take the name, without a record in it. It belongs to 1.21 while
    // the new profiles are for 1.20.1, so names clash across game versions. Case and outer spaces
    // don't make a name different, but the message keeps the case given.
    fs::create_directories(paths::instance_dir("1.21@survival"));
    const std::pair<std::string, std::string> cases[] = {{"survival", "survival"}, {"Survival", "Survival"}, {" SURVIVAL ", "SURVIVAL"}};
    for (const auto& [given, cleaned] : cases)
        EXPECT_EQ(refusal(args(given, "vanilla", "1.20.1", nullptr, false)),
                  "There's already a profile called \"" + cleaned + "\". Pick another name.");
    EXPECT_FALSE(fs::exists(paths::instance_dir("1.20.1@survival")));
}

TEST(ProfileCreate, TheClientModOnlyWithFabricAndWhereTheServiceListsIt) {
    fake::LauncherService service;
    service.server.on("GET", LATEST,
                      json_text(R"({"version":"1.4.0","assets":[{"mc":"1.21","name":"q.jar","url":"https://files.test/q.jar","sha256":"ab"}]})"));
    const auto quilt = testkit::call("profile_create", args("Q", "quilt", "1.21", "0.26.0", true)).value();
    EXPECT_EQ(quilt["quarven"], false);
    EXPECT_EQ(mods::get_instance("1.21@q").optimizations, std::vector<std::string>{});
    // For Quilt the wish for the client mod is dropped without asking the service.
    EXPECT_EQ(service.server.count(LATEST), 0u);

    const auto fabric = testkit::call("profile_create", args("F", "fabric", "1.21", "0.15.0", true)).value();
    EXPECT_EQ(fabric["quarven"], true);
    const auto record = mods::get_instance("1.21@f");
    EXPECT_TRUE(record.quarven);
    EXPECT_EQ(record.optimizations, std::nullopt);
    EXPECT_NE(read_file(paths::log_file()).find("] Created custom profile 1.21@f (F): Fabric 0.15.0 with Quarven\n"),
              std::string::npos);

    EXPECT_EQ(refusal(args("Old", "fabric", "1.8.9", "0.15.0", true)), "Quarven isn't available for Minecraft 1.8.9.");
    EXPECT_FALSE(fs::exists(paths::instance_dir("1.8.9@old")));
    // The calls above may have left a saved answer that lists 1.21; with it gone, the 503 decides.
    // The message is the same as for a version that isn't listed.
    fs::remove(api::latest_cache_file());
    service.server.on("GET", LATEST, fake::Reply::status_only(503));
    EXPECT_EQ(refusal(args("Down", "fabric", "1.21", "0.15.0", true)), "Quarven isn't available for Minecraft 1.21.");
    EXPECT_FALSE(fs::exists(paths::instance_dir("1.21@down")));
}

}  // namespace
