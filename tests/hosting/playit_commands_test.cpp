#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <regex>

#include "core/files_hooks.hpp"
#include "core/jsonutil.hpp"
#include "hosting/hosting.hpp"
#include "hosting/playit_tunnel_kit.hpp"
#include "support/calls.hpp"
#include "support/keyring.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tunnelkit;
using fake::PlayitApi;

// The answer both for an id that breaks the id rule and for a well-formed id without a record, so
// a caller can't tell the two apart.
const std::string CMD_GONE = "That server isn't there anymore.";
// The ids differ so that a list of deleted tunnels shows which ones went and in what order.
const std::string CMD_TUN_A = "11111111-2222-3333-4444-555555555555";
const std::string CMD_TUN_B = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
const std::string CMD_TUN_C = "99999999-8888-7777-6666-555555555555";

// Adds short forms for the command calls to the Tunnels fixture. The tests plant records as files,
// run a command and load the record again, so they see what was saved and not just what was
// answered.
class PlayitCommands : public Tunnels {
protected:
    static commands::Answer run(const std::string& name, Json args = Json::object()) {
        return testkit::call(name, std::move(args));
    }
    static std::string refused(const std::string& name, Json args) { return testkit::refusal(run(name, std::move(args))); }
    // Builds the arguments of playit_add_port without checking them, so tests can pass bad names,
    // ports and protocols. A null kind is stored as no kind.
    static Json add(const std::string& id, const std::string& name, int port, const std::string& protocol,
                    Json kind = nullptr) {
        return {{"id", id}, {"name", name}, {"port", port}, {"protocol", protocol}, {"kind", std::move(kind)}};
    }
    // Counts the events since the test began, so a test that has already caused some must compare
    // with an earlier count.
    std::size_t states() const { return shell->events("playit://state").size(); }
    // The tunnel work has handed over to the address watchers, so its last step is done by
    // the time they have asked the service once.
    bool tunnel_work_done() const {
        return testkit::eventually([&] { return api.server.count("/v1/tunnels/list") >= 1; });
    }
    // Keeps the order in which the requests arrived, so a test may compare the order as well as
    // the ids.
    static std::vector<std::string> deleted(const PlayitApi& api) {
        std::vector<std::string> out;
        for (const auto& b : api.bodies("/tunnels/delete")) out.push_back(b["tunnel_id"].get<std::string>());
        return out;
    }
    // No agent program here: none named, none on PATH.
    void no_agent() {
        ::unsetenv("QUARVEN_PLAYIT_AGENT");
        path_.emplace("PATH", "/nonexistent");
    }
    std::optional<hostkit::ScopedEnv> path_;
};

// A public server with its tunnel and address, one extra port with a tunnel and an address,
// one with an address only.
std::string cmd_public_record(std::string_view id) {
    // The extra text starts with a comma because it is spliced in after the keys that
    // tunnel_record writes. Doubled braces are fmt's escape for a single one; the plain pairs take
    // CMD_TUN_A for the server and CMD_TUN_B for port p1.
    return tunnel_record(id, 25565, true,
                         fmt::format(R"(,"tunnelId":"{}","publicAddress":"play.example.test","extraPorts":[)"
                                     R"({{"id":"p1","name":"Voice","port":24454,"protocol":"udp","kind":"voicechat","tunnelId":"{}","address":"v.example.test:5"}},)"
                                     R"({{"id":"p2","name":"Map","port":8100,"protocol":"tcp","address":"m.example.test:6"}}])",
                                     CMD_TUN_A, CMD_TUN_B));
}

