#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "core/process.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The shell forks for a last command rather than running it in its place: a script whose
// process a test signals alone starts it with exec, so nothing outlives the test.
process::Child sh(const std::string& script, process::Command extra = {}) {
    extra.program = "/bin/sh";
    extra.args = {"-c", script};
    return process::Child::start(extra);
}

std::vector<std::string> lines_of(files::Fd fd) {
    std::vector<std::string> out;
    process::read_lines(fd.get(), [&](std::string line) { out.push_back(std::move(line)); });
    return out;
}

bool alive(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
    for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (!alive(pid)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return !alive(pid);
}

// Both streams come whole, line by line; the end comes as code or signal.
TEST(Process, StreamsAndEnds) {
    auto child = sh("printf 'a\\r\\nb\\n\\377\\376c'; printf 'to err' >&2; exit 3");
    auto err = child.take_err();
    EXPECT_EQ(lines_of(child.take_out()), (std::vector<std::string>{"a", "b", "\uFFFD\uFFFDc"}));
    EXPECT_EQ(lines_of(std::move(err)), (std::vector<std::string>{"to err"}));
    EXPECT_EQ(child.wait(), process::Waited::ended);
    const auto exit = child.reap();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->kind, process::Exit::Kind::code);
    EXPECT_EQ(exit->text(), "exit code 3");
    EXPECT_FALSE(exit->success());
    EXPECT_EQ(child.reap()->value, 3);  // reaped once, answered again
    EXPECT_FALSE(child.kill());         // nothing left to signal

    auto killed = sh("exec sleep 30");
    EXPECT_FALSE(killed.ended());
    EXPECT_TRUE(killed.kill());
    EXPECT_EQ(killed.reap()->text(), "signal 9");
}

// The descriptors a process holds, in order, with what they point at.
std::vector<std::pair<int, std::string>> descriptors_of(pid_t pid) {
    std::vector<std::pair<int, std::string>> out;
    const fs::path dir = fs::path("/proc") / std::to_string(pid) / "fd";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        out.emplace_back(std::stoi(entry.path().filename().string()), fs::read_symlink(entry.path(), ec).string());
    std::sort(out.begin(), out.end());
    return out;
}

// The child gets /dev/null and the two pipes and no other descriptor of the launcher,
// close-on-exec or not; the inherited environment and its working folder.
TEST(Process, WhatTheChildInherits) {
    const int leaky = ::open("/dev/null", O_RDONLY);  // without close-on-exec
    ASSERT_GE(leaky, 3);
    auto sleeper = process::Child::start({.program = "/bin/sleep", .args = {"30"}});
    // Looked at from outside, so no shell's own pipes get in the way; a start-up file of
    // sleep's own may still be open for a moment, a leaked descriptor stays.
    std::vector<std::pair<int, std::string>> fds;
    for (const auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
        fds = descriptors_of(sleeper.pid());
        if (fds.size() <= 3) break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(fds.size(), 3u);
    EXPECT_EQ(fds[0], (std::pair<int, std::string>{0, "/dev/null"}));
    EXPECT_EQ(fds[1].first, 1);
    EXPECT_TRUE(fds[1].second.starts_with("pipe:")) << fds[1].second;
    EXPECT_EQ(fds[2].first, 2);
    EXPECT_TRUE(fds[2].second.starts_with("pipe:")) << fds[2].second;
    EXPECT_NE(fds[1].second, fds[2].second);
    sleeper.kill();
    sleeper.reap();
    ::close(leaky);

    ::setenv("QUARVEN_PROCESS_TEST", "inherited", 1);
    const auto dir = fs::canonical(testkit::temp_root());
    auto child = sh("echo $QUARVEN_PROCESS_TEST; pwd", {.cwd = dir});
    EXPECT_EQ(lines_of(child.take_out()), (std::vector<std::string>{"inherited", dir.string()}));
    EXPECT_TRUE(child.reap()->success());

    // Additions go on top: a given name replaces the inherited value, once.
    ::setenv("QUARVEN_PROCESS_KEPT", "kept", 1);
    auto added = sh("env | grep '^QUARVEN_PROCESS' | sort",
                    {.env = {{"QUARVEN_PROCESS_TEST", "replaced"}, {"QUARVEN_PROCESS_NEW", "a=b"}}});
    EXPECT_EQ(lines_of(added.take_out()),
              (std::vector<std::string>{"QUARVEN_PROCESS_KEPT=kept", "QUARVEN_PROCESS_NEW=a=b", "QUARVEN_PROCESS_TEST=replaced"}));
    EXPECT_TRUE(added.reap()->success());
    ::unsetenv("QUARVEN_PROCESS_KEPT");
    ::unsetenv("QUARVEN_PROCESS_TEST");
}

TEST(Process, StartFailuresCarryTheSystemError) {
    const auto dir = testkit::temp_root();
    testkit::write_file(dir / "plain.txt", "not a program");
    process::Command missing{.program = dir / "missing"};
    process::Command not_executable{.program = dir / "plain.txt"};
    process::Command bad_folder{.program = "/bin/true", .cwd = dir / "no-such-folder"};
    const std::pair<process::Command, int> cases[] = {{missing, ENOENT}, {not_executable, EACCES}, {bad_folder, ENOENT}};
    for (const auto& [command, err] : cases) {
        try {
            process::Child::start(command);
            ADD_FAILURE() << command.program;
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), err) << command.program;
        }
    }
}

