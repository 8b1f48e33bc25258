// An in-process HTTP server on a loopback address with scripted routes: status sequences,
// delays before the head, slow, cut-short or endless bodies, redirects, and a record of every request
// (with its time) and of how many requests were in flight at once.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/jsonutil_value.hpp"

namespace httplib {
class Server;
}

namespace fake {

using Ms = std::chrono::milliseconds;

// One part of a multipart/form-data body, as it arrived.
struct Part {
    std::string name;
    std::string file_name;     // "" when the part names none
    std::string content_type;  // "" when the part gives none
    std::string bytes;
};

struct Request {
    std::string method;
    std::string path;    // without the query
    std::string target;  // as sent, with the query
    std::multimap<std::string, std::string> headers;  // names as sent
    std::map<std::string, std::string> query;
    std::string body;          // empty for a multipart body: see parts
    std::vector<Part> parts;   // a multipart/form-data body's parts, in arrival order
    std::chrono::steady_clock::time_point at;
    int remote_port = 0;  // the same for requests that came over one connection

    std::string header(const std::string& name) const;  // case-insensitive; "" when absent
};

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/octet-stream";
    std::vector<std::pair<std::string, std::string>> headers;
    Ms head_delay{0};                 // wait before answering at all
    std::optional<std::size_t> cut_after;  // announce the whole body, send this much, then drop
    std::size_t chunk_size = 0;       // with chunk_delay: send the body this many bytes at a time
    Ms chunk_delay{0};
    bool endless = false;             // the body never ends: `body` sent again and again, chunked

    static Reply json(const Json& j, int status = 200);
    static Reply text(std::string body, int status = 200);
    static Reply bytes(std::string body, int status = 200);
    static Reply status_only(int status);
    static Reply redirect(const std::string& location, int status = 302);
    // A body without end: 64 KiB pieces for as long as the client reads them.
    static Reply endless_body();
    Reply& header(std::string name, std::string value);
    Reply& delay(Ms d);
    Reply& cut(std::size_t after);
    Reply& slow(std::size_t chunk, Ms every);
};

using Handler = std::function<Reply(const Request&)>;

// A throw-away certificate authority and a server certificate signed by it, made with the
// openssl command in `dir`. The certificate is for the given DNS names and 127.0.0.1.
struct Tls {
    std::string ca_pem;  // the authority's certificate, for the client to trust
    std::filesystem::path cert, key;
};
Tls make_tls(const std::filesystem::path& dir, const std::vector<std::string>& dns_names = {"localhost"});

// A file host's TLS for one DNS name, made once per test program and name, its authority
// trusted by the shared HTTP client from then on; the certificate and key are written into
// `dir` (the test's own folder), which the answer names.
Tls trusted_tls(const std::string& dns_name, const std::filesystem::path& dir);

class Server {
public:
    // Listens on `host` (any 127.0.0.x) at a free port; stops when destroyed.
    explicit Server(std::string host = "127.0.0.1");
    // The same over TLS with the certificate of `tls`.
    Server(std::string host, const Tls& tls);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const { return port_; }
    const std::string& host() const { return host_; }
    // "http://host:port" ("https://" with TLS), or with another host name that resolves to
    // this address.
    std::string url(std::string_view host_name = {}) const;
    std::string url_of(std::string_view path) const { return url() + std::string(path); }

    // Routes match the method and the exact path (query ignored). Later routes for the same
    // method and path replace earlier ones. An unrouted request answers 404.
    void on(const std::string& method, const std::string& path, Reply reply);
    // Successive requests get successive replies; the last one repeats.
    void on(const std::string& method, const std::string& path, std::vector<Reply> replies);
    void on(const std::string& method, const std::string& path, Handler handler);
    // Every path that starts with `prefix`, for routes not matched exactly.
    void on_prefix(const std::string& method, const std::string& prefix, Handler handler);

    std::vector<Request> requests() const;
    std::vector<Request> requests(const std::string& path) const;
    std::size_t count(const std::string& path) const;
    std::size_t count() const;
    // The most requests that were being answered at one time, and right now.
    int max_in_flight() const { return max_in_flight_.load(); }
    int in_flight() const { return in_flight_.load(); }
    void reset_counters();

private:
    struct Route {
        Handler handler;
    };
    Server(std::string host, std::unique_ptr<httplib::Server> server, bool tls);
    Reply answer(const Request& req);

    std::string host_;
    bool tls_ = false;
    int port_ = 0;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::atomic<bool> stopped_{false};
    mutable std::mutex m_;
    std::map<std::pair<std::string, std::string>, Handler> exact_;
    std::vector<std::tuple<std::string, std::string, Handler>> prefixes_;
    std::vector<Request> log_;
    std::atomic<int> in_flight_{0};
    std::atomic<int> max_in_flight_{0};
};

}  // namespace fake