// The id has to be checked before it becomes part of a path. Each of the four commands is tried
// with a path that climbs out, an upper-case letter, 65 letters and an empty id.
TEST_F(PlayitCommands, ServerCommandsRefuseIdsOutsideTheIdRule) {
    // A record one folder above hosted-servers/, where a joined "../x" would lead.
    const fs::path planted = hosting::server_dir("x").parent_path().parent_path() / "x" / "quarven-server.json";
    // The planted record is public and has a tunnel, so a command that followed the path would
    // have something to rewrite and something to delete. Unchanged bytes and zero requests show
    // that none did.
    const std::string bytes = tunnel_record("x", 25565, true, R"(,"tunnelId":"11111111-2222-3333-4444-555555555555")");
    testkit::write_file(planted, bytes);
    for (const std::string& id : {std::string("../x"), std::string("A"), std::string(65, 'a'), std::string()}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(refused("playit_set_public", {{"id", id}, {"public", false}}), CMD_GONE);
        EXPECT_EQ(refused("playit_set_public", {{"id", id}, {"public", true}}), CMD_GONE);
        EXPECT_EQ(refused("playit_refresh", {{"id", id}}), CMD_GONE);
        EXPECT_EQ(refused("playit_add_port", add(id, "Voice", 24454, "udp")), CMD_GONE);
        EXPECT_EQ(refused("playit_remove_port", {{"id", id}, {"portId", "p1"}}), CMD_GONE);
        EXPECT_EQ(refused("playit_remove_port", {{"id", id}}), CMD_GONE) << "the id goes before the other keys";
    }
    EXPECT_EQ(testkit::read_file(planted), bytes);
    EXPECT_EQ(api.server.count(), 0u);
    EXPECT_EQ(states(), 0u);
}

TEST_F(PlayitCommands, AddPortRefusesInOrderAndStoresWhatItAccepts) {
    hostkit::write_record("s", tunnel_record("s", 25565, false));
    const std::string before = record_bytes("s");
    struct Refusal {
        const char* name;
        int port;
        const char* protocol;
        std::string sentence;
    };
    // The first row breaks three rules at once and must be answered for its name, so the name is
    // checked first. The second name is made of blanks only, one of them the wide ideographic
    // space. Protocols must match exactly, without upper case or a trailing blank. In the last row
    // the server itself already holds TCP 25565.
    const Refusal refusals[] = {
        {"", 80, "TCP", "Give the port a name."},
        {" \xE3\x80\x80\t", 2000, "tcp", "Give the port a name."},
        {"Voice", 1023, "tcp", "Use a port from 1024 to 65535."},
        {"Voice", 2000, "TCP", "A port is UDP or TCP."},
        {"Voice", 2000, "tcp ", "A port is UDP or TCP."},
        {"Voice", 25565, "tcp", "Port 25565 is already public."},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.sentence);
        EXPECT_EQ(refused("playit_add_port", add("s", r.name, r.port, r.protocol)), r.sentence);
    }
    // Compared as bytes, since even a rewrite with the same content would mean that a refused call
    // had saved.
    EXPECT_EQ(record_bytes("s"), before);
    EXPECT_EQ(refused("playit_add_port", add("gone", "Voice", 2000, "tcp")), CMD_GONE);

    // 40 two-byte characters, blanks around them.
    std::string long_name = " ";
    for (int i = 0; i < 40; ++i) long_name += "\xC3\xA9";
    // The expected name is 30 letters, 60 bytes. Blanks have to be trimmed before the cut: cut
    // first, the leading blank would use up one place and leave 29 letters.
    std::string cut;
    for (int i = 0; i < 30; ++i) cut += "\xC3\xA9";
    // 1024 here and 65535 below are the two ends of the allowed range; 1023 was refused above.
    const auto a = run("playit_add_port", add("s", "Low", 1024, "tcp"));
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ((*a)["extraPorts"].size(), 1u);
    ASSERT_TRUE(run("playit_add_port", add("s", long_name + " ", 65535, "udp", "voicechat")));
    // A port is taken as a pair of number and protocol. The server holds 25565 for TCP, so UDP is
    // still free the first time and refused the second.
    ASSERT_TRUE(run("playit_add_port", add("s", "Same as the server", 25565, "udp")));
    EXPECT_EQ(refused("playit_add_port", add("s", "Again", 25565, "udp")), "Port 25565 is already public.");
    // The other protocol of a port already there.
    ASSERT_TRUE(run("playit_add_port", add("s", "Low udp", 1024, "udp")));

    const auto ports = load("s").extraPorts;
    ASSERT_EQ(ports.size(), 4u);
    // Ports stay in the order they were added, so index 1 is the long name and index 2 the one
    // without a kind.
    EXPECT_EQ(ports[1].name, cut);
    EXPECT_EQ(ports[1].kind, "voicechat");
    EXPECT_EQ(ports[2].kind, std::nullopt);
    const std::regex hex32("[0-9a-f]{32}");
    // A set drops duplicates, so four entries at the end prove four different ids.
    std::set<std::string> ids;
    for (const auto& p : ports) {
        EXPECT_TRUE(std::regex_match(p.id, hex32)) << p.id;
        ids.insert(p.id);
    }
    EXPECT_EQ(ids.size(), 4u);
    // Adding ports to a server that isn't public neither tells the page nor asks the service; the
    // new ports come back in the answer.
    EXPECT_EQ(states(), 0u);
    EXPECT_EQ(api.server.count(), 0u);
}

