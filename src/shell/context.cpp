/*
 * Gathers the settings, icon, permissions and page files into the one ShellContext the shell
 * starts from, most fields keeping the defaults of their types.
 */
#include "shell/context.hpp"

#include <cstdlib>

#include "core/endpoints.hpp"

// Copies the icon file's bytes into read-only data under a fixed symbol. The assembler doesn't
// check the length, so the file must be 4096 bytes: 32 x 32 pixels of 4 bytes.
__asm__(".section .rodata.quarven_window_icon,\"a\"\n"
        ".balign 16\n"
        "quarven_window_icon:\n"
        ".incbin \"" QUARVEN_WINDOW_ICON "\"\n"
        ".previous\n");
extern "C" const unsigned char quarven_window_icon[4096] __asm__("quarven_window_icon");

namespace shell {

UpdaterSettings updater_settings() {
    UpdaterSettings u;
    u.endpoints = {endpoints::url(endpoints::LAUNCHER_SERVICE, "/v1/launcher/latest?current={{current_version}}")};
    const char* key = std::getenv("QUARVEN_UPDATER_PUBKEY");
    // A variable that is set but empty counts as unset, leaving the built-in key.
    u.publicKey = key && *key ? key : QUARVEN_UPDATER_PUBKEY;
    return u;
}

ShellContext build_shell_context(EmbeddedFiles files) {
    ShellContext ctx;
    ctx.updater = updater_settings();
    // macOS adds icons/icon.icns; Linux uses the PNG files.
    ctx.bundleIcons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"};
    ctx.windowIcon = std::span<const unsigned char>(quarven_window_icon, 4096);
    ctx.catalogue = permission_catalogue();
    // Needs the catalogue filled in first.
    ctx.permissions = resolve_permissions(ctx.catalogue, page_grants());
    ctx.files = files;
    return ctx;
}

}  // namespace shell
