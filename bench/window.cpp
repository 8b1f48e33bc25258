// The real window, measured: the launcher program started under an X server of its own (Xvfb,
// no GPU), on a session bus and a keyring of its own, with a data folder of its own whose
// account is signed in against loopback fakes of the sign-in services; every other outside
// service is one loopback server that knows no path.
//
//   bench_window [--launcher PATH] [--rounds N] [--dir PATH] [--settle-s N] [--idle-s N] [--shots]
//
// --launcher: the program measured (by default the one this build made).
// Each round starts the program afresh and measures the time until its window is mapped, until
// the window shows anything (and the processor time each process spent until then), and until
// the signed-in page (its rail) shows; the memory of the program and its WebKit processes
// (resident set, summed) and their processor use while left alone, at rest on Home and on every
// rail page in turn; then every rail page again and Home, and the memory after each of the two
// passes. A page is left alone --settle-s seconds (10)
// after it is reached, then its processor use is taken over --idle-s seconds (5). Figures are
// printed as min / median / max over the rounds. --shots keeps a picture of each page (first
// round) in the work folder. The program runs on its own session bus (dbus-run-session), which
// ends with it and takes every service started on it along; the program and the X server are
// ended before it returns.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "account/auth.hpp"
#include "core/endpoints.hpp"
#include "kit.hpp"
#include "support/fake_server.hpp"
#include "support/png_writer.hpp"
#include "support/process.hpp"
#include "support/signin_fake.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The rail's pages in its order; digit: the page's Ctrl+digit, 0 for none (reached by a click).
struct RailPage {
    const char* id;
    int digit;
};
constexpr RailPage RAIL[] = {{"home", 1},    {"versions", 2},  {"mods", 3},        {"worlds", 4},
                             {"servers", 5}, {"skins", 6},     {"cosmetics", 7},   {"friends", 8},
                             {"leaderboard", 9}, {"gallery", 0}, {"settings", 0}};

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// --- the program's processes

// The process and every descendant of it.
std::vector<pid_t> tree_of(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::ifstream in(e.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        // pid (comm) state ppid ...: the name may hold spaces, so read after its last ')'.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        pid_t ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && state != 'Z')
            children.emplace(ppid, std::stoi(name));
    }
    std::vector<pid_t> out{root};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto [from, to] = children.equal_range(out[i]);
        for (auto it = from; it != to; ++it) out.push_back(it->second);
    }
    return out;
}

std::string name_of(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/comm", pid));
    std::string name;
    std::getline(in, name);
    return name;
}

// Resident memory in KiB, by the process's name.
std::map<std::string, long> rss_of(pid_t root) {
    std::map<std::string, long> out;
    for (const pid_t pid : tree_of(root)) {
        std::ifstream in(fmt::format("/proc/{}/status", pid));
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("VmRSS:")) out[name_of(pid)] += std::stol(line.substr(6));
    }
    return out;
}

long total(const std::map<std::string, long>& by_name) {
    long sum = 0;
    for (const auto& [name, kib] : by_name) sum += kib;
    return sum;
}