TEST_F(PlayitCommands, AddPortWritesTheSevenKeysOfAPort) {
    // The record has neither extraPorts nor a public key, so the command must cope with a file
    // that lacks them.
    hostkit::write_record("s", R"({"id":"s","name":"S","loader":"paper","mc":"1.21","ramMb":1024,"port":25565})");
    ASSERT_TRUE(run("playit_add_port", add("s", "Map", 8100, "tcp")));
    // The id is random, so it is read back and put into the expected text.
    const std::string id = load("s").extraPorts.at(0).id;
    const Json written = Json::parse(record_bytes("s"));
    const Json port = written["extraPorts"][0];
    std::vector<std::string> keys;
    for (const auto& [k, v] : port.items()) keys.push_back(k);
    EXPECT_EQ(port, Json::parse(fmt::format(R"({{"id":"{}","name":"Map","port":8100,"protocol":"tcp","kind":null,"tunnelId":null,"address":null}})", id)));
    EXPECT_EQ(keys.size(), 7u);
    // Parsing loses the layout, so the raw text is searched too: the keys stand in this order,
    // indented by six spaces, and unset values are written as null instead of being left out.
    EXPECT_NE(record_bytes("s").find(fmt::format(
                  "\"id\": \"{}\",\n      \"name\": \"Map\",\n      \"port\": 8100,\n      \"protocol\": \"tcp\",\n"
                  "      \"kind\": null,\n      \"tunnelId\": null,\n      \"address\": null",
                  id)),
              std::string::npos)
        << record_bytes("s");
}

TEST_F(PlayitCommands, AddPortStartsTheTunnelWorkOnlyForARunningPublicServer) {
    hostkit::write_record("idle", tunnel_record("idle", 25566, true));
    ASSERT_TRUE(run("playit_add_port", add("idle", "Voice", 24454, "udp", "voicechat")));
    // There is no event to wait for when nothing should happen; the pause gives wrongly started
    // work time to show up as a request.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(api.server.count(), 0u);

    agent_script("out:playit connected");
    hostkit::write_record("live", tunnel_record("live", 25565, true));
    // Planting makes the server count as running, which is what sets it apart from the idle one
    // above.
    hostkit::plant("live", 2);
    ASSERT_TRUE(run("playit_add_port", add("live", "Voice", 24454, "udp", "voicechat")));
    // The command answers before the tunnels exist, so the record is polled until the port has its
    // id.
    ASSERT_TRUE(testkit::eventually([&] { return load("live").extraPorts.at(0).tunnelId.has_value(); }));
    EXPECT_TRUE(tunnel_work_done());
    EXPECT_TRUE(playit::test_hooks::stop_watchers(10s));
    // The fake numbers tunnels as they are made, so these ids show that the server's own tunnel
    // comes before the port's.
    EXPECT_EQ(load("live").tunnelId, "tunnel-1");
    EXPECT_EQ(load("live").extraPorts.at(0).tunnelId, "tunnel-2");
    // One run of the tunnel work: the server's tunnel and the port's.
    const auto made = api.bodies("/tunnels/create");
    // Exactly two, so the work didn't run twice and make a second pair of tunnels.
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[1]["origin"]["data"]["local_port"], 24454);
    EXPECT_EQ(made[1]["port_type"], "udp");
}

