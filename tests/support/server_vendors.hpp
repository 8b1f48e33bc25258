// The server software services on one loopback server: the PaperMC and Purpur download
// services and the Fabric meta service, serving the stand-in server (tests/java fake-server.jar)
// for MC, Paper's with its SHA-256, and each service's list of game versions. The endpoints PAPERMC, PURPUR and FABRIC_META point at it
// while it lives. The NeoForge maven is LoaderServices'; `neoforge_list` adds its version list.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/jsonutil_value.hpp"
#include "support/fake_server.hpp"

namespace fake {

class ServerVendors {
public:
    static constexpr const char* MC = "1.21.1";
    static constexpr int PAPER_BUILD = 123;
    static constexpr const char* PURPUR_BUILD = "2300";
    static constexpr const char* FABRIC_LOADER = "0.16.9";
    static constexpr const char* FABRIC_INSTALLER = "1.0.1";

    ServerVendors();
    ~ServerVendors();  // the endpoints go back to what they were
    ServerVendors(const ServerVendors&) = delete;
    ServerVendors& operator=(const ServerVendors&) = delete;

    Server server;
    const std::string& jar() const { return jar_; }  // the stand-in server's bytes

    // Paths on the server.
    static std::string paper_build_path(const std::string& mc);
    static std::string paper_jar_path() { return "/paper/server.jar"; }
    static std::string purpur_latest_path(const std::string& mc);
    static std::string purpur_jar_path(const std::string& mc, const std::string& build);
    static std::string fabric_loaders_path(const std::string& mc);
    static std::string fabric_installers_path() { return "/v2/versions/installer"; }
    // The game version lists: Fabric's gives 1.21.10, 1.21.9 and 1.21.1; Paper's 1.21.10,
    // 1.21.9, 1.21.1, 1.21 and 1.20.6; Purpur's 1.21.10, 1.21.1, 1.21 and 1.20.6.
    static std::string fabric_games_path() { return "/v2/versions/game"; }
    static std::string paper_project_path() { return "/v3/projects/paper"; }
    static std::string purpur_project_path() { return "/v2/purpur"; }
    static std::string fabric_jar_path(const std::string& mc, const std::string& loader, const std::string& installer);

    // Paper's build answer for MC, with the download's SHA-256.
    Json paper_build() const;

    // Every request whose path starts with a prefix of these.
    std::size_t jar_requests() const;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
    std::string jar_;
};

// The NeoForge maven's version list answers `versions` on `maven`, LoaderServices' server (its maven
// under "/neoforge").
void neoforge_list(Server& maven, const std::vector<std::string>& versions);

}  // namespace fake
