/*
 * Serves CurseForge data from memory in two fakes: a proxy for listing, searching and looking up
 * files, and a TLS server for their bytes. Setters fill maps that the route handlers read under
 * the same mutex, so data may change between requests. The proxy keeps its data in a shared State
 * that its routes also hold. Where a fake redirects an environment variable, it saves the old
 * value at construction and puts it back in its destructor.
 */
#include "support/curseforge_fake.hpp"

#include <cstdlib>

#include "core/text.hpp"
#include "net/net_client.hpp"
#include "support/testkit.hpp"

namespace fake {
namespace {

constexpr const char* SERVICE_VAR = "QUARVEN_URL_LAUNCHER_SERVICE";
constexpr const char* CURSEFORGE_CDN_VAR = "QUARVEN_URL_CURSEFORGE_CDN";
constexpr std::string_view PROXY = "/v1/curseforge";

// Sets an environment variable, answering its earlier value.
std::optional<std::string> set_env(const char* name, const std::string& value) {
    std::optional<std::string> saved;
    // Copies the old value before setenv, which may invalidate the pointer getenv gave. Nothing is
    // returned for an unset variable, so that restore_env can unset it again.
    if (const char* old = std::getenv(name)) saved = old;
    ::setenv(name, value.c_str(), 1);
    return saved;
}

void restore_env(const char* name, const std::optional<std::string>& saved) {
    if (saved) ::setenv(name, saved->c_str(), 1);
    else ::unsetenv(name);
}

std::string query_value(const Request& req, const std::string& name) {
    const auto it = req.query.find(name);
    return it == req.query.end() ? std::string() : it->second;
}

// A file is dropped only on a mismatch it declares: one without a gameVersions array or without
// loaders fits. Versions must match exactly, loaders apart from letter case: ["Fabric"] fits
// "fabric" but not "forge".
bool fits_file(const Json& file, const std::string& game_version, const std::string& loader) {
    if (!game_version.empty() && file.contains("gameVersions") && file["gameVersions"].is_array()) {
        const auto& v = file["gameVersions"];
        if (std::find(v.begin(), v.end(), Json(game_version)) == v.end()) return false;
    }
    if (!loader.empty() && file.contains("loaders") && file["loaders"].is_array() && !file["loaders"].empty()) {
        for (const auto& l : file["loaders"])
            if (l.is_string() && text::ascii_lower(l.get<std::string>()) == text::ascii_lower(loader)) return true;
        return false;
    }
    return true;
}

}  // namespace

struct CurseForgeProxy::State {
    std::mutex m;
    std::map<std::uint64_t, std::vector<Json>> files;
    std::map<std::string, Json> searches;
    std::map<std::uint64_t, Json> batch;
    Ms delay{0};
    bool unavailable = false;

    // With the delay and the unavailable switch; called under m.
    Reply answer(Reply r) const {
        // Swaps the reply before the delay is set, so a 503 waits as long as a normal answer.
        if (unavailable) r = Reply::text("CurseForge is unavailable", 503);
        return r.delay(delay);
    }

    Reply list_files(const Request& req) {
        // /v1/curseforge/mod/{id}/files
        const std::string rest = req.path.substr(PROXY.size() + 5);
        const auto slash = rest.find('/');
        if (slash == std::string::npos || rest.substr(slash) != "/files") return Reply::text("not found", 404);
        std::uint64_t id = 0;
        try {
            // Throws when there are no leading digits or the number is too large. These refusals
            // don't pass through answer, so they come without the delay and even while unavailable
            // is set.
            id = std::stoull(rest.substr(0, slash));
        } catch (const std::exception&) {
            return Reply::text("bad project id", 400);
        }
        const std::string version = query_value(req, "gameVersion"), loader = query_value(req, "loader");
        std::lock_guard lock(m);
        Json listed = Json::array();
        if (const auto it = files.find(id); it != files.end())
            for (const auto& f : it->second)
                if (fits_file(f, version, loader)) listed.push_back(f);
        return answer(Reply::json({{"files", listed}}));
    }

    Reply search(const Request& req) {
        std::lock_guard lock(m);
        const auto it = searches.find(query_value(req, "loader"));
        return answer(Reply::json(it != searches.end() ? it->second : Json{{"results", Json::array()}, {"total", 0}}));
    }

