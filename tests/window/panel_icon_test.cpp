// The tray icon as a desktop's panel sees it: a StatusNotifierWatcher on a private session bus
// (what a panel runs) hears the item register, reads its id, status and menu, and clicks an entry.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <future>
#include <mutex>
#include <thread>

#include "core/settings.hpp"
#include "core/tasks.hpp"
#include "desktop/tray.hpp"
#include "launch/state.hpp"
#include "shell/window.hpp"
#include "support/dbus_service.hpp"
#include "support/process.hpp"
#include "support/testkit.hpp"
#include "window/window_kit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A panel's watcher: owns org.kde.StatusNotifierWatcher with a host registered, and records
// the item that registers (its bus name and what it sent).
class PanelWatcher {
public:
    explicit PanelWatcher(const std::string& address)
        : service_(address, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                   "<node><interface name='org.kde.StatusNotifierWatcher'>"
                   "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
                   "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
                   "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
                   "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
                   "<property name='ProtocolVersion' type='i' access='read'/>"
                   "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
                   "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
                   "<signal name='StatusNotifierHostRegistered'/>"
                   "</interface></node>",
                   [this](std::string_view sender, std::string_view method, GVariant* params) {
                       // Host registrations arrive here too and must not be taken for an item.
                       if (method != "RegisterStatusNotifierItem") return;
                       const gchar* service = nullptr;
                       // "&s" lends a pointer into params, so the text is copied into item_ before
                       // this callback returns.
                       g_variant_get(params, "(&s)", &service);
                       std::lock_guard lock(m_);
                       item_ = std::pair<std::string, std::string>(sender, service);
                   },
                   [](std::string_view name) -> GVariant* {
                       // Tells the item that a panel is there to display it.
                       if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
                       if (name == "ProtocolVersion") return g_variant_new_int32(0);
                       // What remains is the list of registered items, answered as an empty string
                       // array.
                       return g_variant_new_strv(nullptr, 0);
                   }) {}
    bool ready() const { return service_.ready(); }
    // Gives a copy made under the lock, so the caller can keep using it while another registration
    // replaces item_.
    std::optional<std::pair<std::string, std::string>> item() {
        std::lock_guard lock(m_);
        return item_;
    }

private:
    std::mutex m_;
    std::optional<std::pair<std::string, std::string>> item_;
    testkit::DbusService service_;  // last: it calls back into the members above
};

// The panel's side of the item, on a bus connection of its own.
struct PanelView {
    // Owned by this object and released in the destructor; null when the connection could not be
    // made.
    GDBusConnection* conn = nullptr;
    std::string name, path;

