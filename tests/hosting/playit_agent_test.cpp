#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/keystore.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "hosting/job.hpp"
#include "hosting/playit/playit.hpp"
#include "hosting/playit/playit_agent.hpp"
#include "hosting/playit/playit_api.hpp"
#include "net/net_hash.hpp"
#include "support/fake_server.hpp"
#include "support/fake_sleep.hpp"
#include "support/log_lines.hpp"
#include "support/recording_shell.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An obvious made-up value, long enough that finding it in a command line can't be chance.
const std::string AGENT_SECRET = "0123456789abcdef0123";
// The whole error when the agent printed nothing; otherwise a colon and its last line follow the
// same words.
const std::string AGENT_STOPPED_SENTENCE = "The playit.gg agent stopped.";

// Every environment variable these tests set, cleared after each.
const char* const AGENT_VARS[] = {"QUARVEN_PLAYIT_AGENT", "QUARVEN_STANDIN_RECORD", "QUARVEN_STANDIN_SCRIPT",
                                  "QUARVEN_PLAYIT_AGENT_URL", "QUARVEN_PLAYIT_AGENT_SHA256"};

// Cuts the first 22 characters off each log line so that messages can be compared whole. The min
// is for shorter lines: substr throws when it starts beyond the end.
std::vector<std::string> agent_log_messages() {
    std::vector<std::string> out;
    const std::string log = testkit::log_text();  // the lines are views into it
    for (const auto line : text::split_lines(log))
        out.emplace_back(line.substr(std::min<std::size_t>(22, line.size())));
    return out;
}

// Compares whole messages, not parts of them, so a check also pins the exit code and the seconds
// in the text.
bool agent_logged(const std::string& message) {
    const auto lines = agent_log_messages();
    return std::find(lines.begin(), lines.end(), message) != lines.end();
}

class PlayitAgent : public ::testing::Test {
protected:
    void SetUp() override {
        // PATH is kept because some tests replace it. The check for null is needed, as a string
        // can't be built from a null pointer.
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        store->entries[std::string(playit::SECRET_ENTRY)] = AGENT_SECRET;
        fs::create_directories(record);
        ::setenv("QUARVEN_PLAYIT_AGENT", QUARVEN_TEST_PLAYIT_AGENT, 1);
        ::setenv("QUARVEN_STANDIN_RECORD", record.c_str(), 1);
    }
    // The agent goes first, and its end is waited for, so that its cleanup doesn't run into the
    // reset below or into the next test. A test that fails halfway is tidied up by the same path.
    void TearDown() override {
        playit::stop_agent_now();
        EXPECT_TRUE(playit::wait_agent_gone(10s));
        playit::test_hooks::set_waits({}, {});
        playit::test_hooks::reset();
        for (const char* var : AGENT_VARS) ::unsetenv(var);
        ::setenv("PATH", old_path_.c_str(), 1);
        keystore::test_hooks::use_secret_service();
    }