TEST_F(PlayitCommands, RemovePortDeletesItsTunnelAndAlwaysRewrites) {
    // Commands save records indented, so this compact text works as a marker: once the bytes
    // differ, the file has been written again, even if its content is equal.
    const std::string compact = cmd_public_record("s");
    hostkit::write_record("s", compact);
    const auto unchanged = load("s");

    // No such port: the record is written again as it was.
    const auto same = run("playit_remove_port", {{"id", "s"}, {"portId", "nope"}});
    ASSERT_TRUE(same) << same.error();
    EXPECT_NE(record_bytes("s"), compact);
    EXPECT_EQ(Json(load("s")), Json(unchanged));
    EXPECT_EQ((*same)["extraPorts"], Json(unchanged)["extraPorts"]);
    EXPECT_EQ((*same)["tunnelId"], CMD_TUN_A);
    EXPECT_EQ(api.server.count(), 0u);

    // A failed deletion is only logged; the port goes all the same.
    api.script("/tunnels/delete", {PlayitApi::fail("TunnelNotFound")});
    // Port p1 owns the second tunnel; the server's own tunnel must survive the removal.
    const auto removed = run("playit_remove_port", {{"id", "s"}, {"portId", "p1"}});
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(deleted(api), std::vector<std::string>{CMD_TUN_B});
    EXPECT_TRUE(logged("playit: couldn't delete a tunnel: playit refused that (TunnelNotFound)."));
    const auto after = load("s");
    ASSERT_EQ(after.extraPorts.size(), 1u);
    EXPECT_EQ(after.extraPorts[0].id, "p2");
    EXPECT_EQ(after.tunnelId, CMD_TUN_A);

    // A port without a tunnel: no request.
    ASSERT_TRUE(run("playit_remove_port", {{"id", "s"}, {"portId", "p2"}}));
    // Still the one deletion from p1, since p2 had an address but no tunnel.
    EXPECT_EQ(api.server.count("/tunnels/delete"), 1u);
    EXPECT_TRUE(load("s").extraPorts.empty());
    EXPECT_EQ(states(), 0u);
}

TEST_F(PlayitCommands, SetPublicFalseDeletesEveryTunnelAndClearsAddresses) {
    hostkit::write_record("s", cmd_public_record("s"));
    const auto answer = run("playit_set_public", {{"id", "s"}, {"public", false}});
    ASSERT_TRUE(answer) << answer.error();
    // The server's own tunnel goes first, then those of the ports. Port p2 has none and adds no
    // request.
    EXPECT_EQ(deleted(api), (std::vector<std::string>{CMD_TUN_A, CMD_TUN_B}));
    const auto r = load("s");
    EXPECT_FALSE(r.isPublic);
    EXPECT_EQ(r.tunnelId, std::nullopt);
    EXPECT_EQ(r.publicAddress, std::nullopt);
    // The ports themselves stay, so the server can be made public again with the same list; they
    // lose just their tunnel and address.
    ASSERT_EQ(r.extraPorts.size(), 2u);
    for (const auto& p : r.extraPorts) {
        EXPECT_EQ(p.tunnelId, std::nullopt);
        EXPECT_EQ(p.address, std::nullopt);
    }
    // The answer must show the record as saved, not as it was before the change.
    EXPECT_EQ((*answer)["extraPorts"], Json(r)["extraPorts"]);
    EXPECT_EQ((*answer)["public"], false);
    EXPECT_EQ(states(), 1u);

    // Never public: still saved and told.
    const std::string compact = tunnel_record("never", 25565, false);
    hostkit::write_record("never", compact);
    ASSERT_TRUE(run("playit_set_public", {{"id", "never"}, {"public", false}}));
    // The compact text is gone, so the record was saved although nothing in it had to change.
    EXPECT_NE(record_bytes("never"), compact);
    EXPECT_EQ(states(), 2u);
    EXPECT_EQ(api.server.count("/tunnels/delete"), 2u);
}

