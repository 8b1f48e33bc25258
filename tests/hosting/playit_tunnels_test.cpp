#include <gtest/gtest.h>

#include "hosting/hosting.hpp"
#include "hosting/playit_tunnel_kit.hpp"
#include "hosting/state.hpp"

#include <future>

namespace {

using namespace std::chrono_literals;
using namespace tunnelkit;
using fake::PlayitApi;

// In UUID form because the moved-port case expects a delete request for it, and delete_tunnel
// sends nothing for an id of another form.
const std::string TUN_OLD = "11111111-2222-3333-4444-555555555555";
const std::string TUN_FREE = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
const std::string TUN_CONNECT = "The playit.gg agent didn't connect. Check your internet connection or the agent log.";

TEST(PlayitTunnelRules, NamesKeepPrintableAsciiCutAt30AndTrimmed) {
    // The cut at 30 comes before the trim. In the fourth name the "x" lies past the 30th
    // character, so the cut drops it and the spaces left at the end are trimmed. In the first,
    // both bytes of the non-ASCII letter go before anything is counted, which leaves room for the
    // "E" as character 30.
    const std::pair<std::string, std::string> cases[] = {
        {"quarven \xC3\x85lands Survival World Extended 2", "quarven lands Survival World E"},
        {"quarven " + std::string(40, 'a'), "quarven " + std::string(22, 'a')},
        {"quarven Tab\there", "quarven Tabhere"},
        {"quarven My Server             x", "quarven My Server"},
        {"quarven  ", "quarven"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(playit::tunnel_name(in), out) << in;
}

TEST(PlayitTunnelRules, FieldsAreTextsOfTheAgentConfig) {
    const Json t = Json::parse(R"({"agent_config":{"fields":[{"name":"local_port","value":25565},
        {"name":"local_port","value":"1"},{"name":"other","value":"2"}]}})");
    // The first entry of the name decides, and its value is no text.
    EXPECT_EQ(playit::field(t, "local_port"), std::nullopt);
    EXPECT_EQ(playit::field(t, "other"), "2");
    EXPECT_EQ(playit::field(rundata_tunnel("x", "minecraft-java", "25565"), "local_port"), "25565");
    // A "fields" value that is no array gives no field instead of an exception.
    EXPECT_EQ(playit::field(Json{{"agent_config", {{"fields", "no"}}}}, "local_port"), std::nullopt);
}

// Record "s" on port 25565 with the tunnel id given, and another server "b".
class PlayitTry : public Tunnels {
protected:
    // Writes the record anew on each call, so a case starts with just the tunnel id it passes and
    // keeps nothing that an earlier case had in the record.
    hosting::ServerConfig server(std::optional<std::string> tunnel) {
        hostkit::write_record("s", tunnel_record("s", 25565, true, tunnel ? fmt::format(R"(,"tunnelId":"{}")", *tunnel) : ""));
        return load("s");
    }
};

