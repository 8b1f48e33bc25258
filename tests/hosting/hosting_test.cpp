/*
 * Checks how server records are read, listed and written back, and how a NeoForge version maps to
 * a Minecraft version. Records are put on disk as raw text, so broken ones can be planted too, and
 * are then read through load_config or all_configs. The listing test expects to start with no
 * servers, and nothing here clears the data folder, so each test needs a fresh one.
 */
#include <gtest/gtest.h>

#include "core/paths.hpp"
#include "hosting/hosting.hpp"
#include "loader/loaders_neoforge.hpp"
#include "support/round_trip.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::write_file;

// Fields without their braces, so that a test can add keys before or after them. With an id they
// are enough for a record to load, as "bare" shows below.
const std::string BASE = R"("name":"My Server","loader":"fabric","mc":"1.21","ramMb":4096,"port":25565)";

// Writes the text as it is, with no check; the id given here is the folder's name and may differ
// from the id inside the text.
void record(std::string_view id, std::string_view text) {
    write_file(hosting::server_dir(id) / "quarven-server.json", text);
}

// The record says "other" but the folder name wins. The key "unknown" is ignored, and a null
// loaderVersion reads as no value. The creation time is far beyond 32 bits, so it also shows that
// the field is wide enough.
TEST(HostedServers, AFullRecordLoadsWithItsFolderNameAsId) {
    record("survival-1a2b3c", R"({"id":"other","name":"Survival","loader":"paper","mc":"1.20.4","ramMb":2048,
        "port":25570,"created":1700000000000,"loaderVersion":null,"javaComponent":"java-runtime-delta",
        "launch":["-jar","server.jar"],"template":{"id":"t1","name":"Skyblock","version":"3"},"public":true,
        "tunnelId":"tun","publicAddress":"a.example:1","extraPorts":[{"id":"e1","name":"Voice","port":24454,
        "protocol":"udp","kind":null,"tunnelId":"t2","address":null}],
        "schedule":{"backupHours":6,"keep":3,"restartHour":4},"lastBackup":17,"unknown":{"x":1}})");
    const auto c = hosting::load_config("survival-1a2b3c");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->id, "survival-1a2b3c");
    EXPECT_EQ(c->name, "Survival");
    EXPECT_EQ(c->port, 25570);
    EXPECT_EQ(c->created, 1'700'000'000'000);
    EXPECT_FALSE(c->loaderVersion);
    EXPECT_EQ(c->launch, (std::vector<std::string>{"-jar", "server.jar"}));
    ASSERT_TRUE(c->templ);
    EXPECT_EQ(c->templ->version, "3");
    EXPECT_TRUE(c->isPublic);
    ASSERT_EQ(c->extraPorts.size(), 1u);
    EXPECT_EQ(c->extraPorts[0].protocol, "udp");
    EXPECT_EQ(c->schedule.restartHour, 4u);
    EXPECT_EQ(c->lastBackup, 17);

    // Keys left out are no error: the time becomes 0, the template is absent and the schedule is
    // all zeros.
    record("bare", "{" + BASE + R"(,"id":"bare"})");
    const auto bare = hosting::load_config("bare");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->created, 0);
    EXPECT_FALSE(bare->templ);
    EXPECT_EQ(bare->schedule.backupHours, 0u);
}

