// Downloads side by side, in one run: net::download_all (SHA-1 checked) and
// curl --parallel --parallel-max 16 fetch the same files from the same loopback server.
//
//   bench_downloads [--rounds N] [--small N] [--large-mib N] [--dir PATH]
//
// The server and both downloaders run as child processes of their own, so each side's CPU time
// is its own (wait4). Peak memory comes from /usr/bin/time: a process inherits the peak of the
// one that started it, and time is small. The figures of each side are those of its median round.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "net/net.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t SMALL_SIZE = 4096;
constexpr std::uint64_t LARGE_SEED = 0xB16F11E;

// The content of every file is a function of its seed, known to the server and the checker.
// Pieces whose sizes are multiples of 8 continue one another.
class Bytes {
public:
    explicit Bytes(std::uint64_t seed) : x_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::string next(std::size_t n) {
        std::string out(n, '\0');
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            const std::uint64_t v = step();
            std::memcpy(out.data() + i, &v, 8);
        }
        for (; i < n; ++i) out[i] = static_cast<char>(step());
        return out;
    }

private:
    std::uint64_t step() {
        x_ ^= x_ << 13;
        x_ ^= x_ >> 7;
        x_ ^= x_ << 17;
        return x_;
    }
    std::uint64_t x_;
};

std::string make_bytes(std::uint64_t seed, std::size_t n) {
    return Bytes(seed).next(n);
}

std::string sha1(std::string_view data) {
    net::Hasher h(net::HashKind::Sha1);
    h.update(data);
    return *h.finish();
}

// --- the server

int serve(std::size_t small_count, std::size_t large_bytes) {
    std::vector<std::string> smalls;
    for (std::size_t i = 0; i < small_count; ++i) smalls.push_back(make_bytes(i + 1, SMALL_SIZE));
    const std::string large = make_bytes(LARGE_SEED, large_bytes);

    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(1'000'000);
    int listener = -1;
    server.set_socket_options([&listener](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listener = sock;
    });
    server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        if (req.path.starts_with("/small/")) {
            const std::size_t i = std::stoul(req.path.substr(7));
            if (i < smalls.size()) {
                res.set_content(smalls[i], "application/octet-stream");
                return httplib::Server::HandlerResponse::Handled;
            }
        } else if (req.path == "/large") {
            res.set_content_provider(large.size(), "application/octet-stream",
                                     [&large](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         return sink.write(large.data() + offset, std::min<std::size_t>(length, 4 << 20));
                                     });
            return httplib::Server::HandlerResponse::Handled;
        }
        res.status = 404;
        return httplib::Server::HandlerResponse::Handled;
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return 1;
    ::listen(listener, SOMAXCONN);  // httplib's backlog of 5 drops the SYNs of parallel clients
    std::printf("%d\n", port);
    std::fflush(stdout);
    server.listen_after_bind();
    return 0;
}

// --- our side

int fetch(const fs::path& list) {
    std::ifstream in(list);
    std::vector<net::Download> jobs;
    std::string url, hash, size, target;
    while (in >> url >> hash >> size >> target) jobs.push_back(net::Download::sha1(url, target, hash, std::stoull(size)));
    try {
        net::download_all(std::move(jobs), [](std::uint64_t, std::uint64_t) {});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

// --- the orchestra

struct Run {
    double wall = 0;  // seconds
    double cpu = 0;   // user + system seconds
    long peak_kib = 0;
};

Run run(const std::vector<std::string>& command, const fs::path& peak_file) {
    std::vector<std::string> argv = {"/usr/bin/time", "-f", "%M", "-o", peak_file.string()};
    argv.insert(argv.end(), command.begin(), command.end());
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const auto t0 = Clock::now();
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        throw std::runtime_error("couldn't start " + argv[0]);
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    const auto t1 = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(command[0] + " failed");
    const auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
    long peak = 0;
    std::ifstream(peak_file) >> peak;
    return {std::chrono::duration<double>(t1 - t0).count(), secs(ru.ru_utime) + secs(ru.ru_stime), peak};
}

struct File {
    std::string name;
    std::string url;
    std::string sha1;
    std::size_t size;
};

struct Scenario {
    std::string name;
    std::string title;
    std::vector<File> files;
    std::uint64_t bytes = 0;
};

Run median(std::vector<Run> runs) {
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.wall < b.wall; });
    return runs[runs.size() / 2];
}

void check_outputs(const Scenario& s, const fs::path& dir) {
    for (const auto& f : s.files)
        if (fs::file_size(dir / f.name) != f.size) throw std::runtime_error("wrong size: " + (dir / f.name).string());
}

void fresh(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
}

