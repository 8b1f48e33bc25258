#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "game/java.hpp"
#include "hosting/hosting.hpp"
#include "hosting/hosting_install.hpp"
#include "hosting/hosting_kit.hpp"
#include "hosting/hosting_props.hpp"
#include "hosting/hosting_run.hpp"
#include "hosting/hoststats/hoststats.hpp"
#include "hosting/job.hpp"
#include "support/calls.hpp"
#include "support/fake_server.hpp"
#include "support/log_lines.hpp"
#include "support/server_vendors.hpp"
#include "support/standin_game.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using fake::ServerVendors;

// The raw literal ends only at a closing parenthesis directly followed by a quote, so the
// parentheses in "(0.5s)!" and the quotes around "help" can stand unescaped.
const std::string RUN_DONE = R"([12:00:00] [Server thread/INFO]: Done (0.5s)! For help, type "help")";

// Vanilla servers of the stand-in server on the stand-in runtime, made as a creation makes
// them, with the EULA accepted.
class RunTest : public hostkit::Hosting {
protected:
    void SetUp() override {
        hostkit::Hosting::SetUp();
        hoststats::test_hooks::clear();
    }
    // A kill doesn't wait for the end, so the table of running ids is polled until it is empty.
    // The hooks are reset after that, so no server of this test sees its limits change while it is
    // ending. The check is an EXPECT, which lets the resets and the base clean-up run even when a
    // server fails to go away.
    void TearDown() override {
        for (const auto& id : hosting::running_ids()) hosting::kill(id);
        EXPECT_TRUE(testkit::eventually([] { return hosting::running_ids().empty(); }));
        hosting::test_hooks::stop_grace = {};
        hosting::test_hooks::write_limit = {};
        hosting::test_hooks::before_java = {};
        hoststats::test_hooks::clear();
        hostkit::Hosting::TearDown();
    }

    // The static port counter carries over between tests, so servers made one after the other
    // don't search from the same port: if the first gets 31000, the next search begins at 31001.
    // This matters because a server that was made but not started doesn't hold its port yet.
    hosting::ServerConfig make(const std::string& id, std::vector<std::string> mode = {}) {
        static std::uint16_t next = 31000;
        hosting::ServerConfig r;
        r.id = id;
        r.name = "S";
        r.loader = "vanilla";
        r.mc = ServerVendors::MC;
        r.ramMb = 1024;
        r.port = hosting::free_port(next, std::nullopt);
        next = static_cast<std::uint16_t>(r.port + 1);
        fs::create_directories(hosting::server_dir(id));
        // Comes before the save, so whatever the installation puts into the config is in the saved
        // copy as well as in the returned one.
        hosting::install_software(r);
        hosting::save_config(r);
        testkit::write_file(hosting::server_dir(id) / "eula.txt", "eula=true\n");
        set_mode(id, std::move(mode));
        return r;
    }
    // Writes one behaviour per line; an empty list gives an empty file. It may be called again
    // between two runs of the same server to make the second behave differently.
    static void set_mode(const std::string& id, const std::vector<std::string>& mode) {
        std::string text;
        for (const auto& m : mode) text += m + "\n";
        testkit::write_file(hosting::server_dir(id) / "fake-mode.txt", text);
    }
    // Folds both outcomes into one string, the status of an accepted start or the sentence of a
    // refused one, so a test compares a single value.
    static std::string start(const std::string& id) {
        const auto answer = testkit::call("hosting_start", {{"id", id}});
        return answer ? (*answer)["status"].get<std::string>() : answer.error();
    }
    // The list covers the whole test, not just the latest run: a server that ran, stopped and runs
    // again has six entries.
    std::vector<std::string> statuses(const std::string& id) const {
        std::vector<std::string> out;
        for (const auto& e : shell->events("hosting://state"))
            if (e["id"] == id) out.push_back(e["status"]);
        return out;
    }
    // Stays null when the id has had no event.
    Json last_state(const std::string& id) const {
        Json last;
        for (const auto& e : shell->events("hosting://state"))
            if (e["id"] == id) last = e;
        return last;
    }
    // Until the id's latest state event says stopped after `seen` events of it.
    bool ended(const std::string& id, std::size_t seen = 0) const {
        // The count is needed for a second run. One complete run leaves four events ending in
        // "stopped", so without it a wait after a new start could be met by the old end; with
        // `seen` at 4 it takes at least a fifth event.
        return testkit::eventually([&] {
            const auto s = statuses(id);
            return s.size() > seen && s.back() == "stopped";
        });
    }
    // An id without a console gives an empty list.
    static std::vector<std::string> console(const std::string& id) {
        auto& c = hosting::consoles();
        // The returned copy is built before the guard is released, so lines arriving meanwhile
        // can't change the container under the iterators.
        const std::lock_guard hold(c.lock);
        const auto it = c.table.find(id);
        return it == c.table.end() ? std::vector<std::string>{}
                                   : std::vector<std::string>(it->second.begin(), it->second.end());
    }
    // Status 2 is running; elsewhere in these tests 0 stands for not running and 3 for stopping.
    // The state is set before its event goes out, so a test that counts events has to wait for
    // those separately.
    static bool running(const std::string& id) {
        return testkit::eventually([&] { return hosting::status_of(id) == 2; });
    }
    // Empty while no statistics exist for the id, as after its end.
    static std::optional<std::uint32_t> pid_of(const std::string& id) {
        const Json s = hoststats::stats(id);
        if (s.is_null()) return std::nullopt;
        return s["pid"].get<std::uint32_t>();
    }
    // A file that can't be read counts as no input.
    static std::string input_of(const std::string& id) {
        const auto text = files::try_read(hosting::server_dir(id) / "fake-input.txt");
        return text.value_or("");
    }

