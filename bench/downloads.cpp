// Downloads side by side, in one run: net::download_all (SHA-1 checked) and
// curl --parallel --parallel-max 16 fetch the same files from the same loopback server.
//
//   bench_downloads [--rounds N] [--small N] [--large-mib N] [--dir PATH] [--delay-ms N] [--cores N] [--smoke]
//
// --smoke: 40 small files, one of 2 MiB, one round, for the tests. The uncounted first run of
// each side is checked byte for byte, the others by size.
//
// The server and both downloaders run as child processes of their own, so each side's figures
// are its own. Each round runs both sides back to back; every figure is given as the smallest,
// median and largest of the rounds, and each ratio as those of the per-round ratios.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kit.hpp"
#include "net/net_download.hpp"
#include "net/net_hash.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Bytes;
using bench::make_bytes;
using bench::Run;
using bench::sha1;

constexpr std::size_t SMALL_SIZE = 4096;
constexpr std::uint64_t LARGE_SEED = 0xB16F11E;

// --- the server

int serve(std::size_t small_count, std::size_t large_bytes, int delay_ms) {
    bench::Server server;
    server.set_delay(std::chrono::milliseconds(delay_ms));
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

// Every file is there with its size; with `hash`, with its exact bytes too.
void check_outputs(const Scenario& s, const fs::path& dir, bool hash) {
    for (const auto& f : s.files) {
        if (fs::file_size(dir / f.name) != f.size) throw std::runtime_error("wrong size: " + (dir / f.name).string());
        if (hash && net::file_sha1(dir / f.name) != f.sha1) throw std::runtime_error("wrong bytes: " + (dir / f.name).string());
    }
}

void compare(const Scenario& s, const fs::path& root, const std::string& self, const bench::Options& o,
             const std::optional<bench::Pinning>& pinning) {
    const int rounds = o.rounds;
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
    std::vector<std::string> ours_cmd, curl_cmd;
    if (pinning) ours_cmd = curl_cmd = pinning->sides_prefix();
    for (const auto& a : {self, std::string("fetch"), list.string()}) ours_cmd.push_back(a);
    for (const auto& a : {"curl", "--parallel", "--parallel-max", "16", "--fail", "--no-progress-meter", "--config"})
        curl_cmd.emplace_back(a);
    curl_cmd.push_back(config.string());
    const fs::path report = root / "report";
    // One uncounted round each first: the first writer of a large file meets a colder machine.
    bench::fresh(ours_dir);
    bench::run(ours_cmd, report);
    check_outputs(s, ours_dir, true);
    bench::fresh(curl_dir);
    bench::run(curl_cmd, report);
    check_outputs(s, curl_dir, true);
    std::vector<Run> ours, theirs;
    bench::Floor floor{.files = s.files.size(), .bytes = s.bytes, .delay_ms = o.delay_ms, .sha1 = {}};
    for (int r = 0; r < rounds; ++r) {
        // Alternate who goes first, so neither always meets a warmer machine.
        for (int side = 0; side < 2; ++side) {
            const bool our_turn = (side == 0) == (r % 2 == 0);
            bench::fresh(our_turn ? ours_dir : curl_dir);
            if (our_turn) {
                ours.push_back(bench::run(ours_cmd, report));
                check_outputs(s, ours_dir, false);
            } else {
                theirs.push_back(bench::run(curl_cmd, report));
                check_outputs(s, curl_dir, false);
            }
        }
        floor.sha1.push_back(bench::sha1_seconds(s.bytes, pinning ? pinning->sides : ""));
    }
    fs::remove_all(ours_dir);
    fs::remove_all(curl_dir);

    std::printf("\n%s, %.1f MB: download_all (SHA-1 checked) beside curl --parallel-max 16\n", s.title.c_str(),
                static_cast<double>(s.bytes) / 1e6);
    bench::Table table(rounds);
    bench::add_sides(table, ours, theirs);
    bench::add_floor(table, floor, ours, theirs);
    table.print();
    std::printf("  load average %s at the end\n", bench::load_average().c_str());
    std::fflush(stdout);
}

int orchestrate(const bench::Options& o, std::size_t small_count, std::size_t large_mib) {
    const std::string self = bench::self_exe().string();
    std::optional<bench::Pinning> pinning;
    if (!bench::pin_or_skip(o.cores, pinning)) return 0;
    const bool own_root = o.dir.empty();
    const fs::path root = bench::work_root(o.dir);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);  // the fetcher's data folder

    const bench::ServerChild server = bench::start_server(
        {"serve", std::to_string(small_count), std::to_string(large_mib << 20), std::to_string(o.delay_ms)},
        pinning ? pinning->server_prefix() : std::vector<std::string>{});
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
    bench::print_setting(o, pinning);
    int rc = 0;
    try {
        compare(small, root, self, o, pinning);
        compare(large, root, self, o, pinning);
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
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (!args.empty() && args[0] == "serve" && args.size() == 4)
            return serve(std::stoul(args[1]), std::stoul(args[2]), std::stoi(args[3]));
        if (!args.empty() && args[0] == "fetch" && args.size() == 2) return fetch(args[1]);
        // Few small files, a small large one, one round: for the tests, which see that it works.
        const bool smoke = std::erase(args, "--smoke") > 0;
        bench::Options o = bench::parse_options(args);
        std::size_t small = smoke ? 40 : 2000, large_mib = smoke ? 2 : 256;
        if (smoke) o.rounds = 1;
        for (const auto& [name, value] : o.rest) {
            if (name == "--small") small = std::stoul(value);
            else if (name == "--large-mib") large_mib = std::stoul(value);
            else throw std::runtime_error("unknown option " + name);
        }
        return orchestrate(o, small, large_mib);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