    // Steps are separated by semicolons and carried out in order. The script stays in force for
    // later starts in the same test until it is replaced.
    void script(const std::string& steps) { ::setenv("QUARVEN_STANDIN_SCRIPT", steps.c_str(), 1); }
    std::string recorded(const std::string& name) const {
        return fs::exists(record / name) ? testkit::read_file(record / name) : "";
    }
    // Throws when the pid isn't recorded yet, so wait for recorded("pid") to be filled first.
    pid_t agent_pid() const { return std::stoi(recorded("pid")); }
    // The agent states emitted so far, in order.
    std::vector<std::string> states() const {
        std::vector<std::string> out;
        for (const auto& e : shell->events("playit://state")) out.push_back(e["agent"].get<std::string>());
        return out;
    }
    // True once the newest state event and status() both show the state, within 10 s. A state that
    // was only passed through can be missed here; states() has the full order.
    bool reaches(const std::string& state) const {
        // The log is handed over under the shell's lock: read it, not the shell.
        return shell->wait_until(
            [&](const std::vector<testkit::RecordingShell::Entry>& log) {
                // Searches from the end and stops at the first state event, so an older match
                // doesn't count once another state has followed.
                for (auto it = log.rbegin(); it != log.rend(); ++it)
                    if (it->kind == "event" && it->name == "playit://state") return it->payload["agent"] == state;
                return false;
            },
            10s) &&
               playit::status().agent == state;
    }
    // The ledger's pids, in order.
    std::vector<std::string> ledger() const {
        // Each ledger line is a pid and a start time, so "123 456" gives "123". A missing file
        // means that nothing was adopted yet.
        std::vector<std::string> out;
        if (!fs::exists(hosting::job::children_file())) return out;
        const std::string text = testkit::read_file(hosting::job::children_file());
        for (const auto line : text::split_lines(text))
            out.emplace_back(line.substr(0, line.find(' ')));
        return out;
    }
    // Nothing of a stopped agent is left: its secret file, its socket, its process.
    void expect_nothing_left(pid_t pid) const {
        EXPECT_FALSE(fs::exists(playit::secret_file()));
        EXPECT_FALSE(fs::exists(*playit::agent_socket_for(::getpid())));
        EXPECT_FALSE(playit::agent_running());
        // Signal 0 sends nothing and just asks whether the pid exists. A zombie would still exist,
        // so this also shows that the agent was reaped.
        EXPECT_NE(::kill(pid, 0), 0) << pid;
        // A ledger line outlives its process, so the pid is still there. Being the sole entry, it
        // also shows that no second agent was started.
        EXPECT_EQ(ledger(), std::vector<std::string>{std::to_string(pid)});
    }

    // The pointer shares its entries with the keystore that the code under test reads, so tests
    // can add or remove a secret at once. Member initialisers run before SetUp, which already
    // relies on the store and the record folder.
    std::shared_ptr<keystore::test_hooks::Memory> store = keystore::test_hooks::use_memory();
    std::shared_ptr<testkit::RecordingShell> shell = testkit::RecordingShell::install();
    fs::path record = testkit::temp_root() / "record";
    std::string old_path_;
};

TEST_F(PlayitAgent, RunsWithTheFourArgumentsAndTheSecretOnlyInItsFile) {
    // The colour codes around the line must be gone by the time it is stored, which the check of
    // agent_log_lines below shows.
    script("bind;out:\\e[32mplayit connected\\e[0m");
    playit::ensure_agent();
    ASSERT_TRUE(reaches("online"));
    ASSERT_TRUE(testkit::eventually([&] { return !recorded("pid").empty(); }));
    const pid_t pid = agent_pid();

    const std::string socket = *playit::agent_socket_for(::getpid());
    EXPECT_EQ(recorded("args"), std::string("--secret-path") + '\0' + playit::secret_file().native() + '\0' +
                                    "--socket-path" + '\0' + socket + '\0');
    EXPECT_EQ(recorded("no_color"), "1");
    // A process sees its working folder with links resolved, so the expected path has to be
    // resolved too.
    EXPECT_EQ(fs::path(recorded("cwd")), fs::canonical(playit::dir()));
    EXPECT_EQ(recorded("secret"), "secret_key = \"" + AGENT_SECRET + "\"\n");
    // The command line of a process can normally be read by other users of the machine, so the
    // secret has to go through the file and never through an argument.
    const std::string cmdline = testkit::read_file(fmt::format("/proc/{}/cmdline", pid));
    EXPECT_EQ(cmdline.find(AGENT_SECRET), std::string::npos);
    EXPECT_TRUE(fs::exists(socket));
    EXPECT_TRUE(playit::agent_running());
    EXPECT_EQ(states(), (std::vector<std::string>{"starting", "online"}));
    // The line is stored after the state it brought.
    ASSERT_TRUE(testkit::eventually([] { return !playit::agent_log_lines().empty(); }));
    EXPECT_EQ(playit::agent_log_lines(), std::vector<std::string>{"playit connected"});
    EXPECT_TRUE(agent_logged("playit.gg agent 1.1.0 started"));

    // A second start while it runs changes nothing.
    shell->clear();
    // Neither a new "starting" nor a repeated "online" may be sent.
    playit::ensure_agent();
    EXPECT_TRUE(shell->events("playit://state").empty());

    playit::stop_agent_now();
    ASSERT_TRUE(reaches("off"));
    ASSERT_TRUE(playit::wait_agent_gone(5s));
    // Being stopped on request is not a failure, so the state is "off" without an error.
    EXPECT_EQ(playit::status().agentError, std::nullopt);
    expect_nothing_left(pid);
    // A stopped agent has no exit code to report, hence None; one that exits by itself is logged
    // with Some and its number.
    EXPECT_TRUE(agent_logged("playit.gg agent stopped (code None, after 0s)"));
}