TEST(HostedServers, ARecordBrokenAnywhereIsAbsent) {
    // Each text has one thing wrong, so each tests one rule. A negative or fractional ramMb is
    // refused, even 1.0, as is port 65536, one past the 16-bit range. A null schedule or created
    // is refused although leaving the key out is fine. Nested objects need their own keys too: the
    // template lacks its version, the extra port its protocol. The last name holds the byte 0xff,
    // which can't occur in UTF-8.
    const std::string broken[] = {
        R"("id":"x","name":"n","loader":"paper","ramMb":1,"port":1)",  // no "mc"
        R"("id":"x",)" + BASE + R"(,"port":1)",                         // a key twice
        R"("id":"x","name":"n","loader":"paper","mc":"1","ramMb":-1,"port":1)",
        R"("id":"x","name":"n","loader":"paper","mc":"1","ramMb":1,"port":65536)",
        R"("id":"x","name":"n","loader":"paper","mc":"1","ramMb":1.0,"port":1)",
        R"("id":"x",)" + BASE + R"(,"schedule":null)",
        R"("id":"x",)" + BASE + R"(,"created":null)",
        R"("id":"x",)" + BASE + R"(,"template":{"id":"t","name":"T"})",
        R"("id":"x",)" + BASE + R"(,"extraPorts":[{"id":"e","name":"E","port":1}])",
        R"("id":"x",)" + BASE + R"(,"launch":"-jar")",
        "\"id\":\"x\",\"name\":\"\xff\"" + BASE.substr(BASE.find(",\"loader")),
    };
    for (const auto& fields : broken) {
        record("srv", "{" + fields + "}");
        EXPECT_FALSE(hosting::load_config("srv")) << fields;
    }
    // The object itself is good; the text after its closing brace alone makes the record absent.
    record("srv", "{\"id\":\"x\"," + BASE + "} trailing");
    EXPECT_FALSE(hosting::load_config("srv"));
    // A folder that doesn't exist gives the same empty result as a broken record.
    EXPECT_FALSE(hosting::load_config("missing"));
}

TEST(HostedServers, AllConfigsNewestFirstAndOnlyValidIds) {
    EXPECT_TRUE(hosting::all_configs().empty());
    EXPECT_FALSE(fs::exists(paths::data_dir() / "hosted-servers"));  // never made by reading

    // The id inside is "x" for all of them, so the ids compared below can only come from the
    // folder names.
    const auto with_created = [](std::int64_t t) { return fmt::format(R"({{"id":"x",{},"created":{}}})", BASE, t); };
    record("old", with_created(1));
    record("new", with_created(30));
    record("same-a", with_created(20));
    record("same-b", with_created(20));
    // With 99 it would be the newest, but the capital letter makes the folder name no valid id, so
    // "new" with 30 must come first.
    record("Upper", with_created(99));
    record("broken", "{");

    std::vector<std::string> ids;
    for (const auto& c : hosting::all_configs()) ids.push_back(c.id);
    // Six folders were written; "Upper" and "broken" are left out.
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids.front(), "new");
    EXPECT_EQ(ids.back(), "old");
    std::vector<std::string> listed;  // equal times keep the listing's order
    for (const auto& e : fs::directory_iterator(paths::data_dir() / "hosted-servers"))
        if (e.path().filename().string().starts_with("same-")) listed.push_back(e.path().filename().string());
    // A directory has no set order, so the expected order of the two equal times is read from the
    // directory instead of being written down here.
    EXPECT_EQ((std::vector<std::string>{ids[1], ids[2]}), listed);
}

