// A fake of the Modrinth API (version 2) and of its file host, on one loopback server that the
// MODRINTH endpoint points at while the fake lives. It answers from the projects, versions,
// digests, teams, organizations and files given to it; a route set on server() for an exact path (a status, a delay,
// a broken body) takes the place of the data for that path. The server records every request
// (target, body, time) and how many were in flight at once.
//
// ModrinthCdn serves files over TLS as cdn.modrinth.test, signed by a throw-away authority
// that the shared HTTP client trusts, with the name resolved to the fake and MODRINTH_CDN
// pointed at https://cdn.modrinth.test while it lives: its addresses are those of Modrinth's
// file CDN as they are.
#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_server.hpp"

namespace fake {

class Modrinth {
public:
    Modrinth();
    ~Modrinth();
    Modrinth(const Modrinth&) = delete;
    Modrinth& operator=(const Modrinth&) = delete;

    Server& server() { return server_; }
    // The address of an API path ("/projects" gives ".../v2/projects").
    std::string api(std::string_view path) const;

    // Answered by "/v2/projects?ids=[...]" (matched by "id", or by "slug" in any letter case as
    // Modrinth does, in the order asked).
    void add_project(const Json& project);
    // Answered by "/v2/teams?ids=[...]": the members of each asked team it knows, in the order
    // asked; each member gets "team_id" unless it has one.
    void add_team(const std::string& team, std::vector<Json> members);
    // Answered by "/v2/organizations?ids=[...]" (matched by "id", in the order asked).
    void add_organization(const Json& organization);
    // Answered by "/v2/project/{id or slug}/version", in the order given; a version that
    // carries "loaders" or "game_versions" is left out when it matches none of the asked ones.
    void add_versions(const std::string& project, std::vector<Json> versions);
    // Answered by POST "/v2/version_files" for this digest, keyed as given here.
    void add_hash(const std::string& hash, const Json& hash_version);
    // A file on the file host; gives its address.
    std::string add_file(const std::string& name, std::string bytes);
    // Every answer from the data waits this long before its head.
    void delay(Ms d);

private:
    // The answer to "?ids=[...]": `add` puts what it knows of each id into the list (under m_).
    Reply by_ids(const Request& req, const std::function<void(const std::string&, Json&)>& add);
    Reply projects(const Request& req);
    Reply versions(const Request& req);
    Reply version_files(const Request& req);
    Reply teams(const Request& req);
    Reply organizations(const Request& req);

    Server server_;
    std::optional<std::string> saved_endpoint_;
    std::mutex m_;
    std::vector<Json> projects_;
    std::map<std::string, std::vector<Json>> versions_;
    std::map<std::string, Json> hashes_;
    std::map<std::string, std::vector<Json>> teams_;
    std::vector<Json> organizations_;
    std::map<std::string, std::string> files_;
    Ms delay_{0};
};

class ModrinthCdn {
public:
    static constexpr std::string_view HOST = "cdn.modrinth.test";

    ModrinthCdn();
    ~ModrinthCdn();
    ModrinthCdn(const ModrinthCdn&) = delete;
    ModrinthCdn& operator=(const ModrinthCdn&) = delete;

    Server& server() { return *server_; }
    // "https://cdn.modrinth.test:{port}{path}".
    std::string url(std::string_view path) const;
    // Serves the bytes at /data/{project}/versions/{version}/{name} (URL-safe parts), as
    // Modrinth lays its files out; gives their address.
    std::string add_file(const std::string& project, const std::string& version, const std::string& name, std::string bytes);

private:
    std::mutex m_;
    std::map<std::string, std::string> files_;  // by path
    std::optional<std::string> saved_endpoint_;
    std::optional<Server> server_;  // last: stopped before the files go
};

}  // namespace fake
