// The real window under a private X server (Xvfb): window "main" opens at its size with the
// page loaded and drawn, and the page's calls and the program's events cross the GTK bridge.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "core/commands.hpp"
#include "core/endpoints.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "desktop/selfupdate.hpp"
#include "shell/window.hpp"
#include "support/fake_server.hpp"
#include "support/calls.hpp"
#include "support/png_writer.hpp"
#include "support/process.hpp"
#include "support/testkit.hpp"
#include "window/window_kit.hpp"

namespace {

using namespace std::chrono_literals;

std::mutex REPORT_LOCK;
std::optional<Json> REPORT;
std::optional<Json> ZOOM_REPORT;
shell::Window* WINDOW = nullptr;

void fill(commands::Table& t) {
    t.task("window_test_report", [](const commands::Args& args) {
        std::lock_guard lock(REPORT_LOCK);
        REPORT = args.raw();
        return Json(nullptr);
    });
    t.task("window_test_zoom_report", [](const commands::Args& args) {
        std::lock_guard lock(REPORT_LOCK);
        ZOOM_REPORT = args.raw();
        return Json(nullptr);
    });
    t.task("window_test_emit", [](const commands::Args&) {
        WINDOW->emit("test://ping", {{"n", 7}});
        WINDOW->emit("test://unheard", {{"n", 8}});
        return Json(nullptr);
    });
}
const commands::Registration REG_WINDOW_TEST(fill);

using winkit::LoopbackServices;
using winkit::NO_COMPOSITING;
using winkit::use_display;
using winkit::Xvfb;

// The extent of the pixels near the launcher's gold in a PNG: the icon's "Q" is about 60 pixels
// across at its 72-pixel size, and the page draws its accent in the same colour.
struct Patch {
    int count = 0, width = 0, height = 0;
};
Patch accent_patch(const std::string& png) {
    const winkit::Picture pic = winkit::read_picture(png);
    Patch p;
    int x0 = pic.width, y0 = pic.height, x1 = -1, y1 = -1;
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x) {
            if (!winkit::Picture::near(pic.at(x, y), {255, 170, 0}, 24)) continue;
            ++p.count;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    if (p.count) p.width = x1 - x0 + 1, p.height = y1 - y0 + 1;
    return p;
}

constexpr const char* PROBE = R"JS((() => {
  if (window.__probe || document.readyState !== 'complete') return;
  const app = document.getElementById('app');
  if (!app || !app.childElementCount || !window.__quarvenEvent) return;
  window.__probe = 1;
  // Which body shows depends on the sign-in state, so the probe puts the page's own icon
  // (served from the embedded files) where the screenshot must find it.
  const mark = new Image();
  mark.style.cssText = 'position:fixed;left:24px;top:24px;width:72px;height:72px;z-index:9999';
  const marked = new Promise(r => { mark.onload = () => r(true); mark.onerror = () => r(false); });
  mark.src = document.querySelector('link[rel=icon]').href;
  document.body.appendChild(mark);
  const h = window.webkit.messageHandlers.invoke;
  // An answer is JSON text; a failure with a code comes as an object, one without rejects.
  const call = (cmd, args) => h.postMessage({cmd, args: args || {}})
      .then(r => typeof r === 'string' ? {ok: JSON.parse(r)} : r, e => ({error: String((e && e.message) || e)}));
  let evalBlocked;
  try { eval('1'); evalBlocked = false; } catch (e) { evalBlocked = true; }
  const heard = [];
  const deliver = window.__quarvenEvent;
  window.__quarvenEvent = (name, payload) => { heard.push({name, payload}); deliver(name, payload); };
  const image = src => new Promise(r => {
    const i = new Image();
    i.onload = () => r(i.naturalWidth);
    i.onerror = () => r(-1);
    i.src = 'asset://localhost/' + encodeURIComponent(src);
  });
  const images = Promise.all(IMAGES.map(image));
  const nested = n => { let v = 0; for (let i = 0; i < n; i++) v = [v]; return v; };
  call('plugin:event|listen', {event: 'test://ping'})
    .then(() => call('window_test_emit'))
    .then(() => new Promise(r => setTimeout(r, 300)))
    .then(() => Promise.all([call('get_settings'), call('plugin:window|inner_size'), call('no_such_command'),
                             call('plugin:process|exit'), call('plugin:app|version')]))
    .then(all => Promise.all([images, marked]).then(more => all.concat(more)))
    .then(all => NATIVES.reduce((done, [cmd, args]) => done.then(got => call(cmd, args).then(r => got.concat([[cmd, r]]))),
                                Promise.resolve([])).then(natives => all.concat([natives])))
    .then(all => Promise.all(DEPTHS.map(n => call('plugin:app|version', {a: nested(n - 2)}))).then(deep => all.concat([deep])))
    .then(([settings, size, unknown, exit, version, shown, iconShown, natives, deep]) => h.postMessage({cmd: 'window_test_report', args: {
      settings, size, unknown, exit, version, heard, shown, iconShown, natives, deep, evalBlocked, title: document.title,
      languages: [...navigator.languages], lang: document.documentElement.lang,
      tagline: (document.querySelector('.tagline') || {}).textContent || null,
      background: getComputedStyle(document.body).backgroundColor,
      splash: getComputedStyle(document.querySelector('main')).display}}));
})())JS";

