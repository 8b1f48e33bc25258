// The compiled-in description of the application that the shell needs before anything else
// runs: who the application is and its one window. Built once at start-up, then only read.
#pragma once
#include <cstdint>
#include <string>

namespace shell {

struct AppIdentity {
    std::string productName = "Quarven Launcher";
    std::string version = QUARVEN_VERSION;
    std::string identifier = "net.quarven.launcher.desktopui";
    std::string packageName = "quarven-launcher";
    std::string description = "Quarven Launcher";
    std::string authors = "The Quarven Launcher developers";
};

struct Rgba {
    std::uint8_t r, g, b, a;
};

struct MainWindowSpec {
    std::string label = "main";
    std::string page = "index.html";
    std::string title = "Quarven Launcher";
    double width = 1180.0;
    double height = 740.0;
    double minWidth = 960.0;
    double minHeight = 620.0;
    bool centered = true;
    bool resizable = true;
    Rgba background{0x0b, 0x0e, 0x15, 0xff};
};

struct ShellContext {
    AppIdentity identity;
    MainWindowSpec window;
};

// Builds the context; start-up runs it once on its own thread with an 8 MiB stack.
ShellContext build_shell_context();

}  // namespace shell
