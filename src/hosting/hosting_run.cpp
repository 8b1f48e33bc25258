// Starting a hosted server and following its process: the refusals and the "starting" entry,
// the spawn of its JVM in a group of its own, the two output readers, the exit watcher and the
// restarter that starts a server again after a stop that asked for it.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <deque>
#include <future>
#include <mutex>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/javaprops.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "game/java.hpp"
#include "hosting/hosting.hpp"
#include "hosting/hosting_info.hpp"
#include "hosting/hosting_props.hpp"
#include "hosting/hosting_run.hpp"
#include "hosting/hosting_templates.hpp"
#include "hosting/hoststats/hoststats.hpp"
#include "hosting/job.hpp"
#include "hosting/playit/playit_tunnels.hpp"
#include "hosting/state.hpp"

namespace hosting {

namespace {

using namespace std::chrono_literals;

// Used when a server's record names no Java component.
constexpr std::string_view RUN_DEFAULT_JAVA = "java-runtime-delta";
// How long the exit watcher waits for the readers' last lines before it reports the end.
constexpr auto RUN_READER_GRACE = 2s;

// Source of the spawn numbers that tell two runs of the same id apart. start counts it up before
// use, so the first run gets 1 and 0 belongs to none.
std::atomic<std::uint64_t> RUN_SPAWNS{0};

// What the exit watcher of one process holds.
struct RunWatch {
    std::string id;
    process::Child child;
    // Reports a stop also when the sender in the table entry is dropped; run_watch_exit then kills
    // the process.
    tasks::StopReceiver kill;
    // Empty when the child had no positive process id; the statistics are then neither registered
    // nor unregistered.
    std::optional<std::uint32_t> pid;
    // Copied from the table entry by run_hand_over. It stays 0 when the entry was already gone,
    // and so matches no entry that start made.
    std::uint64_t spawn = 0;
    std::vector<std::future<void>> readers;
};

// The lock guards both fields. draining is true from the moment a task is due to work through the
// queue until that task finds it empty.
struct RunRestarts {
    std::mutex lock;
    std::deque<std::string> queue;
    bool draining = false;
};

// Made on first use and not destroyed, so a restarter task that still runs while the program exits
// keeps a valid lock and queue.
RunRestarts& run_restarts() {
    static auto* r = new RunRestarts();
    return *r;
}

// Starts the queued servers one after another, in arrival order, on one task at a time.
void run_restarter(std::string id) {
    auto& r = run_restarts();
    {
        const std::lock_guard hold(r.lock);
        r.queue.push_back(std::move(id));
        // The running task looks at the queue again under this lock before it ends, so it picks up
        // the id just added.
        if (r.draining) return;
        r.draining = true;
    }
    tasks::spawn([] {
        auto& queued = run_restarts();
        for (;;) {
            std::string next;
            {
                const std::lock_guard hold(queued.lock);
                // Finding the queue empty and clearing draining happen under one lock. Were they
                // apart, an id pushed in between would see draining still set, start no task and
                // be left in the queue.
                if (queued.queue.empty()) {
                    queued.draining = false;
                    return;
                }
                next = std::move(queued.queue.front());
                queued.queue.pop_front();
            }
            // An exception has to end here: if it left the loop, draining would stay true and no
            // later restart would run. The sentence goes to that server's console and the next id
            // follows.
            try {
                start(next);
            } catch (const std::exception& e) {
                push_console(next, fmt::format("[Quarven] {}", e.what()));
            }
        }
    });
}

// Waits for the process to end or for its kill, reaps it, then takes its entry out of the table
// and turns what the entry held into an error, a restart or a plain stop. The entry is erased
// before emit_state, which would otherwise still report the old state.
void run_watch_exit(RunWatch& w) {
    const bool killed = w.child.wait({.stop = &w.kill}) == process::Waited::stopped;
    // The child is not reaped yet, so neither its id nor its group can name another process.
    if (killed) w.child.kill(SIGKILL);
    const auto exit = w.child.reap();
    // Each reader gets up to 2 seconds, so two that hang delay the report by about 4. The wait
    // lets handle_line work on the last lines while the entry is still in the table.
    for (auto& reader : w.readers) reader.wait_for(RUN_READER_GRACE);
    if (w.pid) hoststats::unregister(w.id, *w.pid);

    bool restart = false;
    // Stays true when the entry is gone or belongs to another spawn, so such an end isn't reported
    // as unexpected.
    bool stopping = true;
    std::optional<std::string> error;
    {
        auto& p = procs();
        const std::lock_guard hold(p.lock);
        const auto it = p.table.find(w.id);
        if (it != p.table.end() && it->second.spawn == w.spawn) {
            restart = it->second.restart;
            stopping = it->second.state == 3;
            error = std::move(it->second.error);
            p.table.erase(it);
        }
    }
    const bool coded = exit && exit->kind == process::Exit::Kind::code;
    // "?" stands for an end without an exit code, such as one by a signal.
    const std::string code = coded ? std::to_string(exit->value) : "?";
    paths::log(fmt::format("Hosted server {} exited with code {}", w.id, code));
    push_console(w.id, fmt::format("[Quarven] The server stopped (exit code {}).", code));
    std::optional<std::string> reason = error;
    // An error from the entry wins. Without one, code 1 while running gives the sentence below, as
    // does an end by signal; code 0 gives none, and in state 3 no code does.
    if (!reason && !stopping && !(coded && exit->value == 0))
        reason = "The server stopped unexpectedly. Check the console for the reason.";
    if (reason) {
        auto& e = errors();
        const std::lock_guard hold(e.lock);
        e.table[w.id] = *reason;
    }
    emit_state(w.id);
    playit::server_stopped();
    // The wish to restart is dropped when there is a reason, since start would erase the error
    // just stored.
    if (restart && !reason) run_restarter(w.id);
}

// Undoes the entry of a failed start and keeps the sentence as the id's last error. The spawn
// check spares an entry that a later start has put there. Both locks are released before
// emit_state, which takes them again.
void run_forget(const std::string& id, std::uint64_t spawn, const std::string& sentence) {
    {
        auto& p = procs();
        const std::lock_guard hold(p.lock);
        if (const auto it = p.table.find(id); it != p.table.end() && it->second.spawn == spawn) p.table.erase(it);
    }
    {
        auto& e = errors();
        const std::lock_guard hold(e.lock);
        e.table[id] = sentence;
    }
    emit_state(id);
}

}  // namespace

// Reads the file at each call, so an edited port counts from the next start. A missing file, a
// missing key or a value such as "70000" falls back to the record's port.
std::uint16_t start_port(const fs::path& folder, std::uint16_t record_port) {
    const auto bytes = files::read_regular(folder / "server.properties", javaprops::FILE_MAX);
    if (!bytes) return record_port;
    const auto value = javaprops::value(*bytes, "server-port");
    return value ? port_number(*value).value_or(record_port) : record_port;
}

// 256 becomes {512, 512}, 4096 becomes {4096, 1024} and 100000 becomes {65536, 1024}. The initial
// heap is held to the maximum because Java refuses to start with -Xms above -Xmx.
std::pair<std::uint32_t, std::uint32_t> heap_for(std::uint32_t ram_mb) {
    const std::uint32_t ram = std::clamp<std::uint32_t>(ram_mb, 512, 65536);
    return {ram, std::min<std::uint32_t>(ram, 1024)};
}

// The match is exact and in lower case; any other loader, an empty one included, gives
// "Minecraft".
std::string_view type_name(std::string_view loader) {
    if (loader == "neoforge") return "NeoForge";
    if (loader == "purpur") return "Purpur";
    if (loader == "fabric") return "Fabric";
    if (loader == "paper") return "Paper";
    return "Minecraft";
}

std::vector<std::string> launch_for_this_os(const std::vector<std::string>& launch, const fs::path& folder) {
    constexpr std::string_view WIN = "/win_args.txt";
    std::vector<std::string> out;
    out.reserve(launch.size());
    for (const auto& entry : launch) {
        if (entry.size() > WIN.size() && entry.starts_with('@') && entry.ends_with(WIN)) {
            // "@libs/1/win_args.txt" has 20 characters and the suffix 13, so 6 are taken after the
            // "@": "libs/1", which becomes "libs/1/unix_args.txt".
            const std::string unix_args = entry.substr(1, entry.size() - 1 - WIN.size()) + "/unix_args.txt";
            if (files::is_regular(folder / unix_args)) {
                out.push_back("@" + unix_args);
                continue;
            }
        }
        // A Windows reference without a Unix file beside it is passed on unchanged too.
        out.push_back(entry);
    }
    return out;
}

void read_output(int fd, const std::string& id) {
    process::read_lines(fd, [&](std::string line) {
        if (line.size() > CONSOLE_LINE_BYTES) {
            // Cut before a character's continuation bytes, so the line stays whole UTF-8.
            std::size_t cut = CONSOLE_LINE_BYTES;
            while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
            // line[cut] is the first byte dropped. With a three-byte character starting at 8190,
            // cut steps from 8192 back to 8190 and the whole character goes.
            line.resize(cut);
        }
        handle_line(id, line);
        hoststats::console_line(id, line);
        push_console(id, line);
    });
}

// Makes the refusals first, while nothing has changed yet, then claims the id with a table entry
// and does the slow work without holding a lock. From the entry on, a failed spawn has to go
// through run_forget.
void start(const std::string& id) {
    const auto config = load_config(id);
    if (!config) throw errors::UserError("That server isn't there anymore.");
    if (!eula_accepted(server_dir(id))) throw errors::UserError("Accept the Minecraft EULA first.");
    {
        auto& i = installing();
        const std::lock_guard hold(i.lock);
        if (i.table.contains(id)) throw errors::UserError("The server is still being set up.");
    }
    std::uint64_t spawn = 0;
    {
        auto& p = procs();
        // The checks and the insert share one hold of the lock, so two starts of one id can't both
        // pass. An entry in state 0 counts as stopped and is replaced.
        const std::lock_guard hold(p.lock);
        if (const auto it = p.table.find(id); it != p.table.end() && it->second.state != 0)
            throw errors::UserError("The server is already running.");
        if (p.busy.contains(id)) throw errors::UserError(std::string(BUSY_TEXT));
        if (CLOSING) throw errors::UserError("The launcher is closing.");
        Proc fresh;
        fresh.spawn = spawn = ++RUN_SPAWNS;
        p.table.insert_or_assign(id, std::move(fresh));
    }
    {
        auto& e = errors();
        const std::lock_guard hold(e.lock);
        if (const auto it = e.table.find(id); it != e.table.end()) e.table.erase(it);
    }
    emit_state(id);

    // The stored record is the fallback: when the template update throws, the server starts with
    // what it had.
    ServerConfig use = *config;
    try {
        if (auto updated = update_template(*config)) use = std::move(*updated);
    } catch (const std::exception& e) {
        paths::log(fmt::format("Hosted server {}: template update skipped: {}", id, errors::chain(e)));
    }
    // Without run_forget the entry would stay after a failure, and later starts would be refused
    // as already running. The exception still goes on to the caller.
    try {
        spawn_server(use);
    } catch (const errors::UserError& e) {
        run_forget(id, spawn, e.what());
        throw;
    } catch (...) {
        run_forget(id, spawn, "Couldn't start Java for the server.");
        throw;
    }
}

namespace {

fs::path run_prepare_java(const ServerConfig& config) {
    const std::string& id = config.id;
    const std::string component = config.javaComponent.value_or(std::string(RUN_DEFAULT_JAVA));
    push_console(id, fmt::format("[Quarven] Preparing Java ({})", component));
    if (test_hooks::before_java) test_hooks::before_java(id);
    fs::path java;
    try {
        java = java::ensure_runtime(component, [](std::uint64_t, std::uint64_t) {});
    } catch (const std::exception& e) {
        paths::log(fmt::format("Java for hosted server {}: {}", id, errors::chain(e)));
        errors::user("Couldn't prepare Java: {}", errors::shown(e));
    }
    return java;
}

process::Child run_start_java(const std::string& id, const fs::path& java, std::vector<std::string> args, const fs::path& folder) {
    std::optional<process::Child> child;
    try {
        // The server folder is the working directory, so relative arguments such as
        // "@libs/1/unix_args.txt" are found where launch_for_this_os looked for them.
        child.emplace(process::Child::start({.program = java,
                                          .args = std::move(args),
                                          .cwd = folder,
                                          .own_group = true,
                                          .kill_on_drop = true,
                                          .pipe_in = true}));
    } catch (const std::system_error& e) {
        paths::log(fmt::format("Starting hosted server {}: {}", id, errors::os_text(e.code().value())));
        throw errors::UserError("Couldn't start Java for the server.");
    }
    return std::move(*child);
}

// Hands the server's input and kill to its table entry; true when a stop came while it was
// being set up.
bool run_hand_over(const std::string& id, RunWatch& watch, std::shared_ptr<Input> input,
                   std::optional<tasks::StopSender>& kill) {
    bool stop_now = false;
    {
        auto& p = procs();
        const std::lock_guard hold(p.lock);
        if (const auto it = p.table.find(id); it != p.table.end()) {
            it->second.stdin = std::move(input);
            it->second.kill = std::move(kill);
            watch.spawn = it->second.spawn;
            // A stop that came while the server was being set up found nothing to stop.
            stop_now = it->second.state == 3;
        }
    }
    return stop_now;
}

}  // namespace

// The launch list and the port are checked before Java is prepared, so a refusal doesn't wait for
// a download. The port is tested, not reserved: another program can still take it before the
// server listens.
void spawn_server(const ServerConfig& config) {
    const std::string& id = config.id;
    const fs::path folder = server_dir(id);
    if (config.launch.empty()) throw errors::UserError("This server isn't set up completely. Delete it and create it again.");
    const std::uint16_t port = start_port(folder, config.port);
    if (!can_listen(port))
        errors::user("Port {} is already used by another program. Pick another port in the server settings.", port);

    const fs::path java = run_prepare_java(config);

    const auto [ram, initial] = heap_for(config.ramMb);
    // The heap options go ahead of the launch list because Java reads options only before the main
    // class or -jar.
    std::vector<std::string> args{fmt::format("-Xmx{}M", ram), fmt::format("-Xms{}M", initial)};
    for (auto& a : launch_for_this_os(config.launch, folder)) args.push_back(std::move(a));
    push_console(id, fmt::format("[Quarven] Starting {} {} with {} MB", type_name(config.loader), config.mc, ram));

    // Made before the start, so nothing can fail between the start and the watcher.
    auto [sender, receiver] = tasks::stop_channel();
    // Optional, so that a sender run_hand_over didn't pass on can be dropped below.
    std::optional<tasks::StopSender> kill(std::move(sender));
    process::Child child = run_start_java(id, java, std::move(args), folder);
    job::adopt(child.pid());
    std::optional<std::uint32_t> pid;
    if (child.pid() > 0) pid = static_cast<std::uint32_t>(child.pid());
    if (pid) hoststats::register_process(id, *pid, ram, folder);
    paths::log(fmt::format("Hosted server {} started ({} {})", id, config.loader, config.mc));

    auto watch = std::make_shared<RunWatch>(RunWatch{.id = id, .child = std::move(child), .kill = std::move(receiver), .pid = pid});
    files::Fd streams[] = {watch->child.take_out(), watch->child.take_err()};
    for (files::Fd& fd : streams) {
        if (!fd.valid()) continue;
        // The lambda owns the descriptor and so keeps it open for as long as the reader needs it.
        watch->readers.push_back(tasks::run([fd = std::move(fd), id] { read_output(fd.get(), id); }));
    }
    auto input = std::make_shared<Input>();
    input->fd = watch->child.take_in();

    // Has to come before the watcher starts: it sets watch->spawn, without which the watcher would
    // leave the entry in the table after the process ended.
    const bool stop_now = run_hand_over(id, *watch, std::move(input), kill);
    // The entry is gone: dropping the kill makes the watcher end the process at once.
    kill.reset();
    tasks::spawn([watch] { run_watch_exit(*watch); });
    if (config.isPublic) tasks::spawn([id] { playit::server_started(id); });
    if (stop_now) tasks::spawn([id, spawn = watch->spawn] { send_stop(id, spawn); });
}

}  // namespace hosting