    // Both fakes live for the whole test: the fixture is constructed before SetUp and destroyed
    // after TearDown, so they are there for installation and for every start.
    fake::GameVersions games;
    ServerVendors vendors;
};

TEST_F(RunTest, AServerStartsRunsAndStopsInOrder) {
    make("life");
    const auto answer = testkit::call("hosting_start", {{"id", "life"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["status"], "starting");
    EXPECT_TRUE((*answer)["error"].is_null());
    ASSERT_TRUE(running("life"));
    // The 1024 MB asked for in make() give the same maximum and initial heap, because the initial
    // heap goes up to 1024 MB.
    EXPECT_EQ(testkit::read_file(hosting::server_dir("life") / "fake-args.txt"), "-Xmx1024M\n-Xms1024M\n-jar\nserver.jar\nnogui\n");
    const auto pid = pid_of("life");
    ASSERT_TRUE(pid);
    // The space after the pid keeps a shorter number from matching the beginning of a longer one,
    // as 123 would in 1234.
    EXPECT_NE(testkit::read_file(hosting::job::children_file()).find(fmt::format("{} ", *pid)), std::string::npos);

    // "answered null" is the helper's text for a call that succeeded without a value. The call
    // returns before the server has ended, hence the wait that follows.
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_stop", {{"id", "life"}})), "answered null");
    ASSERT_TRUE(ended("life"));
    EXPECT_EQ(input_of("life"), "stop\n");
    EXPECT_EQ(console("life"), (std::vector<std::string>{"[Quarven] Preparing Java (java-runtime-fake)",
                                                         "[Quarven] Starting Minecraft 1.21.1 with 1024 MB", RUN_DONE,
                                                         "[Quarven] Stopping the server",
                                                         "[Quarven] The server stopped (exit code 0)."}));
    EXPECT_EQ(statuses("life"), (std::vector<std::string>{"starting", "running", "stopping", "stopped"}));
    EXPECT_EQ(last_state("life"), (Json{{"id", "life"}, {"status", "stopped"}, {"players", Json::array()}, {"error", nullptr}}));
    EXPECT_TRUE(hoststats::stats("life").is_null());
    const auto log = testkit::log_text();
    EXPECT_EQ(testkit::count_of(log, "Hosted server life started (vanilla 1.21.1)"), 1u);
    EXPECT_EQ(testkit::count_of(log, "Hosted server life exited with code 0"), 1u);
    // Signal 0 delivers nothing and only asks whether a target exists, and a negative pid
    // addresses a process group. This works because the server leads a group whose id is its own
    // pid.
    EXPECT_EQ(::kill(-static_cast<pid_t>(*pid), 0), -1) << "nothing of its group is left";
}

// There are two kinds of failure here. A refusal comes before the state changes and emits no
// event, while a start that was accepted and then fails ends as "stopped" with the sentence in its
// event. Each obstacle is removed before the next is set up, so each sentence has one possible
// cause.
TEST_F(RunTest, StartsThatCannotWorkAreRefused) {
    EXPECT_EQ(start("nobody"), "That server isn't there anymore.");
    const auto r = make("srv");
    fs::remove(hosting::server_dir("srv") / "eula.txt");
    EXPECT_EQ(start("srv"), "Accept the Minecraft EULA first.");
    testkit::write_file(hosting::server_dir("srv") / "eula.txt", "eula=true\n");
    hostkit::set_installing("srv");
    EXPECT_EQ(start("srv"), "The server is still being set up.");
    hostkit::clear_tables();
    // Starting, running and stopping all count as already running; only 0 lets a start through.
    for (std::uint8_t state : {1, 2, 3}) {
        hostkit::plant("srv", state);
        EXPECT_EQ(start("srv"), "The server is already running.") << int(state);
        hostkit::clear_tables();
    }
    {
        // The claim is held until the end of this block, so the start meets a server that is busy
        // with other work, and the starts further down find it free again.
        auto claim = hosting::Busy::claim("srv");
        ASSERT_TRUE(claim);
        EXPECT_EQ(start("srv"), std::string(hosting::BUSY_TEXT));
    }
    EXPECT_TRUE(shell->events("hosting://state").empty()) << "a refusal emits nothing";

    // Failures of the spawn: stopped with the sentence, until the next accepted start.
    const auto spawn_fails = [&](const std::function<void(hosting::ServerConfig&)>& change) {
        // Works on a fresh copy of the good config, so a change made for one case doesn't reach
        // the next. The sentence the caller gets must also be the one in the last event.
        auto c = r;
        change(c);
        hosting::save_config(c);
        const auto sentence = start("srv");
        EXPECT_EQ(hosting::status_of("srv"), 0);
        EXPECT_EQ(last_state("srv")["error"], sentence);
        return sentence;
    };
    EXPECT_EQ(spawn_fails([](auto& c) { c.launch.clear(); }),
              "This server isn't set up completely. Delete it and create it again.");
    // The test itself takes the server's port by listening on it, and gives it up again before the
    // next case.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(r.port);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    EXPECT_EQ(spawn_fails([](auto&) {}),
              fmt::format("Port {} is already used by another program. Pick another port in the server settings.", r.port));
    ::close(listener);
    // Only the beginning is compared, as the rest is the reason given by the Java preparation.
    EXPECT_TRUE(spawn_fails([](auto& c) { c.javaComponent = "java-runtime-none"; }).starts_with("Couldn't prepare Java: "));
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "Java for hosted server srv: "), 1u);
    // The file stays in place but loses its execute permission, so the failure moves from
    // preparing Java to starting the process. The full permissions come back below, because the
    // last start of this test must succeed.
    fs::permissions(java::java_exe(*r.javaComponent), fs::perms::owner_read, fs::perm_options::replace);
    EXPECT_EQ(spawn_fails([](auto&) {}), "Couldn't start Java for the server.");
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "Starting hosted server srv: Permission denied"), 1u);
    fs::permissions(java::java_exe(*r.javaComponent), fs::perms::owner_all);

    // A template update that fails is logged and the start goes on; the old error goes.
    fake::Server service;
    hostkit::ScopedEnv env("QUARVEN_URL_LAUNCHER_SERVICE", service.url());
    // The config names a template, so the start asks this local service for an update and gets a
    // 404.
    service.on("GET", "/v1/server-templates", fake::Reply::status_only(404));
    auto c = r;
    c.templ = hosting::TemplateRef{"pack", "Pack", "1.0.0"};
    hosting::save_config(c);
    const auto answer = testkit::call("hosting_start", {{"id", "srv"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE((*answer)["error"].is_null());
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "Hosted server srv: template update skipped: "), 1u);
    EXPECT_TRUE(running("srv"));
}

