/*
 * Runs the tunnel agent as a child process and keeps the state the page shows. ensure_agent claims
 * a start under AGENT_M, finds or downloads the program, writes the secret file and starts the
 * child; two pump tasks then read its output while a watcher task waits for its end. Pumps and
 * watcher move the state on through set_agent, and the watcher cleans up after the ended agent
 * before it lowers the watcher count. The link attempt, its error, the log and the clock have
 * locks of their own. Status is emitted only after AGENT_M is released, because status takes it
 * again.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>

#include <fmt/format.h>

#include "build_settings.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "hosting/job.hpp"
#include "hosting/playit/playit.hpp"
#include "hosting/playit/playit_agent.hpp"
#include "hosting/playit/playit_waits.hpp"
#include "net/net_download.hpp"
#include "shell/events.hpp"

namespace playit {
namespace {

constexpr std::size_t AGENT_LONG_HEX_RUN = 48;
constexpr std::size_t AGENT_SECRET_MIN_REDACT = 8;

bool agent_is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool agent_is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The byte length of the UTF-8 character that starts with this byte (1 for a stray byte).
std::size_t agent_char_length(unsigned char lead) {
    // 0xE2 gives 3. A continuation byte such as 0x80 falls through to 1, and 0xF8 and above get 1
    // from the 0xE0 test.
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

constexpr std::string_view AGENT_VERSION = "1.1.0";
constexpr auto AGENT_TICK = std::chrono::seconds(1);
// A child that still runs after this long in "starting" is taken to be online, even if no known
// line was seen.
constexpr auto AGENT_ONLINE_AFTER = std::chrono::seconds(30);
constexpr std::size_t AGENT_ERROR_CHARS = 200;
// How long a watcher waits for the output pumps to hand over the last lines of an ended agent.
constexpr auto AGENT_DRAIN_LIMIT = std::chrono::seconds(2);

// How long a start waits for the watcher of an agent that is stopping.
constexpr auto AGENT_PREVIOUS_LIMIT = std::chrono::seconds(5);

// What the pumps and the watcher of one agent process share.
struct AgentRun {
    std::uint64_t number = 0;
    std::string secret;
    std::string socket;
    // Raised when the agent is asked to stop or its output ends, so a tick sleep ends early.
    tasks::Cancel wake;
    std::mutex m;
    std::condition_variable cv;
    // One for standard output and one for standard error. It must match the pumps agent_start
    // spawns: with fewer the watcher would wait out AGENT_DRAIN_LIMIT, with more it would read the
    // log too early.
    int pumps = 2;
};

// The agent record. A start is claimed under the lock before anything else happens, so two
// starts never overlap; the stop handle carries the number of its start, so a watcher only
// clears its own.
struct AgentRecord {
    std::string state = "off";
    std::optional<std::string> error;
    // Set from the moment the child is entered in the record until a stop takes it or the watcher
    // clears it; agent_running goes by this alone.
    std::optional<tasks::StopSender> stop;
    std::shared_ptr<AgentRun> run;  // of the stop handle's agent
    bool starting = false;          // a start is claimed
    bool stop_asked = false;        // stop_agent_now came during that start
    std::uint64_t started = 0;      // starts so far
    int watchers = 0;               // watchers that haven't cleaned up yet
};

std::mutex AGENT_M;
std::condition_variable AGENT_GONE;
AgentRecord AGENT;

std::mutex LINK_M;
std::optional<Link> LINK;
std::mutex LINK_ERROR_M;
std::optional<std::string> LINK_ERROR;

std::mutex AGENT_LOG_M;
std::deque<std::string> AGENT_LOG;

std::mutex AGENT_WAITS_M;
timing::Now AGENT_NOW = timing::steady_now();
test_hooks::Sleep AGENT_SLEEP;

timing::Steady::time_point agent_now() {
    const std::lock_guard lock(AGENT_WAITS_M);
    return AGENT_NOW();
}

test_hooks::Sleep agent_sleep() {
    const std::lock_guard lock(AGENT_WAITS_M);
    return AGENT_SLEEP;
}

std::string agent_state() {
    const std::lock_guard lock(AGENT_M);
    return AGENT.state;
}

// A variable that is set but empty counts as unset.
std::string agent_env(const char* name, std::string_view built_in) {
    const char* over = std::getenv(name);
    return over && *over ? std::string(over) : std::string(built_in);
}

bool agent_executable_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// A start that fails with the user's sentence.
struct AgentStartFailure {
    std::string sentence;
};

[[noreturn]] void agent_fail(std::string sentence) { throw AgentStartFailure{std::move(sentence)}; }

std::string agent_sentence(std::string_view form) { return fmt::format(fmt::runtime(form), SERVICE_NAME); }

// The program to run: the installed one, else the verified download.
fs::path agent_program() {
    if (const auto installed = installed_agent()) return *installed;
    const std::string url = agent_env("QUARVEN_PLAYIT_AGENT_URL", QUARVEN_PLAYIT_AGENT_URL);
    const std::string sha256 = agent_env("QUARVEN_PLAYIT_AGENT_SHA256", QUARVEN_PLAYIT_AGENT_SHA256);
    // Both are required: without a checksum nothing is downloaded.
    if (url.empty() || sha256.empty()) agent_fail(agent_sentence(platform::current().facts().no_agent));
    const fs::path target = dir() / "playit-agent";
    try {
        paths::make_data_dir();
        // The secret file goes in here too: the folder is the owner's alone.
        if (!files::ensure_private_dir(dir())) throw std::runtime_error(dir().string() + " isn't a private folder of ours");
        net::download(net::Download::sha256(url, target, sha256));
    } catch (const std::exception& e) {
        paths::log("playit agent download: " + errors::chain(e));
        agent_fail(fmt::format("Couldn't download the {} agent.", SERVICE_NAME));
    }
    std::error_code ec;
    const auto perms = fs::status(target, ec).permissions();
    // Adds the run bits and keeps the rest: 0600 becomes 0755 and 0664 becomes 0775.
    if (!ec) fs::permissions(target, perms | fs::perms(0755), ec);
    if (ec) {
        paths::log("playit agent chmod: " + ec.message());
        agent_fail(fmt::format("Couldn't prepare the {} agent.", SERVICE_NAME));
    }
    return target;
}

void agent_log_push(std::string line) {
    const std::lock_guard lock(AGENT_LOG_M);
    AGENT_LOG.push_back(std::move(line));
    while (AGENT_LOG.size() > AGENT_LOG_LINES) AGENT_LOG.pop_front();
}

void agent_pump(const std::shared_ptr<files::Fd>& fd, const std::shared_ptr<AgentRun>& run) {
    process::read_lines(fd->get(), [&](std::string raw) {
        // Colour codes go first, since one in the middle of the secret would keep redact from
        // finding it. Both steps come before the line is stored, because agent_watch may quote it
        // in the error sentence.
        std::string line = redact(strip_ansi(raw), run->secret);
        if (line.find("playit connected") != std::string::npos ||
            line.find("playit tunnel state updated") != std::string::npos) {
            // Only from "starting", so such a line doesn't replace an error set earlier.
            if (agent_state() == "starting") set_agent("online", std::nullopt);
        } else if (line.find("agent secret is no longer valid") != std::string::npos) {
            set_agent("error", fmt::format("{0} doesn't accept this launcher's agent anymore. Disconnect {0} and link it "
                                           "again.",
                                           SERVICE_NAME));
        }
        agent_log_push(std::move(line));
    });
    const std::lock_guard lock(run->m);
    // The last pump to end raises wake, which cuts a tick sleep short so the watcher notices an
    // ended child without delay. The count changes under the mutex the watcher waits with, so the
    // notice can't be missed.
    if (--run->pumps == 0) run->wake.cancel();
    run->cv.notify_all();
}

std::string agent_code_text(const std::optional<process::Exit>& exit) {
    // Exit code 1 reads "Some(1)"; an end without a code, such as by a signal, reads "None".
    if (exit && exit->kind == process::Exit::Kind::code) return fmt::format("Some({})", exit->value);
    return "None";
}

void agent_watch(const std::shared_ptr<process::Child>& child, const std::shared_ptr<tasks::StopReceiver>& stop,
                 const std::shared_ptr<AgentRun>& run, timing::Steady::time_point started) {
    bool stop_requested = false;
    for (;;) {
        // Ticks are needed only while the state is "starting"; afterwards the wait has no deadline
        // and returns on the child's end or a stop.
        const bool starting = agent_state() == "starting";
        process::Waited waited;
        if (!starting) {
            waited = child->wait({.stop = stop.get()});
        } else if (const auto sleep = agent_sleep(); sleep && !run->wake.cancelled()) {
            // With a replaced sleep the deadline is already due, so this only checks the child and
            // the sleep passes the time. Once wake is raised that sleep would return at once and
            // the loop would spin, so the real one-second wait below takes over.
            waited = child->wait({.stop = stop.get(), .deadline = tasks::Clock::now()});
            if (waited == process::Waited::timed_out) sleep(run->wake, AGENT_TICK);
        } else {
            waited = child->wait({.stop = stop.get(), .deadline = tasks::Clock::now() + AGENT_TICK});
        }
        if (waited == process::Waited::ended) break;
        if (waited == process::Waited::stopped) {
            stop_requested = true;
            child->kill();
            break;
        }
        // The state is read again because a pump may have set "online" or "error" during the wait.
        // With one-second ticks the change comes at the first tick past 30 seconds.
        if (starting && agent_now() - started > AGENT_ONLINE_AFTER && agent_state() == "starting")
            set_agent("online", std::nullopt);
    }
    // Reached after a kill as well as after an exit, so the child doesn't stay behind as a zombie.
    const auto exit = child->reap();
    {
        // The last lines decide the error: let the pumps hand them over first.
        std::unique_lock lock(run->m);
        // Bounded, because a process that inherited the pipes could hold them open after the agent
        // has ended.
        run->cv.wait_for(lock, AGENT_DRAIN_LIMIT, [&] { return run->pumps == 0; });
    }
    ::unlink(secret_file().c_str());
    // A Windows pipe name isn't a file, so there is nothing to delete.
    if (!run->socket.starts_with("\\\\.\\pipe\\")) ::unlink(run->socket.c_str());
    {
        const std::lock_guard lock(AGENT_M);
        // stop_agent_now may have emptied the record already; the comparison keeps this watcher
        // from clearing a run that isn't its own.
        if (AGENT.run == run) {
            AGENT.stop.reset();
            AGENT.run.reset();
        }
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(agent_now() - started).count();
    paths::log(fmt::format("{} agent stopped (code {}, after {}s)", SERVICE_NAME, agent_code_text(exit), seconds));
    // Only an end that was asked for leads to "off"; an agent that exits by itself is an error,
    // even with code 0.
    if (stop_requested) {
        set_agent("off", std::nullopt);
    } else {
        std::optional<std::string> last;
        {
            const std::lock_guard lock(AGENT_LOG_M);
            // Searched from the newest line back, past blank ones, so the sentence quotes the last
            // thing the agent said.
            for (auto it = AGENT_LOG.rbegin(); it != AGENT_LOG.rend(); ++it)
                if (!text::trim_unicode(*it).empty()) {
                    last = *it;
                    break;
                }
        }
        set_agent("error", last ? fmt::format("The {} agent stopped: {}", SERVICE_NAME,
                                              text::first_scalars(*last, AGENT_ERROR_CHARS))
                                : fmt::format("The {} agent stopped.", SERVICE_NAME));
    }
    const std::lock_guard lock(AGENT_M);
    // Last of all, because ensure_agent waits for this count: lowering it sooner would let a new
    // start share files about to be deleted, or have its "starting" overwritten by this run's
    // "off".
    --AGENT.watchers;
    AGENT_GONE.notify_all();
}

// Steps 1 to 10 of a start; throws AgentStartFailure with the sentence.
void agent_start(const std::string& secret) {
    if (const auto refusal = platform::current().facts().no_tunnels; !refusal.empty()) agent_fail(std::string(refusal));
    // The program comes before the secret file, so a failed download leaves no newly written
    // secret on disk.
    const fs::path program = agent_program();
    if (!write_secret_file(secret)) agent_fail(fmt::format("Couldn't prepare the {} agent.", SERVICE_NAME));

    auto run = std::make_shared<AgentRun>();
    run->secret = secret;
    run->socket = agent_socket_for(::getpid()).value_or(agent_socket(true, dir(), ::getpid()));
    std::shared_ptr<process::Child> child;
    try {
        child = std::make_shared<process::Child>(process::Child::start(
            {.program = program,
             .args = {"--secret-path", secret_file().native(), "--socket-path", run->socket},
             .cwd = dir(),
             .kill_on_drop = true,
             .env = {{"NO_COLOR", "1"}}}));
    } catch (const std::exception& e) {
        ::unlink(secret_file().c_str());
        paths::log(fmt::format("playit agent start: {}", e.what()));
        agent_fail(fmt::format("Couldn't start the {} agent.", SERVICE_NAME));
    }
    hosting::job::adopt(child->pid());
    paths::log(fmt::format("{} agent {} started", SERVICE_NAME, AGENT_VERSION));
    const auto started = agent_now();

    auto out = std::make_shared<files::Fd>(child->take_out());
    auto err = std::make_shared<files::Fd>(child->take_err());
    tasks::spawn([out, run] { agent_pump(out, run); });
    tasks::spawn([err, run] { agent_pump(err, run); });

    auto [sender, receiver] = tasks::stop_channel();
    bool stop_at_once = false;
    {
        // The handle, the run and the watcher count are set and the claim ends in one locked step,
        // so wait_agent_gone can't see a gap between the start and the running agent.
        const std::lock_guard lock(AGENT_M);
        run->number = ++AGENT.started;
        AGENT.stop.emplace(std::move(sender));
        AGENT.run = run;
        ++AGENT.watchers;
        // A stop that came during the start found no handle to use and left this flag. The watcher
        // is still spawned: it sees the dropped handle, kills the child and deletes the files.
        stop_at_once = std::exchange(AGENT.stop_asked, false);
        if (stop_at_once) {
            AGENT.stop.reset();  // dropping the handle is the stop signal
            AGENT.run.reset();
            run->wake.cancel();
        }
        AGENT.starting = false;
    }
    auto stop = std::make_shared<tasks::StopReceiver>(std::move(receiver));
    tasks::spawn([child, stop, run, started] { agent_watch(child, stop, run, started); });
}

}  // namespace

std::optional<fs::path> installed_agent() {
    // The given path isn't tested here: a wrong one shows up as a failed start rather than falling
    // back to PATH.
    if (const char* given = std::getenv("QUARVEN_PLAYIT_AGENT"); given && *given && fs::path(given).is_absolute())
        return fs::path(given);
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    // "/usr/bin::bin" is read as "/usr/bin", an empty entry and "bin"; the last two aren't
    // absolute and are skipped.
    for (std::string_view rest = path;;) {
        const auto colon = rest.find(':');
        const fs::path entry(rest.substr(0, colon));
        // A relative entry would run whatever the working folder holds.
        if (entry.is_absolute() && agent_executable_file(entry / "playit")) return entry / "playit";
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

bool agent_available() {
    if (installed_agent()) return true;
    return !agent_env("QUARVEN_PLAYIT_AGENT_URL", QUARVEN_PLAYIT_AGENT_URL).empty() &&
           !agent_env("QUARVEN_PLAYIT_AGENT_SHA256", QUARVEN_PLAYIT_AGENT_SHA256).empty();
}

std::optional<std::string> unavailable() {
    const auto& facts = platform::current().facts();
    if (!facts.no_tunnels.empty()) return std::string(facts.no_tunnels);
    if (!agent_available()) return fmt::format(fmt::runtime(facts.no_agent), SERVICE_NAME);
    return std::nullopt;
}

void ensure_agent() {
    {
        std::unique_lock lock(AGENT_M);
        // An agent that was asked to stop still has its watcher deleting the secret file and
        // the socket, which a new agent would share: the new start waits for that.
        AGENT_GONE.wait_for(lock, AGENT_PREVIOUS_LIMIT, [] { return AGENT.stop || AGENT.starting || AGENT.watchers == 0; });
        // Also reached when the wait ran out: while an old watcher is still at work nothing is
        // started, and the state stays as it was.
        if (AGENT.stop || AGENT.starting || AGENT.watchers > 0) return;
        AGENT.starting = true;
        AGENT.stop_asked = false;
    }
    // Loaded without the lock, since the claim already keeps other starts out. With no secret the
    // claim is given back and the state isn't touched.
    const auto secret = load_secret();
    if (!secret) {
        const std::lock_guard lock(AGENT_M);
        AGENT.starting = false;
        AGENT_GONE.notify_all();
        return;
    }
    // Set before the child exists, because pumps and watcher move to "online" only from
    // "starting".
    set_agent("starting", std::nullopt);
    try {
        agent_start(*secret);
    } catch (const AgentStartFailure& failure) {
        {
            const std::lock_guard lock(AGENT_M);
            AGENT.starting = false;
            AGENT.stop_asked = false;
            AGENT_GONE.notify_all();
        }
        paths::log(fmt::format("{} agent: {}", SERVICE_NAME, failure.sentence));
        set_agent("error", failure.sentence);
    } catch (const std::exception& e) {
        // No descriptor for the stop channel, say: the child went with its handle.
        ::unlink(secret_file().c_str());
        {
            const std::lock_guard lock(AGENT_M);
            AGENT.starting = false;
            AGENT.stop_asked = false;
            AGENT_GONE.notify_all();
        }
        paths::log(fmt::format("playit agent start: {}", e.what()));
        const std::string sentence = fmt::format("Couldn't start the {} agent.", SERVICE_NAME);
        paths::log(fmt::format("{} agent: {}", SERVICE_NAME, sentence));
        set_agent("error", sentence);
    }
}

void set_agent(std::string state, std::optional<std::string> error) {
    {
        const std::lock_guard lock(AGENT_M);
        AGENT.state = std::move(state);
        AGENT.error = std::move(error);
    }
    emit();
}

void set_agent_error(std::optional<std::string> error) {
    {
        const std::lock_guard lock(AGENT_M);
        AGENT.error = std::move(error);
    }
    emit();
}

PlayitStatus status() {
    PlayitStatus s;
    {
        const std::lock_guard lock(LINK_M);
        s.linking = LINK.has_value();
        if (LINK) s.claimUrl = LINK->claim_url;
    }
    {
        const std::lock_guard lock(AGENT_M);
        s.agent = AGENT.state;
        s.agentError = AGENT.error;
        // Taken while AGENT_M is held; code that needs both locks must keep this order, or two
        // threads could block each other.
        const std::lock_guard error_lock(LINK_ERROR_M);
        s.linkError = LINK_ERROR;
    }
    // Where the platform has no tunnels, `supported` and `linked` are both false, even if an agent
    // is installed or a secret is stored.
    const bool here = platform::current().facts().no_tunnels.empty();
    s.supported = here && agent_available();
    s.linked = here && linked();
    return s;
}

namespace {
const shell::Event<PlayitStatus> STATE_EVENT{"playit://state", commands::page::hosting_events("playit")};
}  // namespace

void emit() {
    try {
        STATE_EVENT.emit(status());
    } catch (const std::exception&) {
        // The page hears of it at the next change.
    }
}

bool agent_running() {
    const std::lock_guard lock(AGENT_M);
    return AGENT.stop.has_value();
}

void stop_agent_now() {
    std::optional<tasks::StopSender> stop;
    std::shared_ptr<AgentRun> run;
    {
        const std::lock_guard lock(AGENT_M);
        // Taken out under the lock and used after it. From here agent_running answers false
        // although the process may still be ending; wait_agent_gone tells when it has gone.
        stop = std::exchange(AGENT.stop, std::nullopt);
        run = std::exchange(AGENT.run, nullptr);
        if (AGENT.starting) AGENT.stop_asked = true;
    }
    if (stop) stop->send();
    if (run) run->wake.cancel();
}

bool wait_agent_gone(std::chrono::milliseconds limit) {
    std::unique_lock lock(AGENT_M);
    // A missing handle isn't enough, since a stop removes it before the process has ended; the
    // watcher count covers that time.
    return AGENT_GONE.wait_for(lock, limit, [] { return !AGENT.stop && !AGENT.starting && AGENT.watchers == 0; });
}

std::vector<std::string> agent_log_lines() {
    const std::lock_guard lock(AGENT_LOG_M);
    return {AGENT_LOG.begin(), AGENT_LOG.end()};
}

std::optional<Link> link() {
    const std::lock_guard lock(LINK_M);
    return LINK;
}

void set_link(std::optional<Link> attempt) {
    const std::lock_guard lock(LINK_M);
    LINK = std::move(attempt);
}

std::optional<Link> take_link() {
    const std::lock_guard lock(LINK_M);
    return std::exchange(LINK, std::nullopt);
}

bool hold_link(Link attempt) {
    const std::lock_guard lock(LINK_M);
    // Test and store share one lock, so of two attempts made at the same time only one is held.
    if (LINK) return false;
    LINK = std::move(attempt);
    return true;
}

bool release_link(const Link& attempt) {
    const std::lock_guard lock(LINK_M);
    // Compares the flag's pointer, which copies of an attempt share and a newer attempt doesn't,
    // so a finished task can't remove its successor.
    if (!LINK || LINK->cancel != attempt.cancel) return false;
    LINK.reset();
    return true;
}

std::optional<std::string> link_error() {
    const std::lock_guard lock(LINK_ERROR_M);
    return LINK_ERROR;
}

void set_link_error(std::optional<std::string> error) {
    const std::lock_guard lock(LINK_ERROR_M);
    LINK_ERROR = std::move(error);
}

namespace test_hooks {

void set_waits(timing::Now now, Sleep sleep) {
    const std::lock_guard lock(AGENT_WAITS_M);
    AGENT_NOW = now ? std::move(now) : timing::steady_now();
    AGENT_SLEEP = std::move(sleep);
}

void reset() {
    {
        const std::lock_guard lock(AGENT_M);
        AGENT = AgentRecord{};
    }
    set_link(std::nullopt);
    set_link_error(std::nullopt);
    const std::lock_guard lock(AGENT_LOG_M);
    AGENT_LOG.clear();
}

}  // namespace test_hooks

namespace {
// At exit the agent stops with the secret it holds, and its file and socket go, before the
// launcher ends (its servers stopped first).
void agent_exit_step() {
    stop_agent_now();
    wait_agent_gone(std::chrono::seconds(3));
}
}  // namespace

const commands::StepRegistration AGENT_EXIT_STEP(commands::Phase::exit, 15, "playit::stop", agent_exit_step);
// The link flag for the status, read once so the status never asks the Secret Service.
const commands::StepRegistration AGENT_LINKED_STEP(commands::Phase::setup, 35, "playit::linked",
                                                   [] { tasks::spawn([] { (void)load_secret(); }); });

// An escape followed by "[32m" vanishes with it, so a coloured "ok" is left as plain "ok". A
// sequence that never reaches its closing letter takes the rest of the line with it.
std::string strip_ansi(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] != '\x1b') {
            out += line[i++];
            continue;
        }
        ++i;  // the escape
        if (i >= line.size()) break;
        if (line[i] == '[') {
            ++i;
            while (i < line.size() && !agent_is_letter(line[i])) ++i;
            if (i < line.size()) ++i;  // the letter that ends the sequence
        } else {
            // An escape without "[" drops the one character after it, by its UTF-8 length so no
            // half character is left; the minimum keeps the index inside a line that is cut short.
            i += std::min(agent_char_length(static_cast<unsigned char>(line[i])), line.size() - i);
        }
    }
    return out;
}

std::string redact(std::string_view line, std::string_view secret) {
    std::string named;
    // A shorter secret isn't searched for: it could match ordinary text, and an empty one would be
    // found at the same position again and again, so the loop would not end.
    if (secret.size() >= AGENT_SECRET_MIN_REDACT) {
        for (std::size_t at = 0;;) {
            const auto found = line.find(secret, at);
            if (found == std::string_view::npos) {
                named.append(line.substr(at));
                break;
            }
            named.append(line.substr(at, found - at)).append("[secret]");
            at = found + secret.size();
        }
    } else {
        named.assign(line);
    }
    std::string out;
    out.reserve(named.size());
    std::size_t i = 0;
    while (i < named.size()) {
        std::size_t run = 0;
        while (i + run < named.size() && agent_is_hex(named[i + run])) ++run;
        // Catches keys the first pass wasn't given: a run of 48 or more hex digits is replaced
        // whole, while one of 47, or a 40-digit SHA-1 hash, stays readable.
        if (run >= AGENT_LONG_HEX_RUN) {
            out += "[secret]";
        } else {
            out.append(named, i, run);
        }
        i += run;
        // Takes the character after the run too, so the loop moves on even when the run was empty.
        if (i < named.size()) out += named[i++];  // the character that ends the piece
    }
    return out;
}

}  // namespace playit
