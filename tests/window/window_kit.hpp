// What the window tests share: a private X server, every outside service on one loopback
// server, and this process pointed at that display.
#pragma once
#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/endpoints.hpp"
#include "shell/window.hpp"
#include "support/fake_server.hpp"
#include "support/process.hpp"
#include "support/testkit.hpp"

namespace winkit {

using namespace std::chrono_literals;

// Every window test program runs on a session bus of its own.
[[maybe_unused]] static const bool OWN_BUS = testkit::want_own_session_bus();

// Starts Xvfb on a free display and points DISPLAY at it.
struct Xvfb {
    testkit::Process server{{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}};
    std::string display;
    Xvfb() {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end && server.out().find('\n') == std::string::npos)
            std::this_thread::sleep_for(20ms);
        const std::string out = server.out();
        if (out.find('\n') != std::string::npos) display = ":" + out.substr(0, out.find('\n'));
    }
};

// The page checks its connection as soon as it starts: every outside service is this one
// loopback server, which knows no path.
struct LoopbackServices {
    fake::Server server;
    LoopbackServices() {
        for (const auto& e : endpoints::all())
            ::setenv(fmt::format("QUARVEN_URL_{}", e.name).c_str(), server.url().c_str(), 1);
    }
};

// Xvfb has no GPU: WebKit's composited surface is never captured there, so a screenshot
// would show the window's background alone. Without compositing the page itself is drawn.
inline constexpr const char* NO_COMPOSITING = "WEBKIT_DISABLE_COMPOSITING_MODE";

// Points this process at the private X server, without compositing, and connects GTK to it.
inline bool use_display(const Xvfb& x) {
    if (x.display.empty()) return false;
    ::setenv("DISPLAY", x.display.c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv(NO_COMPOSITING, "1", 1);
    return shell::open_display();
}

// A PNG's pixels as red, green and blue, row by row; empty (and a test failure) when it can't
// be read.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::array<int, 3>> rgb;
    const std::array<int, 3>& at(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
    static bool near(const std::array<int, 3>& c, std::array<int, 3> to, int within) {
        return std::abs(c[0] - to[0]) <= within && std::abs(c[1] - to[1]) <= within && std::abs(c[2] - to[2]) <= within;
    }
};

inline Picture read_picture(const std::string& png) {
    GError* error = nullptr;
    GdkPixbuf* pb = gdk_pixbuf_new_from_file(png.c_str(), &error);
    if (!pb) {
        ADD_FAILURE() << (error ? error->message : "unreadable PNG");
        if (error) g_error_free(error);
        return {};
    }
    Picture out;
    out.width = gdk_pixbuf_get_width(pb), out.height = gdk_pixbuf_get_height(pb);
    const int stride = gdk_pixbuf_get_rowstride(pb), n = gdk_pixbuf_get_n_channels(pb);
    const guchar* px = gdk_pixbuf_read_pixels(pb);
    out.rgb.reserve(static_cast<std::size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const guchar* c = px + y * stride + x * n;
            out.rgb.push_back({c[0], c[1], c[2]});
        }
    g_object_unref(pb);
    return out;
}

}  // namespace winkit
