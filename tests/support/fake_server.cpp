/*
 * Runs a real HTTP or HTTPS server inside the test process and answers from replies the test has
 * registered. The constructor binds a free port and starts the listening thread; catch-all routes
 * pass each request to one function that logs it, looks up its handler by method and path, and
 * sends the reply with the delay, pacing or cut it asks for. Handlers and the log share a mutex,
 * so both can be used while requests are running. The destructor shuts open connections until the
 * listening thread ends. Certificates for HTTPS come from a throwaway authority made with the
 * openssl command.
 */
#include "support/fake_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <httplib.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/text.hpp"
#include "net/net_client.hpp"
#include "support/testkit.hpp"

namespace fake {

// Names are compared without regard to case. The first match wins, and a missing header gives an
// empty string, the same as an empty one.
std::string Request::header(const std::string& name) const {
    const auto lower = text::ascii_lower(name);
    for (const auto& [k, v] : headers)
        if (text::ascii_lower(k) == lower) return v;
    return {};
}

Reply Reply::json(const Json& j, int status) {
    Reply r;
    r.status = status;
    r.body = j.dump();
    r.content_type = "application/json";
    return r;
}

Reply Reply::text(std::string body, int status) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "text/plain";
    return r;
}

Reply Reply::bytes(std::string body, int status) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

Reply Reply::status_only(int status) {
    Reply r;
    r.status = status;
    r.content_type = "text/plain";
    return r;
}

Reply Reply::redirect(const std::string& location, int status) {
    Reply r = status_only(status);
    r.headers.emplace_back("Location", location);
    return r;
}

// The 64 KiB body is one block, which the server sends over and over.
Reply Reply::endless_body() {
    Reply r = bytes(std::string(64 * 1024, 'e'));
    r.endless = true;
    return r;
}

// This and the modifiers below return the reply itself, so they can be chained:
// Reply::text("abcdef").cut(2).
Reply& Reply::header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

Reply& Reply::delay(Ms d) {
    head_delay = d;
    return *this;
}

// The full length is still announced: a 10-byte body cut after 4 promises 10, sends 4 and drops
// the connection.
Reply& Reply::cut(std::size_t after) {
    cut_after = after;
    return *this;
}

// The pause comes before each chunk, the first included. With a chunk of 0 the body isn't split
// and the pause isn't used.
Reply& Reply::slow(std::size_t chunk, Ms every) {
    chunk_size = chunk;
    chunk_delay = every;
    return *this;
}

// Makes three things in order, each needed by the next: a self-signed authority, a server key with
// its signing request, and the certificate the authority signs. Needs openssl on the PATH and
// throws if a step fails. The certificates last two days.
Tls make_tls(const std::filesystem::path& dir, const std::vector<std::string>& dns_names) {
    std::filesystem::create_directories(dir);
    const auto run = [](const std::string& cmd) {
        if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + cmd);
    };
    // Quoted so that a path with spaces stays one argument in the shell.
    const auto q = [](const std::filesystem::path& p) { return "'" + p.string() + "'"; };
    const auto ca_key = dir / "ca.key", ca = dir / "ca.pem", csr = dir / "server.csr", ext = dir / "server.ext";
    Tls tls{{}, dir / "server.pem", dir / "server.key"};
    std::string names = "subjectAltName=IP:127.0.0.1";
    for (const auto& n : dns_names) names += ",DNS:" + n;
    {
        // The block closes the file, so its contents are on disk before openssl reads it.
        std::ofstream out(ext);
        out << names << "\nbasicConstraints=CA:FALSE\nauthorityKeyIdentifier=keyid,issuer\n";
    }
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    run("openssl req -x509 " + ec + " -keyout " + q(ca_key) + " -out " + q(ca) + " -days 2 -subj '/CN=Quarven Test CA'");
    run("openssl req " + ec + " -keyout " + q(tls.key) + " -out " + q(csr) + " -subj '/CN=" +
        (dns_names.empty() ? std::string("127.0.0.1") : dns_names.front()) + "'");
    run("openssl x509 -req -in " + q(csr) + " -CA " + q(ca) + " -CAkey " + q(ca_key) + " -CAcreateserial -out " +
        q(tls.cert) + " -days 2 -extfile " + q(ext));
    std::ifstream in(ca);
    tls.ca_pem.assign(std::istreambuf_iterator<char>(in), {});
    return tls;
}