TEST_F(PlayitAgent, AnInvalidSecretLineIsAnErrorWhileTheAgentRuns) {
    // Both lines go to the error output, which shows that it is read for state changes just like
    // the normal output.
    script("err:\\e[31mERROR agent secret is no longer valid\\e[0m;err:playit connected");
    playit::ensure_agent();
    // Waiting for the second line matters: it is the one that could wrongly turn the state to
    // "online".
    ASSERT_TRUE(testkit::eventually([] { return playit::agent_log_lines().size() == 2; }));
    // A later line that says it is connected doesn't turn the error back.
    EXPECT_EQ(states(), (std::vector<std::string>{"starting", "error"}));
    EXPECT_EQ(playit::status().agentError,
              "playit.gg doesn't accept this launcher's agent anymore. Disconnect playit.gg and link it again.");
    EXPECT_TRUE(playit::agent_running());
    EXPECT_EQ(playit::agent_log_lines(),
              (std::vector<std::string>{"ERROR agent secret is no longer valid", "playit connected"}));

    // The service rejecting the key stops the agent and forgets the secret.
    shell->clear();
    // The agent counts as stopped and the secret is gone as soon as the call returns. The "off"
    // state and the removal of the secret file are waited for.
    playit::on_auth_error({playit::ApiErr::Kind::Auth, "revoked"});
    EXPECT_FALSE(playit::agent_running());
    EXPECT_FALSE(store->entries.contains(std::string(playit::SECRET_ENTRY)));
    ASSERT_TRUE(reaches("off"));
    ASSERT_TRUE(playit::wait_agent_gone(5s));
    EXPECT_FALSE(fs::exists(playit::secret_file()));
    EXPECT_TRUE(agent_logged("playit.gg rejected the agent key (revoked); forgetting it"));
}

TEST_F(PlayitAgent, SilenceForMoreThan30SecondsCountsAsOnline) {
    // The watcher's clock and sleep are replaced before the start, so 30 s pass without waiting
    // and can be halted at an exact moment.
    testkit::FakeClock clock;
    testkit::FakeSleep sleep(clock);
    playit::test_hooks::set_waits(clock.now(), sleep.sleep());
    script("");
    // Holds the watcher when the fake clock shows 30 s, so the status can be read right on the
    // limit. After release, the next step of 1 s brings it to 31 s and to "online".
    sleep.stop_at(30s);
    playit::ensure_agent();
    ASSERT_TRUE(sleep.run_to(30s));
    EXPECT_EQ(playit::status().agent, "starting");  // 30 s exactly is not more
    sleep.release();
    ASSERT_TRUE(reaches("online"));
    EXPECT_EQ(states(), (std::vector<std::string>{"starting", "online"}));
    for (const auto wait : sleep.waits()) EXPECT_EQ(wait, 1s);
}