    Reply lookup(const Request& req) {
        Json asked;
        try {
            // One catch covers a body that isn't JSON, one that isn't an object and one without
            // fileIds.
            asked = Json::parse(req.body).at("fileIds");
        } catch (const std::exception&) {
            return Reply::text("bad body", 400);
        }
        std::lock_guard lock(m);
        Json found = Json::array(), missing = Json::array();
        // Repeated ids are answered each time: with only 7 known, asking 7, 9, 7 lists file 7
        // twice and 9 as missing.
        for (const auto& id : asked) {
            const auto it = batch.find(id.get<std::uint64_t>());
            if (it != batch.end()) found.push_back(it->second);
            else missing.push_back(id);
        }
        return answer(Reply::json({{"files", found}, {"missing", missing}}));
    }
};

// Taking the address of own_ relies on it being declared before server_, since members are built
// in that order. The variable is set last, when the routes are already in place.
CurseForgeProxy::CurseForgeProxy() : own_(std::in_place), server_(&*own_), state_(std::make_shared<State>()) {
    route();
    saved_endpoint_ = set_env(SERVICE_VAR, server_->url());
}

CurseForgeProxy::CurseForgeProxy(Server& server) : server_(&server), state_(std::make_shared<State>()) {
    route();
}

void CurseForgeProxy::route() {
    const std::string base(PROXY);
    // The prefix is needed because the project id is part of the path; the other two routes match
    // exactly.
    server_->on_prefix("GET", base + "/mod/", [s = state_](const Request& r) { return s->list_files(r); });
    server_->on("GET", base + "/search", [s = state_](const Request& r) { return s->search(r); });
    server_->on("POST", base + "/files", [s = state_](const Request& r) { return s->lookup(r); });
}

CurseForgeProxy::~CurseForgeProxy() {
    // Only a proxy with its own server changed the variable. This runs before the members are
    // destroyed, so the variable stops naming the server before the server goes.
    if (own_) restore_env(SERVICE_VAR, saved_endpoint_);
}

void CurseForgeProxy::add_files(std::uint64_t project, std::vector<Json> files) {
    std::lock_guard lock(state_->m);
    // Replaces the project's earlier list instead of adding to it.
    state_->files[project] = std::move(files);
}

void CurseForgeProxy::set_search(const std::string& loader, Json answer) {
    std::lock_guard lock(state_->m);
    state_->searches[loader] = std::move(answer);
}

void CurseForgeProxy::add_batch_file(const Json& file) {
    std::lock_guard lock(state_->m);
    // Kept apart from the project lists: a file given only to add_files is reported as missing by
    // the lookup. Throws when the file has no fileId.
    state_->batch[file.at("fileId").get<std::uint64_t>()] = file;
}

void CurseForgeProxy::delay(Ms d) {
    std::lock_guard lock(state_->m);
    state_->delay = d;
}

void CurseForgeProxy::set_unavailable(bool unavailable) {
    std::lock_guard lock(state_->m);
    state_->unavailable = unavailable;
}

std::vector<Request> CurseForgeProxy::requests() const {
    std::vector<Request> out;
    for (auto& r : server_->requests())
        if (r.path.starts_with(PROXY)) out.push_back(std::move(r));
    return out;
}

CurseForgeCdn::CurseForgeCdn() {
    // The server must exist first, because the name is resolved to the port it was given.
    server_.emplace("127.0.0.1", trusted_tls(std::string(HOST), testkit::temp_root() / "cdn-tls"));
    net::test_hooks::resolve(std::string(HOST), server_->port(), "127.0.0.1");
    saved_endpoint_ = set_env(CURSEFORGE_CDN_VAR, "https://cdn.test");
    server_->on_prefix("GET", "/files/", [this](const Request& r) {
        std::lock_guard lock(m_);
        // Drops the 7 characters of "/files/", so "/files/a.jar" looks up "a.jar", the name given
        // to add_file.
        const auto it = files_.find(r.path.substr(7));
        if (it == files_.end()) return Reply::text("not found", 404);
        return Reply::bytes(it->second);
    });
}

CurseForgeCdn::~CurseForgeCdn() {
    restore_env(CURSEFORGE_CDN_VAR, saved_endpoint_);
}

std::string CurseForgeCdn::url(std::string_view path) const {
    return server_->url(HOST) + std::string(path);
}

std::string CurseForgeCdn::add_file(const std::string& name, std::string bytes) {
    std::lock_guard lock(m_);
    // A name given again replaces the earlier bytes, while its address stays the same.
    files_[name] = std::move(bytes);
    return url("/files/" + name);
}

}  // namespace fake