TEST_F(PlayitTry, OneTryAtATunnel) {
    // Both claims are on port 25565, the port of "s". One record is private and the other public,
    // so a claim has to count whatever the server's visibility.
    hostkit::write_record("b", tunnel_record("b", 25565, false, R"(,"tunnelId":"claimed")"));
    hostkit::write_record("c", tunnel_record("c", 25565, true, R"(,"tunnelId":"claimed-too")"));
    struct Case {
        const char* what;
        std::optional<std::string> recorded;
        Json answer;
        std::string result;
        std::vector<std::string> deleted;
        std::size_t created;
    };
    // A pending tunnel is kept by its id alone, as its entry carries no port. A listed one must
    // also match the local port: the old tunnel points at 25566 while the record says 25565, so it
    // is deleted. The bedrock tunnel is on the right port but has the wrong type, so the search
    // passes it and adopts the third.
    const Case cases[] = {
        {"pending keeps it", "p1", rundata(Json::array(), Json::array({{{"id", "p1"}}})), "p1", {}, 0},
        {"listed on the port keeps it", "t1", rundata(Json::array({rundata_tunnel("t1", "minecraft-java", "25565")})), "t1", {}, 0},
        {"a moved port: deleted, a free one adopted",
         TUN_OLD,
         rundata(Json::array({rundata_tunnel(TUN_OLD, "minecraft-java", "25566"),
                              rundata_tunnel("bedrock", "minecraft-bedrock", "25565"),
                              rundata_tunnel(TUN_FREE, "minecraft-java", "25565")})),
         TUN_FREE,
         {TUN_OLD},
         0},
        {"another server's tunnel is never adopted",
         std::nullopt,
         rundata(Json::array({rundata_tunnel("claimed", "minecraft-java", "25565"),
                              rundata_tunnel("claimed-too", "minecraft-java", "25565")})),
         "tunnel-1",
         {},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        api.server.reset_counters();
        api.script("/agents/rundata", {PlayitApi::success(c.answer)});
        // Deletes and creates are counted as differences from here, so a case is judged by its own
        // requests.
        const auto before = api.bodies("/tunnels/delete").size();
        const auto created = api.server.count("/tunnels/create");
        EXPECT_EQ(playit::ensure_tunnel_retrying(KEY, server(c.recorded)), c.result);
        std::vector<std::string> deleted;
        const auto bodies = api.bodies("/tunnels/delete");
        for (auto i = before; i < bodies.size(); ++i) deleted.push_back(bodies[i]["tunnel_id"]);
        EXPECT_EQ(deleted, c.deleted);
        EXPECT_EQ(api.server.count("/tunnels/create") - created, c.created);
    }
    // The create request, byte for byte.
    EXPECT_EQ(api.server.requests("/tunnels/create").at(0).body,
              R"({"alloc":null,"enabled":true,"firewall_id":null,"name":"quarven My Server",)"
              R"("origin":{"data":{"agent_id":"agent-7","local_ip":"127.0.0.1","local_port":25565},"type":"agent"},)"
              R"("port_count":1,"port_type":"tcp","proxy_protocol":null,"tunnel_type":"minecraft-java"})");

    // Without an agent id, every attempt fails the same way, 5 s apart.
    api.script("/agents/rundata", {PlayitApi::success(rundata(Json::array(), Json::array(), std::nullopt))});
    // Four attempts have three pauses between them and none after the last. The list holds nothing
    // else, which also shows that the four cases above settled without a wait.
    EXPECT_EQ(playit::ensure_tunnel_retrying(KEY, server(std::nullopt)),
              std::unexpected(std::string("playit.gg didn't say which agent this is. Disconnect playit.gg and link it again.")));
    EXPECT_EQ(waits.all(), (std::vector<timing::Steady::duration>{5s, 5s, 5s}));
}

TEST_F(PlayitTry, AnswersWithoutATunnelAreTriedAgainFiveSecondsLater) {
    // An empty id counts as a failed attempt although the request itself succeeded; the second
    // answer is then taken after one pause.
    api.script("/tunnels/create", {PlayitApi::success({{"id", ""}}), PlayitApi::success({{"id", "t9"}})});
    EXPECT_EQ(playit::ensure_tunnel_retrying(KEY, server(std::nullopt)), "t9");
    EXPECT_EQ(waits.all(), std::vector<timing::Steady::duration>{5s});
    EXPECT_TRUE(logged("playit.gg: tunnel created for hosted server s"));

    api.script("/tunnels/create", {PlayitApi::success({{"id", ""}})});
    EXPECT_EQ(playit::ensure_tunnel_retrying(KEY, server(std::nullopt)),
              std::unexpected(std::string("playit.gg didn't say which tunnel it made.")));
    // Two requests came from the first call and four from the second. The one scripted answer
    // serves all four attempts of that second call.
    EXPECT_EQ(api.server.count("/tunnels/create"), 6u);
}

TEST_F(PlayitTry, AnAuthFailureForgetsTheSecretAndTheNextAttemptAsksNothing) {
    api.script("/agents/rundata", {PlayitApi::error({{"type", "auth"}, {"message", "revoked"}})});
    // The first attempt is refused and removes the stored secret. After one pause the second finds
    // none and ends the retries, so there is one request and one wait instead of four attempts,
    // even though KEY was passed in as an argument.
    EXPECT_EQ(playit::ensure_tunnel_retrying(KEY, server(std::nullopt)), std::unexpected(std::string("Link playit.gg first.")));
    EXPECT_FALSE(store->entries.contains(std::string(playit::SECRET_ENTRY)));
    EXPECT_EQ(api.server.count(), 1u);
    EXPECT_EQ(waits.all(), std::vector<timing::Steady::duration>{5s});
    EXPECT_TRUE(logged("playit.gg rejected the agent key (revoked); forgetting it"));
}

TEST_F(Tunnels, DeletingSendsOnlyUuidFormIdsAndOnlyLogsAFailure) {
    // Four spellings of a UUID are accepted: bare digits in either case, with hyphens, in braces
    // and as a URN. They reach the service exactly as given, not brought to one form.
    const std::string ids[] = {"0123456789abcdef0123456789ABCDEF", "01234567-89ab-cdef-0123-456789abcdef",
                               "{01234567-89ab-cdef-0123-456789abcdef}", "urn:uuid:01234567-89ab-cdef-0123-456789abcdef"};
    for (const auto& id : ids) playit::delete_tunnel(id);
    std::vector<std::string> sent;
    for (const auto& b : api.bodies("/tunnels/delete")) sent.push_back(b["tunnel_id"]);
    EXPECT_EQ(sent, std::vector<std::string>(std::begin(ids), std::end(ids)));

    const auto log_before = testkit::log_text();
    // These are too short, one digit short (31 instead of 32), ending in a letter that is no
    // hexadecimal digit, and empty. They are dropped without a request and without a log line.
    for (const std::string id : {"x", "0123456789abcdef0123456789abcde", "01234567-89ab-cdef-0123-456789abcdeg", ""})
        playit::delete_tunnel(id);
    EXPECT_EQ(api.server.count(), 4u);
    EXPECT_EQ(testkit::log_text(), log_before);

    api.script("/tunnels/delete", {PlayitApi::fail("TunnelNotFound")});
    playit::delete_tunnel(ids[0]);
    EXPECT_TRUE(logged("playit.gg: couldn't delete a tunnel: playit.gg refused that (TunnelNotFound)."));

    store->entries.clear();
    playit::delete_tunnel(ids[0]);
    // Four accepted ids and the one refused by the service make five; with the secret gone, the
    // last call adds none.
    EXPECT_EQ(api.server.count(), 5u);
}

TEST(PlayitTunnelLock, OneHolderAtATimeAndAWaitThatCanBeCancelled) {
    auto first = playit::tunnel_lock();
    ASSERT_TRUE(first);
    tasks::Cancel cancel;
    auto waiting = std::async(std::launch::async, [&] { return playit::tunnel_lock(cancel).has_value(); });
    // Still waiting after 50 ms means the lock is really held against the second caller. The
    // cancel then ends the wait with no lock, while the first holder keeps its own.
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    cancel.cancel();
    EXPECT_FALSE(waiting.get());

    // The lambda drops its lock as it returns, so the lock is free again once get() has answered.
    auto second = std::async(std::launch::async, [] { return playit::tunnel_lock().has_value(); });
    EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
    first.reset();
    EXPECT_TRUE(second.get());
    // This token was cancelled above. It ends a wait, but a lock that is free is still handed out
    // with it.
    EXPECT_TRUE(playit::tunnel_lock(cancel)) << "released again";
}

// --- server_started and server_stopped, with the stand-in agent

class PlayitStart : public Tunnels {
protected:
    void SetUp() override {
        Tunnels::SetUp();
        agent_script("out:playit connected");
    }
};

TEST_F(PlayitStart, NoSecretOrAPrivateServerAsksNothing) {
    hostkit::write_record("priv", tunnel_record("priv", 25565, false));
    // The secret is still stored here, so being private must be reason enough to ask nothing. It
    // is removed afterwards for the public server, and "gone" has no record at all.
    playit::server_started("priv");
    hostkit::write_record("pub", tunnel_record("pub", 25566, true));
    store->entries.clear();
    playit::server_started("pub");
    playit::server_started("gone");
    EXPECT_EQ(api.server.count(), 0u);
    EXPECT_FALSE(playit::agent_running());
    EXPECT_TRUE(shell->events("playit://state").empty());
}

TEST_F(PlayitStart, AnAgentThatDoesNotComeOnlineEndsTheStart) {
    hostkit::write_record("pub", tunnel_record("pub", 25565, true));
    agent_script("");  // runs and says nothing
    playit::server_started("pub");
    EXPECT_EQ(playit::status().agentError, TUN_CONNECT);
    EXPECT_EQ(playit::status().agent, "starting");
    const auto all = waits.all();
    // 120 waits of 500 ms are 60 s on the fake clock, though they take only a few real
    // milliseconds each.
    ASSERT_GE(all.size(), 120u);
    for (const auto w : all) EXPECT_EQ(w, 500ms);
    EXPECT_EQ(api.server.count(), 0u);

    // Stopped while being waited for: the wait ends at once.
    playit::stop_agent_now();
    ASSERT_TRUE(playit::wait_agent_gone(5s));
    // Clears the error of the first start, so the same sentence found further down must come from
    // the second one.
    playit::set_agent("off", std::nullopt);
    const auto base = waits.all().size();
    // Wait numbers run on from the first start, hence the base: the agent is stopped at the third
    // wait of this start. Fewer than 60 waits then show that the start didn't sit out its full
    // 120.
    waits.on_wait = [base](std::size_t n) {
        if (n == base + 2) playit::stop_agent_now();
    };
    playit::server_started("pub");
    EXPECT_LT(waits.all().size() - base, 60u);
    EXPECT_EQ(playit::status().agent, "off");
    EXPECT_EQ(playit::status().agentError, TUN_CONNECT);

    // An agent that failed keeps its own error. The waits stand still until it has ended: a slow
    // machine may take longer to start and end it than the fake waits last.
    agent_script("exit:4");
    waits.on_wait = [](std::size_t) { testkit::eventually([] { return playit::status().agent != "starting"; }, 30s); };
    playit::server_started("pub");
    EXPECT_EQ(playit::status().agent, "error");
    EXPECT_EQ(playit::status().agentError, "The playit.gg agent stopped.");
    EXPECT_EQ(api.server.count(), 0u);
}

TEST_F(PlayitStart, APublicServerGetsItsTunnelsAndAddresses) {
    hostkit::write_record("pub", tunnel_record("pub", 25565, true,
                                        R"(,"publicAddress":"old.example","extraPorts":[{"id":"v","name":"Voice","port":24454,"protocol":"udp","kind":"voicechat"}])"));
    // Addresses only from the second listing on: the watchers poll again.
    api.keep_tunnels(0, 2);
    playit::server_started("pub");
    const auto ids = api.tunnel_ids();
    ASSERT_EQ(ids.size(), 2u);
    auto saved = load("pub");
    // The record held "old.example" but no tunnel id. With a new tunnel the old address no longer
    // applies, so it is cleared until a watcher learns the new one.
    EXPECT_EQ(saved.tunnelId, ids[0]);
    EXPECT_EQ(saved.publicAddress, std::nullopt);
    EXPECT_EQ(saved.extraPorts.at(0).tunnelId, ids[1]);
    // Request 0 was for the server itself and request 1 is for the extra port. Its name is made of
    // the port's name and number, and its protocol goes into port_type.
    EXPECT_EQ(api.server.requests("/tunnels/create").at(1).body,
              R"({"alloc":null,"enabled":true,"firewall_id":null,"name":"quarven Voice 24454",)"
              R"("origin":{"data":{"agent_id":"agent-1","local_ip":"127.0.0.1","local_port":24454},"type":"agent"},)"
              R"("port_count":1,"port_type":"udp","proxy_protocol":null,"tunnel_type":"minecraft-bedrock"})");
    EXPECT_EQ(playit::status().agent, "online");

    // Both watchers fill in the addresses, and the page hears of each.
    ASSERT_TRUE(testkit::eventually([] {
        const auto r = load("pub");
        return r.publicAddress && r.extraPorts.at(0).address;
    }));
    saved = load("pub");
    EXPECT_EQ(saved.publicAddress, "t1.fake.test");
    EXPECT_EQ(saved.extraPorts.at(0).address, "t2.fake.test:24454");
    // The address is saved in Java properties form, so the colon before the port is written with a
    // backslash.
    EXPECT_EQ(testkit::read_file(hosting::server_dir("pub") / "plugins/voicechat/voicechat-server.properties"),
              "port=24454\nvoice_host=t2.fake.test\\:24454\n");
    ASSERT_TRUE(testkit::eventually([&] { return shell->events("playit://state").size() >= 4; }));

    // A second start keeps what the service still has.
    const auto creates = api.server.count("/tunnels/create");
    playit::server_started("pub");
    EXPECT_EQ(api.server.count("/tunnels/create"), creates);
    EXPECT_EQ(load("pub").tunnelId, ids[0]);
}

TEST_F(PlayitStart, FourFailuresLeaveTheRecordAndShowTheLastSentence) {
    hostkit::write_record("pub", tunnel_record("pub", 25565, true));
    const std::string before = record_bytes("pub");
    api.script("/tunnels/create", {PlayitApi::fail("A"), PlayitApi::fail("B"), PlayitApi::fail("C"), PlayitApi::fail("D")});
    playit::server_started("pub");
    // Each attempt gets its own letter, so the texts tell them apart: the first failure is looked
    // up in the log and the last, D, in the status. The agent stays online, since only the tunnel
    // failed.
    EXPECT_EQ(api.server.count("/tunnels/create"), 4u);
    EXPECT_EQ(playit::status().agent, "online");
    EXPECT_EQ(playit::status().agentError, "playit.gg refused that (D).");
    EXPECT_EQ(record_bytes("pub"), before);
    EXPECT_TRUE(logged("playit.gg: creating a tunnel failed: playit.gg refused that (A)."));
    EXPECT_EQ(api.server.count("/v1/tunnels/list"), 0u) << "no watcher";
}

TEST_F(PlayitStart, ASecondPortThatFailsStopsThePortsAndSavesTheFirst) {
    hostkit::write_record("pub", tunnel_record("pub", 25565, true, R"(,"tunnelId":"srv","extraPorts":[)"
                                                            R"({"id":"a","name":"A","port":3000,"protocol":"tcp"},)"
                                                            R"({"id":"b","name":"B","port":3001,"protocol":"udp"},)"
                                                            R"({"id":"c","name":"C","port":3002,"protocol":"tcp"}])"));
    // The server's own tunnel is listed on its port and so kept, which leaves both create answers
    // to the extra ports: "a" gets "pa", "b" is refused and "c" isn't asked for. "b" isn't tried
    // again either, hence two requests.
    api.script("/agents/rundata", {PlayitApi::success(rundata(Json::array({rundata_tunnel("srv", "minecraft-java", "25565")})))});
    api.script("/tunnels/create", {PlayitApi::success({{"id", "pa"}}), PlayitApi::fail("RequiresPlayitPremium")});
    playit::server_started("pub");
    const auto bodies = api.bodies("/tunnels/create");
    ASSERT_EQ(bodies.size(), 2u);
    // Extra ports use the same tunnel type whether they are TCP or UDP; port_type alone tells them
    // apart.
    EXPECT_EQ(bodies[0]["tunnel_type"], "minecraft-bedrock");
    EXPECT_EQ(bodies[0]["port_type"], "tcp");
    EXPECT_EQ(bodies[1]["tunnel_type"], "minecraft-bedrock");
    EXPECT_EQ(bodies[1]["port_type"], "udp");
    const std::string plan = "Your playit.gg plan has no free tunnel left. Remove an unused tunnel on playit.gg and try again.";
    EXPECT_TRUE(logged("playit.gg: creating a port tunnel failed: " + plan));
    EXPECT_EQ(playit::status().agentError, plan);
    const auto saved = load("pub");
    EXPECT_EQ(saved.tunnelId, "srv");
    EXPECT_EQ(saved.extraPorts[0].tunnelId, "pa");
    EXPECT_EQ(saved.extraPorts[1].tunnelId, std::nullopt);
    EXPECT_EQ(saved.extraPorts[2].tunnelId, std::nullopt);
}

TEST_F(PlayitStart, ARecordTurnedPrivateDuringTheWaitGetsNothing) {
    hostkit::write_record("pub", tunnel_record("pub", 25565, true));
    agent_script("wait:" + (agent_record / "go").native() + ";out:playit connected");
    // The order matters: the record turns private first, and only then does the file appear that
    // lets the agent connect. The other way round, the start could go on with a record that is
    // still public.
    waits.on_wait = [this](std::size_t n) {
        if (n != 0) return;
        hostkit::write_record("pub", tunnel_record("pub", 25565, false));
        testkit::write_file(agent_record / "go", "");
    };
    const std::string before = tunnel_record("pub", 25565, false);
    playit::server_started("pub");
    EXPECT_EQ(record_bytes("pub"), before);
    EXPECT_EQ(api.server.count(), 0u);
}

TEST_F(PlayitStart, TheAgentStopsWithTheLastPublicServer) {
    hostkit::write_record("a", tunnel_record("a", 25565, true));
    hostkit::write_record("b", tunnel_record("b", 25566, true));
    playit::ensure_agent();
    ASSERT_TRUE(playit::agent_running());
    // State 1 is enough to hold the agent, so it isn't stopped under a server that is about to
    // need its tunnel.
    hostkit::plant("b", 1);  // still starting
    playit::server_stopped();
    EXPECT_TRUE(playit::agent_running());
    hostkit::clear_tables();
    hostkit::plant("a", 2);
    hostkit::write_record("a", tunnel_record("a", 25565, false));  // a private one doesn't hold it
    playit::server_stopped();
    EXPECT_FALSE(playit::agent_running());
    // The status is "off" right after the stop and again once the process has ended, so a wanted
    // exit isn't turned into an error.
    EXPECT_EQ(playit::status().agent, "off");
    ASSERT_TRUE(playit::wait_agent_gone(5s));
    EXPECT_EQ(playit::status().agent, "off");
}

}  // namespace