// The interface size the player chose is kept with the page's settings in the data folder; at
// the next start the page asks the web view to zoom. The probe stores 1.25 through the program
// and reloads once, then reports what the page sees.
constexpr const char* ZOOM_PROBE = R"JS((() => {
  if (window.__zoomProbe || document.readyState !== 'complete') return;
  const app = document.getElementById('app');
  if (!app || !app.childElementCount) return;
  window.__zoomProbe = 1;
  const h = window.webkit.messageHandlers.invoke;
  if (!sessionStorage.getItem('zoomProbe')) {
    sessionStorage.setItem('zoomProbe', '1');
    h.postMessage({cmd: 'plugin:page-store|save', args: {changes: {'quarven.appearance': JSON.stringify({scale: 1.25})}}})
      .then(() => location.reload());
    return;
  }
  setTimeout(() => h.postMessage({cmd: 'plugin:window|inner_size', args: {}}).then(size => h.postMessage({
    cmd: 'window_test_zoom_report',
    args: {view: JSON.parse(size).width, page: window.innerWidth, cssZoom: document.documentElement.style.zoom}})), 600);
})())JS";

// The text of key in a table file of the page's source: the quoted string after it.
std::string window_table_text(const std::string& code, const std::string& key) {
    const std::string src = testkit::read_file(std::filesystem::path(QUARVEN_SOURCE_DIR) / "frontend/src/lib/texts" / (code + ".ts"));
    std::size_t at = src.find("'" + key + "'");
    if (at == std::string::npos) at = src.find("\"" + key + "\"");
    if (at == std::string::npos) return "";
    at = src.find_first_of("'\"`", src.find(':', at));
    const char quote = src[at];
    std::string out;
    for (std::size_t i = at + 1; i < src.size() && src[i] != quote; ++i) {
        if (src[i] == '\\' && i + 1 < src.size()) ++i;
        out += src[i];
    }
    return out;
}

// The page's language for the system languages fr then de: the first with a registered table.
std::string window_language_for_fr_de() {
    const std::string loaders = testkit::read_file(std::filesystem::path(QUARVEN_SOURCE_DIR) / "frontend/src/lib/texts/languages.ts");
    for (const std::string code : {"fr", "de"})
        if (loaders.find("import('./" + code + "')") != std::string::npos) return code;
    return "en";
}

TEST(Window, TheDesktopsLanguagesBecomeLanguageTags) {
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{"pt_BR.UTF-8", "pt_BR", "pt.UTF-8", "pt", "C"}, {"pt-BR", "pt"}},
        {{"fr", "de", "C"}, {"fr", "de"}},
        {{"sr_RS@latin", "sr_RS", "sr@latin", "sr", "POSIX"}, {"sr-RS", "sr"}},
        {{"C.UTF-8", "C"}, {}},
    };
    for (const auto& [names, tags] : cases) EXPECT_EQ(shell::preferred_languages(names), tags) << names.front();
}

