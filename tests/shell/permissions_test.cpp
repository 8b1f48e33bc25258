/*
 * Resolves the page's permissions through the shell context and asks them about command keys,
 * window labels and addresses. A call is judged by three things together: the key, the label of
 * the calling window and whether the page is the program's own. Other tests resolve small grant
 * lists straight from the catalogue, to see unknown names fail and denials win. The last one
 * builds a fresh context with the service address overridden and checks its window, updater and
 * security settings.
 */
#include <gtest/gtest.h>

#include "shell/context.hpp"

namespace {

// The context is built at the first call and shared by the tests that ask here, so the returned
// reference stays valid. A test that changes the environment has to build its own context instead,
// since this one won't be built again.
const shell::PagePermissions& perms() {
    static const auto ctx = shell::build_shell_context();
    return ctx.permissions;
}

TEST(PagePermissions, ThePageMayCallExactlyItsGrants) {
    // Granted commands stand beside refused ones of the same plugin, so a grant that covers a
    // whole plugin by mistake shows up. The upper-case CLOSE pins that keys are compared with
    // their case.
    const std::pair<const char*, bool> cases[] = {
        {"plugin:event|listen", true},
        {"plugin:event|unlisten", true},
        {"plugin:opener|open_url", true},
        {"plugin:opener|reveal_item_in_dir", true},
        {"plugin:opener|open_path", false},
        {"plugin:dialog|open", true},
        {"plugin:dialog|save", true},
        {"plugin:dialog|message", true},
        {"plugin:dialog|ask", false},
        {"plugin:window|is_maximized", true},
        {"plugin:window|minimize", true},
        {"plugin:window|toggle_maximize", true},
        {"plugin:window|close", true},
        {"plugin:window|start_dragging", true},
        {"plugin:window|internal_toggle_maximize", true},
        {"plugin:window|set_title", false},
        {"plugin:window|set_size", false},
        {"plugin:webview|set_webview_zoom", true},
        {"plugin:webview|create_webview", false},
        {"plugin:app|version", true},
        {"plugin:app|app_hide", false},
        {"plugin:process|restart", true},
        {"plugin:process|exit", false},
        {"plugin:updater|check", true},
        {"plugin:updater|download_and_install", true},
        {"plugin:resources|close", true},
        {"plugin:menu|new", true},
        {"plugin:clipboard-manager|read_text", false},
        {"plugin:clipboard-manager|write_text", false},
        {"plugin:clipboard-manager|clear", false},
        {"plugin:page-store|load", true},
        {"plugin:page-store|save", true},
        {"plugin:browser|upload", true},
        {"plugin:browser|folders", true},
        {"plugin:browser|remove", false},
        {"plugin:nothing|here", false},
        {"plugin:window|CLOSE", false},
        {"get_settings", false},  // the program's own commands are not in this set
    };
    for (const auto& [key, allowed] : cases) EXPECT_EQ(perms().allows(key, "main", true), allowed) << key;
}

TEST(PagePermissions, AnotherWindowOrAForeignPageIsRefused) {
    for (const char* key : {"plugin:window|close", "plugin:event|listen", "plugin:app|version"}) {
        EXPECT_FALSE(perms().allows(key, "settings", true)) << key;
        // "main2" begins like the granted label and must still be refused: labels match whole, not
        // by their beginning.
        EXPECT_FALSE(perms().allows(key, "main2", true)) << key;
        EXPECT_FALSE(perms().allows(key, "", true)) << key;
        EXPECT_FALSE(perms().allows(key, "main", false)) << key;
    }
    EXPECT_EQ(shell::not_allowed("plugin:process|exit"), "Command plugin:process|exit not allowed by ACL");
}

TEST(PagePermissions, TheOpenerTakesWebMailAndPhoneAddressesOnly) {
    // "httpx" begins like "http" and has to fail, so the scheme is compared whole. A bare path has
    // no scheme and is refused too.
    const std::pair<const char*, bool> cases[] = {
        {"https://example.org/a?b", true}, {"http://example.org", true}, {"mailto:someone@example.org", true},
        {"tel:+441234", true},             {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
        {"ftp://example.org", false},      {"httpx://example.org", false}, {"/usr/bin/xterm", false},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(perms().url_allowed("opener", url), allowed) << url;
    // The address rules belong to the plugin that is asked for: an address the opener takes is
    // refused under "dialog".
    EXPECT_FALSE(perms().url_allowed("dialog", "https://example.org"));
}

TEST(PagePermissions, AGrantTheCatalogueDoesntDefineIsAnError) {
    const auto cat = shell::permission_catalogue();
    // Two ways to be unknown: a permission missing from a plugin's entries, and a plugin name that
    // isn't there. Both throw instead of being passed over, so a mistyped grant can't go
    // unnoticed.
    EXPECT_THROW(shell::resolve_permissions(cat, {"core:window:allow-fly"}), std::logic_error);
    EXPECT_THROW(shell::resolve_permissions(cat, {"teleport:default"}), std::logic_error);
    const auto deny = shell::resolve_permissions(cat, {"process:default", "process:deny-exit"});
    EXPECT_FALSE(deny.allows("plugin:process|exit", "main", true)) << "a denial wins over a grant";
    // The denial takes away its own command alone; restart from the same default set stays
    // allowed.
    EXPECT_TRUE(deny.allows("plugin:process|restart", "main", true));
}

TEST(ShellContext, HoldsTheWindowUpdaterAndSecuritySettings) {
    ::setenv("QUARVEN_URL_LAUNCHER_SERVICE", "http://127.0.0.1:9/", 1);
    // The override is read while the context is built, so it must be set before this call. It is
    // unset right after, so later tests don't inherit it.
    const auto ctx = shell::build_shell_context();
    ::unsetenv("QUARVEN_URL_LAUNCHER_SERVICE");
    EXPECT_EQ(ctx.window.label, "main");
    EXPECT_EQ(ctx.window.width, 1180.0);
    EXPECT_EQ(ctx.window.height, 740.0);
    EXPECT_EQ(ctx.window.minWidth, 960.0);
    EXPECT_EQ(ctx.window.minHeight, 620.0);
    ASSERT_EQ(ctx.updater.endpoints.size(), 1u);
    // The override's closing slash doesn't double up with the path, and {{current_version}} is
    // still a placeholder here: it is filled in when the feed is asked.
    EXPECT_EQ(ctx.updater.endpoints[0], "http://127.0.0.1:9/v1/launcher/latest?current={{current_version}}");
    EXPECT_EQ(ctx.windowIcon.size(), 4096u);
    const auto& csp = ctx.security.contentSecurityPolicy;
    // The semicolon in "script-src 'self';" is part of the check: it proves that no further source
    // follows 'self' in that directive.
    for (const char* part : {"script-src 'self';", "object-src 'none'", "frame-src 'none'", "img-src 'self' data: asset: https:"})
        EXPECT_NE(csp.find(part), std::string::npos) << part;
    EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
}

}  // namespace
