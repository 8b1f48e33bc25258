/*
 * Checks which public address is taken from playit.gg replies and how the background watchers
 * bring it into a server's record. The rule tests are plain calls: JSON goes in, an address or
 * nullopt comes out. The PlayitWatch tests write a record to disk, script the fake API, start a
 * watcher and read the record again once the address is there or the watchers have ended. The
 * pauses between polls are recorded in waits rather than slept through. For voice chat ports the
 * address travels one step further, into the mod's properties file in the server folder.
 */
#include <gtest/gtest.h>

#include "core/files_hooks.hpp"
#include "hosting/hosting.hpp"
#include "hosting/playit_tunnel_kit.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tunnelkit;
using fake::PlayitApi;

Json addr_entry(const std::string& type, const Json& value) { return {{"type", type}, {"value", value}}; }
Json addr_at(const std::string& address) { return {{"address", address}}; }
// Shapes entries like one tunnel of the list reply. The same wrapper serves connect_address,
// port_address and the scripted API answers.
Json addr_listed(Json entries) { return {{"id", "T"}, {"connect_addresses", std::move(entries)}}; }

TEST(PlayitAddressRules, ServerTunnelAddresses) {
    // A domain wins over an ip4 entry that stands before it. Among auto entries one without a port
    // is preferred, so "b.example" beats "a.example:1"; when each has a port, the first is taken
    // as it is. An ip4 address without a usable default port gets 25565, and -1 and 1.5 count as
    // unusable.
    const std::pair<Json, std::optional<std::string>> cases[] = {
        {Json::array({addr_entry("ip4", {{"address", "1.2.3.4"}, {"default_port", 25570}}), addr_entry("domain", addr_at("play.example"))}),
         "play.example"},
        {Json::array({addr_entry("auto", addr_at("a.example:1")), addr_entry("auto", addr_at("b.example"))}), "b.example"},
        {Json::array({addr_entry("auto", addr_at("a.example:1")), addr_entry("auto", addr_at("b.example:2"))}), "a.example:1"},
        {Json::array({addr_entry("addr4", addr_at("5.6.7.8:9")), addr_entry("ip4", addr_at("1.2.3.4"))}), "5.6.7.8:9"},
        {Json::array({addr_entry("ip4", addr_at("1.2.3.4"))}), "1.2.3.4:25565"},
        {Json::array({addr_entry("ip4", {{"address", "1.2.3.4"}, {"default_port", -1}})}), "1.2.3.4:25565"},
        {Json::array({addr_entry("ip4", {{"address", "1.2.3.4"}, {"default_port", 1.5}})}), "1.2.3.4:25565"},
        // An empty address goes on to the next entry; a missing value ends the search.
        {Json::array({addr_entry("domain", addr_at("")), addr_entry("domain", addr_at("second.example"))}), "second.example"},
        {Json::array({{{"type", "domain"}}, addr_entry("domain", addr_at("never.example"))}), std::nullopt},
        {Json::array({addr_entry("domain", {{"address", 7}}), addr_entry("auto", addr_at("never.example"))}), std::nullopt},
        // Only an address that can be handed on as a server address is kept.
        {Json::array({addr_entry("domain", addr_at("a.example\nx=y"))}), std::nullopt},
        {Json::array({addr_entry("other", addr_at("x.example"))}), std::nullopt},
        {Json::object(), std::nullopt},
    };
    for (const auto& [entries, out] : cases) EXPECT_EQ(playit::connect_address(addr_listed(entries)), out) << entries.dump();
    // A tunnel without the connect_addresses key gives no address and must not throw.
    EXPECT_EQ(playit::connect_address(Json{{"id", "T"}}), std::nullopt);
}