TEST_F(PlayitAgent, AnAgentThatEndsByItselfLeavesItsLastLineAsTheError) {
    testkit::FakeClock clock;
    testkit::FakeSleep sleep(clock);
    playit::test_hooks::set_waits(clock.now(), sleep.sleep());
    const fs::path go = testkit::temp_root() / "go";
    script("bind;wait:" + go.native() + ";exit:0");
    // Holding the fake clock at 10 s is what makes "after 10s" in the log line exact.
    sleep.stop_at(10s);
    playit::ensure_agent();
    ASSERT_TRUE(sleep.run_to(10s));
    // Both must exist before the end is triggered: the pid is needed for the check, and a socket
    // that never existed would prove nothing about its removal.
    ASSERT_TRUE(testkit::eventually([&] { return !recorded("pid").empty() && fs::exists(*playit::agent_socket_for(::getpid())); }));
    const pid_t pid = agent_pid();
    testkit::write_file(go, "");
    ASSERT_TRUE(reaches("error"));
    // Even exit code 0 is an error here, because nobody asked the agent to stop. It printed
    // nothing, so the sentence stands without a detail.
    EXPECT_EQ(playit::status().agentError, AGENT_STOPPED_SENTENCE);
    ASSERT_TRUE(playit::wait_agent_gone(5s));
    expect_nothing_left(pid);
    EXPECT_TRUE(agent_logged("playit.gg agent stopped (code Some(0), after 10s)"));
    sleep.release();

    // With output: the last line that isn't blank, cut at 200 characters; 300 lines are kept.
    playit::test_hooks::set_waits({}, {});
    shell->clear();
    script("lines:301:line;out:" + std::string(250, 'x') + ";out:   ;exit:3");
    playit::ensure_agent();
    ASSERT_TRUE(reaches("error"));
    EXPECT_EQ(playit::status().agentError, "The playit.gg agent stopped: " + std::string(200, 'x'));
    const auto lines = playit::agent_log_lines();
    ASSERT_EQ(lines.size(), 300u);
    EXPECT_EQ(lines.front(), "line 4");
    EXPECT_EQ(lines.back(), "   ");
    // Real time here (the seconds are checked above): a slow machine may take one or two.
    const auto stopped = agent_log_messages();
    EXPECT_TRUE(std::ranges::any_of(stopped, [](const std::string& m) {
        return std::regex_match(m, std::regex(R"(playit\.gg agent stopped \(code Some\(3\), after \d+s\))"));
    })) << testing::PrintToString(stopped);
}

// The secret is looked for before the state changes, so a launcher that isn't linked doesn't even
// show "starting".
TEST_F(PlayitAgent, WithoutASecretNothingStartsOrChanges) {
    store->entries.clear();
    script("");
    playit::ensure_agent();
    EXPECT_TRUE(shell->events("playit://state").empty());
    EXPECT_EQ(playit::status().agent, "off");
    EXPECT_FALSE(playit::agent_running());
    EXPECT_FALSE(fs::exists(record / "pid"));
}

TEST_F(PlayitAgent, WhereTheProgramComesFrom) {
    const fs::path bin = testkit::temp_root() / "bin";
    const fs::path plain = testkit::temp_root() / "plain";
    fs::create_directories(bin);
    // Has the right name but no right to run, so a lookup that just checks for the file would stop
    // here.
    testkit::write_file(plain / "playit", "not executable");
    // copy_file takes the permissions along, and the lookup needs the right to run.
    fs::copy_file(QUARVEN_TEST_PLAYIT_AGENT, bin / "playit");
    ::unsetenv("QUARVEN_PLAYIT_AGENT");
    // Relative entries and files that can't run are passed over.
    ::setenv("PATH", fmt::format("bin:{}:{}", plain.native(), bin.native()).c_str(), 1);
    EXPECT_EQ(playit::installed_agent(), bin / "playit");
    ::setenv("QUARVEN_PLAYIT_AGENT", "relative/playit", 1);
    // A relative path in the variable is ignored and the search goes on in PATH.
    EXPECT_EQ(playit::installed_agent(), bin / "playit");
    ::setenv("QUARVEN_PLAYIT_AGENT", "/opt/agent", 1);
    // An absolute path is taken as it is and goes before PATH, with no check that it can run.
    EXPECT_EQ(playit::installed_agent(), fs::path("/opt/agent"));

    // None at all: the install sentence.
    ::unsetenv("QUARVEN_PLAYIT_AGENT");
    ::setenv("PATH", plain.c_str(), 1);
    EXPECT_FALSE(playit::status().supported);
    // The start gets as far as "starting" and then turns to "error"; unlike a missing secret, a
    // missing program is reported.
    playit::ensure_agent();
    const std::string missing = "The playit.gg agent isn't installed on this computer. Install it, then try again.";
    EXPECT_EQ(states(), (std::vector<std::string>{"starting", "error"}));
    EXPECT_EQ(playit::status().agentError, missing);
    EXPECT_TRUE(agent_logged("playit.gg agent: " + missing));

    // One that can't start: its secret file goes with it.
    ::setenv("QUARVEN_PLAYIT_AGENT", (testkit::temp_root() / "missing").c_str(), 1);
    // Supported means that a program is named, not that it runs; the failure comes out at the
    // start below.
    EXPECT_TRUE(playit::status().supported);
    playit::ensure_agent();
    // Read without waiting: a start that fails has set its error by the time ensure_agent returns.
    EXPECT_EQ(playit::status().agentError, "Couldn't start the playit.gg agent.");
    EXPECT_FALSE(fs::exists(playit::secret_file()));
    EXPECT_FALSE(playit::agent_running());
    EXPECT_TRUE(testkit::log_text().find("playit agent start: ") != std::string::npos);
}