namespace {

// Calls fn(fd, listener) for each socket of this process bound to host:port.
void for_each_socket(const std::string& host, int port, const std::function<void(int fd, bool listener)>& fn) {
    // host has to be a numeric IPv4 address; for anything else no socket is visited.
    in_addr want{};
    if (::inet_pton(AF_INET, host.c_str(), &want) != 1) return;
    std::error_code ec;
    // The kernel's list of this process's descriptors also reaches the sockets httplib keeps to
    // itself.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        struct stat st{};
        if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        sockaddr_in local{}, peer{};
        socklen_t len = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET) continue;
        // A client in the same process has the server's port as its peer and not as its local
        // port, so its end of a connection is passed over.
        if (ntohs(local.sin_port) != port || local.sin_addr.s_addr != want.s_addr) continue;
        len = sizeof peer;
        // getpeername fails on a socket without a peer, which is how the listener is told from an
        // accepted connection.
        fn(fd, ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0);
    }
}

// httplib listens with a backlog of 5: more clients connecting at once lose their SYN and
// retry a second later. Listening again on the socket raises the backlog.
void widen_backlog(const std::string& host, int port) {
    for_each_socket(host, port, [](int fd, bool listener) {
        if (listener) ::listen(fd, SOMAXCONN);
    });
}

// httplib's own pool starts all its threads at once; a test starts several servers and most of
// them answer a request or two, so thread start-ups were most of many tests' processor time.
// This one starts a thread only when a request finds none idle, up to its limit, and keeps it.
class GrowingPool : public httplib::TaskQueue {
public:
    explicit GrowingPool(std::size_t limit) : limit_(limit) {}
    GrowingPool(const GrowingPool&) = delete;
    GrowingPool& operator=(const GrowingPool&) = delete;

    void enqueue(std::function<void()> fn) override {
        {
            const std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(fn));
            // Compares with the queue length because a thread that has been notified but hasn't
            // woken still counts as idle. With one idle thread, a first job starts none (1 < 1 is
            // false) and a second one right behind it starts a thread (1 < 2).
            if (idle_ < jobs_.size() && threads_.size() < limit_) threads_.emplace_back([this] { work(); });
        }
        ready_.notify_one();
    }

    // Jobs already queued are still run before the threads leave. The joins happen without the
    // lock, since a worker needs it to finish.
    void shutdown() override {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (auto& t : threads_) t.join();
    }

private:
    // Holds the lock except while waiting or running a job, so idle_ and the queue change
    // together.
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            ready_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
            --idle_;
            // An empty queue after the wait can only mean the pool is stopping.
            if (jobs_.empty()) return;
            auto fn = std::move(jobs_.front());
            jobs_.pop_front();
            // Released for the job, or requests would be served one at a time.
            lock.unlock();
            fn();
            lock.lock();
        }
    }

    const std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;  // only added to under the lock, joined after the last add
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace

Server::Server(std::string host) : Server(std::move(host), std::make_unique<httplib::Server>(), false) {}

Server::Server(std::string host, const Tls& tls)
    : Server(std::move(host), std::make_unique<httplib::SSLServer>(tls.cert.c_str(), tls.key.c_str()), true) {}