TEST(Window, OpensMainWithThePageAndAnswersThroughTheGtkBridge) {
    LoopbackServices services;
    // The desktop's languages reach the page: French first, German next.
    const std::optional<std::string> had_language =
        std::getenv("LANGUAGE") ? std::optional<std::string>(std::getenv("LANGUAGE")) : std::nullopt;
    ::setenv("LANGUAGE", "fr:de", 1);
    struct RestoreLanguage {
        const std::optional<std::string>& was;
        ~RestoreLanguage() { was ? (void)::setenv("LANGUAGE", was->c_str(), 1) : (void)::unsetenv("LANGUAGE"); }
    } restore_language{had_language};
    // The updater's check finds no update.
    services.server.on("GET", "/v1/launcher/latest", fake::Reply::status_only(204));
    shell::set_update_get(selfupdate::net_get());
    Xvfb x;
    ASSERT_TRUE(use_display(x)) << x.server.err();

    const auto ctx = shell::build_shell_context();
    // Local images: a screenshot of an instance is shown, a picture elsewhere in the data
    // folder is not.
    std::string icon;
    for (const auto& f : ctx.files.files)
        if (f.key.starts_with("/assets/icon-")) icon = *shell::read_embedded(ctx.files, f.key);
    const auto shown = paths::data_dir() / "instances/1.21/screenshots/shot 1.png";
    const auto hidden = paths::data_dir() / "secret.png";
    testkit::write_file(shown, icon);
    testkit::write_file(hidden, icon);
    std::string probe = PROBE;
    probe.replace(probe.find("IMAGES"), 6, Json::array({shown.string(), hidden.string()}).dump());
    // The window's own plugin commands, each through the shell's table, with its answer. Those
    // that wait for a person (dialogs) or take the window away (hide, close) are left out.
    const std::vector<std::tuple<std::string, Json, Json>> natives = {
        {"plugin:window|is_maximized", Json::object(), {{"ok", false}}},
        {"plugin:window|is_minimized", Json::object(), {{"ok", false}}},
        {"plugin:window|is_visible", Json::object(), {{"ok", true}}},
        {"plugin:window|title", Json::object(), {{"ok", "Quarven Launcher"}}},
        {"plugin:webview|set_webview_zoom", {{"value", 1}}, {{"ok", nullptr}}},
        {"plugin:webview|set_webview_zoom", {{"value", 0}}, {{"error", "The zoom value is missing."}}},
        {"plugin:window|maximize", Json::object(), {{"ok", nullptr}}},
        {"plugin:window|unmaximize", Json::object(), {{"ok", nullptr}}},
        {"plugin:window|toggle_maximize", Json::object(), {{"ok", nullptr}}},
        {"plugin:window|internal_toggle_maximize", Json::object(), {{"ok", nullptr}}},
        {"plugin:window|minimize", Json::object(), {{"ok", nullptr}}},
        {"plugin:window|show", Json::object(), {{"ok", nullptr}}},
        {"plugin:window|set_focus", Json::object(), {{"ok", nullptr}}},
        {"plugin:updater|check", Json::object(), {{"ok", nullptr}}},
        {"plugin:window|start_dragging", Json::object(), {{"ok", nullptr}}},
    };
    Json calls = Json::array();
    for (const auto& [cmd, args, answer] : natives) calls.push_back(Json::array({cmd, args}));
    probe.replace(probe.find("NATIVES"), 7, calls.dump());
    // Calls whose whole message is nested this deep: a call is bounded as the bridge bounds it.
    // (Values nested much deeper than 20,000 levels never leave the page: WebKit's page process
    // fails on them while sending.)
    const std::size_t depth = 64;
    probe.replace(probe.find("DEPTHS"), 6, Json::array({depth, depth + 1, 20'000}).dump());

    shell::Window window(ctx);
    WINDOW = &window;
    bool had_window = false;
    const std::string shot = (testkit::temp_root() / "window.png").string();
    std::atomic<bool> shot_saved{false};
    bool shot_taken = false;  // the prober's own: the first screenshot is asked for once
    const std::string zoom_shot = (testkit::temp_root() / "window-zoom.png").string();
    std::atomic<bool> zoom_shot_saved{false};

    tasks::Cancel stop;
    std::thread prober([&] {
        // Two page loads (the second with the stored size) on a loaded machine: a wide bound.
        const auto end = std::chrono::steady_clock::now() + 100s;
        while (std::chrono::steady_clock::now() < end && stop.sleep(250ms)) {
            bool reported, zoomed;
            {
                std::lock_guard lock(REPORT_LOCK);
                reported = REPORT.has_value();
                zoomed = ZOOM_REPORT.has_value();
            }
            if (zoomed) {
                window.post_main([&] {
                    zoom_shot_saved = window.save_screenshot(zoom_shot);
                    window.exit(0);
                });
                return;
            }
            if (reported && !shot_taken) {
                shot_taken = true;
                window.post_main([&] { shot_saved = window.save_screenshot(shot); });
                continue;
            }
            window.post_main([&, reported] { window.evaluate(reported ? ZOOM_PROBE : probe); });
        }
        window.exit(3);
    });
    const int code = window.run({.setup = [&] { had_window = window.has_window("main"); }, .on_exit = {}});
    stop.cancel();
    prober.join();
    ASSERT_EQ(code, 0) << "the page never reported";
    EXPECT_TRUE(had_window);

    Json r;
    {
        std::lock_guard lock(REPORT_LOCK);
        r = *REPORT;
    }
    EXPECT_EQ(r["size"]["ok"]["width"], 1180) << r;
    EXPECT_EQ(r["size"]["ok"]["height"], 740) << r;
    EXPECT_EQ(r["settings"]["ok"]["memoryMb"], 4096) << r;
    // A failure object crosses from the window to the page without its key order.
    EXPECT_EQ(nlohmann::json(r["unknown"]), nlohmann::json({{"error", "Command no_such_command not found"}, {"code", "unknown-command"}}));
    EXPECT_EQ(nlohmann::json(r["exit"]), nlohmann::json({{"error", "Command plugin:process|exit not allowed by ACL"}, {"code", "not-allowed"}}));
    EXPECT_EQ(r["version"], Json({{"ok", "0.7.32"}}));
    ASSERT_EQ(r["natives"].size(), natives.size()) << r["natives"];
    for (std::size_t i = 0; i < natives.size(); ++i) {
        const auto& [cmd, args, answer] = natives[i];
        EXPECT_EQ(r["natives"][i], Json::array({cmd, answer})) << args;
    }
    EXPECT_EQ(r["deep"], Json::parse(R"([{"ok":"0.7.32"},{"error":"Malformed command call"},{"error":"Malformed command call"}])"));
    EXPECT_EQ(nlohmann::json(r["heard"]), nlohmann::json::parse(R"([{"name":"test://ping","payload":{"n":7}}])")) << "only listened events cross";
    EXPECT_EQ(r["title"], "Quarven Launcher") << r;
    ASSERT_TRUE(r["languages"].is_array() && !r["languages"].empty()) << r["languages"];
    EXPECT_EQ(r["languages"][0], "fr") << r["languages"];
    // The sign-in screen in the language the page has a table for: French once its table is
    // registered, until then the next on the list that has one.
    const std::string language = window_language_for_fr_de();
    EXPECT_EQ(r["lang"], language);
    EXPECT_EQ(r["tagline"], window_table_text(language, "login.tagline")) << r["tagline"];
    EXPECT_EQ(r["shown"], Json::array({128, -1}));
    EXPECT_EQ(r["background"], "rgb(11, 14, 21)");
    EXPECT_EQ(r["splash"], "flex") << "the page's stylesheet applies";
    EXPECT_EQ(r["iconShown"], true) << "the embedded icon loads";
    EXPECT_EQ(r["evalBlocked"], true) << "the content security policy reached the page";
    EXPECT_FALSE(services.server.requests().empty()) << "the page checked its connection";

    ASSERT_TRUE(shot_saved);
    const Patch icon_patch = accent_patch(shot);
    EXPECT_GE(icon_patch.count, 400) << "the page isn't drawn in the screenshot";
    EXPECT_GE(icon_patch.width, 40);
    EXPECT_GE(icon_patch.height, 40);
    // Kept beside the build for a person to look at.
    std::error_code ec;
    std::filesystem::copy_file(shot, std::filesystem::current_path() / "window-main.png",
                               std::filesystem::copy_options::overwrite_existing, ec);

    // The stored scale went through the web view's zoom, not the CSS zoom of a plain browser:
    // the page is 1.25 times narrower in its own pixels than the view.
    Json z;
    {
        std::lock_guard lock(REPORT_LOCK);
        z = *ZOOM_REPORT;
    }
    ASSERT_TRUE(z["view"].is_number() && z["page"].is_number()) << z;
    EXPECT_NEAR(z["page"].get<double>(), z["view"].get<double>() / 1.25, 1.0) << z;
    EXPECT_EQ(z["cssZoom"], "") << z;
    ASSERT_TRUE(zoom_shot_saved);
    std::filesystem::copy_file(zoom_shot, std::filesystem::current_path() / "window-zoom.png",
                               std::filesystem::copy_options::overwrite_existing, ec);
}

TEST(Window, TheProgramOpensItsWindowWhenThereIsADisplay) {
    LoopbackServices services;
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << x.server.err();
    testkit::Process app({QUARVEN_LAUNCHER_EXE}, {{"DISPLAY", x.display}, {"NO_AT_BRIDGE", "1"}, {NO_COMPOSITING, "1"}});
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end && app.out().find("running") == std::string::npos)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(app.out(), "Quarven Launcher 0.7.32 is running.\n") << app.err();
    std::this_thread::sleep_for(1s);  // let the page load before asking it to end
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20s), 0) << app.err();
}

// The launcher's window among GTK's toplevels: the one that holds the page.
GtkWindow* main_window() {
    GList* all = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* l = all; l; l = l->next)
        if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data)); child && std::string_view(G_OBJECT_TYPE_NAME(child)) == "WebKitWebView")
            found = GTK_WINDOW(l->data);
    g_list_free(all);
    return found;
}