// User and system time of the processes, in clock ticks.
long ticks_of(const std::vector<pid_t>& pids) {
    long sum = 0;
    for (const pid_t pid : pids) {
        std::ifstream in(fmt::format("/proc/{}/stat", pid));
        std::string line;
        if (!std::getline(in, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        unsigned long utime = 0, stime = 0;
        // Fields 3..15 after the name: state ppid pgrp session tty tpgid flags minflt cminflt
        // majflt cmajflt utime stime.
        if (std::sscanf(line.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                        &stime) == 2)
            sum += static_cast<long>(utime + stime);
    }
    return sum;
}

// The share of one core the processes used over `span`, in percent.
double cpu_percent(const std::vector<pid_t>& pids, std::chrono::seconds span) {
    const long before = ticks_of(pids);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(span);
    const double secs = seconds_since(t0);
    return 100.0 * static_cast<double>(ticks_of(pids) - before) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / secs;
}

// The program and the X server while they run, for a stop by a signal: each is ended before
// this process goes (the program's WebKit processes end with it).
std::atomic<pid_t> PROGRAM{0}, X_SERVER{0};

extern "C" void on_stop(int sig) {
    for (const pid_t pid : {PROGRAM.load(), X_SERVER.load()})
        if (pid > 0) ::kill(pid, SIGKILL);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// A window that went between two requests is no reason to end.
extern "C" int ignore_x_error(::Display*, XErrorEvent*) {
    return 0;
}

// --- the display

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB, rows top to bottom
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Where the rail's marker of the current page stands: its column, top and height.
struct Marker {
    int x = 0, top = 0, height = 0;
};

class Display {
public:
    explicit Display(const std::string& name) : dpy_(XOpenDisplay(name.c_str())) {
        if (!dpy_) throw std::runtime_error("can't open the display " + name);
        XSetErrorHandler(ignore_x_error);
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(dpy_, &event, &error, &major, &minor)) throw std::runtime_error("the X server has no XTEST");
    }
    ~Display() { XCloseDisplay(dpy_); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // The mapped top-level window of the process, when there is one.
    std::optional<Window> window_of(pid_t pid) {
        const Atom wm_pid = XInternAtom(dpy_, "_NET_WM_PID", False);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        std::optional<Window> found;
        if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &count)) return found;
        for (unsigned i = 0; i < count && !found; ++i) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(dpy_, children[i], &a) || a.map_state != IsViewable || a.width < 200) continue;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(dpy_, children[i], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                                   &data) == Success &&
                data && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid)
                found = children[i];
            if (data) XFree(data);
        }
        if (children) XFree(children);
        return found;
    }

    Picture picture(Window w) {
        XWindowAttributes a{};
        Picture out;
        if (!XGetWindowAttributes(dpy_, w, &a)) return out;
        XImage* image = XGetImage(dpy_, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
        if (!image) return out;
        out.width = a.width, out.height = a.height;
        out.pixels.resize(static_cast<std::size_t>(a.width) * a.height);
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                out.pixels[static_cast<std::size_t>(y) * a.width + x] = static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF);
        XDestroyImage(image);
        return out;
    }

    void focus(Window w) {
        XSetInputFocus(dpy_, w, RevertToParent, CurrentTime);
        XSync(dpy_, False);
    }

    // Ctrl+digit, as typed.
    void control_digit(int digit) {
        const KeyCode ctrl = XKeysymToKeycode(dpy_, XK_Control_L);
        const KeyCode key = XKeysymToKeycode(dpy_, XK_0 + digit);
        XTestFakeKeyEvent(dpy_, ctrl, True, 0);
        XTestFakeKeyEvent(dpy_, key, True, 10);
        XTestFakeKeyEvent(dpy_, key, False, 10);
        XTestFakeKeyEvent(dpy_, ctrl, False, 10);
        XSync(dpy_, False);
    }

    void move(Window w, int x, int y) {
        Window child = 0;
        int rx = 0, ry = 0;
        XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), x, y, &rx, &ry, &child);
        XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), rx, ry, 0);
        XSync(dpy_, False);
    }

    void click(Window w, int x, int y) {
        move(w, x, y);
        XTestFakeButtonEvent(dpy_, 1, True, 10);
        XTestFakeButtonEvent(dpy_, 1, False, 10);
        XSync(dpy_, False);
    }

private:
    ::Display* dpy_;
};

// Anything drawn: the window is no longer one colour.
bool painted(const Picture& p) {
    if (p.pixels.empty()) return false;
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i < p.pixels.size() && colours.size() < 8; i += 97) colours.insert(p.pixels[i]);
    return colours.size() >= 8;
}