TEST_F(RunTest, TwoStartsAtOnceLetOneThrough) {
    make("twice");
    // Forcing the async policy puts each start on its own thread; a deferred one would run only
    // when its result is asked for, and the two would never meet.
    auto first = std::async(std::launch::async, [] { return start("twice"); });
    auto second = std::async(std::launch::async, [] { return start("twice"); });
    std::vector<std::string> answers{first.get(), second.get()};
    // Either thread may win, so the answers are sorted: the capital T of the refusal comes before
    // the small s of "starting".
    std::ranges::sort(answers);
    EXPECT_EQ(answers, (std::vector<std::string>{"The server is already running.", "starting"}));
    EXPECT_TRUE(running("twice"));
}

// The reason depends on more than the exit code. Code 0 is a normal end, any code is fine while
// stopping, a port failure seen in the console counts even with code 0, and any other end is
// unexpected. The four servers run side by side and are told apart by id.
TEST_F(RunTest, EachEndIsRecordedWithItsReason) {
    const std::string unexpected = "The server stopped unexpectedly. Check the console for the reason.";
    const std::string port = "The port is already used by another program. Pick another port in the server settings.";
    make("zero", {"exit 0"});
    make("one", {"stop-exit 1"});
    make("port", {"print [12:00:01] [Server thread/ERROR]: **** FAILED TO BIND TO PORT!", "exit 0"});
    make("shot");
    for (const char* id : {"zero", "one", "port", "shot"}) ASSERT_EQ(start(id), "starting") << id;

    ASSERT_TRUE(ended("zero"));
    EXPECT_TRUE(last_state("zero")["error"].is_null()) << "exit 0 without a stop is fine";
    ASSERT_TRUE(running("one"));
    hosting::stop("one", false);
    ASSERT_TRUE(ended("one"));
    EXPECT_EQ(console("one").back(), "[Quarven] The server stopped (exit code 1).");
    EXPECT_TRUE(last_state("one")["error"].is_null()) << "any code while stopping";
    ASSERT_TRUE(ended("port"));
    EXPECT_EQ(last_state("port")["error"], port) << "what the console said, even with exit 0";
    // The signal below goes straight to the process, past the hosting functions, so the server
    // isn't marked as stopping and its end counts as unexpected. A process ended by a signal has
    // no exit code, which is why the console and the log show "?".
    ASSERT_TRUE(running("shot"));
    ::kill(static_cast<pid_t>(*pid_of("shot")), SIGKILL);
    ASSERT_TRUE(ended("shot"));
    EXPECT_EQ(last_state("shot")["error"], unexpected);
    EXPECT_EQ(console("shot").back(), "[Quarven] The server stopped (exit code ?).");
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "Hosted server shot exited with code ?"), 1u);
}