// What a window manager hears from the window: its requests to maximize (_NET_WM_STATE with
// the maximized states) and to minimize (WM_CHANGE_STATE to the iconic state), sent to the
// root window, where this process listens as a window manager would.
struct WindowManagerEars {
    std::atomic<bool> maximize{false}, minimize{false};
    WindowManagerEars() {
        GdkWindow* root = gdk_get_default_root_window();
        gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_SUBSTRUCTURE_MASK));
        gdk_window_add_filter(nullptr, &WindowManagerEars::hear, this);
    }
    ~WindowManagerEars() { gdk_window_remove_filter(nullptr, &WindowManagerEars::hear, this); }
    static GdkFilterReturn hear(GdkXEvent* raw, GdkEvent*, gpointer self) {
        const auto* ev = static_cast<XEvent*>(raw);
        if (ev->type != ClientMessage) return GDK_FILTER_CONTINUE;
        auto* ears = static_cast<WindowManagerEars*>(self);
        const std::string_view type = gdk_x11_get_xatom_name(ev->xclient.message_type);
        const auto named = [&](int i) {
            return ev->xclient.data.l[i] ? std::string_view(gdk_x11_get_xatom_name(ev->xclient.data.l[i])) : std::string_view();
        };
        if (type == "_NET_WM_STATE" && ev->xclient.data.l[0] == 1 && named(1).starts_with("_NET_WM_STATE_MAXIMIZED"))
            ears->maximize = true;
        if (type == "WM_CHANGE_STATE" && ev->xclient.data.l[0] == IconicState) ears->minimize = true;
        return GDK_FILTER_CONTINUE;
    }
};