// The agent is shared by the servers and has to run as long as a public one is running. Here only
// the second server is planted as running, so closing the first must not stop the agent.
TEST_F(PlayitCommands, SetPublicFalseStopsTheAgentWithTheLastPublicServer) {
    agent_script("out:playit connected");
    hostkit::write_record("s", cmd_public_record("s"));
    hostkit::write_record("other", tunnel_record("other", 25570, true));
    hostkit::plant("other", 2);
    playit::ensure_agent();
    // Waits for the agent to connect, so that the later "off" is a real change and not a start
    // that hadn't finished.
    ASSERT_TRUE(testkit::eventually([] { return playit::status().agent == "online"; }));

    // Another public server still runs: the agent stays.
    ASSERT_TRUE(run("playit_set_public", {{"id", "s"}, {"public", false}}));
    EXPECT_TRUE(playit::agent_running());

    ASSERT_TRUE(run("playit_set_public", {{"id", "other"}, {"public", false}}));
    EXPECT_FALSE(playit::agent_running());
    EXPECT_EQ(playit::status().agent, "off");
}

TEST_F(PlayitCommands, SetPublicFalseAnswersAFailedSave) {
    hostkit::write_record("s", cmd_public_record("s"));
    const std::string before = record_bytes("s");
    // Fails writes by file name, so just the server record is hit and other files can still be
    // written.
    files::test_hooks::fail_writes([](const fs::path& p) { return p.filename() == "quarven-server.json"; });
    const auto answer = run("playit_set_public", {{"id", "s"}, {"public", false}});
    // Taken off before the checks, so a check that ends the test can't leave writes failing for
    // the next one.
    files::test_hooks::fail_writes({});
    EXPECT_EQ(testkit::refusal(answer), "Couldn't save the server settings.");
    // The tunnels are gone already; the file keeps the old ids.
    EXPECT_EQ(api.server.count("/tunnels/delete"), 2u);
    EXPECT_EQ(record_bytes("s"), before);
    // The event follows the save, so a failed save must not tell the page about a change.
    EXPECT_EQ(states(), 0u);
}

