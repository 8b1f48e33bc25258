// A full game install side by side with curl, in one run: a synthetic version the size of a
// real one (about 3,500 asset objects, 40 libraries with native jars, a client jar, a Java
// runtime of a few hundred files) served by a loopback fake of Mojang's hosts, installed through
// the steps a launch prepares it with; then curl --parallel --parallel-max 16
// fetching the same addresses; then the install again with everything present.
//
//   bench_install [--rounds N] [--dir PATH] [--delay-ms N] [--cores N] [--smoke]
//
// --smoke: a small version, one round, for the tests; every run checks the install complete,
// and the uncounted first one also hashes every file it left.
//
// Each side is a child process of its own; ours is bench_install_run, beside this program. Each round runs the install and curl back to back,
// then the second install; every figure is given as the smallest, median and largest of the
// rounds, and each ratio as those of the per-round ratios.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "core/jsonutil_value.hpp"
#include "core/paths.hpp"
#include "game/java.hpp"
#include "game/mojang.hpp"
#include "game/mojang_assets.hpp"
#include "kit.hpp"
#include "net/net_hash.hpp"
#include "support/mojang_fixtures.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view VERSION_ID = "1.99-bench";
constexpr std::string_view ASSET_INDEX_ID = "99";
constexpr std::string_view COMPONENT = "java-runtime-bench";

// The shape of the synthetic version: the size of a real one, or a small one for the tests
// (--smoke), which only checks that the install works.
struct Shape {
    int asset_objects = 3500;
    int asset_aliases = 150;  // further names for objects already listed, as real indexes have
    std::size_t client_jar = 25 * 1000 * 1000;
    int plain_libraries = 26;  // with a main jar and a native jar per LWJGL module: 40 for Linux
    int legal_modules = 40;
    int runtime_libraries = 55;
    double scale = 1;  // of the larger files' sizes

    static Shape small() {
        return {.asset_objects = 120, .asset_aliases = 10, .client_jar = 300 * 1000, .plain_libraries = 5,
                .legal_modules = 4, .runtime_libraries = 6, .scale = 1.0 / 64};
    }
};
const char* const LWJGL[] = {"lwjgl", "lwjgl-glfw", "lwjgl-openal", "lwjgl-opengl", "lwjgl-stb", "lwjgl-tinyfd", "lwjgl-jemalloc"};

// Sizes are drawn from a stream of their own, so changing one kind of file leaves the rest.
class Draw {
public:
    explicit Draw(std::uint64_t seed) : bytes_(seed) {}
    double unit() { return static_cast<double>(bytes_.step() >> 11) * 0x1.0p-53; }
    // Spread evenly over the orders of magnitude between lo and hi.
    std::size_t log_uniform(double lo, double hi) {
        return static_cast<std::size_t>(lo * std::pow(hi / lo, unit()));
    }

private:
    bench::Bytes bytes_;
};

constexpr double KiB = 1024, MiB = 1024 * 1024;

// --- the synthetic version, built by the server

struct Synthetic {
    bench::Server& server;
    std::string base;
    Shape shape;
    std::uint64_t seed = 1;
    // What an install on Linux downloads: path, size, SHA-1.
    std::vector<std::tuple<std::string, std::size_t, std::string>> fetched;

    // Serves the body at path; `fetched_here`: an install on Linux downloads it.
    void serve(const std::string& path, std::string body, bool fetched_here = true) {
        if (fetched_here) fetched.emplace_back(path, body.size(), bench::sha1(body));
        server.add(path, std::move(body));
    }
    // Serves the body at path; answers its entry for a document.
    fixtures::Served file(const std::string& path, std::string body, bool fetched_here = true) {
        auto entry = fixtures::served(base + path, body);
        serve(path, std::move(body), fetched_here);
        return entry;
    }
    // The same at an address made from the body's SHA-1.
    template <typename PathOf>
    fixtures::Served file_by_hash(const PathOf& path_of, std::string body) {
        auto entry = fixtures::served("", body);
        const std::string path = path_of(entry.sha1);
        entry.url = base + path;
        serve(path, std::move(body));
        return entry;
    }
    std::string random(std::size_t size) { return bench::make_bytes(seed++, size); }
    // A size of one of the larger files, scaled with the shape.
    std::size_t big(double bytes) const { return static_cast<std::size_t>(bytes * shape.scale); }
};

