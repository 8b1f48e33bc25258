// The shader mod of an instance, the Iris settings file and the shader support question.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/paths.hpp"
#include "instance/mods_record.hpp"
#include "instance/packs.hpp"
#include "support/calls.hpp"
#include "support/modrinth_fake.hpp"
#include "support/modrinth_fixtures.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::write_file;
using Strings = std::vector<std::string>;

// Checks which shader mod belongs to an instance, how its iris.properties is read and rewritten,
// and whether shaders are reported as supported. The loader saved for an instance decides between
// Iris, Oculus and none, and the support question then asks Modrinth for versions of that mod. The
// settings tests write raw bytes to the file, call iris_get, iris_set or shader_renamed, and
// compare the file byte by byte. Files that can't be updated must stay as they are. The tests
// reuse one instance, so each writes or removes the state it depends on.
const std::string IRIS_MC = "1.21.1@mine";

fs::path iris_settings_path() {
    return paths::instance_dir(IRIS_MC) / "config" / "iris.properties";
}

void set_loader(const std::string& mc, std::optional<std::string> loader) {
    mods::Instance record;
    record.loader = std::move(loader);
    mods::save_instance(mc, record);
}

TEST(ShaderMod, FollowsTheInstancesLoader) {
    using Mod = std::optional<std::pair<std::string, Strings>>;
    // The second part lists the loaders whose builds of the mod are accepted: Quilt also takes
    // Fabric builds, after its own. The loader name is matched exactly, so "Forge" is not "forge"
    // and ends up with Iris and no loaders.
    const std::pair<std::optional<std::string>, Mod> cases[] = {
        {"forge", Mod({"oculus", {"forge"}})},
        {"vanilla", std::nullopt},
        {std::nullopt, Mod({"iris", {"fabric"}})},
        {"quilt", Mod({"iris", {"quilt", "fabric"}})},
        {"Forge", Mod({"iris", {}})},
    };
    for (const auto& [loader, want] : cases) {
        set_loader(IRIS_MC, loader);
        EXPECT_EQ(packs::shader_mod(IRIS_MC), want) << loader.value_or("none");
    }
}

TEST(ShaderMod, InstalledOnlyForAnEnabledIrisOrOculusJar) {
    EXPECT_FALSE(packs::iris_installed(IRIS_MC));  // no mods folder
    const fs::path mods = paths::instance_dir(IRIS_MC) / "mods";
    // The name must begin with "iris" or "oculus" in any letter case and end in ".jar". So
    // "my-iris.jar" fails at the start and the ".disabled" file at the end.
    const std::pair<std::string, bool> cases[] = {
        {"iris-fabric-1.8.jar.disabled", false}, {"sodium.jar", false}, {"my-iris.jar", false},
        {"Iris-Fabric-1.8.jar", true},           {"OCULUS-1.7.JAR", true},
    };
    for (const auto& [name, want] : cases) {
        write_file(mods / name, "");
        EXPECT_EQ(packs::iris_installed(IRIS_MC), want) << name;
        // Removed again so that the next case is judged by its own file alone.
        fs::remove(mods / name);
    }
}

TEST(IrisSettings, ReadsTheLastLineOfEachKey) {
    using State = packs::IrisState;
    // Shaders count as on unless a line reads exactly enableShaders=false after trimming: "FALSE"
    // or spaces around "=" don't turn them off. The last line of a key wins, so a blank shaderPack
    // after a.zip means no pack. In the value a space after "=" is kept, trailing blanks go,
    // escapes are undone and a lone final backslash is dropped. Bytes that aren't UTF-8 pass
    // through unchanged.
    const std::pair<std::string, State> cases[] = {
        {"", {std::nullopt, true}},
        {"shaderPack=X.zip\n", {"X.zip", true}},
        {"enableShaders = false\n", {std::nullopt, true}},
        {"enableShaders=FALSE\n", {std::nullopt, true}},
        {"  enableShaders=false  \r\n", {std::nullopt, false}},
        {"enableShaders=false\nenableShaders=true", {std::nullopt, true}},
        {"shaderPack=My\\:Pack\\=1.zip\n", {"My:Pack=1.zip", true}},
        {"shaderPack=a.zip\nshaderPack=  \n", {std::nullopt, true}},
        {"\tshaderPack= a b.zip \t\r\nx=\\", {" a b.zip", true}},
        {"shaderPack=trail\\", {"trail", true}},
        {"# caf\xe9\nshaderPack=\xe9t\xe9.zip\nenableShaders=false", {"\xe9t\xe9.zip", false}},
    };
    for (const auto& [text, want] : cases) {
        write_file(iris_settings_path(), text);
        EXPECT_EQ(packs::iris_get(IRIS_MC), want) << text;
    }
    // A missing file reads just like an empty one: no pack selected, shaders on.
    fs::remove(iris_settings_path());
    EXPECT_EQ(packs::iris_get(IRIS_MC), (State{std::nullopt, true}));
}