// What the page's title bar shows, once it shows: its window buttons on each side, in order.
constexpr const char* FRAME_PROBE = R"JS((() => {
  if (window.__frameProbe || document.readyState !== 'complete' || !document.querySelector('[data-titlebar]')) return;
  window.__frameProbe = 1;
  const side = s => [...document.querySelectorAll(`[data-titlebar] [data-controls="${s}"] [data-control]`)].map(b => b.dataset.control);
  window.webkit.messageHandlers.invoke.postMessage({cmd: 'window_test_report', args: {
    layout: window.__quarvenWindowControls ?? null, start: side('start'), end: side('end')}});
})())JS";

struct FrameSeen {
    Json page;
    bool client_frame = false;         // GTK draws the frame (the "csd" style)
    bool solid_frame = false;          // ... solid, as without a compositor
    bool told_no_decorations = false;  // the window manager was asked to draw nothing
    int page_top = -1, page_left = -1; // where the page starts in the window
    std::string shot;                  // the window as the page first showed, frame included
    bool maximize = false, minimize = false, closed = false;
};

// Opens the window, reads what its frame and the page's bar are, and presses the page's
// window buttons: minimize and maximize (a window manager hears them), then close.
FrameSeen open_and_press_controls() {
    {
        std::lock_guard lock(REPORT_LOCK);
        REPORT.reset();
    }
    const auto ctx = shell::build_shell_context();
    shell::Window window(ctx);
    WindowManagerEars ears;
    FrameSeen seen;
    tasks::Cancel stop;
    std::atomic<int> stage{0};
    std::thread prober([&] {
        const auto end = std::chrono::steady_clock::now() + 60s;
        auto pressed = end;
        while (std::chrono::steady_clock::now() < end && stop.sleep(200ms)) {
            Json report;
            {
                std::lock_guard lock(REPORT_LOCK);
                if (REPORT) report = *REPORT;
            }
            if (report.is_null()) {
                window.post_main([&] { window.evaluate(FRAME_PROBE); });
            } else if (stage == 0) {
                stage = 1;
                pressed = std::chrono::steady_clock::now();
                window.post_main([&] {
                    GtkWindow* win = main_window();
                    if (!win) return;
                    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win));
                    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(win));
                    seen.client_frame = gtk_style_context_has_class(style, "csd") || gtk_style_context_has_class(style, "solid-csd");
                    seen.solid_frame = gtk_style_context_has_class(style, "solid-csd");
                    GdkWMDecoration decorations{};
                    seen.told_no_decorations = gw && gdk_window_get_decorations(gw, &decorations) && decorations == 0;
                    int x = 0, y = 0;
                    if (gtk_widget_translate_coordinates(gtk_bin_get_child(GTK_BIN(win)), GTK_WIDGET(win), 0, 0, &x, &y))
                        seen.page_left = x, seen.page_top = y;
                    const std::string shot = (testkit::temp_root() / "window-frame.png").string();
                    if (window.save_screenshot(shot)) seen.shot = shot;
                    window.evaluate("for (const c of ['minimize', 'maximize']) document.querySelector(`[data-titlebar] [data-control=\"${c}\"]`)?.click()");
                });
            } else if (stage == 1 && report["end"].empty() && report["start"].empty()) {
                break;  // no buttons to press
            } else if (stage == 1 && ((ears.maximize && ears.minimize) || std::chrono::steady_clock::now() > pressed + 10s)) {
                stage = 2;
                window.post_main([&] { window.evaluate("document.querySelector('[data-titlebar] [data-control=\"close\"]')?.click()"); });
            } else if (stage == 2 && std::chrono::steady_clock::now() > pressed + 20s) {
                break;
            }
        }
        window.exit(3);
    });
    const int code = window.run({});
    stop.cancel();
    prober.join();
    // What the prober posted and the loop didn't reach runs now, while this window is alive,
    // not in the next window's loop.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    seen.closed = code == 0;
    seen.maximize = ears.maximize;
    seen.minimize = ears.minimize;
    std::lock_guard lock(REPORT_LOCK);
    if (REPORT) seen.page = *REPORT;
    return seen;
}