fixtures::AssetIndex assets(Synthetic& s) {
    Draw draw(0xA55E75);
    fixtures::AssetIndex index;
    std::vector<std::pair<std::string, std::size_t>> made;
    for (int i = 0; i < s.shape.asset_objects; ++i) {
        const double kind = draw.unit();
        std::size_t size = 0;
        std::string name;
        if (kind < 0.02) {
            size = s.big(draw.log_uniform(1 * MiB, 8 * MiB));
            name = fmt::format("minecraft/sounds/music/game/track{}.ogg", i);
        } else if (kind < 0.07) {
            size = s.big(draw.log_uniform(100 * KiB, 500 * KiB));
            name = fmt::format("minecraft/lang/lang_{}.json", i);
        } else if (kind < 0.12) {
            size = draw.log_uniform(300, 16 * KiB);
            name = fmt::format("icons/icon_{}.png", i);
        } else {
            size = draw.log_uniform(3 * KiB, 100 * KiB);
            name = fmt::format("minecraft/sounds/block/sound{}.ogg", i);
        }
        std::string body = s.random(size);
        const std::string hash = index.add(name, body);
        s.serve(fmt::format("/assets/{}/{}", hash.substr(0, 2), hash), std::move(body));
        made.emplace_back(hash, size);
    }
    for (int i = 0; i < s.shape.asset_aliases; ++i) {
        const auto& [hash, size] = made[static_cast<std::size_t>(i) * 23 % made.size()];
        index.add_entry(fmt::format("minecraft/sounds/alias/alias{}.ogg", i), hash, size);
    }
    return index;
}

Json library(Synthetic& s, const std::string& name, std::string body, bool fetched) {
    return fixtures::library(name, s.file("/libraries/" + fixtures::maven_path(name), std::move(body), fetched));
}

Json libraries(Synthetic& s) {
    Draw draw(0x11B5);
    Json out = Json::array();
    for (int i = 0; i < s.shape.plain_libraries; ++i)
        out.push_back(library(s, fmt::format("org.bench.group{}:library-{}:3.3.3", i % 9, i),
                              s.random(s.big(draw.log_uniform(20 * KiB, 3 * MiB))), true));
    for (const char* module : LWJGL) {
        out.push_back(library(s, fmt::format("org.lwjgl:{}:3.3.3", module), s.random(draw.log_uniform(30 * KiB, 800 * KiB)), true));
        // Native jars: this machine's, and others' that an install passes over.
        for (const char* classifier : {"natives-linux", "natives-windows", "natives-macos", "natives-macos-arm64"}) {
            std::string lib = fmt::format("lib{}.so", module);
            std::replace(lib.begin(), lib.end(), '-', '_');
            const std::string native = s.random(draw.log_uniform(40 * KiB, 800 * KiB));
            std::string jar = fixtures::zip_bytes({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"},
                                                   {fmt::format("linux/x64/org/lwjgl/{}", lib), native},
                                                   {fmt::format("linux/x64/org/lwjgl/{}.sha1", lib), bench::sha1(native)}});
            const std::string_view c = classifier;
            const std::string os = c.starts_with("natives-linux") ? "linux" : c.starts_with("natives-windows") ? "windows" : "osx";
            out.push_back(fixtures::only_on(
                library(s, fmt::format("org.lwjgl:{}:3.3.3:{}", module, classifier), std::move(jar), os == "linux"), os));
        }
    }
    return out;
}