TEST(IrisSettings, SelectingMovesTheTwoKeysLastAndKeepsEveryOtherLine) {
    // Mixes both line endings, a byte that isn't UTF-8 and a last line without a line break. The
    // rewrite ends every line with "\n" and keeps the odd byte.
    const std::string before = "# comment\r\nshaderPack=old.zip\r\nenableShaders=false\r\n# caf\xe9\nmaxShadowRenderDistance=8";
    write_file(iris_settings_path(), before);
    packs::iris_set(IRIS_MC, "New.zip");
    EXPECT_EQ(read_file(iris_settings_path()),
              "# comment\n# caf\xe9\nmaxShadowRenderDistance=8\nshaderPack=New.zip\nenableShaders=true\n");

    write_file(iris_settings_path(), before);
    // Without a name only enableShaders is replaced. The old selection stays in the file, in its
    // place, so it is still known while shaders are off.
    packs::iris_set(IRIS_MC, std::nullopt);
    EXPECT_EQ(read_file(iris_settings_path()),
              "# comment\nshaderPack=old.zip\n# caf\xe9\nmaxShadowRenderDistance=8\nenableShaders=false\n");

    fs::remove(iris_settings_path());
    // The characters ":" and "=" are escaped on writing and restored on reading, so the name
    // survives the round trip.
    packs::iris_set(IRIS_MC, "My:Pack=1.zip");
    EXPECT_EQ(read_file(iris_settings_path()), "shaderPack=My\\:Pack\\=1.zip\nenableShaders=true\n");
    EXPECT_EQ(packs::iris_get(IRIS_MC), (packs::IrisState{"My:Pack=1.zip", true}));
    // "!", "#" and the backslash are escaped too, while a space is written as it is.
    packs::iris_set(IRIS_MC, "A B!#\\.zip");
    EXPECT_EQ(read_file(iris_settings_path()), "shaderPack=A B\\!\\#\\\\.zip\nenableShaders=true\n");
    packs::iris_set(IRIS_MC, "A B.zip");
    EXPECT_EQ(read_file(iris_settings_path()), "shaderPack=A B.zip\nenableShaders=true\n");
}

TEST(IrisSettings, WhatCannotBeWrittenSafelyIsRefusedAndLeftAlone) {
    const std::string refused = "Couldn't update the Iris settings.";
    write_file(iris_settings_path(), "shaderPack=a.zip\n");
    // A line break would split the value: the first name would be read back as the pack "a"
    // followed by a second setting that turns shaders off.
    for (const char* name : {"a\nenableShaders=false.zip", "b\r.zip"})
        EXPECT_EQ(testkit::failure_of([&] { packs::iris_set(IRIS_MC, name); }), refused);
    EXPECT_EQ(read_file(iris_settings_path()), "shaderPack=a.zip\n");

    // The mod's own file, there but unreadable, is never replaced by the two keys alone.
    fs::remove(iris_settings_path());
    // A folder in the file's place exists but can't be read as a file, which is what separates
    // this case from a missing file, where starting afresh is right.
    fs::create_directories(iris_settings_path());
    EXPECT_EQ(testkit::failure_of([] { packs::iris_set(IRIS_MC, "a.zip"); }), refused);
    EXPECT_TRUE(fs::is_directory(iris_settings_path()));

    fs::remove_all(paths::instance_dir(IRIS_MC) / "config");
    // With a plain file named "config" there is no folder to hold the settings, so both selecting
    // and switching off must fail.
    write_file(paths::instance_dir(IRIS_MC) / "config", "a file");
    EXPECT_EQ(testkit::failure_of([] { packs::iris_set(IRIS_MC, "a.zip"); }), refused);
    EXPECT_EQ(testkit::failure_of([] { packs::iris_set(IRIS_MC, std::nullopt); }), refused);
}