TEST_F(RunTest, ARestartComesBackOnceUnlessCancelledOrFailed) {
    // Shortens the time a stopping server is given before the watchdog kills it, so the servers
    // that ignore "stop" end quickly.
    hosting::test_hooks::stop_grace = 300ms;
    make("again");
    ASSERT_EQ(start("again"), "starting");
    ASSERT_TRUE(running("again"));
    const auto first = pid_of("again");
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_restart", {{"id", "again"}})), "answered null");
    // Between the two processes there is no pid, and an empty optional also differs from the first
    // one, so the presence of a pid is checked as well.
    ASSERT_TRUE(testkit::eventually([&] { return pid_of("again") && pid_of("again") != first; }));
    ASSERT_TRUE(running("again"));
    // The event of a state follows the state itself.
    ASSERT_TRUE(testkit::eventually([&] { return statuses("again").size() >= 6; }));
    EXPECT_EQ(statuses("again"), (std::vector<std::string>{"starting", "running", "stopping", "stopped", "starting", "running"}));

    // Twice while stopping: one "stop", one new start (the watchdog ends the deaf ear).
    make("deaf", {"ignore-stop"});
    ASSERT_EQ(start("deaf"), "starting");
    ASSERT_TRUE(running("deaf"));
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_restart", {{"id", "deaf"}})), "answered null");
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_restart", {{"id", "deaf"}})), "answered null");
    // Six events are one complete run plus the "starting" and "running" of the next.
    ASSERT_TRUE(testkit::eventually([&] { return statuses("deaf").size() >= 6 && hosting::status_of("deaf") == 2; }));
    EXPECT_EQ(input_of("deaf"), "stop\n");

    // A plain stop while a restart is pending keeps it down.
    hosting::stop("deaf", true);
    hosting::stop("deaf", false);
    ASSERT_TRUE(ended("deaf", 6));
    // A restart that must not happen can't be waited for, so one gets 300 ms to show itself before
    // the state is checked.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(hosting::status_of("deaf"), 0);

    // A recorded reason prevents it.
    make("port", {"print [x]: **** FAILED TO BIND TO PORT!", "ignore-stop"});
    ASSERT_EQ(start("port"), "starting");
    ASSERT_TRUE(running("port"));
    // The console line has already given this run a port failure as its reason, so the restart
    // stops the server but no new start follows.
    hosting::restart("port");
    ASSERT_TRUE(ended("port"));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(hosting::status_of("port"), 0);

    // A start the restarter can't make goes to the console.
    make("noeula", {"ignore-stop"});
    ASSERT_EQ(start("noeula"), "starting");
    ASSERT_TRUE(running("noeula"));
    fs::remove(hosting::server_dir("noeula") / "eula.txt");
    hosting::restart("noeula");
    ASSERT_TRUE(testkit::eventually([&] { return console("noeula").back() == "[Quarven] Accept the Minecraft EULA first."; }));
    EXPECT_EQ(hosting::status_of("noeula"), 0);
}