// A Java runtime laid out as a JRE: programs, libraries, configuration and legal notices, the
// shared notices of most modules as links to java.base's.
fixtures::RuntimeManifest runtime_manifest(Synthetic& s) {
    Draw draw(0x7A7A);
    fixtures::RuntimeManifest manifest;
    const auto dir = [&](const std::string& path) { manifest.dir(path); };
    const auto file = [&](const std::string& path, std::size_t size, bool executable) {
        const std::string name = fs::path(path).filename().string();
        const auto url_path = [&](const std::string& hash) { return fmt::format("/data/runtime/{}/{}", hash, name); };
        manifest.file(path, s.file_by_hash(url_path, s.random(size)), executable);
    };
    for (const char* d : {"bin", "conf", "conf/security", "conf/security/policy", "lib", "lib/server", "lib/security", "legal"})
        dir(d);
    for (const char* program : {"java", "keytool", "jrunscript", "jfr", "rmiregistry", "jwebserver"})
        file(fmt::format("bin/{}", program), draw.log_uniform(12 * KiB, 16 * KiB), true);
    file("lib/modules", s.big(40 * MiB), false);
    file("lib/server/libjvm.so", s.big(20 * MiB), false);
    file("lib/jspawnhelper", 16 * 1024, true);
    file("lib/jexec", 12 * 1024, true);
    for (int i = 0; i < s.shape.runtime_libraries; ++i)
        file(fmt::format("lib/libmodule{}.so", i), draw.log_uniform(15 * KiB, 1.5 * MiB), false);
    for (int i = 0; i < 20; ++i) file(fmt::format("lib/data{}.dat", i), draw.log_uniform(1 * KiB, 200 * KiB), false);
    for (int i = 0; i < 25; ++i)
        file(fmt::format("conf/{}setting{}.properties", i % 3 == 0 ? "security/" : "", i), draw.log_uniform(1 * KiB, 15 * KiB),
             false);
    const char* const shared[] = {"ADDITIONAL_LICENSE_INFO", "ASSEMBLY_EXCEPTION", "LICENSE"};
    dir("legal/java.base");
    for (const char* notice : shared) file(fmt::format("legal/java.base/{}", notice), draw.log_uniform(1 * KiB, 20 * KiB), false);
    for (int m = 1; m < s.shape.legal_modules; ++m) {
        const std::string module = fmt::format("legal/java.module{}", m);
        dir(module);
        for (const char* notice : shared) manifest.link(fmt::format("{}/{}", module, notice), fmt::format("../java.base/{}", notice));
        for (int k = 0; k < 4; ++k) file(fmt::format("{}/notice{}.md", module, k), draw.log_uniform(1 * KiB, 30 * KiB), false);
    }
    return manifest;
}

int serve(const fs::path& list, int delay_ms, const Shape& shape) {
    bench::Server server;
    server.set_delay(std::chrono::milliseconds(delay_ms));
    Synthetic s{server, server.base(), shape};
    const auto package = [](const std::string& hash, std::string_view name) {
        return fmt::format("/meta/v1/packages/{}/{}.json", hash, name);
    };
    // Serves a document at its package address; answers its entry.
    const auto publish = [&](const Json& doc, std::string_view name) {
        return s.file_by_hash([&](const std::string& hash) { return package(hash, name); }, doc.dump());
    };

    // The runtime: its manifest, vouched for by the index.
    const fixtures::Served manifest = publish(runtime_manifest(s).json(), "manifest");
    fixtures::RuntimeIndex index;
    for (const char* platform : {"linux", "mac-os", "windows-x64"}) index.add(platform, std::string(COMPONENT), manifest);
    s.file(std::string("/meta").append(java::INDEX_PATH), index.json().dump());

    // The asset index, the client jar and the version file.
    const fixtures::AssetIndex asset_index = assets(s);
    const fixtures::Served asset_ref = publish(asset_index.json(), ASSET_INDEX_ID);
    const fixtures::Served client = s.file_by_hash(
        [](const std::string& hash) { return fmt::format("/data/v1/objects/{}/client.jar", hash); },
        s.random(shape.client_jar));
    fixtures::VersionFile version{std::string(VERSION_ID)};
    version.asset_index(std::string(ASSET_INDEX_ID), asset_ref, asset_index.total_size())
        .client(client)
        .java(std::string(COMPONENT), 21);
    for (auto& lib : libraries(s)) version.library(std::move(lib));
    const fixtures::Served version_ref = publish(version.json(), VERSION_ID);

    fixtures::VersionList versions;
    versions.latest(std::string(VERSION_ID), std::string(VERSION_ID)).add(std::string(VERSION_ID), version_ref.url, version_ref.sha1);
    for (int i = 0; i < 40; ++i)
        versions.add(fmt::format("1.{}", 60 - i), s.base + package(std::string(40, 'a'), "other"), std::string(40, 'a'));
    s.file("/meta/mc/game/version_manifest_v2.json", versions.json().dump());

    {
        std::ofstream out(list);
        for (const auto& [path, size, sha1] : s.fetched) out << path << ' ' << size << ' ' << sha1 << '\n';
        if (!out) return 1;
    }
    server.serve();
    return 0;
}

// --- the orchestra

struct Listed {
    std::vector<std::pair<std::string, std::size_t>> files;  // address path, size
    std::vector<std::string> game_files;  // the SHA-1s of the assets, libraries, client jar and runtime files
    std::uint64_t bytes = 0;
    std::size_t assets = 0, runtime = 0, libraries = 0;
    std::uint64_t asset_bytes = 0, runtime_bytes = 0, library_bytes = 0, client_bytes = 0, version_bytes = 0;
};