void compare(const Scenario& s, const fs::path& root, const std::string& self, int rounds) {
    const fs::path ours_dir = root / "ours", curl_dir = root / "curl";
    // Kept afterwards, for profiling one side alone.
    const fs::path list = root / (s.name + ".list"), config = root / (s.name + ".curl");
    {
        std::ofstream l(list), c(config);
        for (const auto& f : s.files) {
            l << f.url << ' ' << f.sha1 << ' ' << f.size << ' ' << (ours_dir / f.name).string() << '\n';
            c << "url = \"" << f.url << "\"\noutput = \"" << (curl_dir / f.name).string() << "\"\n";
        }
    }
    const std::vector<std::string> ours_cmd = {self, "fetch", list.string()};
    const std::vector<std::string> curl_cmd = {"curl",   "--parallel",          "--parallel-max", "16",
                                               "--fail", "--no-progress-meter", "--config",       config.string()};
    // One uncounted round each first: the first writer of a large file meets a colder machine.
    fresh(ours_dir);
    run(ours_cmd, root / "peak");
    fresh(curl_dir);
    run(curl_cmd, root / "peak");
    std::vector<Run> ours, theirs;
    for (int r = 0; r < rounds; ++r) {
        // Alternate who goes first, so neither always meets a warmer machine.
        for (int side = 0; side < 2; ++side) {
            const bool our_turn = (side == 0) == (r % 2 == 0);
            fresh(our_turn ? ours_dir : curl_dir);
            if (our_turn) {
                ours.push_back(run(ours_cmd, root / "peak"));
                check_outputs(s, ours_dir);
            } else {
                theirs.push_back(run(curl_cmd, root / "peak"));
                check_outputs(s, curl_dir);
            }
        }
    }
    fs::remove_all(ours_dir);
    fs::remove_all(curl_dir);

    const Run a = median(ours), b = median(theirs);
    const double n = static_cast<double>(s.files.size());
    std::printf("\n%s (median of %d rounds after a warm-up)\n", s.title.c_str(), rounds);
    std::printf("  %-28s %9s %10s %9s %9s %11s\n", "", "wall s", "files/s", "MB/s", "CPU s", "peak MiB");
    const auto row = [&](const char* name, const Run& x) {
        std::printf("  %-28s %9.3f %10.0f %9.1f %9.3f %11.1f\n", name, x.wall, n / x.wall,
                    static_cast<double>(s.bytes) / x.wall / 1e6, x.cpu, static_cast<double>(x.peak_kib) / 1024.0);
    };
    row("download_all (SHA-1 checked)", a);
    row("curl --parallel-max 16", b);
    std::printf("  wall: ours / curl = %.3f (%s); CPU: ours / curl = %.2f\n", a.wall / b.wall,
                a.wall <= b.wall ? "ours as fast or faster" : "curl faster", a.cpu / b.cpu);
    std::printf("  rounds, wall s: ours");
    for (const auto& x : ours) std::printf(" %.3f", x.wall);
    std::printf("; curl");
    for (const auto& x : theirs) std::printf(" %.3f", x.wall);
    std::printf("\n");
}

int orchestrate(int rounds, std::size_t small_count, std::size_t large_mib, fs::path root) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const bool own_root = root.empty();
    if (own_root) {
        std::string templ = (fs::temp_directory_path() / "quarven-bench-XXXXXX").string();
        if (!::mkdtemp(templ.data())) throw std::runtime_error("no temporary folder");
        root = templ;
    }
    fs::create_directories(root);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);  // the fetcher's data folder

    // The server, reporting its port on a pipe.
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string small_arg = std::to_string(small_count), large_arg = std::to_string(large_mib << 20);
    std::vector<char*> sargs = {const_cast<char*>(self.c_str()), const_cast<char*>("serve"),
                                const_cast<char*>(small_arg.c_str()), const_cast<char*>(large_arg.c_str()), nullptr};
    pid_t server = 0;
    if (::posix_spawn(&server, self.c_str(), &actions, nullptr, sargs.data(), environ) != 0)
        throw std::runtime_error("couldn't start the server");
    ::close(out[1]);
    std::string port_text;
    char ch = 0;
    while (::read(out[0], &ch, 1) == 1 && ch != '\n') port_text += ch;
    ::close(out[0]);
    const int port = std::atoi(port_text.c_str());
    if (port <= 0) throw std::runtime_error("the server didn't start");
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    Scenario small{"small", fmt::format("{} files of {} KiB", small_count, SMALL_SIZE / 1024), {}, 0};
    for (std::size_t i = 0; i < small_count; ++i) {
        const auto bytes = make_bytes(i + 1, SMALL_SIZE);
        small.files.push_back({std::to_string(i), fmt::format("{}/small/{}", base, i), sha1(bytes), bytes.size()});
        small.bytes += bytes.size();
    }
    Scenario large{"large", fmt::format("one file of {} MiB", large_mib), {}, 0};
    {
        // Hashed piece by piece: the children inherit this process's peak memory as their own.
        Bytes bytes(LARGE_SEED);
        net::Hasher h(net::HashKind::Sha1);
        for (std::size_t left = large_mib << 20; left > 0;) {
            const std::size_t n = std::min<std::size_t>(left, 1 << 20);
            h.update(bytes.next(n));
            left -= n;
        }
        large.files.push_back({"large.bin", base + "/large", *h.finish(), large_mib << 20});
        large.bytes = large_mib << 20;
    }

    std::printf("Loopback server %s; working in %s\n", base.c_str(), root.c_str());
    int rc = 0;
    try {
        compare(small, root, self, rounds);
        compare(large, root, self, rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        rc = 1;
    }
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    if (own_root) fs::remove_all(root);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (!args.empty() && args[0] == "serve" && args.size() == 3) return serve(std::stoul(args[1]), std::stoul(args[2]));
        if (!args.empty() && args[0] == "fetch" && args.size() == 2) return fetch(args[1]);
        int rounds = 5;
        std::size_t small = 2000, large_mib = 256;
        fs::path dir;
        for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
            if (args[i] == "--rounds") rounds = std::stoi(args[i + 1]);
            else if (args[i] == "--small") small = std::stoul(args[i + 1]);
            else if (args[i] == "--large-mib") large_mib = std::stoul(args[i + 1]);
            else if (args[i] == "--dir") dir = args[i + 1];
            else throw std::runtime_error("unknown option " + args[i]);
        }
        return orchestrate(std::max(1, rounds), small, large_mib, dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
