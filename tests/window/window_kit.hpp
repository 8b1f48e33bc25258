// What the window tests share: a private X server, every outside service on one loopback
// server, and this process pointed at that display.
#pragma once
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/endpoints.hpp"
#include "shell/window.hpp"
#include "support/fake_server.hpp"
#include "support/process.hpp"

namespace winkit {

using namespace std::chrono_literals;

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

}  // namespace winkit
