#include <gtest/gtest.h>

#include "hosting/hosting.hpp"
#include "hosting/hosting_install.hpp"
#include "hosting/hosting_props.hpp"
#include "hosting/playit_tunnel_kit.hpp"
#include "support/calls.hpp"
#include "support/server_vendors.hpp"
#include "support/standin_game.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tunnelkit;

// Servers of the stand-in server program, started and stopped through the commands.
class PlayitWiring : public Tunnels {
protected:
    void SetUp() override {
        Tunnels::SetUp();
        agent_script("out:playit connected");
    }
    // Servers go first: the base tear-down stops the watchers and the agent and resets the hooks,
    // which a server still running could make use of.
    void TearDown() override {
        for (const auto& id : hosting::running_ids()) hosting::kill(id);
        EXPECT_TRUE(testkit::eventually([] { return hosting::running_ids().empty(); }));
        Tunnels::TearDown();
    }
    void make(const std::string& id, bool is_public) {
        // Static, so the next server made in this process searches from above the last port given
        // out, even in another test.
        static std::uint16_t next = 32000;
        hosting::ServerConfig r;
        r.id = id;
        r.name = "Wired";
        r.loader = "vanilla";
        r.mc = fake::ServerVendors::MC;
        r.ramMb = 1024;
        r.port = hosting::free_port(next, std::nullopt);
        next = static_cast<std::uint16_t>(r.port + 1);
        r.isPublic = is_public;
        fs::create_directories(hosting::server_dir(id));
        hosting::install_software(r);
        hosting::save_config(r);
        // The EULA is accepted beforehand, as a start needs it.
        testkit::write_file(hosting::server_dir(id) / "eula.txt", "eula=true\n");
    }
    static bool stopped(const std::string& id) {
        return testkit::eventually([&] { return hosting::status_of(id) == 0; });
    }

    fake::GameVersions games;
    fake::ServerVendors vendors;
};

TEST_F(PlayitWiring, APublicServersLifeCarriesItsTunnel) {
    api.keep_tunnels(0, 1);
    make("pub", true);
    ASSERT_TRUE(testkit::call("hosting_start", {{"id", "pub"}}));
    ASSERT_TRUE(testkit::eventually([&] { return load("pub").publicAddress.has_value(); }));
    EXPECT_GE(api.server.count("/agents/rundata"), 1u);
    ASSERT_EQ(api.tunnel_ids().size(), 1u);
    const std::string tunnel = api.tunnel_ids()[0];
    EXPECT_EQ(load("pub").tunnelId, tunnel);
    // The tunnel must lead to the port in the record, which was picked at run time.
    EXPECT_EQ(api.bodies("/tunnels/create").at(0)["origin"]["data"]["local_port"], load("pub").port);
    EXPECT_TRUE(playit::agent_running());

    // Its exit stops the agent.
    ASSERT_TRUE(testkit::call("hosting_stop", {{"id", "pub"}}));
    ASSERT_TRUE(stopped("pub"));
    ASSERT_TRUE(testkit::eventually([] { return !playit::agent_running() && playit::status().agent == "off"; }));

    // Deleting it deletes its tunnel at the service.
    ASSERT_TRUE(playit::test_hooks::stop_watchers(10s));
    ASSERT_TRUE(testkit::call("hosting_delete", {{"id", "pub"}}));
    const auto deleted = api.bodies("/tunnels/delete");
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0], (Json{{"tunnel_id", tunnel}}));
    EXPECT_TRUE(api.tunnel_ids().empty());
}

TEST_F(PlayitWiring, APrivateServerAsksTheServiceNothing) {
    make("priv", false);
    ASSERT_TRUE(testkit::call("hosting_start", {{"id", "priv"}}));
    ASSERT_TRUE(testkit::eventually([] { return hosting::status_of("priv") == 2; }));
    ASSERT_TRUE(testkit::call("hosting_stop", {{"id", "priv"}}));
    ASSERT_TRUE(stopped("priv"));
    ASSERT_TRUE(testkit::call("hosting_delete", {{"id", "priv"}}));
    // The count spans start, stop and delete, so the private server's delete sends no request
    // either.
    EXPECT_EQ(api.server.count(), 0u);
    EXPECT_FALSE(playit::agent_running());
}

}  // namespace