// The page's bar is the window's only title bar: GTK draws the frame without a title bar of its
// own and the window manager is told to draw none; the page draws the buttons in the desktop's
// layout and they minimize, maximize and close the window. The switch brings the system's title
// bar back, and then the page draws no buttons.
TEST(Window, ThePagesBarIsTheOnlyTitleBarUnlessTheSwitchAsksForTheSystems) {
    LoopbackServices services;
    Xvfb x;
    ASSERT_TRUE(use_display(x)) << x.server.err();
    g_object_set(gtk_settings_get_default(), "gtk-decoration-layout", "close,minimize:maximize", nullptr);

    ::unsetenv("QUARVEN_SYSTEM_TITLEBAR");
    const FrameSeen own = open_and_press_controls();
    EXPECT_EQ(own.page.value("layout", Json()), "close,minimize:maximize");
    EXPECT_EQ(own.page.value("start", Json()), Json::parse(R"(["close","minimize"])"));
    EXPECT_EQ(own.page.value("end", Json()), Json::parse(R"(["maximize"])"));
    EXPECT_TRUE(own.client_frame);
    EXPECT_GE(own.page_top, 0);
    EXPECT_LT(own.page_top, 12) << "only the frame's edge lies above the page, no title bar";
    // No compositor here: GTK draws the frame solid, and it is the page's colour all round, not
    // the theme's light border.
    EXPECT_TRUE(own.solid_frame);
    ASSERT_FALSE(own.shot.empty());
    const winkit::Picture shot = winkit::read_picture(own.shot);
    const auto& bg = shell::build_shell_context().window.background;
    int frame = 0, unlike = 0;
    for (int row = 0; row < shot.height; ++row)
        for (int col = 0; col < shot.width; ++col) {
            const bool page = col >= own.page_left && col < shot.width - own.page_left && row >= own.page_top &&
                              row < shot.height - own.page_left;
            if (page) continue;
            ++frame;
            if (!winkit::Picture::near(shot.at(col, row), {bg.r, bg.g, bg.b}, 6)) ++unlike;
        }
    EXPECT_GT(frame, 4 * shot.width) << "the frame lies around the page";
    EXPECT_EQ(unlike, 0) << "of " << frame << " pixels of the frame; top left " << shot.at(0, 0)[0] << "," << shot.at(0, 0)[1]
                         << "," << shot.at(0, 0)[2];
    EXPECT_TRUE(own.told_no_decorations);
    EXPECT_TRUE(own.minimize) << "the page's minimize button reached the window manager";
    EXPECT_TRUE(own.maximize) << "the page's maximize button reached the window manager";
    EXPECT_TRUE(own.closed) << "the page's close button closed the window";

    ::setenv("QUARVEN_SYSTEM_TITLEBAR", "1", 1);
    struct Unset {
        ~Unset() { ::unsetenv("QUARVEN_SYSTEM_TITLEBAR"); }
    } unset;
    const FrameSeen system = open_and_press_controls();
    EXPECT_EQ(system.page.value("layout", Json(0)), Json()) << "the page hears no layout";
    EXPECT_EQ(system.page.value("start", Json()), Json::array());
    EXPECT_EQ(system.page.value("end", Json()), Json::array());
    EXPECT_EQ(system.page_top, 0);
    EXPECT_FALSE(system.client_frame);
    EXPECT_FALSE(system.told_no_decorations);
}