// The rail's marker: a bar three pixels wide of one colour, as tall as a rail item (30 to 64
// pixels), the leftmost such bar in the window's left 160 columns.
std::optional<Marker> marker_in(const Picture& p) {
    for (int x = 0; x + 3 < std::min(p.width, 160); ++x) {
        for (int y = 0; y < p.height;) {
            const std::uint32_t c = p.at(x, y);
            int end = y + 1;
            while (end < p.height && p.at(x, end) == c) ++end;
            const int length = end - y;
            if (length >= 30 && length <= 64 && y > 0 && end < p.height) {
                bool bar = true;
                for (int k = y; k < end && bar; k += 3)
                    bar = p.at(x + 1, k) == c && p.at(x + 2, k) == c && p.at(x + 3, k) != c;
                if (bar) return Marker{x, y, length};
            }
            y = end;
        }
    }
    return std::nullopt;
}

void save_png(const Picture& p, const fs::path& file) {
    std::vector<std::uint8_t> rgba;
    rgba.reserve(p.pixels.size() * 4);
    for (const std::uint32_t c : p.pixels) {
        rgba.push_back(static_cast<std::uint8_t>(c >> 16));
        rgba.push_back(static_cast<std::uint8_t>(c >> 8));
        rgba.push_back(static_cast<std::uint8_t>(c));
        rgba.push_back(255);
    }
    testkit::write_file(file, pngw::rgba(static_cast<std::uint32_t>(p.width), static_cast<std::uint32_t>(p.height), rgba));
}

// --- one round

struct Options {
    fs::path launcher;
    int rounds = 3;
    fs::path dir;
    std::chrono::seconds settle{10}, idle{5};
    bool shots = false;
};

struct PageFigures {
    double rss_mib = 0;
    double cpu = 0;  // percent of one core while left alone
};

struct Round {
    double mapped = 0, first_paint = 0, signed_in = 0;
    double rest_cpu = 0;
    std::map<std::string, double> rest_by_process;  // MiB
    // Processor time (user and system) spent until the first paint, in seconds, by process: on
    // a busy machine it tells the start's own work from the wait for a core.
    std::map<std::string, double> paint_cpu_by_process;
    std::vector<PageFigures> first_pass, second_pass;
    double after_first = 0, after_second = 0;  // MiB, back on Home
    std::vector<std::string> problems;
};

