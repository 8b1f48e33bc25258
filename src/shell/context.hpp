// The compiled-in description of the application that the shell needs before anything else
// runs: who the application is, its one window, how the web view is secured, which local
// files the page may show, the self-updater's settings, the page's permissions and the
// embedded page. Built once at start-up, then only read, from any thread.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "shell/embedded.hpp"
#include "shell/permissions.hpp"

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
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    // A frame with resize edges and a shadow. Its title bar is the page's own: GTK draws the
    // frame without one (unless system_title_bar() asks for the system's).
    bool decorations = true;
    Rgba background{0x0b, 0x0e, 0x15, 0xff};
    bool visible = true;
    bool focus = true;
    bool fileDrop = true;       // drops are reported to the page with their paths
    bool zoomHotkeys = false;   // the page sets its own zoom
    bool devtools = false;
    bool incognito = false;     // stored web data (local storage) survives a restart
};

// Local files the page may show through the "asset" protocol. "$CONFIG" is the user's
// configuration folder; "*" is any run of characters within one path component, never a
// leading "."; letter case is ignored.
struct LocalFileScope {
    std::vector<std::string> allow = {
        "$CONFIG/QuarvenLauncher/instances/*/screenshots/*.png",
        "$CONFIG/QuarvenLauncher/instances/*/saves/*/icon.png",
    };
};

struct WebSecurity {
    // Sent with every page response. The page shows text from services and other players and
    // can call every command, so it runs under a strict policy: its own scripts only, images
    // from itself, data:, the asset protocol and https, no objects and no frames.
    std::string contentSecurityPolicy =
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data: asset: https:; font-src 'self' data:; connect-src 'self'; "
        "media-src 'self'; object-src 'none'; frame-src 'none'; child-src 'none'; worker-src 'self'; "
        "frame-ancestors 'none'; base-uri 'self'; form-action 'none'";
    bool freezePrototype = false;
    bool assetProtocol = true;
    LocalFileScope assetScope;
};

struct UpdaterSettings {
    // The feed of the launcher service; "{{current_version}}" is replaced before each check.
    std::vector<std::string> endpoints;
    // Base64 of the two-line minisign public-key file that update packages must be signed
    // with. A build setting (QUARVEN_UPDATER_PUBKEY) with an environment override of the same
    // name; empty means no package is accepted.
    std::string publicKey;
    std::string windowsInstallMode = "passive";
};

// The updater's settings as the context carries them.
UpdaterSettings updater_settings();

struct ShellContext {
    AppIdentity identity;
    MainWindowSpec window;
    WebSecurity security;
    UpdaterSettings updater;
    std::vector<std::string> bundleIcons;       // relative to the source tree
    std::span<const unsigned char> windowIcon;  // 32 x 32 RGBA, row by row from the top
    PermissionCatalogue catalogue;
    PagePermissions permissions;
    EmbeddedFiles files;
};

// Builds the context around the embedded files; start-up runs it once on its own thread with
// an 8 MiB stack.
ShellContext build_shell_context(EmbeddedFiles files = page_files());

}  // namespace shell