// The refusals come in a fixed order: the record, then the agent program, then the account link.
// The block starts with neither agent nor secret and adds the agent halfway, so each sentence
// shows which check came first.
TEST_F(PlayitCommands, SetPublicTrueRefusesInOrderThenMakesTheTunnel) {
    const std::string compact = tunnel_record("s", 25565, false);
    hostkit::write_record("s", compact);
    const auto set_true = [&](const char* id) { return refused("playit_set_public", {{"id", id}, {"public", true}}); };
    {
        hostkit::ScopedEnv path("PATH", "/nonexistent");
        ::unsetenv("QUARVEN_PLAYIT_AGENT");
        store->entries.clear();
        EXPECT_EQ(set_true("gone"), CMD_GONE);
        EXPECT_EQ(set_true("s"), "The playit agent isn't installed on this computer. Install it, then try again.");
        ::setenv("QUARVEN_PLAYIT_AGENT", QUARVEN_TEST_PLAYIT_AGENT, 1);
        EXPECT_EQ(set_true("s"), "Link playit first.");
    }
    // None of the refusals may have marked the server public, or it would be public without a
    // tunnel.
    EXPECT_EQ(record_bytes("s"), compact);
    EXPECT_EQ(states(), 0u);

    store->entries[std::string(playit::SECRET_ENTRY)] = KEY;
    agent_script("out:playit connected");
    hostkit::plant("s", 2);
    const auto answer = run("playit_set_public", {{"id", "s"}, {"public", true}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["public"], true);
    EXPECT_TRUE(load("s").isPublic);
    // At least one, because the background work may already have sent events of its own.
    EXPECT_GE(states(), 1u);
    ASSERT_TRUE(testkit::eventually([&] { return load("s").tunnelId == "tunnel-1"; }));
    EXPECT_TRUE(tunnel_work_done());
    EXPECT_TRUE(playit::agent_running());
}

TEST_F(PlayitCommands, RefreshLooksAgainOnlyForAPublicServer) {
    // The server has a tunnel id but isn't public, so the public flag and not the id must decide
    // whether the service is asked.
    hostkit::write_record("priv", tunnel_record("priv", 25565, false, fmt::format(R"(,"tunnelId":"{}")", CMD_TUN_A)));
    ASSERT_TRUE(run("playit_refresh", {{"id", "priv"}}));
    EXPECT_TRUE(playit::test_hooks::stop_watchers(10s));
    EXPECT_EQ(api.server.count(), 0u);

    hostkit::write_record("pub", tunnel_record("pub", 25565, true, fmt::format(R"(,"tunnelId":"{}")", CMD_TUN_A)));
    // The listing has to carry the id from the record, since the address is picked out by tunnel
    // id.
    const Json listed{{"tunnels",
                       Json::array({{{"id", CMD_TUN_A},
                                     {"connect_addresses", Json::array({{{"type", "domain"}, {"value", {{"address", "pub.example.test"}}}}})}}})}};
    api.script("/v1/tunnels/list", {PlayitApi::success(listed)});
    const auto answer = run("playit_refresh", {{"id", "pub"}});
    ASSERT_TRUE(answer) << answer.error();
    // The answer comes back before the lookup is done. Reading with a null default accepts the key
    // both as null and as absent.
    EXPECT_EQ(answer->value("publicAddress", Json()), Json());
    ASSERT_TRUE(testkit::eventually([&] { return load("pub").publicAddress == "pub.example.test"; }));
    EXPECT_TRUE(playit::test_hooks::stop_watchers(10s));
    EXPECT_EQ(api.server.count("/v1/tunnels/list"), 1u);
    // The list request is the only one, so a refresh of a server that has a tunnel doesn't make
    // another.
    EXPECT_EQ(api.server.count(), 1u);
}

TEST_F(PlayitCommands, StatusLogAndLinkCommands) {
    const auto status = run("playit_status");
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, Json(playit::status()));
    EXPECT_EQ(run("playit_log"), commands::Answer(Json::array()));

    agent_script("lines:350:line");
    playit::ensure_agent();
    ASSERT_TRUE(testkit::eventually([&] {
        const auto log = run("playit_log");
        return log && log->size() == 300 && (*log)[299] == "line 350";
    }));

    // Without an agent program no link starts, and nothing changes.
    {
        hostkit::ScopedEnv path("PATH", "/nonexistent");
        hostkit::ScopedEnv agent("QUARVEN_PLAYIT_AGENT", "");
        EXPECT_EQ(refused("playit_link_start", Json::object()),
                  "The playit agent isn't installed on this computer. Install it, then try again.");
    }
    EXPECT_FALSE(playit::link().has_value());

    // Cancel with no attempt, then with one: the flag is raised, the event goes out.
    const std::size_t before = states();
    auto cancelled = run("playit_link_cancel");
    ASSERT_TRUE(cancelled);
    EXPECT_EQ((*cancelled)["linking"], false);
    EXPECT_EQ(states(), before + 1);
    // The local attempt shares its cancel flag with the one handed to set_link, so the test can
    // see the command raise it.
    playit::Link attempt{"https://claim.example.test/abc"};
    playit::set_link(attempt);
    playit::set_link_error("It took too long.");
    // An old link error doesn't hide an attempt that is still going on.
    EXPECT_EQ(playit::status().linking, true);
    cancelled = run("playit_link_cancel");
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(attempt.cancel->load());
    EXPECT_EQ((*cancelled)["linking"], false);
    // Cancelling ends the attempt but leaves the last error in the status; the disconnect test
    // shows where it is cleared.
    EXPECT_EQ((*cancelled)["linkError"], "It took too long.");
    EXPECT_EQ(shell->events("playit://state").back()["linking"], false);
    // One event for each cancel. Setting the link and its error directly sent none.
    EXPECT_EQ(states(), before + 2);
}

