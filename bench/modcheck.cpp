// The first mod check of an instance beside its mod list, on folders of small mod jars: the
// list reads every jar's metadata; the first check does that and reads every jar's facts, with
// an empty facts cache; the second finds every jar's facts cached.
//
//   bench_modcheck [--rounds N] [--dir PATH] [--counts 500,1000,2000]
//   bench_modcheck --smoke [--dir PATH]
//
// Every figure is the smallest, median and largest of the rounds; the time per jar at each count
// shows whether the check grows with the count alone. --smoke checks the answers on a small
// folder instead (for the tests): the issues the folder holds, a cache entry per mod jar, the
// same answer from the cache.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "content/modcheck.hpp"
#include "content/moddetails.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "instance/mods.hpp"
#include "kit.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;

// A small Fabric mod: its description, an icon and a few classes. Mod i needs mod i + 1, the
// last one "absent-mod".
fixtures::ZipEntries mod_jar(std::size_t i, std::size_t count) {
    const std::string id = fmt::format("mod{}", i);
    const std::string needs = i + 1 < count ? fmt::format("mod{}", i + 1) : "absent-mod";
    fixtures::ZipEntries entries = {
        {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"},
        {"fabric.mod.json", fmt::format(R"({{"schemaVersion":1,"id":"{}","version":"1.{}.0","name":"Mod {}",)"
                                        R"("depends":{{"fabricloader":">=0.15","minecraft":"~1.21","{}":"*"}}}})",
                                        id, i, i, needs)},
        {"assets/" + id + "/icon.png", bench::make_bytes(i * 7 + 1, 600)}};
    for (int c = 0; c < 4; ++c)
        entries.emplace_back(fmt::format("org/bench/mod{}/Class{}.class", i, c), bench::make_bytes(i * 7 + 2 + c, 900));
    return entries;
}

// An instance folder of `count` mod jars, a copy of mod 0 under another name and one library
// jar without metadata.
void make_folder(const std::string& mc, std::size_t count) {
    const fs::path dir = mods::mods_dir(mc);
    fs::remove_all(dir);
    for (std::size_t i = 0; i < count; ++i) fixtures::write_zip(dir / fmt::format("mod-{:05}.jar", i), mod_jar(i, count));
    fixtures::write_zip(dir / "copy.jar", {{"fabric.mod.json", R"({"id":"mod0","name":"Copy"})"}});
    fixtures::write_zip(dir / "library.jar", {{"org/lib/A.class", "cafe"}});
}

struct Cost {
    double wall = 0, cpu = 0;
};

double cpu_seconds() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    const auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
    return secs(ru.ru_utime) + secs(ru.ru_stime);
}

template <typename F>
Cost measure(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpu_seconds();
    f();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), cpu_seconds() - c0};
}

void forget_facts() {
    fs::remove_all(paths::data_dir() / "mod-facts");
}