Listed read_list(const fs::path& list) {
    Listed l;
    std::ifstream in(list);
    std::string path, sha1;
    std::size_t size = 0;
    while (in >> path >> size >> sha1) {
        l.files.emplace_back(path, size);
        l.bytes += size;
        if (path.starts_with("/assets/") || path.starts_with("/data/") || path.starts_with("/libraries/"))
            l.game_files.push_back(sha1);
        if (path.starts_with("/assets/")) ++l.assets, l.asset_bytes += size;
        else if (path.starts_with("/data/runtime/")) ++l.runtime, l.runtime_bytes += size;
        else if (path.starts_with("/libraries/")) ++l.libraries, l.library_bytes += size;
        else if (path.ends_with("/client.jar")) l.client_bytes += size;
        else if (path.ends_with(fmt::format("/{}.json", VERSION_ID))) l.version_bytes += size;
    }
    if (l.files.empty()) throw std::runtime_error("the server listed no files");
    return l;
}

std::uint64_t count_files(const fs::path& dir, std::uint64_t* bytes = nullptr) {
    std::uint64_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        ++n;
        if (bytes) *bytes += e.file_size();
    }
    return n;
}

// The install left every object and the runtime in place.
void check_install(const Listed& l) {
    if (count_files(paths::assets_dir() / "objects") != l.assets) throw std::runtime_error("asset objects missing");
    if (!fs::is_regular_file(java::java_exe(COMPONENT))) throw std::runtime_error("no java program");
    std::size_t natives = 0;
    for (const auto& e : fs::directory_iterator(mojang::version_dir(VERSION_ID) / "natives"))
        natives += e.path().extension() == ".so";
    if (natives != std::size(LWJGL)) throw std::runtime_error("native libraries missing");
}

// Every asset object, library, client jar and runtime file the server handed out lies in the
// data folder with its exact bytes.
void verify_install(const fs::path& data, const Listed& l) {
    std::multiset<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(data))
        if (e.is_regular_file())
            if (auto sha1 = net::file_sha1(e.path())) found.insert(std::move(*sha1));
    for (const std::string& sha1 : l.game_files)
        if (!found.contains(sha1)) throw std::runtime_error("a downloaded file is missing or differs: SHA-1 " + sha1);
}

void check_curl(const fs::path& dir, const Listed& l) {
    std::uint64_t bytes = 0;
    if (count_files(dir, &bytes) != l.files.size() || bytes != l.bytes) throw std::runtime_error("curl's files are incomplete");
}

std::string read_steps(const fs::path& file) {
    std::ifstream in(file);
    std::string name, out;
    double secs = 0;
    while (in >> name >> secs) out += fmt::format("{}{} {:.3f}", out.empty() ? "" : ", ", name, secs);
    return out;
}