template <typename Cond>
bool wait_for(Cond cond, std::chrono::milliseconds limit, std::chrono::milliseconds step = 25ms) {
    const auto end = Clock::now() + limit;
    while (!cond()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

double mib(long kib) {
    return static_cast<double>(kib) / 1024.0;
}

// Ends the program and every process it started: SIGTERM, then SIGKILL for what is left after
// ten seconds. Answers the processes that had to be killed.
std::vector<pid_t> end_program(testkit::Process& program) {
    const std::vector<pid_t> tree = tree_of(program.pid());
    program.signal(SIGTERM);
    program.wait(10s);
    std::vector<pid_t> killed;
    for (const pid_t pid : tree) {
        if (pid == program.pid() || ::kill(pid, 0) != 0) continue;
        const bool gone = wait_for([&] { return ::kill(pid, 0) != 0 || name_of(pid).empty(); }, 2s, 50ms);
        if (!gone) {
            ::kill(pid, SIGKILL);
            killed.push_back(pid);
        }
    }
    return killed;
}

Round run_round(const Options& o, const std::string& display, const std::string& refresh_token, int number) {
    Round r;
    const fs::path root = o.dir / fmt::format("round{}", number);
    fs::remove_all(root);
    for (const char* d : {"data", "home/.local/share", "run"}) fs::create_directories(root / d);
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_CONFIG_HOME", (root / "data").c_str(), 1);
    auth::adopt_account({.id = "5c1b2a3d4e5f60718293a4b5c6d7e8f9", .name = "BenchPlayer"}, refresh_token);

    const auto t0 = Clock::now();
    testkit::Process program({o.launcher.string()}, {{"DISPLAY", display},
                                                      {"NO_AT_BRIDGE", "1"},
                                                      {"HOME", (root / "home").string()},
                                                      {"XDG_CONFIG_HOME", (root / "data").string()},
                                                      {"XDG_DATA_HOME", (root / "home/.local/share").string()},
                                                      {"XDG_RUNTIME_DIR", (root / "run").string()}});
    PROGRAM = program.pid();
    Display x(display);
    std::optional<Window> window;
    try {
        if (!wait_for([&] { return (window = x.window_of(program.pid())).has_value(); }, 60s))
            throw std::runtime_error("the window never showed: " + program.err());
        r.mapped = seconds_since(t0);
        if (!wait_for([&] { return painted(x.picture(*window)); }, 60s)) throw std::runtime_error("the window stayed empty");
        r.first_paint = seconds_since(t0);
        for (const pid_t pid : tree_of(program.pid()))
            r.paint_cpu_by_process[name_of(pid)] += static_cast<double>(ticks_of({pid})) / static_cast<double>(::sysconf(_SC_CLK_TCK));
        if (!wait_for([&] { return marker_in(x.picture(*window)).has_value(); }, 90s))
            throw std::runtime_error("the signed-in page never showed");
        r.signed_in = seconds_since(t0);

        // Out of the way of every hover.
        x.focus(*window);
        const Picture first = x.picture(*window);
        x.move(*window, first.width - 5, first.height - 5);
        const auto left_alone = [&](const char* name, bool shot) {
            std::this_thread::sleep_for(o.settle);
            PageFigures f;
            f.cpu = cpu_percent(tree_of(program.pid()), o.idle);
            f.rss_mib = mib(total(rss_of(program.pid())));
            if (shot) save_png(x.picture(*window), o.dir / "shots" / fmt::format("{}.png", name));
            return f;
        };
        const PageFigures rest = left_alone("rest", o.shots && number == 1);
        r.rest_cpu = rest.cpu;
        for (const auto& [name, kib] : rss_of(program.pid())) r.rest_by_process[name] += mib(kib);

        // Home, then the next page: the marker's step is an item's height. The marker slides from
        // item to item, so it is read once it stands still (the same place 150 ms apart).
        const auto still_marker = [&](const auto& wanted) {
            std::optional<Marker> last, now;
            wait_for(
                [&] {
                    last = std::exchange(now, marker_in(x.picture(*window)));
                    return now && last && now->top == last->top && wanted(*now);
                },
                10s, 150ms);
            return now;
        };
        x.control_digit(1);
        const std::optional<Marker> home = still_marker([](const Marker&) { return true; });
        x.control_digit(2);
        const std::optional<Marker> second =
            still_marker([&](const Marker& m) { return home && m.top != home->top; });
        if (!home || !second || second->top <= home->top) throw std::runtime_error("the rail's marker didn't move");
        const int step = second->top - home->top;
        const auto go = [&](std::size_t index) {
            const RailPage& page = RAIL[index];
            if (page.digit) x.control_digit(page.digit);
            else x.click(*window, home->x + 24, home->top + static_cast<int>(index) * step + step / 2);
            // At once out of the rail: a pointer left on an item brings up its tooltip over the rail.
            x.move(*window, first.width - 5, first.height - 5);
            // Items of a fractional height: the marker's top may stray a pixel or two from a
            // whole step's multiple further down.
            const int want = home->top + static_cast<int>(index) * step;
            const auto reached = [&] {
                const auto m = marker_in(x.picture(*window));
                return m && std::abs(m->top - want) <= step / 4;
            };
            if (!wait_for(reached, 15s)) {
                const fs::path shot = o.dir / "missed" / fmt::format("round{}-{}.png", number, page.id);
                save_png(x.picture(*window), shot);
                r.problems.push_back(fmt::format("round {}: didn't reach {} (the window: {})", number, page.id, shot.string()));
            }
        };
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t i = 0; i < std::size(RAIL); ++i) {
                go(i);
                (pass == 0 ? r.first_pass : r.second_pass).push_back(left_alone(RAIL[i].id, o.shots && number == 1 && pass == 0));
            }
            go(0);
            std::this_thread::sleep_for(o.settle);
            (pass == 0 ? r.after_first : r.after_second) = mib(total(rss_of(program.pid())));
        }
    } catch (const std::exception& e) {
        r.problems.push_back(fmt::format("round {}: {}", number, e.what()));
    }
    for (const pid_t pid : end_program(program))
        r.problems.push_back(fmt::format("round {}: process {} was left running and killed", number, pid));
    PROGRAM = 0;
    fs::remove_all(root);
    return r;
}