TEST(PlayitAddressRules, RunDataAddresses) {
    // Builds a tunnel in the run data shape, which names a custom and an assigned domain where the
    // list has connect addresses. The port is passed as Json so that a case can give a bad one.
    const auto tunnel = [](Json custom, Json assigned, Json port, std::string type) {
        return Json{{"custom_domain", custom}, {"assigned_domain", assigned}, {"port", {{"from", port}}}, {"tunnel_type", type}};
    };
    // The custom domain wins unless it is empty or null. The port is added when it is valid, isn't
    // 25565 and the tunnel isn't of the minecraft-java type: 19132 gives "d.example:19132" for
    // bedrock but plain "d.example" for Java. A port of -4 is dropped and the domain kept, whereas
    // a domain with a space in it gives nothing.
    const std::pair<Json, std::optional<std::string>> cases[] = {
        {tunnel("", "d.example", 25565, "minecraft-bedrock"), "d.example"},
        {tunnel("", "d.example", 19132, "minecraft-bedrock"), "d.example:19132"},
        {tunnel("", "d.example", 19132, "minecraft-java"), "d.example"},
        {tunnel("mine.example", "d.example", 19132, "x"), "mine.example:19132"},
        {tunnel(nullptr, "d.example", -4, "x"), "d.example"},
        {tunnel("", "", 19132, "x"), std::nullopt},
        {tunnel("", "bad example", 19132, "x"), std::nullopt},
    };
    for (const auto& [t, out] : cases) EXPECT_EQ(playit::rundata_address(t), out) << t.dump();
}

TEST(PlayitAddressRules, ExtraPortAddressesNeedAPort) {
    // Here an address without a port is useless, so a bare "d.example" is passed over for the auto
    // entry "a.example:1". When both carry a port, the domain wins even though it comes second. An
    // entry with no value still yields nothing, and so does an address with a line feed.
    const std::pair<Json, std::optional<std::string>> cases[] = {
        {Json::array({addr_entry("auto", addr_at("a.example:1")), addr_entry("domain", addr_at("d.example:2"))}), "d.example:2"},
        {Json::array({addr_entry("domain", addr_at("d.example")), addr_entry("auto", addr_at("a.example:1"))}), "a.example:1"},
        {Json::array({addr_entry("domain", addr_at("d.example")), {{"type", "auto"}}}), std::nullopt},
        {Json::array({addr_entry("domain", addr_at("a.example\nx=y:1"))}), std::nullopt},
    };
    for (const auto& [entries, out] : cases) EXPECT_EQ(playit::port_address(addr_listed(entries)), out) << entries.dump();
}

// Adds the two ways of waiting to the Tunnels fixture. A test has to let its watchers end before
// it compares files, since they write from the background.
class PlayitWatch : public Tunnels {
protected:
    // Until the watchers have ended by themselves.
    static bool watchers_done() { return playit::test_hooks::stop_watchers(10s); }
    // "/v1/tunnels/list" answering one tunnel of these connect addresses.
    void list(const std::string& id, Json entries) {
        // Answers with a single tunnel, so the id must be the tunnelId of the record or port under
        // test for the watcher to find it.
        api.script("/v1/tunnels/list", {PlayitApi::success({{"tunnels", Json::array({{{"id", id}, {"connect_addresses", entries}}})}})});
    }
    // Expects exactly 40 recorded waits, so waits must be empty when the watcher starts. The
    // second condition covers the time between the last wait and the watcher's end.
    bool polled_out() {
        return testkit::eventually([&] { return waits.all().size() == 40; }) && watchers_done();
    }
};

TEST_F(PlayitWatch, TheServerWatcherPollsFortyTimesThenEnds) {
    // The record is public and has a tunnel but no address yet, which is what gives the watcher
    // something to look for.
    hostkit::write_record("s", tunnel_record("s", 25565, true, R"(,"tunnelId":"T")"));
    const std::string before = record_bytes("s");
    playit::watch_address("s");
    ASSERT_TRUE(polled_out());
    // resize fills just the new places, so the list is ten waits of 3 s followed by thirty of 10
    // s, 330 s in total.
    std::vector<timing::Steady::duration> expected(10, 3s);
    expected.resize(40, 10s);
    EXPECT_EQ(waits.all(), expected);
    EXPECT_EQ(api.server.count("/v1/tunnels/list"), 40u);
    // Each round that gets no address from the list asks for the run data too, hence 40 requests
    // to both.
    EXPECT_EQ(api.server.count("/agents/rundata"), 40u);
    // Giving up leaves no trace: the record stays byte for byte and the shell hears nothing.
    EXPECT_EQ(record_bytes("s"), before);
    EXPECT_TRUE(shell->events("playit://state").empty());
}