TEST_F(PlayitCommands, DisconnectClearsEveryRecordAndForgetsTheSecret) {
    // Three kinds of record: public with tunnels, private with a leftover tunnel, and private with
    // nothing to clear. Tunnels have to be deleted for the first two, but just the first file may
    // change.
    hostkit::write_record("pub", cmd_public_record("pub"));
    // Not public, no address: its tunnel goes, its file stays as it is.
    const std::string quiet = tunnel_record("quiet", 25566, false, fmt::format(R"(,"tunnelId":"{}")", CMD_TUN_C));
    hostkit::write_record("quiet", quiet);
    const std::string plain = tunnel_record("plain", 25567, false);
    hostkit::write_record("plain", plain);
    playit::set_link_error("Old failure.");
    playit::Link attempt{"https://claim.example.test/abc"};
    playit::set_link(attempt);
    ASSERT_TRUE(playit::load_secret());

    const auto answer = run("playit_disconnect");
    ASSERT_TRUE(answer) << answer.error();
    auto gone = deleted(api);
    // Sorted on both sides because the order in which the records are visited is not part of what
    // is checked.
    std::ranges::sort(gone);
    auto expected = std::vector<std::string>{CMD_TUN_A, CMD_TUN_B, CMD_TUN_C};
    std::ranges::sort(expected);
    EXPECT_EQ(gone, expected);
    const auto pub = load("pub");
    EXPECT_FALSE(pub.isPublic);
    EXPECT_EQ(pub.tunnelId, std::nullopt);
    EXPECT_EQ(pub.publicAddress, std::nullopt);
    for (const auto& p : pub.extraPorts) {
        EXPECT_EQ(p.tunnelId, std::nullopt);
        EXPECT_EQ(p.address, std::nullopt);
    }
    EXPECT_EQ(record_bytes("quiet"), quiet);
    EXPECT_EQ(record_bytes("plain"), plain);
    EXPECT_FALSE(store->entries.contains(std::string(playit::SECRET_ENTRY)));
    EXPECT_EQ((*answer)["linked"], false);
    EXPECT_EQ((*answer)["agent"], "off");
    // Unlike a cancel, a disconnect also clears the last link error.
    EXPECT_EQ((*answer)["linkError"], nullptr);
    // A link attempt in progress stays.
    EXPECT_EQ((*answer)["linking"], true);
    EXPECT_FALSE(attempt.cancel->load());
    EXPECT_TRUE(logged("playit: disconnected"));
    // The last event must already show the agent as off, or the page would keep an outdated state.
    EXPECT_EQ(shell->events("playit://state").back()["agent"], "off");
}

TEST_F(PlayitCommands, DisconnectWithoutASecretStillClearsTheRecords) {
    // Without a secret there is no key to send, so the tunnels can't be deleted at the service.
    // The records must still be cleared, and skipping the deletions isn't logged as a failure.
    store->entries.clear();
    hostkit::write_record("pub", cmd_public_record("pub"));
    const auto answer = run("playit_disconnect");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(api.server.count(), 0u);
    EXPECT_FALSE(logged("couldn't delete a tunnel"));
    const auto pub = load("pub");
    EXPECT_FALSE(pub.isPublic);
    EXPECT_EQ(pub.publicAddress, std::nullopt);
    EXPECT_EQ(pub.tunnelId, std::nullopt);
    EXPECT_EQ(pub.extraPorts.at(0).tunnelId, std::nullopt);
}