int orchestrate(const bench::Options& o, bool smoke) {
    std::optional<bench::Pinning> pinning;
    if (!bench::pin_or_skip(o.cores, pinning)) return 0;
    const bool own_root = o.dir.empty();
    const fs::path root = bench::work_root(o.dir);
    const fs::path list = root / "urls", config = root / "install.curl", data = root / "data", curl_dir = root / "curl";
    const fs::path steps = root / "steps", report = root / "report";

    std::printf("Building the synthetic version...\n");
    std::fflush(stdout);
    const bench::ServerChild server =
        bench::start_server({"serve", list.string(), std::to_string(o.delay_ms), smoke ? "small" : "full"},
                            pinning ? pinning->server_prefix() : std::vector<std::string>{});
    int rc = 0;
    try {
        const Listed l = read_list(list);
        {
            std::ofstream c(config);
            for (const auto& [path, size] : l.files)
                c << "url = \"" << server.base << path << "\"\noutput = \"" << (curl_dir / path.substr(1)).string() << "\"\n";
        }
        ::setenv("QUARVEN_URL_MOJANG_META", (server.base + "/meta").c_str(), 1);
        ::setenv("QUARVEN_URL_MOJANG_LIBRARIES", (server.base + "/libraries").c_str(), 1);
        ::setenv("QUARVEN_URL_MOJANG_ASSETS", (server.base + "/assets").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", data.c_str(), 1);

        std::vector<std::string> ours, curl;
        if (pinning) ours = curl = pinning->sides_prefix();
        for (const auto& a : {(bench::self_exe().parent_path() / "bench_install_run").string(), std::string(VERSION_ID), steps.string()})
            ours.push_back(a);
        for (const auto& a : {"curl", "--parallel", "--parallel-max", "16", "--fail", "--no-progress-meter", "--create-dirs", "--config"})
            curl.emplace_back(a);
        curl.push_back(config.string());
        std::printf("Loopback server %s; working in %s\n", server.base.c_str(), root.c_str());
        std::printf("Synthetic version: %zu asset objects (%.0f MB), %zu libraries (%.1f MB), client jar %.1f MB, "
                    "runtime of %zu files (%.1f MB); %zu addresses, %.0f MB in all\n",
                    l.assets, l.asset_bytes / 1e6, l.libraries, l.library_bytes / 1e6, l.client_bytes / 1e6, l.runtime,
                    l.runtime_bytes / 1e6, l.files.size(), l.bytes / 1e6);
        bench::print_setting(o, pinning);

        std::vector<bench::Run> first, second, theirs;
        bench::Floor floor{.files = l.files.size(), .bytes = l.bytes, .delay_ms = o.delay_ms, .sha1 = {}};
        std::vector<std::string> first_steps, second_steps;
        const auto ours_first = [&](bool counted) {
            bench::fresh(data);
            const bench::Run r = bench::run(ours, report);
            check_install(l);
            if (counted) first.push_back(r), first_steps.push_back(read_steps(steps));
            else verify_install(data, l);
        };
        const auto ours_second = [&](bool counted) {
            const bench::Run r = bench::run(ours, report);
            if (counted) second.push_back(r), second_steps.push_back(read_steps(steps));
        };
        const auto curl_once = [&](bool counted) {
            bench::fresh(curl_dir);
            const bench::Run r = bench::run(curl, report);
            check_curl(curl_dir, l);
            if (counted) theirs.push_back(r);
        };
        // One uncounted round first: the first writer meets a colder machine.
        ours_first(false);
        curl_once(false);
        for (int r = 0; r < o.rounds; ++r) {
            // The install and curl back to back, who goes first alternating, so neither always
            // meets a warmer machine; then the second install on the first one's files.
            if (r % 2 == 0) ours_first(true), curl_once(true);
            else curl_once(true), ours_first(true);
            ours_second(true);
            floor.sha1.push_back(bench::sha1_seconds(l.bytes, pinning ? pinning->sides : ""));
        }
        fs::remove_all(data);
        fs::remove_all(curl_dir);

        // The steps of the round whose wall time is the median.
        const auto median_steps = [](const std::vector<bench::Run>& runs, const std::vector<std::string>& texts) {
            std::vector<std::size_t> order(runs.size());
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return runs[a].wall < runs[b].wall; });
            return texts[order[order.size() / 2]];
        };
        // Near curl on the loopback and on two cores, ahead of it at a distance; the memory
        // unpinned. At a distance both sides keep sixteen files waiting at once.
        bench::Goals goals;
        goals.wall = o.delay_ms > 0 ? 0.6 : pinning ? 0.7 : 0.5;
        if (o.delay_ms == 0) goals.cpu = 1.2;
        if (o.delay_ms == 0 && !pinning) goals.peak = 1.5;
        std::printf("\nFull install, every file verified, beside curl --parallel-max 16 fetching the same %zu addresses\n",
                    l.files.size());
        bench::Table full(o.rounds);
        bench::add_sides(full, first, theirs, goals);
        bench::add_floor(full, floor, first, theirs);
        full.print();
        std::printf("  steps of the median install, s: %s\n", median_steps(first, first_steps).c_str());

        std::printf("\nSecond install, everything present. It asks the server for the version list and the runtime index\n"
                    "only. It hashes the version file, the client jar and the %zu libraries (%.1f MB): the first install's\n"
                    "fresh downloads aren't in the proven-files cache yet, these now enter it. It trusts the runtime's %zu\n"
                    "files to the runtime's marker, the natives to theirs and the %zu asset objects to their 24-hour marker,\n"
                    "without looking at them.\n",
                    l.libraries, (l.version_bytes + l.client_bytes + l.library_bytes) / 1e6, l.runtime, l.assets);
        bench::Table again(o.rounds);
        bench::add_side(again, "second install", second);
        again.print();
        std::printf("  steps of the median second install, s: %s\n", median_steps(second, second_steps).c_str());
        std::printf("  load average %s at the end\n", bench::load_average().c_str());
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
        if (args.size() == 4 && args[0] == "serve")
            return serve(args[1], std::stoi(args[2]), args[3] == "small" ? Shape::small() : Shape{});
        // A small version, one round: for the tests, which see that it works.
        const bool smoke = std::erase(args, "--smoke") > 0;
        bench::Options o = bench::parse_options(args);
        if (!o.rest.empty()) throw std::runtime_error("unknown option " + o.rest.front().first);
        if (smoke) o.rounds = 1;
        return orchestrate(o, smoke);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