TEST_F(PlayitWatch, AFailedListFallsBackToRunData) {
    hostkit::write_record("s", tunnel_record("s", 25565, true, R"(,"tunnelId":"T")"));
    api.script("/v1/tunnels/list", {PlayitApi::fail("Nope")});
    // The run data tunnel is matched by the id "T" from the record and has no port, so the bare
    // domain becomes the address.
    api.script("/agents/rundata", {PlayitApi::success({{"tunnels", Json::array({{{"id", "T"}, {"assigned_domain", "r.example"}}})}})});
    playit::watch_address("s");
    ASSERT_TRUE(testkit::eventually([] { return load("s").publicAddress == "r.example"; }));
    ASSERT_TRUE(watchers_done());
    // An address found in the first round means no pause at all: a watcher asks first and waits
    // afterwards.
    EXPECT_TRUE(waits.all().empty());
    EXPECT_EQ(shell->events("playit://state").size(), 1u);
}

// The watcher must look at the record again before it saves. What it read at the start may be out
// of date once the reply is in, and p.example would then be stored for a tunnel that is no longer
// the record's, or for a server made private.
TEST_F(PlayitWatch, ARecordChangedMeanwhileKeepsItsOwnAddress) {
    // The record changes while the service is being asked.
    const std::pair<const char*, std::string> changes[] = {
        {"another tunnel", tunnel_record("s", 25565, true, R"(,"tunnelId":"U")")},
        {"made private", tunnel_record("s", 25565, false, R"(,"tunnelId":"T")")},
    };
    for (const auto& [what, changed] : changes) {
        SCOPED_TRACE(what);
        hostkit::write_record("s", tunnel_record("s", 25565, true, R"(,"tunnelId":"T")"));
        // The handler rewrites the record while the watcher's request is open, which puts the
        // change between the read and the save on each run, without relying on timing. It holds
        // its own copy of the text, because it stays registered after this round of the loop.
        api.server.on("POST", "/v1/tunnels/list", [changed = changed](const fake::Request&) {
            hostkit::write_record("s", changed);
            return PlayitApi::success({{"tunnels", Json::array({addr_listed(Json::array({addr_entry("domain", addr_at("p.example"))}))})}});
        });
        playit::watch_address("s");
        // Makes sure that the request, and with it the change, has happened before the watchers
        // are waited for.
        ASSERT_TRUE(testkit::eventually([&] { return api.server.count("/v1/tunnels/list") > 0; }));
        ASSERT_TRUE(watchers_done());
        EXPECT_EQ(record_bytes("s"), changed);
        // Without this the second round would see the count of the first and stop waiting before
        // its own request was made.
        api.server.reset_counters();
    }
}

TEST_F(PlayitWatch, VoiceChatPortsTellTheModTheirHost) {
    // A piece of raw JSON that tunnel_record adds to the record. The kind "voicechat" is what
    // makes the watcher write the mod's settings as well, and the missing address is what makes it
    // poll.
    const std::string port = R"(,"extraPorts":[{"id":"v","name":"Voice","port":24454,"protocol":"udp","kind":"voicechat","tunnelId":"V"}])";
    list("V", Json::array({addr_entry("domain", addr_at("v.example:24454"))}));
    hostkit::write_record("fab", tunnel_record("fab", 25565, true, port, "fabric"));
    playit::watch_extra_addresses("fab");
    ASSERT_TRUE(testkit::eventually([] { return load("fab").extraPorts[0].address == "v.example:24454"; }));
    // The address in the record doesn't prove that the settings file is written yet; the end of
    // the watcher does.
    ASSERT_TRUE(watchers_done());
    // The file is new here, so it holds just the two keys. The colon before the port is escaped,
    // as the properties format treats a bare one as a separator.
    EXPECT_EQ(testkit::read_file(hosting::server_dir("fab") / "config/voicechat/voicechat-server.properties"),
              "port=24454\nvoice_host=v.example\\:24454\n");

    // Other lines stay byte for byte; the two keys take their places.
    hostkit::write_record("pap", tunnel_record("pap", 25566, true, port));
    // This server isn't a Fabric one, and its settings are under plugins instead of config.
    const fs::path props = hosting::server_dir("pap") / "plugins/voicechat/voicechat-server.properties";
    // The keys stand in the opposite order to a new file, with a comment, a blank line and spaces
    // around an equals sign in between, so a rewrite from scratch would show.
    testkit::write_file(props, "# voice\nvoice_host=old\nmax_voice_distance = 48.0\n\nport=1\n");
    playit::watch_extra_addresses("pap");
    ASSERT_TRUE(testkit::eventually([] { return load("pap").extraPorts[0].address.has_value(); }));
    ASSERT_TRUE(watchers_done());
    EXPECT_EQ(testkit::read_file(props), "# voice\nvoice_host=v.example\\:24454\nmax_voice_distance = 48.0\n\nport=24454\n");
    EXPECT_GE(shell->events("playit://state").size(), 2u);

    // A write that fails leaves the old file whole and says so in the log.
    const std::string old = testkit::read_file(props);
    // The hook fails writes by file name, so the record can still be saved while the settings
    // can't.
    files::test_hooks::fail_writes([&](const fs::path& p) { return p.filename() == props.filename(); });
    // Written without an address again, since a port that already has one would give the watcher
    // nothing to do.
    hostkit::write_record("pap", tunnel_record("pap", 25566, true, port));
    list("V", Json::array({addr_entry("domain", addr_at("w.example:24454"))}));
    playit::watch_extra_addresses("pap");
    // The new address is stored even though the settings file couldn't be written; the one doesn't
    // depend on the other.
    ASSERT_TRUE(testkit::eventually([] { return load("pap").extraPorts[0].address == "w.example:24454"; }));
    ASSERT_TRUE(watchers_done());
    // The hook refers to props, a local of this test, so it has to be taken out before the test
    // returns.
    files::test_hooks::fail_writes({});
    EXPECT_EQ(testkit::read_file(props), old);
    EXPECT_TRUE(logged("Couldn't write the voice chat settings of a hosted server"));
}