TEST_F(RunTest, TheWatchdogKillsOnlyTheProcessItWasStartedFor) {
    // With the first stop at 0 ms, the first watchdog is due at 4000 ms. The second stop comes no
    // earlier than 800 ms, so its own watchdog is due at 4800 ms or later. The check at about 4300
    // ms falls between the two.
    hosting::test_hooks::stop_grace = 4000ms;
    make("dog");
    ASSERT_EQ(start("dog"), "starting");
    ASSERT_TRUE(running("dog"));
    const auto first_stop = tasks::Clock::now();
    hosting::stop("dog", false);
    ASSERT_TRUE(ended("dog"));
    // Started again and stopped again, so the first watchdog's time runs out while the new
    // process is stopping.
    std::this_thread::sleep_until(first_stop + 800ms);
    // The first run obeyed "stop"; the second must ignore it to be still stopping when the first
    // watchdog's time is up.
    set_mode("dog", {"ignore-stop"});
    ASSERT_EQ(start("dog"), "starting");
    ASSERT_TRUE(running("dog"));
    hosting::stop("dog", false);
    const auto second_stop = tasks::Clock::now();
    ASSERT_LT(second_stop - first_stop, 4000ms) << "too slow a start to show anything";
    std::this_thread::sleep_until(std::max(first_stop + 4300ms, second_stop + 200ms));
    EXPECT_EQ(hosting::status_of("dog"), 3) << "the first watchdog spared the new process";
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "Hosted server dog didn't stop in time; killing it"), 0u);
    // The first run left four events, so this waits for the end of the second, which its own
    // watchdog brings about.
    ASSERT_TRUE(ended("dog", 4));
    // The clock was read after the stop had returned, so slightly less than the full 4000 ms may
    // be measured.
    EXPECT_GE(tasks::Clock::now() - second_stop, 3900ms);
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "Hosted server dog didn't stop in time; killing it"), 1u);
    // A kill by the watchdog comes while the server is stopping and therefore leaves no error.
    EXPECT_TRUE(last_state("dog")["error"].is_null());
}

TEST_F(RunTest, AStopDuringSetUpStopsTheProcessOnceItIsThere) {
    make("early");
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> reached;
    // Holds the start on its own thread just before Java is prepared, so the stop arrives while no
    // process exists. `reached` tells the test that this point has come. The future is a shared
    // one because a hook stored as a std::function has to be copyable. A second call would throw
    // at set_value, so the hook suits a single start.
    hosting::test_hooks::before_java = [&, released](const std::string&) {
        reached.set_value();
        released.wait();
    };
    auto starting = std::async(std::launch::async, [] { return start("early"); });
    reached.get_future().wait();
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_stop", {{"id", "early"}})), "answered null");
    EXPECT_EQ(hosting::status_of("early"), 3);
    release.set_value();
    // The start reports the state it finds at its end, which the stop has already changed. The
    // process is still launched, and it receives the waiting "stop" as its first input.
    EXPECT_EQ(starting.get(), "stopping");
    ASSERT_TRUE(ended("early"));
    EXPECT_EQ(input_of("early"), "stop\n");
    EXPECT_TRUE(last_state("early")["error"].is_null());
}

