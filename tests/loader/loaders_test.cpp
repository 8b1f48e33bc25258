#include <gtest/gtest.h>

#include <filesystem>

#include "account/api.hpp"
#include "core/paths.hpp"
#include "instance/mods.hpp"
#include "loader/loaders.hpp"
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

TEST(Loaders, NamesAndVersions) {
    for (const std::string_view id : {"vanilla", "fabric", "quilt", "forge", "neoforge"})
        EXPECT_EQ(loaders::check_loader(id), id);
    for (const std::string_view bad : {"Fabric", " fabric", "fabric ", "", "liteloader"})
        EXPECT_EQ(testkit::failure_of([&] { loaders::check_loader(bad); }), "Unknown mod loader.") << bad;
    for (const std::string& good : {std::string("47.2.0"), std::string("0.15.11+build_1"), std::string("a"), std::string(64, '7')})
        EXPECT_TRUE(loaders::safe_version(good)) << good;
    for (const std::string& bad : {std::string(), std::string("1..2"), std::string("47.2.0/x"), std::string("1 2"),
                                   std::string("\u00e91"), std::string(65, '7')})
        EXPECT_FALSE(loaders::safe_version(bad)) << bad;
}

TEST(ProfileCreate, TheLoaderAndItsVersion) {
    EXPECT_EQ(refusal(args("A", "Fabric", "1.21", "0.15.0", false)), "Unknown mod loader.");
    EXPECT_EQ(refusal(args("A", "vanilla", "nope nope", nullptr, false)), "That doesn't look like a Minecraft version.");
    for (const Json& version : {Json(nullptr), Json(""), Json("   "), Json("1..2"), Json("47.2.0/x")})
        EXPECT_EQ(refusal(args("Forge", "forge", "1.20.1", version, false)), "Pick a Forge version.") << version;
    EXPECT_FALSE(fs::exists(paths::data_dir() / "instances"));

    const auto vanilla = testkit::call("profile_create", args("Plain", "vanilla", " 1.21 ", "0.15.0", true)).value();
    EXPECT_EQ(vanilla.dump(), R"({"id":"1.21@plain","mc":"1.21","name":"Plain","loader":"vanilla",)"
                              R"("loaderVersion":null,"quarven":false,"installed":false})");
    const auto forge = testkit::call("profile_create", args("Forge", "forge", "1.20.1", " 47.2.0 ", false)).value();
    EXPECT_EQ(forge["loaderVersion"], "47.2.0");
    const fs::path folder = paths::instance_dir("1.20.1@forge");
    EXPECT_EQ(read_file(folder / "instance.json"),
              mods::instance_text(mods::Instance{.optimizations = std::vector<std::string>{}, .name = "Forge",
                                                 .loader = "forge", .loaderVersion = "47.2.0"}));
    EXPECT_TRUE(fs::is_directory(folder / "mods"));
    EXPECT_TRUE(fs::is_empty(folder / "mods"));
    const std::string log = read_file(paths::log_file());
    EXPECT_NE(log.find("] Created custom profile 1.21@plain (Plain): Vanilla \n"), std::string::npos);
    EXPECT_NE(log.find("] Created custom profile 1.20.1@forge (Forge): Forge 47.2.0\n"), std::string::npos);
}

TEST(ProfileCreate, ANameAnotherExtraInstanceShowsIsRefused) {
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
    fs::remove(api::latest_cache_file());
    service.server.on("GET", LATEST, fake::Reply::status_only(503));
    EXPECT_EQ(refusal(args("Down", "fabric", "1.21", "0.15.0", true)), "Quarven isn't available for Minecraft 1.21.");
    EXPECT_FALSE(fs::exists(paths::instance_dir("1.21@down")));
}

}  // namespace