TEST_F(PlayitWatch, TheVoiceChatFileStaysInTheServerFolder) {
    // No extra ports and no watcher here: the test calls tell_voice_chat directly with a port it
    // builds itself.
    hostkit::write_record("fab", tunnel_record("fab", 25565, true, "", "fabric"));
    auto fab = load("fab");
    hosting::ExtraPort voice{.id = "v", .name = "Voice", .port = 24454, .protocol = "udp"};
    // A link where a folder belongs is replaced, never followed.
    const fs::path outside = testkit::temp_root() / "outside";
    fs::create_directories(outside);
    // The config folder of the server now points out of the server folder. A write that followed
    // the link would end up in outside, which is why that folder is checked for being empty.
    fs::create_directory_symlink(outside, hosting::server_dir("fab") / "config");
    playit::tell_voice_chat(fab, voice, "v.example:1");
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::is_symlink(hosting::server_dir("fab") / "config"));
    EXPECT_EQ(testkit::read_file(hosting::server_dir("fab") / "config/voicechat/voicechat-server.properties"),
              "port=24454\nvoice_host=v.example\\:1\n");

    // A record whose id isn't one names no folder.
    fab.id = "../outside";
    // The id is used to build a path, so one with ".." in it could lead out of the servers'
    // folder. The call doesn't throw; it writes nothing and leaves a line in the log.
    playit::tell_voice_chat(fab, voice, "v.example:1");
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(logged("Couldn't write the voice chat settings of a hosted server"));
}

// An address that can't be used is treated like one that hasn't been given out yet: the watcher
// keeps asking and the record stays as it was.
TEST_F(PlayitWatch, UnusableAddressesStayPendingUntilThePollsRunOut) {
    const std::pair<const char*, Json> cases[] = {
        {"a line feed", Json::array({addr_entry("domain", addr_at("a.example\nx=y:24454"))})},
        {"no port", Json::array({addr_entry("domain", addr_at("d.example"))})},
    };
    for (const auto& [what, entries] : cases) {
        SCOPED_TRACE(what);
        // polled_out waits for exactly 40 entries, and the second round would otherwise start with
        // the 40 of the first.
        waits.clear();
        const std::string port = R"(,"extraPorts":[{"id":"v","name":"Voice","port":24454,"protocol":"udp","kind":"voicechat","tunnelId":"V"}])";
        hostkit::write_record("fab", tunnel_record("fab", 25565, true, port, "fabric"));
        const std::string before = record_bytes("fab");
        list("V", entries);
        playit::watch_extra_addresses("fab");
        ASSERT_TRUE(polled_out());
        EXPECT_EQ(record_bytes("fab"), before);
        // Not even the folder may appear, since the settings are written once there is an address
        // to put in them.
        EXPECT_FALSE(fs::exists(hosting::server_dir("fab") / "config/voicechat"));
    }
}

}  // namespace
