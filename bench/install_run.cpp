// The install side of bench_install, a program of its own: it links only the kit and the
// game-file modules the install runs, so its start-up and memory are the install's alone, not
// those of the server, the synthetic version's builders or the rest of the back end.
//
//   bench_install_run VERSION STEPS_FILE
//
// Installs VERSION from the loopback server through the steps of a launch on the game's files,
// and writes each step's time (seconds) to STEPS_FILE, one "name seconds" a line.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/endpoints.hpp"
#include "core/errors.hpp"
#include "core/tasks.hpp"
#include "launch/launch_prepare.hpp"
#include "net/net_download.hpp"

namespace {

using Clock = std::chrono::steady_clock;

int install(const std::string& version, const char* steps_file) {
    std::vector<std::pair<std::string, double>> steps;
    auto last = Clock::now();
    const auto step = [&](std::string name) {
        const auto now = Clock::now();
        steps.emplace_back(std::move(name), std::chrono::duration<double>(now - last).count());
        last = now;
    };
    const launch::Sink quiet = [](const std::string&, const std::string&, std::uint64_t, std::uint64_t) {};
    // Only ever against the loopback fake.
    for (const auto& e : {endpoints::MOJANG_META, endpoints::MOJANG_LIBRARIES, endpoints::MOJANG_ASSETS}) {
        if (!endpoints::base(e).starts_with("http://127.0.0.1:")) {
            std::fprintf(stderr, "QUARVEN_URL_%s must point at the loopback server\n", std::string(e.name).c_str());
            return 1;
        }
    }
    try {
        // A launch's own steps on the game's files, for an instance without a loader profile or
        // the launcher's client mod.
        const launch::Kind plain{
            .merged = [](launch::Preparation& p) { return p.result.version; },
            .merged_ahead = true,
            .natives_dir = [](const launch::Preparation& p) { return launch::steps::natives_dir(p.version_key); },
        };
        launch::Preparation p{.mc = version, .version_key = version, .sink = quiet,
                              .cancel = tasks::exiting()};
        launch::run_steps(launch::VERSION_STEPS, p, plain, [&](std::string_view name) { step(std::string(name)); });
        net::save_proven();
        step("save");
    } catch (...) {
        std::fprintf(stderr, "install failed: %s\n", errors::chain(std::current_exception()).c_str());
        return 1;
    }
    std::ofstream out(steps_file);
    for (const auto& [name, secs] : steps) out << name << ' ' << secs << '\n';
    return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_install_run VERSION STEPS_FILE\n");
        return 2;
    }
    return install(argv[1], argv[2]);
}
