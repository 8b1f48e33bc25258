/*
 * Checks how links, files and folders are handed to the desktop. A scripted xdg-open records what
 * it was given and ends as the test wishes, so both the arguments and the handling of failure can
 * be seen. Revealing a file is tried once with no session bus to reach and once with a fake file
 * manager on a private bus. The last test covers the sentence shown when opening fails, with and
 * without a display.
 */
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

#include "shell/opener.hpp"
#include "support/dbus_service.hpp"
#include "support/process.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::write_file;

// A stand-in xdg-open first on PATH: it writes its argument count and arguments, one a line,
// to "args" beside itself, then runs `then`.
class Opener : public ::testing::Test {
protected:
    // Copied into a string, since the pointer from getenv() may not outlast the next setenv().
    // fake_xdg_open() builds on this copy too, so calling it twice doesn't put the folder on PATH
    // twice.
    void SetUp() override { path_ = std::getenv("PATH"); }
    void TearDown() override { ::setenv("PATH", path_.c_str(), 1); }

    // `then` is shell code that runs once the arguments are written, so its exit status becomes
    // that of xdg-open. A second call in the same test replaces the script.
    void fake_xdg_open(std::string_view then) {
        const fs::path script = bin() / "xdg-open";
        write_file(script, fmt::format("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$(dirname \"$0\")/args\"\n{}\n", then));
        fs::permissions(script, fs::perms::owner_all);
        ::setenv("PATH", (bin().string() + ":" + path_).c_str(), 1);
    }
    static fs::path bin() { return testkit::temp_root() / "bin"; }
    // A missing file gives an empty string, which lets a test expect that xdg-open was not run.
    static std::string args() {
        return fs::exists(bin() / "args") ? testkit::read_file(bin() / "args") : std::string();
    }

private:
    std::string path_;
};

TEST_F(Opener, XdgOpenGetsTheTargetAsOneUntouchedArgument) {
    fake_xdg_open("exit 0");
    // Blanks, quotes, a semicolon, a glob and two kinds of command substitution: a shell on the
    // way would split or change them, and the count or the text in "args" would differ.
    const std::string target = "/data/a b;$(touch x)'\"`y`*";
    EXPECT_TRUE(shell::xdg_open(target));
    EXPECT_EQ(args(), "1\n" + target + "\n");

    const std::string url = "https://example.org/a b?c=$(id)&d";
    EXPECT_TRUE(shell::desktop_opener().open_url(url));
    EXPECT_EQ(args(), "1\n" + url + "\n");

    fake_xdg_open("exit 4");
    EXPECT_FALSE(shell::xdg_open("/data"));
    EXPECT_FALSE(shell::desktop_opener().open_url("https://example.org"));
}

TEST_F(Opener, AHandlerRunningInTheForegroundIsNotWaitedFor) {
    // With exec, sleep takes the place of the shell, and the redirections let go of the standard
    // streams it inherited.
    fake_xdg_open("exec sleep 5 </dev/null >/dev/null 2>&1");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(shell::xdg_open("/data/notes.txt"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(Opener, RevealOpensTheParentFolderWhenNoFileManagerAnswers) {
    fake_xdg_open("exit 0");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (testkit::temp_root() / "no-bus").string()).c_str(), 1);
    // Nothing listens at the no-bus address, so the file manager can't be asked and the folder
    // holding the file is opened through xdg-open.
    EXPECT_TRUE(shell::desktop_opener().reveal("/data/backups/world.zip"));
    EXPECT_EQ(args(), "1\n/data/backups\n");
    EXPECT_FALSE(shell::desktop_opener().reveal("relative/world.zip"));
}

// The desktop's file manager on a private bus: records the items it is asked to show.
class FakeFileManager {
public:
    explicit FakeFileManager(const std::string& address)
        : service_(address, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                   "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
                   "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
                   [this](std::string_view, std::string_view method, GVariant* params) {
                       if (method != "ShowItems") return;
                       gchar** uris = nullptr;
                       const gchar* startup = nullptr;
                       // "^as" allocates the list of strings, which is freed below, while "&s"
                       // only borrows from `params` and must not be freed.
                       g_variant_get(params, "(^as&s)", &uris, &startup);
                       std::lock_guard lock(m_);
                       for (gchar** u = uris; *u; ++u) shown_.emplace_back(*u);
                       g_strfreev(uris);
                   }) {}
    bool ready() const { return service_.ready(); }
    // Gives a copy made under the lock, so the caller can compare it while the callback is free to
    // add more.
    std::vector<std::string> shown() {
        std::lock_guard lock(m_);
        return shown_;
    }

private:
    std::mutex m_;
    std::vector<std::string> shown_;
    testkit::DbusService service_;  // last: it calls back into the members above
};

TEST_F(Opener, RevealAsksTheFileManagerToShowTheItem) {
    fake_xdg_open("exit 0");
    const fs::path socket = testkit::temp_root() / "bus";
    // With --nofork the started process is the daemon itself, not a parent that exits after
    // launching it.
    testkit::Process bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=unix:path=" + socket.string()});
    // Waits up to 5 seconds, 500 times 10 ms, for the socket to appear. Running out of time isn't
    // reported here; the check of ready() follows.
    for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(10ms);
    const std::string address = "unix:path=" + socket.string();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    // Declared after the bus, so it is destroyed first, while the daemon object still exists.
    FakeFileManager fm(address);
    ASSERT_TRUE(fm.ready());
    EXPECT_TRUE(shell::desktop_opener().reveal("/data/backups/my world.zip"));
    EXPECT_EQ(fm.shown(), std::vector<std::string>{"file:///data/backups/my%20world.zip"});
    EXPECT_EQ(args(), "");  // the parent folder was not opened as well
}

}  // namespace

namespace {

// Env var set for the life of one scope, then as it was.
struct EnvAs {
    // A null value unsets the variable, while "" sets it to empty. The optional keeps the same
    // difference for the old value. Only the pointer to the name is kept, so the name must outlive
    // the object.
    EnvAs(const char* name, const char* value) : name_(name) {
        if (const char* was = std::getenv(name)) was_ = was;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~EnvAs() { was_ ? ::setenv(name_, was_->c_str(), 1) : ::unsetenv(name_); }
    const char* name_;
    std::optional<std::string> was_;
};

TEST(OpenFailure, WithoutADesktopThePlaceIsNamedInstead) {
    const auto was = shell::set_opener(shell::desktop_opener());
    const fs::path folder = "/home/alex/.config/QuarvenLauncher/instances/1.21";
    {
        // An unset DISPLAY and an empty WAYLAND_DISPLAY both count as no display.
        EnvAs x("DISPLAY", nullptr), wayland("WAYLAND_DISPLAY", "");
        EXPECT_EQ(shell::open_failure(folder, "Couldn't open the folder."),
                  "There's no desktop here to open it on. It's in /home/alex/.config/QuarvenLauncher/instances/1.21.");
    }
    {
        // One of the two variables is enough for a desktop, and then the caller's sentence comes
        // back unchanged.
        EnvAs x("DISPLAY", ":7"), wayland("WAYLAND_DISPLAY", nullptr);
        EXPECT_EQ(shell::open_failure(folder, "Couldn't open the folder."), "Couldn't open the folder.");
    }
    // An opener that says nothing of a desktop (the tests' own) keeps the sentence.
    shell::set_opener({.open = [](const fs::path&) { return false; }});
    EXPECT_EQ(shell::open_failure(folder, "Couldn't open it."), "Couldn't open it.");
    // The checks above are all EXPECT, which carry on after a failure, so the earlier opener is
    // put back even then.
    shell::set_opener(was);
}

}  // namespace
