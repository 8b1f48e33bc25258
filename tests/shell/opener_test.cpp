#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "shell/opener.hpp"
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
    void SetUp() override { path_ = std::getenv("PATH"); }
    void TearDown() override { ::setenv("PATH", path_.c_str(), 1); }

    void fake_xdg_open(std::string_view then) {
        const fs::path script = bin() / "xdg-open";
        write_file(script, fmt::format("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$(dirname \"$0\")/args\"\n{}\n", then));
        fs::permissions(script, fs::perms::owner_all);
        ::setenv("PATH", (bin().string() + ":" + path_).c_str(), 1);
    }
    static fs::path bin() { return testkit::temp_root() / "bin"; }
    static std::string args() {
        return fs::exists(bin() / "args") ? testkit::read_file(bin() / "args") : std::string();
    }

private:
    std::string path_;
};

TEST_F(Opener, XdgOpenGetsTheTargetAsOneUntouchedArgument) {
    fake_xdg_open("exit 0");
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
    fake_xdg_open("exec sleep 5 </dev/null >/dev/null 2>&1");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(shell::xdg_open("/data/notes.txt"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(Opener, RevealOpensTheParentFolderWhenNoFileManagerAnswers) {
    fake_xdg_open("exit 0");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (testkit::temp_root() / "no-bus").string()).c_str(), 1);
    EXPECT_TRUE(shell::desktop_opener().reveal("/data/backups/world.zip"));
    EXPECT_EQ(args(), "1\n/data/backups\n");
    EXPECT_FALSE(shell::desktop_opener().reveal("relative/world.zip"));
}

// The desktop's file manager on a private bus: records the items it is asked to show.
class FakeFileManager {
public:
    explicit FakeFileManager(const std::string& address) {
        std::promise<bool> ready;
        thread_ = std::thread([this, address, &ready] { serve(address, ready); });
        ready_ = ready.get_future().get();
    }
    ~FakeFileManager() {
        if (loop_) g_main_loop_quit(loop_);
        thread_.join();
    }
    bool ready() const { return ready_; }
    std::vector<std::string> shown() {
        std::lock_guard lock(m_);
        return shown_;
    }

private:
    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
        auto* fm = static_cast<FakeFileManager*>(self);
        if (std::string_view(method) == "ShowItems") {
            gchar** uris = nullptr;
            const gchar* startup = nullptr;
            g_variant_get(params, "(^as&s)", &uris, &startup);
            std::lock_guard lock(fm->m_);
            for (gchar** u = uris; *u; ++u) fm->shown_.emplace_back(*u);
            g_strfreev(uris);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    void serve(const std::string& address, std::promise<bool>& ready) {
        GMainContext* ctx = g_main_context_new();
        g_main_context_push_thread_default(ctx);
        GError* err = nullptr;
        GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
            "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
            nullptr);
        static const GDBusInterfaceVTable vtable{call, nullptr, nullptr, {}};
        bool ok = conn && g_dbus_connection_register_object(conn, "/org/freedesktop/FileManager1",
                                                            node->interfaces[0], &vtable, this, nullptr, &err) > 0;
        if (ok) {
            GVariant* owned = g_dbus_connection_call_sync(
                conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                nullptr, &err);
            ok = owned != nullptr;
            if (owned) g_variant_unref(owned);
        }
        g_clear_error(&err);
        if (ok) loop_ = g_main_loop_new(ctx, FALSE);
        ready.set_value(ok);
        if (ok) g_main_loop_run(loop_);
        if (loop_) g_main_loop_unref(loop_);
        g_dbus_node_info_unref(node);
        if (conn) g_object_unref(conn);
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
    }

    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    bool ready_ = false;
    std::mutex m_;
    std::vector<std::string> shown_;
};

TEST_F(Opener, RevealAsksTheFileManagerToShowTheItem) {
    fake_xdg_open("exit 0");
    const fs::path socket = testkit::temp_root() / "bus";
    testkit::Process bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=unix:path=" + socket.string()});
    for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(10ms);
    const std::string address = "unix:path=" + socket.string();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    FakeFileManager fm(address);
    ASSERT_TRUE(fm.ready());
    EXPECT_TRUE(shell::desktop_opener().reveal("/data/backups/my world.zip"));
    EXPECT_EQ(fm.shown(), std::vector<std::string>{"file:///data/backups/my%20world.zip"});
    EXPECT_EQ(args(), "");  // the parent folder was not opened as well
}

}  // namespace
