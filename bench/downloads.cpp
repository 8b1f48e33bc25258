// Downloads side by side, in one run: net::download_all (SHA-1 checked) and
// curl --parallel --parallel-max 16 fetch the same files from the same loopback server.
//
//   bench_downloads [--rounds N] [--small N] [--large-mib N] [--dir PATH]
//
// The server and both downloaders run as child processes of their own, so each side's CPU time
// is its own (wait4). Peak memory comes from /usr/bin/time: a process inherits the peak of the
// one that started it, and time is small. The figures of each side are those of its median round.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kit.hpp"
#include "net/net.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Bytes;
using bench::make_bytes;
using bench::Run;
using bench::sha1;

constexpr std::size_t SMALL_SIZE = 4096;
constexpr std::uint64_t LARGE_SEED = 0xB16F11E;

// --- the server

int serve(std::size_t small_count, std::size_t large_bytes) {
    bench::Server server;
    for (std::size_t i = 0; i < small_count; ++i) server.add(fmt::format("/small/{}", i), make_bytes(i + 1, SMALL_SIZE));
    server.add("/large", make_bytes(LARGE_SEED, large_bytes));
    server.serve();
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

void check_outputs(const Scenario& s, const fs::path& dir) {
    for (const auto& f : s.files)
        if (fs::file_size(dir / f.name) != f.size) throw std::runtime_error("wrong size: " + (dir / f.name).string());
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
    bench::fresh(ours_dir);
    bench::run(ours_cmd, root / "peak");
    bench::fresh(curl_dir);
    bench::run(curl_cmd, root / "peak");
    std::vector<Run> ours, theirs;
    for (int r = 0; r < rounds; ++r) {
        // Alternate who goes first, so neither always meets a warmer machine.
        for (int side = 0; side < 2; ++side) {
            const bool our_turn = (side == 0) == (r % 2 == 0);
            bench::fresh(our_turn ? ours_dir : curl_dir);
            if (our_turn) {
                ours.push_back(bench::run(ours_cmd, root / "peak"));
                check_outputs(s, ours_dir);
            } else {
                theirs.push_back(bench::run(curl_cmd, root / "peak"));
                check_outputs(s, curl_dir);
            }
        }
    }
    fs::remove_all(ours_dir);
    fs::remove_all(curl_dir);

    const Run a = bench::median(ours), b = bench::median(theirs);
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
    std::printf("  rounds, wall s: ");
    bench::print_walls("ours", ours);
    bench::print_walls("; curl", theirs);
    std::printf("\n");
}

int orchestrate(int rounds, std::size_t small_count, std::size_t large_mib, const fs::path& wanted) {
    const std::string self = bench::self_exe().string();
    const bool own_root = wanted.empty();
    const fs::path root = bench::work_root(wanted);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);  // the fetcher's data folder

    const bench::ServerChild server =
        bench::start_server({"serve", std::to_string(small_count), std::to_string(large_mib << 20)});
    const std::string& base = server.base;

    Scenario small{"small", fmt::format("{} files of {} KiB", small_count, SMALL_SIZE / 1024), {}, 0};
    for (std::size_t i = 0; i < small_count; ++i) {
        const auto bytes = make_bytes(i + 1, SMALL_SIZE);
        small.files.push_back({std::to_string(i), fmt::format("{}/small/{}", base, i), sha1(bytes), bytes.size()});
        small.bytes += bytes.size();
    }
    Scenario large{"large", fmt::format("one file of {} MiB", large_mib), {}, 0};
    {
        // Hashed piece by piece, to keep this process small.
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
    bench::stop_server(server);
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
