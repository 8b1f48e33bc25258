/*
 * Drives the console of hosted servers without starting one: entries are planted in the process
 * table, and a pipe takes the place of a server's input. Output lines go in through handle_line or
 * read_output and change the entry, the kept console lines and the emitted state events; commands
 * go out through the command calls and are read back from the pipe's other end. The process and
 * console tables are shared and each has its own lock, so the helpers copy what a test needs under
 * the lock and the checks run after it is released.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "core/files.hpp"
#include "core/tasks.hpp"
#include "hosting/hosting_kit.hpp"
#include "hosting/hosting_run.hpp"
#include "support/calls.hpp"
#include "support/log_lines.hpp"

namespace {

using namespace std::chrono_literals;
using ConsoleKind = hosting::LineMeaning::Kind;

class ConsoleTest : public hostkit::Hosting {
protected:
    // The limits set by a test are global hooks, so they go back to their empty value here;
    // otherwise a 20 ms grace or a 200 ms write limit would carry over into the next test.
    void TearDown() override {
        hosting::test_hooks::write_limit = {};
        hosting::test_hooks::stop_grace = {};
        hostkit::Hosting::TearDown();
    }
};

// A planted entry whose input is a pipe: the answer is its read end.
files::Fd console_plant_input(const std::string& id, std::uint8_t state) {
    // O_NONBLOCK applies to both ends. console_drain needs it to stop at an empty pipe, and a
    // writer facing a full pipe gets an error at once instead of hanging in write.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
    hostkit::plant(id, state);
    auto input = std::make_shared<hosting::Input>();
    input->fd = files::Fd(fds[1]);
    auto& p = hosting::procs();
    const std::lock_guard hold(p.lock);
    // The entry owns the write end from here on, and the caller owns the read end. The caller has
    // to keep the returned Fd for as long as writes should succeed, because a pipe without a
    // reader refuses them.
    p.table[id].stdin = std::move(input);
    return files::Fd(fds[0]);
}

// Takes whatever is waiting and ends when read returns -1 on the empty non-blocking pipe, so no
// data gives an empty string. The bytes are consumed: a second call shows only what was sent after
// the first.
std::string console_drain(const files::Fd& fd) {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

// Looks the id up with find, since indexing could add an empty console for it. An id that never
// printed therefore reads the same as one with no lines.
std::vector<std::string> console_of(const std::string& id) {
    auto& c = hosting::consoles();
    const std::lock_guard hold(c.lock);
    const auto it = c.table.find(id);
    return it == c.table.end() ? std::vector<std::string>{} : std::vector<std::string>(it->second.begin(), it->second.end());
}

// Turns both outcomes into text, so one comparison covers them: a refusal gives its sentence, and
// a success without a value gives "answered null".
std::string console_command(const std::string& id, const std::string& command) {
    return testkit::refusal(testkit::call("hosting_command", {{"id", id}, {"command", command}}));
}

// Copies only the four fields the checks read. The input stays out on purpose: it is shared, and a
// copy of it would hold the pipe's write end open. The id must already be in the table, because at
// throws for an unknown one.
hosting::Proc console_entry(const std::string& id) {
    auto& p = hosting::procs();
    const std::lock_guard hold(p.lock);
    const auto& e = p.table.at(id);
    hosting::Proc copy;
    copy.state = e.state;
    copy.players = e.players;
    copy.error = e.error;
    copy.restart = e.restart;
    return copy;
}

TEST(ConsoleRules, MessagesAfterTheLastMarkAreClassified) {
    // The message starts after the last "]: ", so "[a]: <Eve> x]: Sixteen_chars_ok joined the
    // game" is read from Sixteen_chars_ok on. That name has 16 characters and passes;
    // Seventeen_chars_no has 18 and doesn't. The ready line must begin with Done and go on to "For
    // help", while the Java bind error counts without any mark.
    const std::pair<std::string, hosting::LineMeaning> cases[] = {
        {R"([12:00:00] [Server thread/INFO]: Done (3.2s)! For help, type "help")", {ConsoleKind::ready, ""}},
        {"[12:00:00] [Server thread/INFO]: Done (3.2s)!", {}},
        {"[12:00:00] [Server thread/INFO]: Nearly Done (3.2s)! For help", {}},
        {"[12:00:00] [Server thread/ERROR]: **** FAILED TO BIND TO PORT!", {ConsoleKind::port_in_use, ""}},
        {"java.net.BindException: Address already in use: bind", {ConsoleKind::port_in_use, ""}},
        {"[12:00:00] [Server thread/INFO]: Builder_7 joined the game", {ConsoleKind::joined, "Builder_7"}},
        {"[12:00:00] [Server thread/INFO]: Builder_7 left the game", {ConsoleKind::left, "Builder_7"}},
        {"[a]: <Eve> x]: Sixteen_chars_ok joined the game  ", {ConsoleKind::joined, "Sixteen_chars_ok"}},
        {"[a]: Seventeen_chars_no joined the game", {}},
        {"[a]: Some One joined the game", {}},
        {"[a]: <Steve> hi joined the game", {}},
        {"[a]:  joined the game", {}},
    };
    for (const auto& [line, meaning] : cases) EXPECT_EQ(hosting::parse_line(line), meaning) << line;
}

TEST_F(ConsoleTest, RulesChangeTheEntryAndEmitAfterEveryMatch) {
    // The states used throughout are 1 for starting, 2 for running and 3 for stopping.
    hostkit::plant("s", 1);
    const auto events = [&] { return shell->events("hosting://state").size(); };
    hosting::handle_line("s", "[x]: **** FAILED TO BIND TO PORT!");
    hosting::handle_line("s", "[x]: Done (1s)! For help, type \"help\"");
    EXPECT_EQ(console_entry("s").state, 2) << "a port failure while starting still lets the ready line count";
    EXPECT_EQ(console_entry("s").error,
              "The port is already used by another program. Pick another port in the server settings.");
    hosting::handle_line("s", "[x]: Builder_7 joined the game");
    hosting::handle_line("s", "[x]: Builder_7 joined the game");
    hosting::handle_line("s", "[x]: alex joined the game");
    // A player who was never listed may leave: the set stays as it is, but the line still matched
    // a rule and so counts as an event.
    hosting::handle_line("s", "[x]: Nobody left the game");
    EXPECT_EQ(console_entry("s").players, (std::set<std::string>{"Builder_7", "alex"}));
    hosting::handle_line("s", "[x]: Builder_7 left the game");
    EXPECT_EQ(events(), 7u) << "one event for every matched line, changed or not";
    // Two ways to emit nothing: a line that fits no rule, and a line that fits one but names a
    // server without an entry.
    hosting::handle_line("s", "[x]: Preparing level \"world\"");
    hosting::handle_line("other", "[x]: Done (1s)! For help");
    EXPECT_EQ(events(), 7u);
    // The port error is still in the last event although the ready line came after it, so becoming
    // ready doesn't clear an earlier error.
    const auto last = shell->events("hosting://state").back();
    EXPECT_EQ(last, (Json{{"id", "s"}, {"status", "running"}, {"players", {"alex"}},
                          {"error", "The port is already used by another program. Pick another port in the server settings."}}));

    hostkit::plant("r", 3);
    hosting::handle_line("r", "[x]: Done (1s)! For help");
    EXPECT_EQ(console_entry("r").state, 3) << "a stopping server stays stopping";
}

TEST_F(ConsoleTest, CommandsAreCleanedEchoedAndSentAsOneLine) {
    hostkit::add_server("s");
    const auto reader = console_plant_input("s", 2);
    struct Case {
        std::string command;
        std::string reply;
        std::optional<std::string> echo;
        std::string sent;
    };
    const std::string refused = "That command can't be sent.";
    // Blanks are trimmed first, then the leading slashes go, and the rest isn't trimmed again: "/
    // stop" becomes " stop", which is echoed with two spaces and isn't the stop word. What ends up
    // empty is answered without echo or write. A newline at the end is trimmed away, but one
    // inside would make a second command and is refused. The length limit includes 1000, and the
    // explicit length 7 keeps the zero byte in the last case.
    const Case cases[] = {
        {"  list  ", "answered null", "> list", "list\n"},
        {"//say hi", "answered null", "> say hi", "say hi\n"},
        {"   ", "answered null", std::nullopt, ""},
        {"///", "answered null", std::nullopt, ""},
        {"/ stop", "answered null", ">  stop", " stop\n"},
        {"STOP", "answered null", "> STOP", "STOP\n"},
        {"stop now", "answered null", "> stop now", "stop now\n"},
        {"list\n", "answered null", "> list", "list\n"},
        {std::string(1000, 'x'), "answered null", "> " + std::string(1000, 'x'), std::string(1000, 'x') + "\n"},
        {std::string(1001, 'x'), refused, std::nullopt, ""},
        {"say a\nop me", refused, std::nullopt, ""},
        {"say a\rop me", refused, std::nullopt, ""},
        {"say a\tb", refused, std::nullopt, ""},
        {std::string("say a\0b", 7), refused, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // The console keeps growing over the cases, so each one is judged by the difference: one
        // more line if an echo is expected, none otherwise.
        const auto before = console_of("s").size();
        EXPECT_EQ(console_command("s", c.command), c.reply) << c.command;
        const auto lines = console_of("s");
        EXPECT_EQ(lines.size(), before + (c.echo ? 1 : 0)) << c.command;
        if (c.echo && !lines.empty()) {
            EXPECT_EQ(lines.back(), *c.echo) << c.command;
        }
        EXPECT_EQ(console_drain(reader), c.sent) << c.command;
    }
    // Still running after all cases, which shows that "STOP", " stop" and "stop now" went out as
    // ordinary commands.
    EXPECT_EQ(console_entry("s").state, 2);
    EXPECT_EQ(console_command("gone", "list"), "That server isn't there anymore.");
}

TEST_F(ConsoleTest, TheStopWordStopsOnceAndKeepsTheLastRestartWish) {
    hosting::test_hooks::stop_grace = 20ms;  // its watchdog ends within the test: nothing to kill here
    hostkit::add_server("s");
    const auto reader = console_plant_input("s", 2);
    EXPECT_EQ(console_command("s", " /stop "), "answered null");
    // The typed stop word takes the same path as the stop call: the echo comes first, then the
    // notice, and the state event says stopping.
    EXPECT_EQ(console_of("s"), (std::vector<std::string>{"> stop", "[Quarven] Stopping the server"}));
    EXPECT_EQ(shell->events("hosting://state").back()["status"], "stopping");
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_stop", {{"id", "s"}})), "answered null");
    EXPECT_EQ(console_drain(reader), "stop\n") << "the second stop sends nothing";
    EXPECT_EQ(console_of("s").size(), 2u) << "the second stop adds no line";

    hosting::stop("s", true);
    EXPECT_TRUE(console_entry("s").restart) << "a restart asked while stopping turns the stop into one";
    hosting::stop("s", false);
    EXPECT_FALSE(console_entry("s").restart) << "a plain stop cancels it";
    EXPECT_EQ(console_drain(reader), "");

    // A server that exists but has no process: stopping it is refused, while killing it is
    // accepted and does nothing. Ids are compared with their case, so "Off" is no server at all.
    hostkit::add_server("off");
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_stop", {{"id", "off"}})), "The server isn't running.");
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_kill", {{"id", "off"}})), "answered null");
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_kill", {{"id", "Off"}})), "That server isn't there anymore.");

    // Starting, before the process exists: the echo stays, nothing is sent, a kill does nothing.
    hostkit::add_server("early");
    hostkit::plant("early", 1);
    EXPECT_EQ(console_command("early", "list"), "The server isn't running.");
    EXPECT_EQ(console_of("early"), (std::vector<std::string>{"> list"}));
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_kill", {{"id", "early"}})), "answered null");
    EXPECT_EQ(console_entry("early").state, 1);
}

TEST_F(ConsoleTest, AKillFiresOnceAndAClosedInputKillsTheStop) {
    hostkit::add_server("s");
    auto reader = console_plant_input("s", 2);
    // The sender goes into the entry as its kill switch, and the test keeps the receiver to see
    // whether the switch was used.
    auto [sender, receiver] = tasks::stop_channel();
    {
        auto& p = hosting::procs();
        const std::lock_guard hold(p.lock);
        p.table["s"].kill.emplace(std::move(sender));
    }
    EXPECT_EQ(hosting::running_ids(), std::vector<std::string>{"s"});
    // The server has gone away: writing is an error, never a SIGPIPE, and the stop kills.
    reader = files::Fd();
    // A failed command only reports the failure. The same failed write during a stop fires the
    // kill, and the stop itself still answers as a success.
    EXPECT_EQ(console_command("s", "list"), "Couldn't send that to the server.");
    EXPECT_FALSE(receiver.completed());
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_stop", {{"id", "s"}})), "answered null");
    EXPECT_TRUE(receiver.completed());
    {
        auto& p = hosting::procs();
        const std::lock_guard hold(p.lock);
        EXPECT_FALSE(p.table["s"].kill.has_value()) << "a second kill has nothing to fire";
    }
    hosting::kill("s");
    EXPECT_EQ(hosting::status_of("s"), 3) << "the kill leaves the state to the exit watcher";
}

TEST_F(ConsoleTest, AServerThatStopsReadingFailsItsWritersWithinTheLimit) {
    hosting::test_hooks::write_limit = 200ms;
    hostkit::add_server("deaf");
    const auto reader = console_plant_input("deaf", 2);
    std::string reply;
    auto took = 0ms;
    // Each round puts 1001 bytes into a pipe nobody reads. Linux gives a pipe 64 KiB by default,
    // so some sixty rounds fill it and 200 are more than enough. The loop ends at the first
    // refusal, which leaves that round's time in took.
    for (int i = 0; i < 200 && reply.empty(); ++i) {
        const auto begin = tasks::Clock::now();
        const auto r = console_command("deaf", std::string(1000, 'a'));
        took = std::chrono::duration_cast<std::chrono::milliseconds>(tasks::Clock::now() - begin);
        if (r != "answered null") reply = r;
    }
    EXPECT_EQ(reply, "Couldn't send that to the server.");
    EXPECT_LT(took, 2s);
    // A writer waiting behind a stuck one gives up within the same limit.
    auto input = [&] {
        // The shared pointer is copied out and the table lock ends with the lambda, so the wait
        // measured below is for the input's own lock and not for the table.
        auto& p = hosting::procs();
        const std::lock_guard hold(p.lock);
        return p.table["deaf"].stdin;
    }();
    const std::lock_guard stuck(input->writing);
    const auto begin = tasks::Clock::now();
    EXPECT_EQ(testkit::failure_of([] { hosting::write_stdin("deaf", "list"); }), "Couldn't send that to the server.");
    EXPECT_LT(tasks::Clock::now() - begin, 2s);
}

TEST_F(ConsoleTest, OutputLinesAreCutDecodedAndKeptToTheLastTwoThousand) {
    const auto feed = [](const std::string& id, std::string bytes) {
        // This pipe blocks, unlike the planted one, so read_output waits for data until the writer
        // closes its end. The writer needs its own thread because the input can be larger than the
        // pipe; joining it before reading would leave both sides waiting.
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        std::thread writer([fd = fds[1], bytes = std::move(bytes)] {
            EXPECT_EQ(files::write_all(fd, bytes), 0);
            ::close(fd);
        });
        hosting::read_output(fds[0], id);
        writer.join();
        ::close(fds[0]);
    };
    // One single-byte x followed by two-byte characters puts every character start on an odd
    // offset. A cut at 8192 bytes would split one, so 8191 remain: 1 + 2 * 4095. The rest of the
    // line is dropped and doesn't become a line of its own.
    std::string long_line = "x";
    for (int i = 0; i < 50 * 1024; ++i) long_line += "\u00e9";
    // The literal is split after \xff because the b would otherwise be read as another hex digit.
    // The invalid byte becomes U+FFFD, a bare line end gives an empty line, and the last line
    // counts without a newline.
    feed("s", "\r\n" + std::string("a\xff" "b\r\n") + long_line + "\nlast");
    const auto lines = console_of("s");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "a\uFFFDb");
    EXPECT_EQ(lines[2], long_line.substr(0, 8191)) << "cut before a character that doesn't fit whole";
    EXPECT_EQ(lines[3], "last");

    std::string many;
    for (int i = 1; i <= 2001; ++i) many += fmt::format("line {}\n", i);
    feed("m", many);
    const auto kept = console_of("m");
    ASSERT_EQ(kept.size(), 2000u);
    EXPECT_EQ(kept.front(), "line 2");
    EXPECT_EQ(kept.back(), "line 2001");

    const auto answer = testkit::call("hosting_console", {{"id", "s"}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, Json(lines));
    // No server was added under this id either, yet it gets an empty list. The ids below are
    // refused for their form: an upper-case letter, an underscore, or nothing at all.
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_console", {{"id", "never-printed"}})), "answered []");
    for (const char* bad : {"Bad", "a_b", ""})
        EXPECT_EQ(testkit::refusal(testkit::call("hosting_console", {{"id", bad}})), "That server isn't there anymore.") << bad;
}

}  // namespace