Server::Server(std::string host, std::unique_ptr<httplib::Server> server, bool tls)
    : host_(std::move(host)), tls_(tls), server_(std::move(server)) {
    // httplib reports a certificate or key it couldn't load only through this check.
    if (!server_->is_valid()) throw std::runtime_error("fake server: bad TLS certificate or key");
    // Enough threads that tests of client-side limits are never limited by the server.
    server_->new_task_queue = [] { return new GrowingPool(96); };
    server_->set_keep_alive_max_count(1000);
    server_->set_tcp_nodelay(true);
    // Routes for every method and path, so that request bodies are read before the handler.
    const auto serve = [this](const httplib::Request& hreq, httplib::Response& res, std::string body,
                              std::vector<Part> parts) {
        // Raises the maximum to this request's count unless it is already as high. A failed
        // exchange reloads seen: with now at 5, if another thread stores 6 first, the loop ends
        // and 6 stays.
        const int now = ++in_flight_;
        int seen = max_in_flight_.load();
        while (now > seen && !max_in_flight_.compare_exchange_weak(seen, now)) {
        }
        Request req;
        req.method = hreq.method;
        req.path = hreq.path;
        req.target = hreq.target;
        for (const auto& [k, v] : hreq.headers) req.headers.emplace(k, v);
        for (const auto& [k, v] : hreq.params) req.query.emplace(k, v);
        req.body = std::move(body);
        req.parts = std::move(parts);
        req.at = std::chrono::steady_clock::now();
        req.remote_port = hreq.remote_port;
        {
            // Logged before the handler and any delay, so a test can see a request that is still
            // waiting for its answer.
            std::lock_guard lock(m_);
            log_.push_back(req);
        }
        const Reply reply = answer(req);
        // Sleeps on the worker thread, so other requests go on while this one waits.
        if (reply.head_delay.count() > 0) std::this_thread::sleep_for(reply.head_delay);
        res.status = reply.status;
        for (const auto& [k, v] : reply.headers) res.set_header(k, v);
        if (reply.body.empty()) {  // httplib can't send an empty body through a provider
            res.set_content("", reply.content_type);
            // No provider is set on this path, so done won't run and the count has to drop here.
            --in_flight_;
            return;
        }
        // The in-flight count drops when the response is done with, sent or abandoned.
        auto done = [this](bool) { --in_flight_; };
        if (reply.endless) {  // until a write fails: the client has gone, or the server stops
            // Chunked, because a body without an end has no length to announce.
            res.set_chunked_content_provider(
                reply.content_type,
                [body = reply.body](std::size_t, httplib::DataSink& sink) { return sink.write(body.data(), body.size()); },
                done);
            return;
        }
        // A cut beyond the end is brought down to the body's size.
        const std::size_t send = reply.cut_after ? std::min(*reply.cut_after, reply.body.size()) : reply.body.size();
        const bool cut = reply.cut_after.has_value();
        // httplib calls the provider after this function has returned, so the lambda holds its own
        // copies. It is called with a growing offset until the announced length is sent: 10 bytes
        // in chunks of 4 go out as 4, 4 and 2.
        res.set_content_provider(
            reply.body.size(), reply.content_type,
            [body = reply.body, send, cut, chunk = reply.chunk_size, every = reply.chunk_delay](
                std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset >= send) return !cut;  // a cut body fails here: the connection drops
                std::size_t n = send - offset;
                if (chunk > 0) {
                    n = std::min(n, chunk);
                    if (every.count() > 0) std::this_thread::sleep_for(every);
                }
                return sink.write(body.data() + offset, n);
            },
            done);
    };
    const auto handle = [serve](const httplib::Request& hreq, httplib::Response& res) { serve(hreq, res, hreq.body, {}); };
    // Bodies are read here: httplib would parse a multipart body into a map by part name,
    // losing the order of the parts and leaving the body empty.
    const auto handle_read = [serve](const httplib::Request& hreq, httplib::Response& res,
                                     const httplib::ContentReader& reader) {
        std::string body;
        std::vector<Part> parts;
        if (hreq.is_multipart_form_data()) {
            // The first callback opens a part and the second adds bytes to the latest one. A
            // part's data may come in several pieces, so they are appended.
            reader(
                [&](const httplib::MultipartFormData& head) {
                    parts.push_back({head.name, head.filename, head.content_type, {}});
                    return true;
                },
                [&](const char* data, std::size_t n) {
                    if (parts.empty()) return false;  // bytes before any part's head
                    parts.back().bytes.append(data, n);
                    return true;
                });
        } else {
            reader([&](const char* data, std::size_t n) {
                body.append(data, n);
                return true;
            });
        }
        serve(hreq, res, std::move(body), std::move(parts));
    };
    server_->Get(".*", handle);  // HEAD too
    server_->Post(".*", handle_read);
    server_->Put(".*", handle_read);
    server_->Patch(".*", handle_read);
    server_->Delete(".*", handle);       // without a body
    server_->Delete(".*", handle_read);  // with one
    server_->Options(".*", handle);
    // The system picks the port, so servers in parallel tests don't collide. It is bound before
    // the thread starts, so url() is right from the moment the constructor returns.
    port_ = server_->bind_to_any_port(host_);
    if (port_ <= 0) throw std::runtime_error("fake server: couldn't bind " + host_);
    widen_backlog(host_, port_);
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        // Set once httplib has stopped listening and its workers are done; the destructor waits
        // for it.
        stopped_ = true;
    });
    while (!server_->is_running()) std::this_thread::sleep_for(Ms(1));
}

namespace {

// Shuts down the connections this process accepted on host:port. A pooling client keeps
// them open, and httplib's workers would otherwise wait out their keep-alive time.
void end_connections(const std::string& host, int port) {
    for_each_socket(host, port, [](int fd, bool listener) {
        // shutdown and not close: the descriptor still belongs to the httplib worker, which sees
        // the connection end and closes it itself.
        if (!listener) ::shutdown(fd, SHUT_RDWR);
    });
}

}  // namespace