TEST(Window, TheSystemTitleBarSwitch) {
    const std::pair<const char*, bool> cases[] = {{nullptr, false}, {"1", true}, {"TRUE", true}, {"yes", true}, {"on", true},
                                                  {"0", false}, {"", false}, {"off", false}, {"no", false}};
    for (const auto& [value, system] : cases) {
        if (value) ::setenv("QUARVEN_SYSTEM_TITLEBAR", value, 1);
        else ::unsetenv("QUARVEN_SYSTEM_TITLEBAR");
        EXPECT_EQ(shell::system_title_bar(), system) << (value ? value : "unset");
    }
    ::unsetenv("QUARVEN_SYSTEM_TITLEBAR");
}

TEST(Window, CompositesWithGlOnlyWhereAGpuAnswers) {
    const std::filesystem::path dri = testkit::temp_root() / "dri";
    std::filesystem::create_directories(dri);
    EXPECT_FALSE(shell::gpu_compositing(testkit::temp_root() / "no-dri"));
    EXPECT_FALSE(shell::gpu_compositing(dri));
    testkit::write_file(dri / "card0", "");
    EXPECT_FALSE(shell::gpu_compositing(dri)) << "a display node alone";
    testkit::write_file(dri / "renderD128", "");
    EXPECT_TRUE(shell::gpu_compositing(dri));
}

TEST(Window, WithoutAGpuTheDisplayOpensWithoutLoadingGl) {
    if (shell::gpu_compositing()) GTEST_SKIP() << "a GPU answers here";
    Xvfb x;
    ASSERT_TRUE(use_display(x)) << x.server.err();
    std::ifstream maps("/proc/self/maps");
    std::string loaded;
    for (std::string line; std::getline(maps, line);)
        if (line.find("_dri.so") != std::string::npos || line.find("libLLVM") != std::string::npos) loaded += line + "\n";
    EXPECT_EQ(loaded, "");
    EXPECT_STREQ(std::getenv("GDK_GL"), "") << "handed on to the programs the launcher starts";
}