    PanelView(const std::string& address, std::string bus_name, std::string object)
        : name(std::move(bus_name)), path(std::move(object)) {
        // The message bus flag makes GIO introduce itself to the daemon and get a unique name,
        // without which the daemon would not route calls. The connection is private, not the
        // shared one GTK may use in this process.
        conn = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }
    ~PanelView() {
        if (conn) g_object_unref(conn);
    }
    // The reply, or nothing when the call failed.
    GVariant* call(const std::string& object, const char* iface, const char* method, GVariant* args) const {
        // Waits at most 5000 ms. The call consumes a floating args, and the caller must unref the
        // reply. No error is collected, so a failure shows only as null.
        return g_dbus_connection_call_sync(conn, name.c_str(), object.c_str(), iface, method, args, nullptr,
                                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    }
    // Asks for one property of the item and unpacks the variant in the reply. Failures come back
    // as bracketed text that equals no expected value, so a failed comparison prints what went
    // wrong. Object paths count as text because "Menu" is one.
    std::string text_property(const char* prop) const {
        GVariant* got = call(path, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.kde.StatusNotifierItem", prop));
        if (!got) return "(no answer)";
        GVariant* inner = nullptr;
        g_variant_get(got, "(v)", &inner);
        std::string out = g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(inner, G_VARIANT_TYPE_OBJECT_PATH)
                              ? g_variant_get_string(inner, nullptr)
                              : "(not text)";
        // The string belonged to inner, and out already holds a copy.
        g_variant_unref(inner);
        g_variant_unref(got);
        return out;
    }
    // The menu's top entries: (dbusmenu id, label or "-" for a separator, enabled).
    std::vector<std::tuple<int, std::string, bool>> menu(const std::string& menu_path) const {
        std::vector<std::tuple<int, std::string, bool>> out;
        // Asks from the root entry 0, at every depth (-1), with an empty name list meaning all
        // properties. The reply is a revision followed by the layout (id, properties, children),
        // hence child 1 and then its child 2.
        GVariant* got = call(menu_path, "com.canonical.dbusmenu", "GetLayout",
                             g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        // An unanswered call looks like an empty menu, so callers can simply poll the size.
        if (!got) return out;
        GVariant* layout = g_variant_get_child_value(got, 1);
        GVariant* children = g_variant_get_child_value(layout, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            // Each child entry is boxed in a variant and has to be unboxed before its id and
            // properties can be read.
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            gint32 id = 0;
            g_variant_get_child(child, 0, "i", &id);
            GVariant* props = g_variant_get_child_value(child, 1);
            const gchar* label = nullptr;
            const gchar* type = nullptr;
            // Dbusmenu omits properties that have their default value, and a failed lookup leaves
            // the variable untouched. So an entry that doesn't state "enabled" counts as enabled,
            // and one without a label gets "".
            gboolean enabled = TRUE;
            g_variant_lookup(props, "label", "&s", &label);
            g_variant_lookup(props, "type", "&s", &type);
            g_variant_lookup(props, "enabled", "b", &enabled);
            const bool separator = type && std::string_view(type) == "separator";
            out.emplace_back(id, separator ? "-" : (label ? label : ""), enabled != FALSE);
            // label and type point into props, so it may go only after the entry was copied into
            // out.
            g_variant_unref(props);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(layout);
        g_variant_unref(got);
        return out;
    }
    // True means the event was answered, not that its action has taken effect; the test waits for
    // the window separately.
    bool click(const std::string& menu_path, int id) const {
        GVariant* got = call(menu_path, "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
        if (got) g_variant_unref(got);
        return got != nullptr;
    }
};

// Runs fn on the window's main thread and answers what it gives.
template <typename F>
auto on_main(shell::Window& window, F fn) -> decltype(fn()) {
    // The promise is shared because it can't be copied, while the posted closure may need to be.
    // The caller blocks until the main loop has run fn, so calling this on the main thread would
    // wait for itself. fn must return a value, which is why the callers below end with
    // has_value().
    auto done = std::make_shared<std::promise<decltype(fn())>>();
    auto got = done->get_future();
    window.post_main([done, fn] { done->set_value(fn()); });
    return got.get();
}

TEST(PanelIcon, APanelSeesTheIconItsStatusAndMenuAndItsClicks) {
    const fs::path socket = testkit::temp_root() / "bus";
    testkit::Process bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=unix:path=" + socket.string()});
    // The window must not start before the daemon's socket exists, since its icon connects to this
    // bus.
    ASSERT_TRUE(testkit::eventually([&] { return fs::exists(socket); }, 5s));
    const std::string address = "unix:path=" + socket.string();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    winkit::LoopbackServices services;
    winkit::Xvfb x;
    ASSERT_TRUE(winkit::use_display(x)) << x.server.err();
    // Makes the tray icon wanted and gives the "Play 1.21.4" entry its version.
    settings::update([](settings::Settings& s) {
        s.advanced.minimizeToTray = true;
        s.lastVersion = "1.21.4";
    });
    launch::RUNNING = false;
    launch::BUSY = false;

    const auto ctx = shell::build_shell_context();
    auto window = std::make_shared<shell::Window>(ctx);
    shell::install(window);
    // Empty at first, so that the prober can bring up the panel after the window is already
    // running.
    std::optional<PanelWatcher> watcher;
    std::vector<std::string> failures;
    // Each flag starts at the value its check rejects, so a step the prober never reached fails.
    // The prober alone writes these results, and they are read after its join, so they need no
    // lock.
    bool seen_before = true, seen_after = false, hidden = false, shown_again = false;
    std::string id, status, icon_name, theme_path, passive, active_again;
    std::vector<std::tuple<int, std::string, bool>> entries;

    std::thread prober([&] {
        // Ends the loop with 0 even after a failure; the reasons are in failures, and a nonzero
        // code is left to the watchdog.
        const auto done = [&] { window->exit(0); };
        // No panel yet: the icon exists and nothing shows it.
        std::this_thread::sleep_for(500ms);
        seen_before = on_main(*window, [&] { return window->tray_seen(tray::ID); });
        watcher.emplace(address);
        // Registration follows only once the tray code notices the watcher's name on the bus,
        // hence the long wait.
        if (!watcher->ready() || !testkit::eventually([&] { return watcher->item().has_value(); }, 20s)) {
            failures.push_back("the item never registered");
            return done();
        }
        const auto [sender, service] = *watcher->item();
        // An item may register with an object path or with a bus name. A leading "/" means the
        // former; otherwise the conventional path is used. Calls go to the sender's bus name in
        // both cases.
        PanelView panel(address, sender, service.starts_with("/") ? service : "/StatusNotifierItem");
        id = panel.text_property("Id");
        status = panel.text_property("Status");
        icon_name = panel.text_property("IconName");
        theme_path = panel.text_property("IconThemePath");
        const std::string menu_path = panel.text_property("Menu");
        // The result is ignored on purpose: after a timeout the entries are still read, and the
        // size check at the end reports them.
        testkit::eventually([&] { return panel.menu(menu_path).size() == 4; }, 10s);
        entries = panel.menu(menu_path);
        seen_after = testkit::eventually([&] { return on_main(*window, [&] { return window->tray_seen(tray::ID); }); }, 10s);

        // Unwanted, the icon is hidden rather than removed; wanted again, shown.
        on_main(*window, [] {
            settings::update([](settings::Settings& s) { s.advanced.minimizeToTray = false; });
            return tray::sync_now().has_value();
        });
        // Status is read once more after the wait, so a timeout leaves the actual value for the
        // failure message.
        testkit::eventually([&] { return panel.text_property("Status") == "Passive"; }, 5s);
        passive = panel.text_property("Status");
        on_main(*window, [] {
            settings::update([](settings::Settings& s) { s.advanced.minimizeToTray = true; });
            return tray::sync_now().has_value();
        });
        testkit::eventually([&] { return panel.text_property("Status") == "Active"; }, 5s);
        active_again = panel.text_property("Status");

        // Clicking "Open Quarven Launcher" brings the hidden window back.
        window->hide_window("main");
        // Hiding must be confirmed before the click; otherwise a window that had not yet gone
        // would pass as shown again.
        hidden = testkit::eventually([&] { return on_main(*window, [&] { return window->is_visible("main") == false; }); }, 5s);
        // Each sync gives the panel a new menu: click the entry shown now.
        const auto now = panel.menu(menu_path);
        // The front entry is the "Open" one. The empty test has to come first, since front() needs
        // an element.
        if (now.empty() || !panel.click(menu_path, std::get<0>(now.front()))) failures.push_back("the click failed");
        shown_again = testkit::eventually([&] { return on_main(*window, [&] { return window->is_visible("main") == true; }); }, 5s);
        done();
    });
    tasks::Cancel stop;
    // The prober's own waits add up to about 60 s at worst (0.5 + 20 + 10 + 10 + 4 × 5), so 90 s
    // leaves room for slow calls. Cancelling stop makes sleep return false, and the watchdog then
    // ends without touching the exit code.
    std::thread watchdog([&] {
        if (stop.sleep(90s)) window->exit(3);
    });
    // Keeps the main thread in the loop until exit is called, which is what lets the prober's
    // on_main calls run.
    const int code = window->run({.setup = [] {
                                      tray::setup();
                                      if (auto made = tray::sync_now(); !made) ADD_FAILURE() << made.error();
                                  },
                                  .on_exit = {}});
    prober.join();
    // Without the cancel, the join would last until the 90 s are over.
    stop.cancel();
    watchdog.join();
    shell::install(nullptr);
    watcher.reset();
    // Asserted only after both joins: an early return with a thread still joinable would terminate
    // the program.
    ASSERT_EQ(code, 0) << "the test ran out of time";
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_FALSE(seen_before) << "no panel, so the window must never hide to the icon";
    EXPECT_TRUE(seen_after);
    EXPECT_EQ(id, "quarven-tray");
    EXPECT_EQ(status, "Active");
    // The picture by its full path, no theme path: the library's stand-in for a missing panel
    // runs off the end of GTK's search paths when it has one.
    EXPECT_TRUE(fs::path(icon_name).is_absolute() && fs::is_regular_file(icon_name)) << icon_name;
    EXPECT_EQ(theme_path, "");
    // Has to be an assertion, because the lambdas below index entries up to 3.
    ASSERT_EQ(entries.size(), 4u);
    const auto label = [&](std::size_t i) { return std::get<1>(entries[i]); };
    const auto enabled = [&](std::size_t i) { return std::get<2>(entries[i]); };
    EXPECT_EQ(label(0), "Open Quarven Launcher");
    EXPECT_EQ(label(1), "Play 1.21.4");
    EXPECT_EQ(label(2), "-");
    EXPECT_EQ(label(3), "Quit");
    // Entry 2 is the separator, whose enabled state means nothing.
    EXPECT_TRUE(enabled(0) && enabled(1) && enabled(3));
    EXPECT_EQ(passive, "Passive");
    EXPECT_EQ(active_again, "Active");
    EXPECT_TRUE(hidden);
    EXPECT_TRUE(shown_again) << "the click on Open shows the window";
}

}  // namespace
