// Loopback fakes for CurseForge content: the launcher service's CurseForge proxy, and a file
// CDN on a real https name.
//
// CurseForgeProxy answers the three proxy requests under /v1/curseforge from the data given to
// it. A route set on server() for an exact path (a status, a delay, a broken body) takes the
// place of the data for that path. The server records every request: method, target, headers
// (the content type among them) and body.
//
// CurseForgeCdn serves files over TLS as media.cdn.test, signed by a throw-away authority that
// the shared HTTP client trusts, with the name resolved to the fake and CURSEFORGE_CDN pointed
// at https://cdn.test while it lives: its addresses pass curseforge::allowed_download as they are.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_server.hpp"

namespace fake {

class CurseForgeProxy {
public:
    // On a server of its own, which LAUNCHER_SERVICE points at while the fake lives.
    CurseForgeProxy();
    // On the server of another launcher-service fake, which the caller points at.
    explicit CurseForgeProxy(Server& server);
    ~CurseForgeProxy();
    CurseForgeProxy(const CurseForgeProxy&) = delete;
    CurseForgeProxy& operator=(const CurseForgeProxy&) = delete;

    Server& server() { return *server_; }

    // GET /v1/curseforge/mod/{project}/files answers {"files":[...]} with these files in order,
    // leaving out a file whose "gameVersions" lacks the asked gameVersion (when one is asked) and one whose
    // non-empty "loaders" don't hold the asked loader (letter case ignored). A project without
    // files answers an empty list.
    void add_files(std::uint64_t project, std::vector<Json> files);
    // GET /v1/curseforge/search answers this for the asked "loader" ("" when none is asked);
    // by default {"results":[],"total":0}.
    void set_search(const std::string& loader, Json answer);
    // POST /v1/curseforge/files lists the known files of the asked "fileIds" (by "fileId") under
    // "files" and the other ids under "missing", in the order asked.
    void add_batch_file(const Json& file);
    // Every answer from the data waits this long before its head.
    void delay(Ms d);
    // While set, every answer from the data is a 503 (CurseForge unavailable).
    void set_unavailable(bool unavailable);

    // The requests under /v1/curseforge, in order.
    std::vector<Request> requests() const;

private:
    struct State;
    void route();

    std::optional<Server> own_;
    Server* server_ = nullptr;
    std::optional<std::string> saved_endpoint_;
    // Shared with the routes, which outlive the fake on a server that isn't its own.
    std::shared_ptr<State> state_;
};

class CurseForgeCdn {
public:
    static constexpr std::string_view HOST = "media.cdn.test";

    CurseForgeCdn();
    ~CurseForgeCdn();
    CurseForgeCdn(const CurseForgeCdn&) = delete;
    CurseForgeCdn& operator=(const CurseForgeCdn&) = delete;

    Server& server() { return *server_; }
    // "https://media.cdn.test:{port}{path}".
    std::string url(std::string_view path) const;
    // Serves the bytes at /files/{name} (a name of URL-safe characters); gives their address.
    std::string add_file(const std::string& name, std::string bytes);

private:
    std::mutex m_;
    std::map<std::string, std::string> files_;
    std::optional<std::string> saved_endpoint_;
    std::optional<Server> server_;  // last: stopped before the files go
};

}  // namespace fake
