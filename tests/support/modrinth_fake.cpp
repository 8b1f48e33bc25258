/*
 * Answers the Modrinth API and its file CDN from tables that a test fills. Each class starts a
 * server, points its endpoint variable at a local address and puts the variable back when
 * destroyed. The add_ methods write the tables and the route handlers read them, both under the
 * object's m_, so a test can add entries while requests arrive. The API fake speaks plain HTTP and
 * can delay its answers, whereas the CDN fake serves files over TLS under a host name that the net
 * client is told to resolve to loopback.
 */
#include "support/modrinth_fake.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/text.hpp"
#include "net/net_client.hpp"
#include "support/testkit.hpp"

namespace fake {
namespace {

constexpr const char* ENDPOINT_VAR = "QUARVEN_URL_MODRINTH";
constexpr const char* MODRINTH_CDN_VAR = "QUARVEN_URL_MODRINTH_CDN";

// A list parameter of the query, or nothing when it is absent or not a list of texts.
std::optional<std::vector<std::string>> list_param(const Request& req, const std::string& name) {
    // The value is JSON text such as ["fabric","quilt"]. A list holding a number also throws and
    // gives nothing. Callers treat nothing differently: by_ids refuses the request, while
    // versions() takes it as no filter.
    const auto it = req.query.find(name);
    if (it == req.query.end()) return std::nullopt;
    try {
        return Json::parse(it->second).get<std::vector<std::string>>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether the version's own list (when it has one) shares a text with the asked ones.
bool fits(const Json& version, const char* key, const std::optional<std::vector<std::string>>& asked) {
    // No filter, or a version that doesn't state the key, lets the version through. An asked list
    // that is empty is still a filter and matches no version that has the key.
    if (!asked || !version.contains(key)) return true;
    for (const auto& v : version[key])
        if (std::find(asked->begin(), asked->end(), v.get<std::string>()) != asked->end()) return true;
    return false;
}

}  // namespace

Modrinth::Modrinth() {
    // Copied before setenv, which may invalidate the pointer; when the variable was unset the
    // member stays empty and the destructor unsets it again.
    if (const char* old = std::getenv(ENDPOINT_VAR)) saved_endpoint_ = old;
    ::setenv(ENDPOINT_VAR, server_.url().c_str(), 1);
    server_.on("GET", "/v2/projects", [this](const Request& r) { return projects(r); });
    // The prefix ends in a slash, so it doesn't take in "/v2/projects", which has its own route.
    server_.on_prefix("GET", "/v2/project/", [this](const Request& r) { return versions(r); });
    server_.on("POST", "/v2/version_files", [this](const Request& r) { return version_files(r); });
    server_.on("GET", "/v2/teams", [this](const Request& r) { return teams(r); });
    server_.on("GET", "/v2/organizations", [this](const Request& r) { return organizations(r); });
    server_.on_prefix("GET", "/files/", [this](const Request& r) {
        std::lock_guard lock(m_);
        // 7 is the length of "/files/", so "/files/a.jar" looks up "a.jar", the name given to
        // add_file.
        const auto it = files_.find(r.path.substr(7));
        if (it == files_.end()) return Reply::text("not found", 404);
        return Reply::bytes(it->second).delay(delay_);
    });
}

Modrinth::~Modrinth() {
    if (saved_endpoint_) ::setenv(ENDPOINT_VAR, saved_endpoint_->c_str(), 1);
    else ::unsetenv(ENDPOINT_VAR);
}

// The path needs its leading slash: "/teams" gives the server's URL followed by "/v2/teams".
std::string Modrinth::api(std::string_view path) const {
    return server_.url() + "/v2" + std::string(path);
}

void Modrinth::add_project(const Json& project) {
    std::lock_guard lock(m_);
    projects_.push_back(project);
}

// Replaces the project's earlier list instead of adding to it. The key is matched exactly against
// the path of the request, so a project asked for by both id and slug needs a list under each.
void Modrinth::add_versions(const std::string& project, std::vector<Json> versions) {
    std::lock_guard lock(m_);
    versions_[project] = std::move(versions);
}

// Members that already name a team keep it; the others get this one. The loop needs no lock
// because it works on the method's own copy.
void Modrinth::add_team(const std::string& team, std::vector<Json> members) {
    for (auto& m : members)
        if (!m.contains("team_id")) m["team_id"] = team;
    std::lock_guard lock(m_);
    teams_[team] = std::move(members);
}

void Modrinth::add_organization(const Json& organization) {
    std::lock_guard lock(m_);
    organizations_.push_back(organization);
}

// The hash is only a lookup key; nothing here computes it or checks its algorithm, so it must be
// spelled as the client sends it.
void Modrinth::add_hash(const std::string& hash, const Json& hash_version) {
    std::lock_guard lock(m_);
    hashes_[hash] = hash_version;
}

// Returns the URL under which the "/files/" route finds the bytes. Adding the same name again
// replaces them.
std::string Modrinth::add_file(const std::string& name, std::string bytes) {
    std::lock_guard lock(m_);
    files_[name] = std::move(bytes);
    return server_.url() + "/files/" + name;
}

// Applies to answers built from now on, as handlers read the value when they make their reply.
// Refusals of malformed requests aren't delayed, nor is a missing file.
void Modrinth::delay(Ms d) {
    std::lock_guard lock(m_);
    delay_ = d;
}

// Shared body of the "ids" routes: `add` appends what it finds for one id. It runs with m_ already
// held, so it must read the tables without locking. Results follow the order of the ids; an
// unknown id adds nothing and a repeated one adds its entry again.
Reply Modrinth::by_ids(const Request& req, const std::function<void(const std::string&, Json&)>& add) {
    const auto ids = list_param(req, "ids");
    if (!ids) return Reply::text("bad ids", 400);
    std::lock_guard lock(m_);
    Json out = Json::array();
    for (const auto& id : *ids) add(id, out);
    return Reply::json(out).delay(delay_);
}

Reply Modrinth::projects(const Request& req) {
    return by_ids(req, [this](const std::string& id, Json& out) {
        // Ids are compared exactly but slugs without regard to ASCII case. A project asked for by
        // id and by slug in one request is therefore listed twice.
        for (const auto& p : projects_)
            if (p.value("id", "") == id || text::ascii_lower(p.value("slug", "")) == text::ascii_lower(id)) out.push_back(p);
    });
}

Reply Modrinth::teams(const Request& req) {
    // Each team adds its whole member list as one element, so the answer is an array of arrays.
    return by_ids(req, [this](const std::string& id, Json& out) {
        if (const auto it = teams_.find(id); it != teams_.end()) out.push_back(it->second);
    });
}

Reply Modrinth::organizations(const Request& req) {
    return by_ids(req, [this](const std::string& id, Json& out) {
        for (const auto& o : organizations_)
            if (o.value("id", "") == id) out.push_back(o);
    });
}

Reply Modrinth::versions(const Request& req) {
    static constexpr std::string_view PREFIX = "/v2/project/", SUFFIX = "/version";
    if (!req.path.ends_with(SUFFIX)) return Reply::text("not found", 404);
    // Cuts the project out of the middle: "/v2/project/abc/version" has 23 characters, less 12 for
    // the prefix and 8 for the suffix leaves the 3 of "abc".
    const std::string project = req.path.substr(PREFIX.size(), req.path.size() - PREFIX.size() - SUFFIX.size());
    const auto loaders = list_param(req, "loaders");
    const auto games = list_param(req, "game_versions");
    std::lock_guard lock(m_);
    const auto it = versions_.find(project);
    // A project without an entry gives 404, whereas a known one whose versions are all filtered
    // out gives 200 with an empty array.
    if (it == versions_.end()) return Reply::text("not found", 404).delay(delay_);
    Json out = Json::array();
    // Both filters must match. With loaders ["quilt"] and game_versions ["1.20.1"], a version
    // listing quilt but only 1.21.1 is left out.
    for (const auto& v : it->second)
        if (fits(v, "loaders", loaders) && fits(v, "game_versions", games)) out.push_back(v);
    return Reply::json(out).delay(delay_);
}

Reply Modrinth::version_files(const Request& req) {
    std::vector<std::string> asked;
    try {
        // Only "hashes" is read and other fields are ignored. Bad JSON, a missing field and a list
        // of anything but texts all throw and end in the 400 below.
        asked = Json::parse(req.body).at("hashes").get<std::vector<std::string>>();
    } catch (const std::exception&) {
        return Reply::text("bad body", 400);
    }
    std::lock_guard lock(m_);
    // The answer is an object from hash to version. Unknown hashes are left out rather than set to
    // null, so a request with no hits gets {}.
    Json out = Json::object();
    for (const auto& h : asked)
        if (const auto it = hashes_.find(h); it != hashes_.end()) out[h] = it->second;
    return Reply::json(out).delay(delay_);
}

ModrinthCdn::ModrinthCdn() {
    // The server must exist before the next line, which needs its port to send connections for
    // HOST to loopback. The certificate is made for HOST, the name the client connects with.
    server_.emplace("127.0.0.1", trusted_tls(std::string(HOST), testkit::temp_root() / "modrinth-cdn-tls"));
    net::test_hooks::resolve(std::string(HOST), server_->port(), "127.0.0.1");
    if (const char* old = std::getenv(MODRINTH_CDN_VAR)) saved_endpoint_ = old;
    ::setenv(MODRINTH_CDN_VAR, "https://cdn.modrinth.test", 1);
    server_->on_prefix("GET", "/data/", [this](const Request& r) {
        std::lock_guard lock(m_);
        // Keys here are whole request paths including "/data/", unlike the API fake's file table,
        // which leaves its prefix off.
        const auto it = files_.find(r.path);
        if (it == files_.end()) return Reply::text("not found", 404);
        return Reply::bytes(it->second);
    });
}

ModrinthCdn::~ModrinthCdn() {
    if (saved_endpoint_) ::setenv(MODRINTH_CDN_VAR, saved_endpoint_->c_str(), 1);
    else ::unsetenv(MODRINTH_CDN_VAR);
}

std::string ModrinthCdn::url(std::string_view path) const {
    return server_->url(HOST) + std::string(path);
}

// The path has the layout "/data/<project>/versions/<version>/<name>", so project "abc", version
// "v1" and "mod.jar" give "/data/abc/versions/v1/mod.jar". The same text is table key and URL
// path, which keeps the returned URL and the route in step.
std::string ModrinthCdn::add_file(const std::string& project, const std::string& version, const std::string& name,
                                  std::string bytes) {
    const std::string path = fmt::format("/data/{}/versions/{}/{}", project, version, name);
    std::lock_guard lock(m_);
    files_[path] = std::move(bytes);
    return url(path);
}

}  // namespace fake