TEST_F(PlayitAgent, ADownloadedAgentRunsOnlyWithTheRightDigest) {
    const std::string program = testkit::read_file(QUARVEN_TEST_PLAYIT_AGENT);
    fake::Server files;
    files.on("GET", "/agent", fake::Reply::bytes(program));
    ::unsetenv("QUARVEN_PLAYIT_AGENT");
    ::setenv("PATH", (testkit::temp_root() / "empty").c_str(), 1);
    ::setenv("QUARVEN_PLAYIT_AGENT_URL", files.url_of("/agent").c_str(), 1);
    // A well-formed digest of other content, so the download is refused for the mismatch and not
    // for a malformed value.
    net::Hasher wrong_hash(net::HashKind::Sha256);
    wrong_hash.update("something else");
    ::setenv("QUARVEN_PLAYIT_AGENT_SHA256", wrong_hash.finish()->c_str(), 1);
    script("out:playit connected");
    // No program is installed, since PATH leads to a folder without one; the download address
    // alone makes the agent supported.
    EXPECT_TRUE(playit::status().supported);

    playit::ensure_agent();
    EXPECT_EQ(playit::status().agentError, "Couldn't download the playit.gg agent.");
    EXPECT_TRUE(testkit::log_text().find("playit agent download: ") != std::string::npos);
    EXPECT_FALSE(fs::exists(record / "pid"));
    // The refused file must not stay behind under the name that a later start would run.
    EXPECT_FALSE(fs::exists(playit::dir() / "playit-agent"));

    net::Hasher right_hash(net::HashKind::Sha256);
    right_hash.update(program);
    ::setenv("QUARVEN_PLAYIT_AGENT_SHA256", right_hash.finish()->c_str(), 1);
    // The failed attempt doesn't block a new one: the same call downloads again and starts the
    // agent.
    playit::ensure_agent();
    ASSERT_TRUE(reaches("online")) << playit::status().agentError.value_or("") << testkit::log_text();
    EXPECT_TRUE(fs::exists(record / "pid"));
    // The mask keeps the bits of 0755 and drops others, so the check asks that these are set and
    // allows more.
    EXPECT_EQ(fs::status(playit::dir() / "playit-agent").permissions() & fs::perms(0755), fs::perms(0755));
}