// Stops the listener first, then keeps ending connections until the thread is done. One pass may
// miss a connection that was just being accepted. The shutdown also makes the writes of an endless
// body fail, which ends that response.
Server::~Server() {
    server_->stop();
    while (!stopped_.load()) {
        end_connections(host_, port_);
        std::this_thread::sleep_for(Ms(5));
    }
    if (thread_.joinable()) thread_.join();
}

// Another host name can be put in the address, for a client that resolves it to this server; the
// port stays the same.
std::string Server::url(std::string_view host_name) const {
    return (tls_ ? "https://" : "http://") + (host_name.empty() ? host_ : std::string(host_name)) + ":" + std::to_string(port_);
}

void Server::on(const std::string& method, const std::string& path, Reply reply) {
    on(method, path, [reply](const Request&) { return reply; });
}

// Answers in order and then repeats the last: with a 503 and a 200, the first request gets 503 and
// all later ones 200.
void Server::on(const std::string& method, const std::string& path, std::vector<Reply> replies) {
    if (replies.empty()) throw std::invalid_argument("fake server: no replies");
    // Shared, since answer copies the handler for each request and every copy must advance the
    // same counter. Atomic, since the handlers run on several threads without the lock.
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    on(method, path, [replies = std::move(replies), next](const Request&) {
        const std::size_t i = (*next)++;
        return replies[std::min(i, replies.size() - 1)];
    });
}

void Server::on(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(m_);
    // Registering the same method and path again replaces the earlier handler, also while the
    // server runs.
    exact_[{method, path}] = std::move(handler);
}

void Server::on_prefix(const std::string& method, const std::string& prefix, Handler handler) {
    std::lock_guard lock(m_);
    prefixes_.emplace_back(method, prefix, std::move(handler));
}

// An exact path wins over a prefix. Among matching prefixes the last registered wins, not the
// longest: if /a was added after /a/b, it answers /a/b/c.
Reply Server::answer(const Request& req) {
    Handler handler;
    {
        std::lock_guard lock(m_);
        if (auto it = exact_.find({req.method, req.path}); it != exact_.end()) {
            handler = it->second;
        } else {
            for (const auto& [method, prefix, h] : prefixes_)
                if (method == req.method && req.path.starts_with(prefix)) handler = h;
        }
    }
    if (!handler) return Reply::text("not found", 404);
    // Runs on a copy and outside the lock, so a handler may call on or requests itself, and a slow
    // one doesn't hold up other requests.
    return handler(req);
}

// A copy, so the caller can go through it while more requests arrive.
std::vector<Request> Server::requests() const {
    std::lock_guard lock(m_);
    return log_;
}

std::vector<Request> Server::requests(const std::string& path) const {
    std::lock_guard lock(m_);
    std::vector<Request> out;
    for (const auto& r : log_)
        if (r.path == path) out.push_back(r);
    return out;
}

std::size_t Server::count(const std::string& path) const {
    return requests(path).size();
}

std::size_t Server::count() const {
    std::lock_guard lock(m_);
    return log_.size();
}

void Server::reset_counters() {
    std::lock_guard lock(m_);
    log_.clear();
    // Starts again from the requests still running and not from 0, since they count towards the
    // next maximum.
    max_in_flight_ = in_flight_.load();
}

// Makes one authority and certificate per name and process and reuses them in later calls, so
// openssl runs once for each name. The files are written again on every call, as each caller may
// pass its own folder.
Tls trusted_tls(const std::string& dns_name, const std::filesystem::path& dir) {
    struct Made {
        std::string ca_pem, cert_pem, key_pem;
    };
    static std::mutex m;
    static std::map<std::string, Made> made;
    // Held for the whole call, so two threads asking for the same name don't both make a
    // certificate in the same scratch folder.
    std::lock_guard lock(m);
    auto it = made.find(dns_name);
    if (it == made.end()) {
        // The process id keeps test programs that run at the same time out of each other's folder.
        const auto scratch = std::filesystem::temp_directory_path() / fmt::format("quarven-tls-{}-{}", dns_name, ::getpid());
        const Tls tls = make_tls(scratch, {dns_name});
        // The contents are kept in memory, so the scratch folder, with the authority's key in it,
        // can go right after.
        it = made.emplace(dns_name, Made{tls.ca_pem, testkit::read_file(tls.cert), testkit::read_file(tls.key)}).first;
        std::filesystem::remove_all(scratch);
        net::test_hooks::trust_roots(tls.ca_pem);
    }
    testkit::write_file(dir / "server.pem", it->second.cert_pem);
    testkit::write_file(dir / "server.key", it->second.key_pem);
    return {it->second.ca_pem, dir / "server.pem", dir / "server.key"};
}

}  // namespace fake