// --- the figures

void line(const char* name, const std::vector<double>& values, const char* format, const std::string& note = "") {
    const bench::Spread s = bench::spread(values);
    const auto cell = [&](double v) { return fmt::format(fmt::runtime(format), v); };
    std::printf("  %-40s %10s %10s %10s%s%s\n", name, cell(s.min).c_str(), cell(s.median).c_str(), cell(s.max).c_str(),
                note.empty() ? "" : "  ", note.c_str());
}

template <typename F>
std::vector<double> each(const std::vector<Round>& rounds, F of) {
    std::vector<double> out;
    for (const Round& r : rounds) out.push_back(of(r));
    return out;
}

int run(const Options& o) {
    std::printf("The launcher's window under Xvfb, %d round%s; load average %s at the start\n", o.rounds,
                o.rounds == 1 ? "" : "s", bench::load_average().c_str());
    std::printf("Pages left alone %lld s, then their processor use taken over %lld s.\n",
                static_cast<long long>(o.settle.count()), static_cast<long long>(o.idle.count()));
    std::fflush(stdout);
    testkit::set_temp_root(o.dir);
    fs::create_directories(o.dir / "home");
    ::setenv("HOME", (o.dir / "home").c_str(), 1);

    // Every outside service: one loopback server that knows no path; then the sign-in services'
    // fakes in place of theirs.
    fake::Server services;
    for (const auto& e : endpoints::all())
        ::setenv(fmt::format("QUARVEN_URL_{}", e.name).c_str(), services.url().c_str(), 1);
    fake::SignIn signin;
    signin.set_profile({{"id", "5c1b2a3d4e5f60718293a4b5c6d7e8f9"}, {"name", "BenchPlayer"},
                        {"skins", Json::array()}, {"capes", Json::array()}});

    // A keyring, unlocked, on this program's own bus, for the account's token.
    testkit::Process keyring({"/bin/sh", "-c", "echo -n bench | gnome-keyring-daemon --unlock --components=secrets"});
    if (keyring.wait(30s) != 0) throw std::runtime_error("the keyring didn't start: " + keyring.err());

    testkit::Process xvfb({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
    if (!wait_for([&] { return xvfb.out().find('\n') != std::string::npos; }, 20s))
        throw std::runtime_error("Xvfb didn't start: " + xvfb.err());
    const std::string display = ":" + xvfb.out().substr(0, xvfb.out().find('\n'));
    X_SERVER = xvfb.pid();

    std::vector<Round> rounds;
    for (int n = 1; n <= o.rounds; ++n) {
        rounds.push_back(run_round(o, display, signin.seed_refresh(), n));
        std::printf("  round %d done\n", n);
        std::fflush(stdout);
    }
    xvfb.signal(SIGTERM);
    xvfb.wait(10s);
    X_SERVER = 0;

    std::printf("\n  %-40s %10s %10s %10s   (%d rounds)\n", "", "min", "median", "max", o.rounds);
    line("window mapped, s", each(rounds, [](const Round& r) { return r.mapped; }), "{:.2f}");
    line("first paint, s", each(rounds, [](const Round& r) { return r.first_paint; }), "{:.2f}");
    line("signed-in page shown, s", each(rounds, [](const Round& r) { return r.signed_in; }), "{:.2f}");
    // A figure per process, with the sum over them first.
    const auto by_process = [&](const char* title, std::map<std::string, double> Round::*figures, const char* format) {
        line(title, each(rounds, [&](const Round& r) {
                 double sum = 0;
                 for (const auto& [name, v] : r.*figures) sum += v;
                 return sum;
             }), format);
        std::set<std::string> names;
        for (const Round& r : rounds)
            for (const auto& [name, v] : r.*figures) names.insert(name);
        for (const std::string& name : names)
            line(fmt::format("  of which {}", name).c_str(), each(rounds, [&](const Round& r) {
                     const auto it = (r.*figures).find(name);
                     return it == (r.*figures).end() ? 0.0 : it->second;
                 }), format);
    };
    by_process("processor until first paint, s", &Round::paint_cpu_by_process, "{:.2f}");
    by_process("memory at rest, MiB", &Round::rest_by_process, "{:.0f}");
    line("processor at rest, % of a core", each(rounds, [](const Round& r) { return r.rest_cpu; }), "{:.1f}");
    double worst_cpu = 0;
    std::string worst_page;
    for (std::size_t i = 0; i < std::size(RAIL); ++i) {
        for (int pass = 0; pass < 2; ++pass) {
            const auto of = [&](const Round& r) -> const std::vector<PageFigures>& { return pass == 0 ? r.first_pass : r.second_pass; };
            if (std::any_of(rounds.begin(), rounds.end(), [&](const Round& r) { return of(r).size() <= i; })) continue;
            const auto cpu = each(rounds, [&](const Round& r) { return of(r)[i].cpu; });
            line(fmt::format("{} ({}), memory MiB", RAIL[i].id, pass + 1).c_str(),
                 each(rounds, [&](const Round& r) { return of(r)[i].rss_mib; }), "{:.0f}");
            line(fmt::format("{} ({}), processor %", RAIL[i].id, pass + 1).c_str(), cpu, "{:.1f}");
            if (bench::spread(cpu).median > worst_cpu) worst_cpu = bench::spread(cpu).median, worst_page = RAIL[i].id;
        }
    }
    const auto first = each(rounds, [](const Round& r) { return r.after_first; });
    const auto second = each(rounds, [](const Round& r) { return r.after_second; });
    line("every page, then Home: memory MiB", first, "{:.0f}");
    line("every page again, then Home: memory MiB", second, "{:.0f}");
    std::vector<double> growth;
    for (std::size_t i = 0; i < first.size(); ++i)
        if (first[i] > 0) growth.push_back(second[i] / first[i]);
    const double g = bench::spread(growth).median;
    line("second pass / first pass", growth, "{:.3f}", fmt::format("goal at most 1.10: {}", g <= 1.10 ? "met" : "missed"));
    std::printf("  the busiest page left alone: %s at %.1f %% of a core (goal under 2: %s)\n", worst_page.c_str(), worst_cpu,
                worst_cpu < 2 ? "met" : "missed");
    std::printf("  load average %s at the end\n", bench::load_average().c_str());
    int rc = 0;
    for (const Round& r : rounds)
        for (const std::string& p : r.problems) {
            std::fprintf(stderr, "%s\n", p.c_str());
            rc = 1;
        }
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    if (!testkit::on_own_session_bus(argc, argv)) return 1;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, on_stop);
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        Options o;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--shots") {
                o.shots = true;
                continue;
            }
            if (i + 1 >= args.size()) throw std::runtime_error("option " + args[i] + " needs a value");
            const std::string& v = args[++i];
            if (args[i - 1] == "--launcher") o.launcher = v;
            else if (args[i - 1] == "--rounds") o.rounds = std::max(1, std::stoi(v));
            else if (args[i - 1] == "--dir") o.dir = v;
            else if (args[i - 1] == "--settle-s") o.settle = std::chrono::seconds(std::max(0, std::stoi(v)));
            else if (args[i - 1] == "--idle-s") o.idle = std::chrono::seconds(std::max(1, std::stoi(v)));
            else throw std::runtime_error("unknown option " + args[i - 1]);
        }
        if (o.launcher.empty()) o.launcher = QUARVEN_LAUNCHER_EXE;
        const bool own_root = o.dir.empty();
        o.dir = bench::work_root(o.dir);
        const int rc = run(o);
        if (own_root && !o.shots) fs::remove_all(o.dir);
        else std::printf("work folder: %s\n", o.dir.c_str());
        return rc;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