// A wait ends on whichever comes first; the child keeps running until someone ends it.
TEST(Process, WaitsEndOnStopCancelOrDeadline) {
    auto child = sh("exec sleep 30");
    auto [sender, receiver] = tasks::stop_channel();
    tasks::Cancel cancel;

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(child.wait({.deadline = start + 200ms}), process::Waited::timed_out);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);

    std::thread later([&] {
        std::this_thread::sleep_for(50ms);
        sender.send();
    });
    EXPECT_EQ(child.wait({.stop = &receiver, .deadline = start + 20s}), process::Waited::stopped);
    later.join();

    cancel.cancel();
    EXPECT_EQ(child.wait({.cancel = &cancel, .deadline = start + 20s}), process::Waited::cancelled);
    EXPECT_FALSE(child.ended());

    child.kill(SIGTERM);
    EXPECT_EQ(child.wait({.stop = nullptr, .deadline = start + 20s}), process::Waited::ended);
    EXPECT_EQ(child.reap()->text(), "signal 15");
}

// Killing a child of its own group also ends what it started; a dropped child with
// kill_on_drop is ended and reaped.
TEST(Process, GroupKillAndKillOnDrop) {
    auto parent = sh("sleep 30 & echo $!; wait", {.own_group = true});
    auto out = parent.take_out();
    std::string first;
    process::read_lines(out.get(), [&](std::string line) {
        if (first.empty()) {
            first = line;
            parent.kill(SIGKILL);
        }
    });
    const pid_t grandchild = std::stoi(first);
    EXPECT_EQ(parent.reap()->text(), "signal 9");
    EXPECT_TRUE(gone_within(grandchild, 10s));

    pid_t pid;
    {
        auto dropped = sh("exec sleep 30", {.kill_on_drop = true});
        pid = dropped.pid();
        EXPECT_TRUE(alive(pid));
    }
    EXPECT_FALSE(alive(pid));  // reaped, not a zombie
}

std::string xs(std::size_t n, std::string_view tail) {
    std::string s(n, 'x');
    s.append(tail);
    return s;
}

TEST(Process, LinesWithoutLineFeedAndOverlongLines) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"", {}},
        {"\n", {""}},
        {"one\r\r\ntwo", {"one", "two"}},
        {"in\rside\n", {"in\rside"}},
        {xs(1 << 20, "y\n"), {xs(1 << 20, ""), "y"}},
        // the cut moves back before the character the limit would split
        {xs((1 << 20) - 1, "\u00e9z"), {xs((1 << 20) - 1, ""), "\u00e9z"}},
    };
    for (const auto& [bytes, want] : cases) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::thread writer([&, w = fds[1]] {
            std::size_t done = 0;
            while (done < bytes.size()) {
                const auto n = ::write(w, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 3000));
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::close(w);
        });
        std::vector<std::string> got;
        process::read_lines(fds[0], [&](std::string line) { got.push_back(std::move(line)); });
        writer.join();
        ::close(fds[0]);
        std::vector<std::size_t> got_sizes, want_sizes;
        for (const auto& l : got) got_sizes.push_back(l.size());
        for (const auto& l : want) want_sizes.push_back(l.size());
        EXPECT_EQ(got_sizes, want_sizes) << bytes.substr(0, 20);
        EXPECT_TRUE(got == want) << bytes.substr(0, 20);
    }
}

}  // namespace