TEST(IrisSettings, ARenamedSelectionIsFollowedAndShadersStayAsTheyWere) {
    write_file(iris_settings_path(), "x=1\r\nshaderPack=a.zip\r\nenableShaders=false\r\n");
    packs::shader_renamed(IRIS_MC, "a.zip", "b.zip");
    EXPECT_EQ(read_file(iris_settings_path()), "x=1\nshaderPack=b.zip\nenableShaders=false\n");
    packs::shader_renamed(IRIS_MC, "b.zip", "c.zip");
    EXPECT_EQ(packs::iris_get(IRIS_MC), (packs::IrisState{"c.zip", false}));

    // There is no enableShaders line here, which reads as on. The rename writes that state out as
    // true, so the meaning doesn't change.
    write_file(iris_settings_path(), "shaderPack=a.zip\r\n");
    packs::shader_renamed(IRIS_MC, "a.zip", "b.zip");
    EXPECT_EQ(read_file(iris_settings_path()), "shaderPack=b.zip\nenableShaders=true\n");

    // Not the selected pack, another letter case, or the same name: the file isn't touched.
    const std::string untouched = "shaderPack=a.zip\r\nenableShaders=false\r\n";
    // The "\r\n" endings reveal a rewrite, since every rewrite turns them into "\n".
    write_file(iris_settings_path(), untouched);
    packs::shader_renamed(IRIS_MC, "other.zip", "b.zip");
    packs::shader_renamed(IRIS_MC, "A.zip", "b.zip");
    packs::shader_renamed(IRIS_MC, "a.zip", "a.zip");
    EXPECT_EQ(read_file(iris_settings_path()), untouched);
    fs::remove(iris_settings_path());
    // With no settings there is no selection to follow, and the file must not be created.
    packs::shader_renamed(IRIS_MC, "a.zip", "b.zip");
    EXPECT_FALSE(fs::exists(iris_settings_path()));

    write_file(iris_settings_path(), "shaderPack=a.zip\n");
    // Unlike iris_set, a rename that can't be written doesn't throw. It logs the failure and
    // leaves the old selection.
    packs::shader_renamed(IRIS_MC, "a.zip", "b\n.zip");
    EXPECT_EQ(read_file(iris_settings_path()), "shaderPack=a.zip\n");
    EXPECT_NE(read_file(paths::log_file()).find("] Couldn't update the Iris settings: Couldn't update the Iris settings.\n"),
              std::string::npos);
}

// Turns a refusal into a JSON string, so answers and refusals can be compared in the same way.
Json supported(const std::string& mc) {
    const auto answer = testkit::call("shaders_supported", {{"mc", mc}});
    return answer ? *answer : Json(testkit::refusal(answer));
}

TEST(ShaderSupport, AsksModrinthForTheShaderModOfTheInstance) {
    fake::Modrinth modrinth;
    // Iris exists only for Fabric on 1.21.1 and Oculus has no versions, so a single combination
    // below is supported.
    modrinth.add_versions("iris", {fixtures::ModrinthVersion("v1").loaders({"fabric"}).game_versions({"1.21.1"}).json()});
    modrinth.add_versions("oculus", {});
    EXPECT_EQ(supported("not a version"), "That doesn't look like a Minecraft version.");
    set_loader("1.21.1@plain", "vanilla");
    EXPECT_EQ(supported("1.21.1@plain"), Json::parse(R"({"supported":false,"shaderMod":null})"));
    // A malformed version and a Vanilla instance are both settled without asking Modrinth.
    EXPECT_TRUE(modrinth.server().requests().empty());

    EXPECT_EQ(supported("1.21.1"), Json::parse(R"({"supported":true,"shaderMod":"iris"})"));
    EXPECT_EQ(supported("1.20.1"), Json::parse(R"({"supported":false,"shaderMod":"iris"})"));
    set_loader("1.21.1@forge", "forge");
    EXPECT_EQ(supported("1.21.1@forge"), Json::parse(R"({"supported":false,"shaderMod":"oculus"})"));
    // One request for each of the three questions that reached Modrinth: 1.21.1, 1.20.1 and the
    // Forge instance.
    EXPECT_EQ(modrinth.server().requests().size(), 3u);
    EXPECT_EQ(modrinth.server().requests().back().target,
              "/v2/project/oculus/version?loaders=%5B%22forge%22%5D&game_versions=%5B%221.21.1%22%5D");
}

TEST(ShaderSupport, AnUnreachableModrinthCountsAsSupported) {
    const char* saved = std::getenv("QUARVEN_URL_MODRINTH");
    // Copied before the variable is changed, because the pointer from getenv may no longer be
    // valid after setenv.
    const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("QUARVEN_URL_MODRINTH", "http://127.0.0.1:1", 1);
    // The changed variable is in force for this one call and is put back before the checks, since
    // other tests in the process read it too.
    const Json got = supported("1.21.1");
    if (old) ::setenv("QUARVEN_URL_MODRINTH", old->c_str(), 1);
    else ::unsetenv("QUARVEN_URL_MODRINTH");
    // When the question can't be answered, shaders aren't ruled out; the reason goes to the log.
    EXPECT_EQ(got, Json::parse(R"({"supported":true,"shaderMod":"iris"})"));
    EXPECT_NE(read_file(paths::log_file()).find("] shaders_supported 1.21.1: Couldn't reach http://127.0.0.1:1/"),
              std::string::npos)
        << read_file(paths::log_file());
}

}  // namespace
