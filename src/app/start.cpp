#include "app/start.hpp"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "app/handoff_state.hpp"
#include "app/options.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/paths.hpp"
#include "core/product.hpp"
#include "core/tasks.hpp"
#include "shell/bridge.hpp"
#include "shell/shell.hpp"
#include "shell/updater.hpp"
#include "shell/single_instance.hpp"
#include "shell/window.hpp"

namespace app {
namespace {

constexpr std::size_t CONTEXT_STACK = 0x800000;
constexpr int CONTEXT_PANIC_EXIT = 101;

// The shell's loop takes these signals; no other thread may be stopped by them.
void block_signals() {
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    shell::route_stop_signals();
}

std::string working_folder() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string() : cwd.string();
}

// A later start of the program handed its command line to this process; its working folder
// is not used.
void second_start(const single_instance::Launch& launch) {
    if (handoff::SECOND_START) handoff::SECOND_START(launch.argv);
}

void setup_hook() {
    commands::run_steps(commands::Phase::setup);
}

void exit_hook() {
    commands::run_steps(commands::Phase::exit);
    tasks::exiting().cancel();
}

void start_line() {
    paths::log(fmt::format("{} {} starting", product::DISPLAY_NAME, product::VERSION));
}

const commands::StepRegistration START_LINE(commands::Phase::start, 60, "start line", start_line);

// The context, read by the shell's threads until the process ends, so it is never freed; held
// here so a leak checker sees it as reachable.
const shell::ShellContext* CONTEXT = nullptr;

struct ContextJob {
    const std::function<shell::ShellContext()>* build;
    std::optional<shell::ShellContext> context;
    std::string failure;
};

void* build_on_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->context = (*job->build)();
    } catch (...) {
        job->failure = errors::chain(std::current_exception());
    }
    return nullptr;
}

}  // namespace

shell::ShellContext build_context(const std::function<shell::ShellContext()>& build) {
    ContextJob job{&build, std::nullopt, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, CONTEXT_STACK);
    pthread_t thread;
    const int err = pthread_create(&thread, &attr, build_on_thread, &job);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        errors::panic(std::source_location::current(), "unable to create thread with 8MiB stack");
        std::exit(CONTEXT_PANIC_EXIT);
    }
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "The generated application context panicked during creation: %s\n", job.failure.c_str());
        std::fflush(stderr);
        std::_Exit(CONTEXT_PANIC_EXIT);
    }
    return std::move(*job.context);
}

namespace {

// Help, the version and a mistyped option: the exit code once answered.
std::optional<int> answered_option(const Options& options) {
    if (options.unknown) {
        fmt::print(stderr, "quarven-launcher: unknown option {}\n{}", *options.unknown, usage());
        return 2;
    }
    if (options.help) {
        fmt::print("{}", usage());
        return 0;
    }
    if (options.version) {
        fmt::print("{} {}\n", product::DISPLAY_NAME, product::VERSION);
        return 0;
    }
    return std::nullopt;
}

// The exit code when a launcher already runs: this start handed over to it, or it didn't answer.
std::optional<int> claimed_elsewhere(const single_instance::Launch& self) {
    const auto data = paths::data_dir();
    switch (single_instance::claim(data, self)) {
    case single_instance::Claim::handed_over: return 0;
    case single_instance::Claim::unreachable:
        std::fprintf(stderr, "Quarven Launcher is already running but didn't answer.\n");
        return 1;
    case single_instance::Claim::primary: break;
    }
    return std::nullopt;
}

// The window when there is a display, else (or with --browser) the browser bridge; none when
// the bridge couldn't start.
std::shared_ptr<shell::Shell> open_start_shell(const shell::ShellContext& context, bool browser) {
    const std::string name = fmt::format("{} {}", context.identity.productName, context.identity.version);
    if (!browser && shell::open_window_display()) {
        auto window = shell::make_window(context);
        fmt::print("{} is running.\n", name);
        return window;
    }
    auto bridge = std::make_shared<shell::Bridge>(context);
    std::string address;
    try {
        address = bridge->start();
    } catch (const std::exception& e) {
        paths::log(fmt::format("Couldn't start the browser bridge: {}", e.what()));
        fmt::print(stderr, "{} couldn't start: {}\n", name, e.what());
        return nullptr;
    }
    fmt::print("{} is running in your browser. Open this address (it holds this run's key):\n{}\nPress Ctrl+C to quit.\n",
               name, address);
    return bridge;
}

}  // namespace

int run(int argc, char** argv) {
    // Help, the version and a mistyped option answer before anything of the launcher is touched.
    const std::vector<std::string> args(argv, argv + argc);
    const Options options = read_options(args);
    if (const auto code = answered_option(options)) return *code;

    block_signals();
    const single_instance::Launch self{args, working_folder()};

    // A second start hands over before it touches anything, so the running launcher's log and
    // files are never disturbed by it.
    if (const auto code = claimed_elsewhere(self)) return *code;

    std::error_code ec;
    std::filesystem::create_directories(paths::make_data_dir(), ec);  // errors ignored: writers report their own
    paths::rotate_log();
    commands::run_steps(commands::Phase::start);

    single_instance::listen(second_start);
    CONTEXT = new shell::ShellContext(build_context());
    const std::shared_ptr<shell::Shell> shell = open_start_shell(*CONTEXT, options.browser);
    if (!shell) return 1;
    std::fflush(stdout);
    shell::install(shell);

    const int code = shell->run({.setup = setup_hook, .on_exit = exit_hook});
    if (shell->wants_restart()) {
        // After an update /proc/self/exe still names the replaced file: start the new one.
        const auto updated = shell::installed_target();
        ::execv(updated ? updated->c_str() : "/proc/self/exe", argv);
        paths::log(fmt::format("Couldn't restart: {}", errors::os_text(errno)));
    }
    return code;
}

}  // namespace app