TEST_F(PlayitAgent, ConcurrentStartsMakeOneAgentAndTheExitStepEndsIt) {
    script("bind");
    std::vector<std::thread> starts;
    // Twenty threads race for the start. One ledger line and one "starting" event show that a
    // single one won and the others left without a trace.
    for (int i = 0; i < 20; ++i) starts.emplace_back([] { playit::ensure_agent(); });
    for (auto& t : starts) t.join();
    ASSERT_TRUE(playit::agent_running());
    ASSERT_TRUE(testkit::eventually([&] { return !recorded("pid").empty(); }));
    const pid_t pid = agent_pid();
    EXPECT_EQ(ledger().size(), 1u);
    EXPECT_EQ(states(), std::vector<std::string>{"starting"});
    // The socket has to exist before the stop, or its absence afterwards would show nothing.
    ASSERT_TRUE(testkit::eventually([&] { return fs::exists(*playit::agent_socket_for(::getpid())); }));

    // The step is found by its registered name. If it were renamed, nothing would run and the
    // checks below would fail.
    for (const auto* step : commands::steps(commands::Phase::exit))
        if (step->name == "playit::stop") step->run();
    // The step returned only after the watcher had cleaned up.
    expect_nothing_left(pid);
    EXPECT_EQ(playit::status().agent, "off");
}

TEST_F(PlayitAgent, AStartRightAfterAStopKeepsItsOwnFileAndState) {
    script("bind");
    playit::ensure_agent();
    ASSERT_TRUE(testkit::eventually([&] { return !recorded("pid").empty(); }));
    const pid_t first = agent_pid();
    // Otherwise the wait further down would find the first agent's pid and go on before the second
    // one had written its own.
    fs::remove(record / "pid");
    playit::stop_agent_now();
    playit::ensure_agent();  // the stopped agent's watcher cleans up first
    ASSERT_TRUE(testkit::eventually([&] { return !recorded("pid").empty(); }));
    EXPECT_NE(agent_pid(), first);
    // "off" must come before the second "starting". A late cleanup of the first agent would put it
    // last and show a running agent as stopped.
    EXPECT_EQ(states(), (std::vector<std::string>{"starting", "off", "starting"}));
    EXPECT_TRUE(playit::agent_running());
    // Both agents use the same path for the secret, so a late cleanup would take away the file the
    // second one needs.
    EXPECT_TRUE(fs::exists(playit::secret_file()));
    EXPECT_EQ(recorded("secret"), "secret_key = \"" + AGENT_SECRET + "\"\n");
}

TEST_F(PlayitAgent, StatusIsExactJsonInKeyOrder) {
    ::setenv("PATH", (testkit::temp_root() / "empty").c_str(), 1);
    ::unsetenv("QUARVEN_PLAYIT_AGENT");
    // Loading from an empty store leaves the link flag off, which the first JSON expects. The flag
    // is kept apart from the store, so an entry added later doesn't change it by itself.
    store->entries.clear();
    ASSERT_FALSE(playit::load_secret());
    // The text is compared, not the values, so the order of the keys and the nulls for unset
    // fields are part of what is checked.
    EXPECT_EQ(Json(playit::status()).dump(),
              R"({"supported":false,"linked":false,"linking":false,"claimUrl":null,"agent":"off","agentError":null,"linkError":null})");

    // The link flag comes from the setup step, on a task of its own.
    store->entries[std::string(playit::SECRET_ENTRY)] = AGENT_SECRET;
    for (const auto* step : commands::steps(commands::Phase::setup))
        if (step->name == "playit::linked") step->run();
    ASSERT_TRUE(testkit::eventually([] { return playit::linked(); }));
    ::setenv("QUARVEN_PLAYIT_AGENT", QUARVEN_TEST_PLAYIT_AGENT, 1);
    // Sets each part directly, without a real link or agent, so that every field of the status has
    // a value in the second comparison.
    playit::set_link(playit::Link{.claim_url = "https://claim.test/c/1"});
    playit::set_link_error("That took too long.");
    playit::set_agent("error", "Broken.");
    EXPECT_EQ(Json(playit::status()).dump(),
              R"({"supported":true,"linked":true,"linking":true,"claimUrl":"https://claim.test/c/1","agent":"error","agentError":"Broken.","linkError":"That took too long."})");
    // The event carries the same object that status() returns, so a listener never needs to ask
    // again.
    EXPECT_EQ(shell->events("playit://state").back(), Json(playit::status()));
}

}  // namespace