// Work posted to the main loop and not run when the loop ends, or when the window goes without
// its loop ever running, is freed then: it never runs on a later loop, where the window would
// be gone.
TEST(Window, PostedWorkTheLoopNeverRanIsFreedWithTheLoopAndNeverRunsLater) {
    LoopbackServices services;
    Xvfb x;
    ASSERT_TRUE(use_display(x)) << x.server.err();
    const auto ctx = shell::build_shell_context();
    std::atomic<int> ran{0};
    const auto later = [&ran](std::shared_ptr<int> held) { return [held, &ran] { ++ran; }; };
    const auto drain = [] {
        while (g_main_context_iteration(nullptr, FALSE)) {}
    };

    auto unrun = std::make_shared<int>(0);
    const std::weak_ptr<int> unrun_seen = unrun;
    {
        shell::Window window(ctx);
        ASSERT_TRUE(window.post_main(later(std::move(unrun))));
    }
    EXPECT_TRUE(unrun_seen.expired()) << "the closure outlived its window";

    // The quit goes first: the closure posted after it is left when the loop ends.
    auto left = std::make_shared<int>(0);
    const std::weak_ptr<int> left_seen = left;
    shell::Window window(ctx);
    bool posted = false;
    const int code = window.run({.setup = [&] {
                                     window.exit(0);
                                     posted = window.post_main(later(std::move(left)));
                                 },
                                 .on_exit = {}});
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(posted);
    EXPECT_TRUE(left_seen.expired()) << "the closure outlived its loop";
    EXPECT_FALSE(window.post_main(later(std::make_shared<int>(0)))) << "the loop has ended";
    drain();
    EXPECT_EQ(ran, 0);
}

// A screenshot copied while the window runs is on the display's clipboard: read back through
// GTK as another program would ask for it, it has the file's size and pixels.
TEST(Window, ScreenshotCopyPutsThePictureOnTheClipboard) {
    LoopbackServices services;
    Xvfb x;
    ASSERT_TRUE(use_display(x)) << x.server.err();

    const std::vector<std::uint8_t> pixels = {255, 0,  0,  255, 0,  255, 0,  255, 0,  0,  255, 255,
                                              10,  20, 30, 128, 40, 50,  60, 200, 70, 80, 90,  255};
    testkit::write_file(paths::instance_dir("1.21") / "screenshots" / "shot.png", pngw::rgba(3, 2, pixels));
    const auto ctx = shell::build_shell_context();
    auto window = std::make_shared<shell::Window>(ctx);
    shell::install(window);

    std::optional<commands::Answer> answer;
    int width = 0, height = 0;
    std::vector<std::uint8_t> read;
    std::thread caller;
    tasks::Cancel stop;
    std::thread watchdog([&] {
        if (stop.sleep(60s)) window->exit(3);
    });
    const int code = window->run({.setup = [&] {
                                      caller = std::thread([&] {
                                          answer = testkit::call("screenshot_copy", {{"mc", "1.21"}, {"file", "shot.png"}});
                                          window->post_main([&] {
                                              GdkPixbuf* pb = gtk_clipboard_wait_for_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
                                              if (pb && gdk_pixbuf_get_n_channels(pb) == 4) {
                                                  width = gdk_pixbuf_get_width(pb), height = gdk_pixbuf_get_height(pb);
                                                  const guchar* px = gdk_pixbuf_read_pixels(pb);
                                                  for (int y = 0; y < height; ++y)
                                                      read.insert(read.end(), px + y * gdk_pixbuf_get_rowstride(pb),
                                                                  px + y * gdk_pixbuf_get_rowstride(pb) + width * 4);
                                              }
                                              if (pb) g_object_unref(pb);
                                              window->exit(0);
                                          });
                                      });
                                  },
                                  .on_exit = {}});
    stop.cancel();
    watchdog.join();
    if (caller.joinable()) caller.join();
    shell::install(nullptr);
    ASSERT_EQ(code, 0) << "the clipboard never answered";
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->has_value()) << testkit::refusal(*answer);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(read, pixels);
}

}  // namespace
