/*
 * Builds instance folders, some with a small instance.json, and checks what the launcher reads
 * from them: entries, their order, labels and the answers of the list commands. Most values come
 * from the folder's key, "version@name", with the record put over it where it has something to
 * say. PACK_INSTANCE is shared by the whole process and hides one instance while it's set, so the
 * tests that set it reset it again. The version list tests put a fake service in front of the
 * command and check how its rows and the instances on the disk come together.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "instance/instances.hpp"
#include "pack/instance_pack_state.hpp"
#include "support/calls.hpp"
#include "support/launcher_fake.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using instances::InstanceEntry;
using testkit::write_file;

// An empty record writes no instance.json at all, which leaves the entry only the folder's key to
// go by.
void make(const std::string& id, const std::string& record = "") {
    fs::create_directories(paths::instance_dir(id));
    if (!record.empty()) write_file(paths::instance_dir(id) / "instance.json", record);
}

// Keeps the order of the list, so comparing the ids checks the sorting too.
std::vector<std::string> ids(const std::vector<InstanceEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.id);
    return out;
}

TEST(InstanceList, EntriesTakeTheirNameFromTheRecordOrTheFolder) {
    make("1.20.1@survival");
    // A name of nothing but spaces counts as none, so the entry falls back to "blank", the part
    // after the "@".
    make("1.20.1@blank", R"({"name":"   "})");
    make("1.20.1@spaced", R"({"name":"  My World ","loader":"fabric","loaderVersion":"0.15.0","quarven":true})");
    EXPECT_EQ(InstanceEntry::of("1.20.1@survival"),
              (InstanceEntry{"1.20.1@survival", "1.20.1", "survival", std::nullopt, std::nullopt, false, false}));
    EXPECT_EQ(InstanceEntry::of("1.20.1@blank").name, "blank");
    const auto spaced = InstanceEntry::of("1.20.1@spaced");
    // Spaces around a real name are kept. Comparing the dumped text also fixes the order of the
    // keys.
    EXPECT_EQ(Json(spaced).dump(), R"({"id":"1.20.1@spaced","mc":"1.20.1","name":"  My World ","loader":"fabric",)"
                                   R"("loaderVersion":"0.15.0","quarven":true,"installed":false})");
    // Without a record the loader fields are written as null and not left out.
    EXPECT_EQ(Json(InstanceEntry::of("1.20.1@survival")).dump(),
              R"({"id":"1.20.1@survival","mc":"1.20.1","name":"survival","loader":null,"loaderVersion":null,)"
              R"("quarven":false,"installed":false})");
}

TEST(InstanceList, InstalledIsARegularFileOrALinkToOne) {
    make("1.20.1@a");
    make("1.20.1@b");
    make("1.20.1@c");
    make("1.20.1@d");
    write_file(paths::instance_dir("1.20.1@a") / ".quarven-installed", "1.2.3");
    // Only the marker's presence counts: this one is empty and still means installed.
    write_file(paths::instance_dir("1.20.1@b") / ".quarven-installed", "");
    // A folder under the marker's name doesn't count.
    fs::create_directory(paths::instance_dir("1.20.1@c") / ".quarven-installed");
    // The link is followed, so d is installed because a's marker is a regular file.
    fs::create_symlink(paths::instance_dir("1.20.1@a") / ".quarven-installed", paths::instance_dir("1.20.1@d") / ".quarven-installed");
    EXPECT_TRUE(InstanceEntry::of("1.20.1@a").installed);
    EXPECT_TRUE(InstanceEntry::of("1.20.1@b").installed);
    EXPECT_FALSE(InstanceEntry::of("1.20.1@c").installed);
    EXPECT_TRUE(InstanceEntry::of("1.20.1@d").installed);
}

TEST(InstanceList, NewestVersionFirstThenByLowerCasedName) {
    make("1.20@c");
    make("1.20.4@a");
    make("1.21@b");
    make("1.20.9@x");
    // Version parts compare as numbers: 1.20.10 comes before 1.20.9, which text order would turn
    // round. 1.20, without a third part, comes after 1.20.4.
    make("1.20.10@x");
    make("1.19@g", R"({"name":"gamma"})");
    // Lower-cased, the 1.19 names sort as alpha, Beta, gamma; by plain bytes the capital B would
    // come first.
    make("1.19@b", R"({"name":"Beta"})");
    make("1.19@a", R"({"name":"alpha"})");
    make("1.18@z", R"({"name":"\u00c9b"})");
    make("1.18@y", R"({"name":"\u00e9a"})");
    make("1.21");           // a main instance
    fs::create_directories(paths::data_dir() / "instances" / "not a key@x");  // no valid key
    fs::create_directories(paths::data_dir() / "instances" / "1.21@Bad");
    EXPECT_EQ(ids(instances::list_extras()),
              (std::vector<std::string>{"1.21@b", "1.20.10@x", "1.20.9@x", "1.20.4@a", "1.20@c", "1.19@a", "1.19@b",
                                        "1.19@g", "1.18@y", "1.18@z"}));
    const auto all = testkit::call("instances_list").value();
    for (const auto& id : all) EXPECT_TRUE(id != "not a key@x" && id != "1.21@Bad") << id;
    // The ten extras and the main instance 1.21, which this command lists and list_extras leaves
    // out.
    EXPECT_EQ(all.size(), 11u);
}

TEST(InstanceList, TheInstanceAPackImportFillsIsLeftOutUntilReleased) {
    make("1.21@pack");
    make("1.21@other");
    instance_pack::PACK_INSTANCE = "1.21@pack";
    EXPECT_EQ(ids(instances::list_extras()), std::vector<std::string>{"1.21@other"});
    // Once released, the instance is back in its place by name, with nothing changed on the disk.
    instance_pack::PACK_INSTANCE.reset();
    EXPECT_EQ(ids(instances::list_extras()), (std::vector<std::string>{"1.21@other", "1.21@pack"}));
}

TEST(InstanceList, WithoutAnInstancesFolderTheListIsEmpty) {
    // No folder is an empty answer and not a refusal.
    EXPECT_EQ(testkit::call("instances_list").value(), Json::array());
    EXPECT_TRUE(instances::list_extras().empty());
}

TEST(InstanceLabels, NamesLabelsAndTheExtraCheck) {
    make("1.20.1@pvp");
    make("1.20.1@named", R"({"name":"Survival"})");
    EXPECT_EQ(instances::label("1.20.1"), "1.20.1");
    // An extra instance shows its version and name joined by a middle dot; a main instance shows
    // the version alone.
    EXPECT_EQ(instances::label("1.20.1@pvp"), "1.20.1 \u00b7 pvp");
    EXPECT_EQ(instances::label("1.20.1@named"), "1.20.1 \u00b7 Survival");
    EXPECT_EQ(instances::name_of("1.20.1"), std::nullopt);
    EXPECT_EQ(instances::name_of("1.20.1@named"), "Survival");
    // No such folder exists, yet the name is still taken from the key. Whether the instance is
    // there is checked by extra() below.
    EXPECT_EQ(instances::name_of("1.20.1@gone"), "gone");

    EXPECT_EQ(testkit::failure_of([] { instances::extra("1.20.1@pvp"); }), "no failure");
    EXPECT_EQ(testkit::failure_of([] { instances::extra("1.20.1"); }),
              "The main instance of a version can't be renamed or deleted here.");
    EXPECT_EQ(testkit::failure_of([] { instances::extra("1.20.1@gone"); }), "That instance isn't there anymore.");
    EXPECT_EQ(testkit::failure_of([] { instances::extra("not a version"); }),
              "That doesn't look like a Minecraft version.");
}

}  // namespace

namespace {

TEST(VersionList, ServiceRowsWithTheExtraInstances) {
    fake::LauncherService service;
    fake::Reply reply = fake::Reply::text(
        R"({"version":"1.4.0","assets":[{"mc":"1.20.1","name":"a.jar","url":"https://files.test/a","sha256":"ab"},)"
        R"({"mc":"1.21","name":"b.jar","url":"https://files.test/b","sha256":"cd"}]})");
    reply.content_type = "application/json";
    service.server.on("GET", "/v1/latest", reply);
    make("1.21@mine", R"({"name":"Mine"})");
    make("1.21@pack");
    // Hides 1.21@pack here as well: the expected answer has only 1.21@mine among its instances.
    instance_pack::PACK_INSTANCE = "1.21@pack";
    const auto answer = testkit::call("list_versions");
    // Reset before the checks, because value() throws on a refusal and would skip a reset placed
    // after it.
    instance_pack::PACK_INSTANCE.reset();
    // The service names 1.20.1 first, but the answer starts with 1.21.
    EXPECT_EQ(answer.value().dump(),
              R"({"recommended":["26.3","26.2"],"quarvenVersion":"1.4.0","versions":[{"mc":"1.21","quarvenFile":"b.jar",)"
              R"("installed":false},{"mc":"1.20.1","quarvenFile":"a.jar","installed":false}],"instances":[{"id":"1.21@mine",)"
              R"("mc":"1.21","name":"Mine","loader":null,"loaderVersion":null,"quarven":false,"installed":false}]})");
}

TEST(VersionList, WithoutTheServiceOrASavedListTheSentence) {
    fake::LauncherService service;
    service.server.on("GET", "/v1/latest", fake::Reply::status_only(503));
    EXPECT_EQ(testkit::refusal(testkit::call("list_versions")),
              "Couldn't load the version list from the Quarven website. Check your internet connection.");
    const std::string log = testkit::read_file(paths::log_file());
    std::size_t lines = 0;
    // Counts the log lines this command wrote, moving one character past each hit. Exactly one is
    // expected, so a failure isn't logged again on its way up.
    for (auto at = log.find("] list_versions: "); at != std::string::npos; at = log.find("] list_versions: ", at + 1)) ++lines;
    EXPECT_EQ(lines, 1u);
}

}  // namespace