std::size_t cache_entries() {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(paths::data_dir() / "mod-facts", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

int smoke() {
    constexpr std::size_t COUNT = 40;
    const std::string mc = "1.21.1@smoke";
    make_folder(mc, COUNT);
    forget_facts();
    const auto rows = mods::mods_list(mc);
    const auto first = modcheck::mods_check(mc);
    const auto second = modcheck::mods_check(mc);
    const Json want = Json::parse(R"([{"kind":"duplicate","file":"mod-00000.jar","name":"Mod 0","other":"Copy","version":"1.0.0",)"
                                  R"("otherFile":"copy.jar","otherVersion":""},)"
                                  R"({"kind":"missing","file":"mod-00039.jar","name":"Mod 39","other":"absent-mod"}])");
    std::vector<std::string> problems;
    if (rows.size() != COUNT + 2) problems.push_back(fmt::format("the list has {} rows, not {}", rows.size(), COUNT + 2));
    if (Json(first) != want) problems.push_back("the first check answered " + Json(first).dump());
    if (Json(second) != want) problems.push_back("the second check answered " + Json(second).dump());
    if (cache_entries() != COUNT + 1) problems.push_back(fmt::format("{} cache entries, not {}", cache_entries(), COUNT + 1));
    for (const auto& p : problems) std::fprintf(stderr, "%s\n", p.c_str());
    if (problems.empty()) std::printf("mod check of %zu jars: answers and cache as expected\n", COUNT + 2);
    return problems.empty() ? 0 : 1;
}

std::vector<std::size_t> parse_counts(const std::string& text) {
    std::vector<std::size_t> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) out.push_back(std::stoul(item));
    if (out.empty()) throw std::runtime_error("--counts needs at least one count");
    return out;
}

int run(const bench::Options& o, const std::vector<std::size_t>& counts) {
    std::printf("Mod list and mod check of folders of small mod jars (%d rounds each); load average %s at the start\n",
                o.rounds, bench::load_average().c_str());
    std::printf("%8s  %-22s %10s %10s %10s %12s\n", "jars", "", "min s", "median s", "max s", "median ms/jar");
    std::vector<std::pair<std::size_t, double>> per_jar;  // count, first check's median ms a jar
    bool within = true;
    for (const std::size_t count : counts) {
        const std::string mc = fmt::format("1.21.1@bench{}", count);
        make_folder(mc, count);
        std::vector<double> list_wall, list_cpu, first_wall, first_cpu, second_wall;
        for (int r = 0; r < o.rounds; ++r) {
            forget_facts();
            const Cost list = measure([&] { (void)mods::mods_list(mc); });
            const Cost first = measure([&] { (void)modcheck::mods_check(mc); });
            const Cost second = measure([&] { (void)modcheck::mods_check(mc); });
            list_wall.push_back(list.wall), list_cpu.push_back(list.cpu);
            first_wall.push_back(first.wall), first_cpu.push_back(first.cpu);
            second_wall.push_back(second.wall);
        }
        const auto line = [&](const char* name, const std::vector<double>& v) {
            const bench::Spread s = bench::spread(v);
            std::printf("%8zu  %-22s %10.3f %10.3f %10.3f %12.3f\n", count, name, s.min, s.median, s.max,
                        s.median * 1000 / static_cast<double>(count));
            return s;
        };
        line("list, wall", list_wall);
        line("list, CPU", list_cpu);
        const bench::Spread first = line("first check, wall", first_wall);
        line("first check, CPU", first_cpu);
        line("second check, wall", second_wall);
        std::vector<double> ratio;
        for (std::size_t i = 0; i < first_wall.size(); ++i) ratio.push_back(first_wall[i] / list_wall[i]);
        const bench::Spread rs = bench::spread(ratio);
        std::printf("%8zu  %-22s %10.2f %10.2f %10.2f\n", count, "first check / list", rs.min, rs.median, rs.max);
        per_jar.emplace_back(count, first.median * 1000 / static_cast<double>(count));
        if (count == 2000) {
            within = first.median < 0.3;
            std::printf("          goal: the first check of 2,000 jars under 0.3 s: %s\n", within ? "met" : "missed");
        }
        fs::remove_all(mods::mods_dir(mc));
    }
    if (per_jar.size() > 1)
        std::printf("first check, time a jar at %zu jars / at %zu jars: %.2f (1: linear in the count)\n", per_jar.back().first,
                    per_jar.front().first, per_jar.back().second / per_jar.front().second);
    std::printf("load average %s at the end\n", bench::load_average().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool smoke_run = std::erase(args, "--smoke") > 0;
    try {
        bench::Options o = bench::parse_options(args);
        std::vector<std::size_t> counts = {500, 1000, 2000};
        for (const auto& [key, value] : o.rest) {
            if (key == "--counts") counts = parse_counts(value);
            else throw std::runtime_error("unknown option " + key);
        }
        const bool own_root = o.dir.empty();
        const fs::path root = bench::work_root(o.dir);
        ::setenv("XDG_CONFIG_HOME", (root / "data").c_str(), 1);
        const int rc = smoke_run ? smoke() : run(o, counts);
        if (own_root) fs::remove_all(root);
        return rc;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