TEST_F(PlayitCommands, DisconnectWaitsForTheTunnelWorkOfAStartingServer) {
    agent_script("out:playit connected");
    // The first try at a tunnel has to fail, because the pause before the next try is where the
    // test holds the work.
    api.script("/tunnels/create", {PlayitApi::fail("SomethingBroke")});
    hostkit::write_record("s", tunnel_record("s", 25565, true));
    // The first promise tells the test that the work is inside its pause; the second lets it go
    // on.
    std::promise<void> holding;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> first{true};
    // The pause between two tries at the server's tunnel is taken with the lock held.
    playit::test_hooks::set_tunnel_waits({}, [&](const tasks::Cancel&, timing::Steady::duration d) {
        // Only the first pause of five seconds blocks, because a second set_value would throw. The
        // length is compared first, so a pause of another length can't use up the flag. Other
        // pauses shrink to 2 ms to keep the test quick.
        if (d == 5s && first.exchange(false)) {
            holding.set_value();
            released.wait();
        }
        std::this_thread::sleep_for(2ms);
        return true;
    });
    auto started = std::async(std::launch::async, [] { playit::server_started("s"); });
    ASSERT_EQ(holding.get_future().wait_for(20s), std::future_status::ready);

    auto disconnect = std::async(std::launch::async, [] { return testkit::call("playit_disconnect"); });
    // A timeout is the wanted result: the disconnect must wait for the lock. Had it gone ahead,
    // the work could still write a tunnel into a record that was just cleared.
    EXPECT_EQ(disconnect.wait_for(200ms), std::future_status::timeout);
    EXPECT_TRUE(store->entries.contains(std::string(playit::SECRET_ENTRY)));
    release.set_value();
    ASSERT_EQ(disconnect.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(disconnect.get());
    // Waits for the start to end and passes on an exception it may have thrown.
    started.get();
    EXPECT_FALSE(store->entries.contains(std::string(playit::SECRET_ENTRY)));
    EXPECT_FALSE(load("s").isPublic);
}

// A secret stored by hand with secret-tool, as the README tells, is the account link; the
// disconnect takes it away.
void playit_commands_in_a_keyring() {
    keystore::test_hooks::use_secret_service();
    auto shell = testkit::RecordingShell::install();
    // The service and account pairs are what the entry is found by; the label is just for display.
    // They must match what the keystore looks for, or the secret below would not be found.
    ASSERT_EQ(std::system("printf %s 00aa11bb | secret-tool store --label='playit agent' service QuarvenLauncher "
                          "account playit-agent-secret"),
              0);
    EXPECT_EQ(playit::load_secret(), "00aa11bb");
    EXPECT_TRUE(playit::status().linked);
    ASSERT_TRUE(testkit::call("playit_disconnect"));
    // Asks the keyring from outside the program. The lookup exits with an error when there is no
    // such entry, so a status other than zero means the secret is gone.
    EXPECT_NE(std::system("secret-tool lookup service QuarvenLauncher account playit-agent-secret >/dev/null"), 0);
    EXPECT_EQ(playit::load_secret(), std::nullopt);
}

// Runs twice: the outer run starts this same test again inside a keyring, and the inner run does
// the checks. The name passed on must match the suite and test name here, so a rename has to
// change both. A failure inside comes back as the exit code, with the output attached.
TEST(PlayitCommandsKeyring, AHandStoredSecretLinksUntilDisconnect) {
    if (testkit::inside_keyring()) return playit_commands_in_a_keyring();
    const auto run = testkit::run_in_keyring(testkit::Keyring::login, "PlayitCommandsKeyring.AHandStoredSecretLinksUntilDisconnect");
    EXPECT_EQ(run.code, 0) << run.output;
}

}  // namespace