// quarven-server.json as it is saved: every key in its order, absent values as null.
TEST(HostedServerRecords, RealisticDocumentsComeBackByteIdentical) {
    using testkit::rewritten;
    // Each text is read into its type and written out again. The cases cover optional values both
    // set and null, and lists both filled and empty.
    const testkit::RoundTrip cases[] = {
        {"TemplateRef", rewritten<hosting::TemplateRef>, R"({"id":"skyblock-classic","name":"Skyblock Classic","version":"3"})"},
        {"ExtraPort", rewritten<hosting::ExtraPort>,
         R"({"id":"5f0c6a1e9b7d4c2e8a3f1b6d0e9c7a25","name":"Voice chat","port":24454,"protocol":"udp","kind":"voice","tunnelId":"7c1d0e5a-3b2f-4a6c-9d8e-1f0a2b3c4d5e","address":"quiet-meadow.gl.joinmc.link:24454"})"},
        {"ExtraPort (not public yet)", rewritten<hosting::ExtraPort>,
         R"({"id":"0a1b2c3d4e5f60718293a4b5c6d7e8f9","name":"Map","port":8100,"protocol":"tcp","kind":null,"tunnelId":null,"address":null})"},
        {"Schedule", rewritten<hosting::Schedule>, R"({"backupHours":6,"keep":5,"restartHour":4})"},
        {"Schedule (no restart)", rewritten<hosting::Schedule>, R"({"backupHours":0,"keep":0,"restartHour":null})"},
        {"ServerConfig", rewritten<hosting::ServerConfig>, R"({
  "id": "survival-k3x9q2",
  "name": "Survival with friends",
  "loader": "fabric",
  "mc": "1.21.4",
  "ramMb": 4096,
  "port": 25565,
  "created": 1734000000000,
  "loaderVersion": "0.16.9",
  "javaComponent": "java-runtime-delta",
  "launch": [
    "-jar",
    "fabric-server-launch.jar",
    "nogui"
  ],
  "template": {
    "id": "skyblock-classic",
    "name": "Skyblock Classic",
    "version": "3"
  },
  "public": true,
  "tunnelId": "7c1d0e5a-3b2f-4a6c-9d8e-1f0a2b3c4d5e",
  "publicAddress": "quiet-meadow.gl.joinmc.link",
  "extraPorts": [
    {
      "id": "5f0c6a1e9b7d4c2e8a3f1b6d0e9c7a25",
      "name": "Voice chat",
      "port": 24454,
      "protocol": "udp",
      "kind": "voice",
      "tunnelId": null,
      "address": null
    }
  ],
  "schedule": {
    "backupHours": 6,
    "keep": 5,
    "restartHour": null
  },
  "lastBackup": 1734086400000
})"},
        {"ServerConfig (new vanilla)", rewritten<hosting::ServerConfig>, R"({
  "id": "creative-a1",
  "name": "Creative",
  "loader": "vanilla",
  "mc": "1.20.1",
  "ramMb": 2048,
  "port": 25566,
  "created": 1733900000000,
  "loaderVersion": null,
  "javaComponent": null,
  "launch": [],
  "template": null,
  "public": false,
  "tunnelId": null,
  "publicAddress": null,
  "extraPorts": [],
  "schedule": {
    "backupHours": 0,
    "keep": 0,
    "restartHour": null
  },
  "lastBackup": 0
})"},
    };
    // Compared as text, not as parsed JSON, so a moved key, a dropped null or a changed indent
    // fails as well.
    for (const auto& c : cases) EXPECT_EQ(c.rewrite(c.document), c.document) << c.record;
}

TEST(HostedServers, TheMinecraftVersionOfANeoForgeVersion) {
    // The odd ones pin how parts are read: leading zeros and a single plus are accepted, while an
    // empty part, a space or a letter is not. 4294967295 is the largest 32-bit number, and one
    // more is refused.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"20.4.80-beta", "1.20.4"},
        {"21.0.10", "1.21"},
        {"21.1.77", "1.21.1"},
        {"20.2.3.4", "1.20.2"},
        {"26.1.0.5-beta", "26.1"},
        {"26.1.2.1", "26.1.2"},
        {"26.1.3", std::nullopt},
        {"47.1.106", std::nullopt},
        {"20.2", std::nullopt},
        {"20.x.3", std::nullopt},
        {"20.04.1", "1.20.4"},
        {"+20.4.1", "1.20.4"},
        {"++20.4.1", std::nullopt},
        {"-20.4.1", std::nullopt},
        {"4294967295.1.1.1", "4294967295.1.1"},
        {"4294967296.1.1", std::nullopt},
        {"20..1", std::nullopt},
        {"20.4.1.", std::nullopt},
        {"20.4. 1", std::nullopt},
        {"21", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [version, mc] : cases) EXPECT_EQ(loaders::neoforge_mc(version), mc) << version;
}

}  // namespace