TEST_F(RunTest, AKillEndsTheWholeGroupAndADeafServerIsKilledByItsStop) {
    make("kids", {"child"});
    ASSERT_EQ(start("kids"), "starting");
    ASSERT_TRUE(running("kids"));
    const fs::path child_file = hosting::server_dir("kids") / "fake-child.txt";
    // The file can exist before the pid is in it, and converting an empty text to a number would
    // throw, so its size is checked too.
    ASSERT_TRUE(testkit::eventually([&] { return fs::exists(child_file) && fs::file_size(child_file) > 0; }));
    const auto child = static_cast<pid_t>(std::stol(testkit::read_file(child_file)));
    EXPECT_EQ(::kill(child, 0), 0);
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_kill", {{"id", "kids"}})), "answered null");
    ASSERT_TRUE(ended("kids"));
    EXPECT_EQ(last_state("kids")["error"], "The server stopped unexpectedly. Check the console for the reason.");
    // Polled because a killed child still answers signal 0 until its new parent has collected it.
    EXPECT_TRUE(testkit::eventually([&] { return ::kill(child, 0) != 0; })) << "the child in its group is gone too";

    // Bounds how long a write may wait for a server that doesn't read its input.
    hosting::test_hooks::write_limit = 300ms;
    make("deaf", {"deaf"});
    ASSERT_EQ(start("deaf"), "starting");
    ASSERT_TRUE(running("deaf"));
    std::string reply;
    for (int i = 0; i < 200 && reply.empty(); ++i) {
        const auto r = testkit::refusal(testkit::call("hosting_command", {{"id", "deaf"}, {"command", std::string(1000, 'a')}}));
        if (r != "answered null") reply = r;
    }
    EXPECT_EQ(reply, "Couldn't send that to the server.");
    // Short lines fill what is left, so not even "stop" fits.
    for (int i = 0; i < 70000; ++i)
        if (testkit::failure_of([] { hosting::write_stdin("deaf", "a"); }) != "no failure") break;
    // The call still succeeds although its line can't be delivered; the server is ended by a kill
    // instead.
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_stop", {{"id", "deaf"}})), "answered null");
    ASSERT_TRUE(ended("deaf"));
    EXPECT_TRUE(last_state("deaf")["error"].is_null()) << "it was stopping when the kill came";
}

TEST(RunRules, MemoryPortsLaunchListsAndNames) {
    // Each row holds the megabytes asked for, the maximum heap and the initial heap. The maximum
    // is kept between 512 and 65536, and the initial heap equals it up to 1024: 400 becomes 512
    // and 512, 4096 keeps its maximum but begins with 1024, and 100000 is cut to 65536.
    const std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> memory[] = {
        {0, 512, 512}, {400, 512, 512}, {800, 800, 800}, {4096, 4096, 1024}, {100000, 65536, 1024}};
    for (const auto& [asked, ram, initial] : memory)
        EXPECT_EQ(hosting::heap_for(asked), std::pair(ram, initial)) << asked;

    const fs::path folder = testkit::temp_root() / "srv";
    const std::pair<std::optional<std::string>, std::uint16_t> ports[] = {
        {"server-port= 25570 \n", 25570}, {"server-port=+25570\n", 25570},  {"server-port=70000\n", 25565},
        {"server-port=\n", 25565},        {"server-port=abc\n", 25565},     {"server-port=25570x\n", 25565},
        {"server-port=25570\nserver-port=25571\n", 25571}, {"motd=x\n", 25565}, {std::nullopt, 25565},
        // As the server reads the file: a line going on and escapes.
        {"motd=x\\\nserver-port=25570\n", 25565}, {"server-port=255\\\n   70\n", 25570}, {"server\\-port:\\u0032\\u0035570\n", 25570},
    };
    for (const auto& [props, port] : ports) {
        // The file of the previous row is removed first, so the row without a text really has no
        // file.
        std::error_code ignored;
        fs::remove(folder / "server.properties", ignored);
        if (props) testkit::write_file(folder / "server.properties", *props);
        EXPECT_EQ(hosting::start_port(folder, 25565), port) << props.value_or("no file");
    }

    const std::string win = "@libraries/net/neoforged/neoforge/21.1.1/win_args.txt";
    const std::string unix = "@libraries/net/neoforged/neoforge/21.1.1/unix_args.txt";
    // The third entry is the same path without the @ that marks an argument file for Java. It must
    // stay as it is while the first is exchanged.
    const std::vector<std::string> launch{win, "nogui", "libraries/net/neoforged/neoforge/21.1.1/win_args.txt"};
    EXPECT_EQ(hosting::launch_for_this_os(launch, folder), launch) << "no unix_args.txt there";
    // Dropping the first character takes off the @ and leaves the path relative to the server
    // folder. The exchange happens only once this file exists.
    testkit::write_file(folder / unix.substr(1), "-cp x");
    EXPECT_EQ(hosting::launch_for_this_os(launch, folder),
              (std::vector<std::string>{unix, "nogui", "libraries/net/neoforged/neoforge/21.1.1/win_args.txt"}));

    // An unknown loader gets the same name as vanilla.
    const std::pair<std::string, std::string> names[] = {{"vanilla", "Minecraft"}, {"paper", "Paper"}, {"purpur", "Purpur"},
                                                         {"fabric", "Fabric"},     {"neoforge", "NeoForge"}, {"x", "Minecraft"}};
    for (const auto& [loader, name] : names) EXPECT_EQ(hosting::type_name(loader), name) << loader;
}

}  // namespace
