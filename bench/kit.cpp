#include "kit.hpp"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <unordered_map>

#include "net/net.hpp"

extern char** environ;

namespace bench {

std::string Bytes::next(std::size_t n) {
    std::string out(n, '\0');
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t v = step();
        std::memcpy(out.data() + i, &v, 8);
    }
    for (; i < n; ++i) out[i] = static_cast<char>(step());
    return out;
}

std::string make_bytes(std::uint64_t seed, std::size_t n) {
    return Bytes(seed).next(n);
}

std::string sha1(std::string_view data) {
    net::Hasher h(net::HashKind::Sha1);
    h.update(data);
    return *h.finish();
}

// --- the server

namespace {
// Bodies up to this size are copied into the answer; larger ones are streamed from the table.
constexpr std::size_t COPY_LIMIT = 1 << 20;
constexpr std::size_t STREAM_PIECE = 4 << 20;
}  // namespace

struct Server::Impl {
    httplib::Server http;
    std::unordered_map<std::string, std::string> bodies;
    int listener = -1;
    int port = 0;
};

Server::Server() : impl_(std::make_unique<Impl>()) {
    auto& http = impl_->http;
    http.new_task_queue = [] { return new httplib::ThreadPool(64); };
    http.set_tcp_nodelay(true);
    http.set_keep_alive_max_count(1'000'000);
    http.set_socket_options([this](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        impl_->listener = sock;
    });
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const auto it = impl_->bodies.find(req.path);
        if (it == impl_->bodies.end()) {
            res.status = 404;
        } else if (it->second.size() <= COPY_LIMIT) {
            res.set_content(it->second, "application/octet-stream");
        } else {
            const std::string& body = it->second;
            res.set_content_provider(body.size(), "application/octet-stream",
                                     [&body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         return sink.write(body.data() + offset, std::min(length, STREAM_PIECE));
                                     });
        }
        return httplib::Server::HandlerResponse::Handled;
    });
    impl_->port = http.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("the server couldn't bind");
    ::listen(impl_->listener, SOMAXCONN);  // httplib's backlog of 5 drops the SYNs of parallel clients
}

Server::~Server() = default;

int Server::port() const {
    return impl_->port;
}

std::string Server::base() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void Server::add(std::string path, std::string body) {
    impl_->bodies.insert_or_assign(std::move(path), std::move(body));
}

void Server::serve() {
    std::printf("%d\n", impl_->port);
    std::fflush(stdout);
    impl_->http.listen_after_bind();
}

namespace {

std::vector<char*> argv_of(const std::vector<std::string>& args) {
    std::vector<char*> out;
    for (const auto& a : args) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

}  // namespace

ServerChild start_server(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> all = {self_exe().string()};
    all.insert(all.end(), args.begin(), args.end());
    const auto argv = argv_of(all);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("couldn't start the server");
    }
    std::string port_text;
    char ch = 0;
    while (::read(out[0], &ch, 1) == 1 && ch != '\n') port_text += ch;
    ::close(out[0]);
    const int port = std::atoi(port_text.c_str());
    if (port <= 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        throw std::runtime_error("the server didn't start");
    }
    return {pid, "http://127.0.0.1:" + std::to_string(port)};
}

void stop_server(const ServerChild& child) {
    ::kill(child.pid, SIGTERM);
    ::waitpid(child.pid, nullptr, 0);
}

// --- runs

Run run(const std::vector<std::string>& command, const fs::path& peak_file) {
    std::vector<std::string> all = {"/usr/bin/time", "-f", "%M", "-o", peak_file.string()};
    all.insert(all.end(), command.begin(), command.end());
    const auto argv = argv_of(all);
    pid_t pid = 0;
    const auto t0 = std::chrono::steady_clock::now();
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("couldn't start " + all[0]);
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    const auto t1 = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(command[0] + " failed");
    const auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
    long peak = 0;
    std::ifstream(peak_file) >> peak;
    return {std::chrono::duration<double>(t1 - t0).count(), secs(ru.ru_utime) + secs(ru.ru_stime), peak};
}

Run median(std::vector<Run> runs) {
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.wall < b.wall; });
    return runs[runs.size() / 2];
}

void print_walls(const char* name, const std::vector<Run>& runs) {
    std::printf("%s", name);
    for (const auto& r : runs) std::printf(" %.3f", r.wall);
}

fs::path self_exe() {
    return fs::read_symlink("/proc/self/exe");
}

fs::path work_root(const fs::path& wanted) {
    if (!wanted.empty()) {
        fs::create_directories(wanted);
        return wanted;
    }
    std::string templ = (fs::temp_directory_path() / "quarven-bench-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("no temporary folder");
    return templ;
}

void fresh(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
}

}  // namespace bench
