#include "support/server_vendors.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "net/net_hash.hpp"
#include "support/standin_game.hpp"
#include "support/testkit.hpp"

namespace fake {

namespace {

std::string vendors_sha256(std::string_view bytes) {
    net::Hasher h(net::HashKind::Sha256);
    h.update(bytes);
    return *h.finish();
}

}  // namespace

// The jar is read before the body runs, because the routes below copy or hash its bytes.
ServerVendors::ServerVendors() : jar_(testkit::read_file(standin_file("fake-server.jar"))) {
    for (const char* name : {"PAPERMC", "PURPUR", "FABRIC_META"}) {
        const std::string var = fmt::format("QUARVEN_URL_{}", name);
        // The old value is copied into a string before setenv, which may invalidate the pointer
        // getenv returned.
        const char* old = std::getenv(var.c_str());
        saved_env_.emplace_back(var, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(var.c_str(), server.url().c_str(), 1);
    }
    server.on("GET", paper_build_path(MC), Reply::json(paper_build()));
    server.on("GET", paper_jar_path(), Reply::bytes(jar_));
    server.on("GET", purpur_latest_path(MC), Reply::json({{"build", PURPUR_BUILD}}));
    server.on("GET", purpur_jar_path(MC, PURPUR_BUILD), Reply::bytes(jar_));
    // The unstable entry comes first, so a client that takes the first loader instead of the first
    // stable one gets 0.17.0-beta, for which no jar route exists. The installer list has the same
    // trap.
    server.on("GET", fabric_loaders_path(MC),
              Reply::json(Json::array({{{"loader", {{"version", "0.17.0-beta"}, {"stable", false}}}},
                                       {{"loader", {{"version", FABRIC_LOADER}, {"stable", true}}}}})));
    server.on("GET", fabric_installers_path(),
              Reply::json(Json::array({{{"version", "1.1.0"}, {"stable", false}}, {{"version", FABRIC_INSTALLER}, {"stable", true}}})));
    // Only this combination has a jar: /v2/versions/loader/1.21.1/0.16.9/1.0.1/server/jar.
    server.on("GET", fabric_jar_path(MC, FABRIC_LOADER, FABRIC_INSTALLER), Reply::bytes(jar_));
    // The game version lists, each with entries that aren't releases or aren't texts.
    server.on("GET", fabric_games_path(),
              Reply::json(Json::array({{{"version", "1.21.9"}, {"stable", true}},
                                       {{"version", "24w14a"}, {"stable", true}},
                                       {{"version", "1.21.10"}, {"stable", true}},
                                       {{"version", "1.21.2-rc1"}, {"stable", true}},
                                       {{"version", "1.21"}, {"stable", "yes"}},
                                       {{"version", "1.20.6"}, {"stable", false}},
                                       {{"version", MC}, {"stable", true}}})));
    // Paper groups its versions by family, newest first, while Purpur's list below is flat and
    // oldest first, so a client has to flatten the one and order the other.
    server.on("GET", paper_project_path(),
              Reply::json({{"versions", {{"1.21", {"1.21.10", "1.21.9", "1.21.1", "1.21"}}, {"1.20", {"1.20.6", "1.20.6-pre1", 3}}}}}));
    server.on("GET", purpur_project_path(), Reply::json({{"versions", Json::array({"1.20.6", "1.21", "1.21.1", 7, "1.21.10"})}}));
}

ServerVendors::~ServerVendors() {
    for (const auto& [var, old] : saved_env_) {
        // A variable that was unset is removed, not set to an empty text, which getenv would
        // report as present.
        if (old) ::setenv(var.c_str(), old->c_str(), 1);
        else ::unsetenv(var.c_str());
    }
}

std::string ServerVendors::paper_build_path(const std::string& mc) {
    return fmt::format("/v3/projects/paper/versions/{}/builds/latest", mc);
}
std::string ServerVendors::purpur_latest_path(const std::string& mc) {
    return fmt::format("/v2/purpur/{}/latest", mc);
}
std::string ServerVendors::purpur_jar_path(const std::string& mc, const std::string& build) {
    return fmt::format("/v2/purpur/{}/{}/download", mc, build);
}
std::string ServerVendors::fabric_loaders_path(const std::string& mc) {
    return fmt::format("/v2/versions/loader/{}", mc);
}
std::string ServerVendors::fabric_jar_path(const std::string& mc, const std::string& loader, const std::string& installer) {
    return fmt::format("/v2/versions/loader/{}/{}/{}/server/jar", mc, loader, installer);
}

// The hash is taken from the same jar_ the download route serves, so the two agree unless a test
// replaces one of them.
Json ServerVendors::paper_build() const {
    return {{"id", PAPER_BUILD},
            {"downloads",
             {{"server:default", {{"url", server.url_of(paper_jar_path())}, {"checksums", {{"sha256", vendors_sha256(jar_)}}}}}}}};
}

// Goes by how a path ends: "/paper/server.jar", Purpur's ".../2300/download" and Fabric's
// ".../server/jar" each count once, the build and version queries not at all.
std::size_t ServerVendors::jar_requests() const {
    std::size_t n = 0;
    for (const auto& r : server.requests())
        if (r.path.ends_with(".jar") || r.path.ends_with("/download") || r.path.ends_with("/server/jar")) ++n;
    return n;
}

// The versions are answered in the order given; an empty vector gives an empty array.
void neoforge_list(Server& maven, const std::vector<std::string>& versions) {
    maven.on("GET", "/neoforge/api/maven/versions/releases/net/neoforged/neoforge", Reply::json({{"versions", versions}}));
}

}  // namespace fake
