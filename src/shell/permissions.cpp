/*
 * Turns a built-in table of plugins and commands into the set of calls the page may make.
 * permission_catalogue expands the table into named permissions, resolve_permissions follows the
 * references from page_grants through it, and the resulting PagePermissions answers by command
 * key, window label and origin. Nothing is allowed unless a grant leads to it, and a matching
 * denial overrides an allowance. Command names and call keys have underscores, while permission
 * ids have dashes.
 */
#include "shell/permissions.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

namespace shell {
namespace {

// One plugin's row in the table. A lone "*" in defaults stands for all of its commands; an empty
// defaults makes a default set that grants nothing.
struct PluginDef {
    const char* plugin;
    std::vector<std::string> commands;
    std::vector<std::string> defaults;  // commands whose allow-permission is in the default set
};

// The shell's plugins and their commands.
const std::vector<PluginDef>& plugin_defs() {
    // Built once, on the first call. A command added here gets an allow and a deny permission.
    // Where the row's defaults are "*" and page_grants holds the plugin's default, as with
    // browser, the page may call the new command at once. No grant names clipboard-manager, so its
    // commands stay refused.
    static const std::vector<PluginDef> defs = {
        {"core:app",
         {"version", "name", "shell_version", "identifier", "bundle_type", "app_show", "app_hide",
          "default_window_icon", "set_app_theme", "set_dock_visibility", "fetch_data_store_identifiers",
          "remove_data_store", "register_listener", "remove_listener", "supports_multiple_windows"},
         {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener", "remove_listener",
          "supports_multiple_windows"}},
        {"core:event", {"listen", "unlisten", "emit", "emit_to"}, {"listen", "unlisten", "emit", "emit_to"}},
        {"core:image", {"new", "from_bytes", "from_path", "rgba", "size"}, {"new", "from_bytes", "from_path", "rgba", "size"}},
        {"core:menu",
         {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
          "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
          "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"},
         {"*"}},
        {"core:path",
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
         {"*"}},
        {"core:resources", {"close"}, {"close"}},
        {"core:tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
          "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"},
         {"*"}},
        {"core:webview",
         {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools", "create_webview",
          "create_webview_window", "set_webview_size", "set_webview_position", "set_webview_focus",
          "set_webview_auto_resize", "set_webview_zoom", "set_webview_background_color", "webview_close", "reparent",
          "clear_all_browsing_data", "webview_hide", "webview_show", "print"},
         {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
        {"core:window",
         {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
          "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
          "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
          "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
          "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize", "close", "hide",
          "maximize", "minimize", "set_focus", "show", "start_dragging", "toggle_maximize", "unmaximize", "center",
          "destroy", "set_title", "set_size", "set_min_size", "set_max_size", "set_position", "set_fullscreen",
          "set_decorations", "set_always_on_top", "set_always_on_bottom", "set_resizable", "set_maximizable",
          "set_minimizable", "set_closable", "set_enabled", "set_icon", "set_shadow", "set_effects", "set_theme",
          "set_background_color", "set_skip_taskbar", "set_cursor_grab", "set_cursor_visible", "set_cursor_icon",
          "set_cursor_position", "set_ignore_cursor_events", "set_content_protected", "set_progress_bar",
          "set_badge_count", "set_badge_label", "set_overlay_icon", "set_title_bar_style",
          "set_visible_on_all_workspaces", "set_size_constraints", "set_focusable", "request_user_attention",
          "start_resize_dragging", "unminimize", "toggle_fullscreen"},
         {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
          "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
          "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
          "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
          "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"}},
        {"clipboard-manager",
         {"read_text", "write_text", "read_image", "write_image", "read_html", "write_html", "clear"},
         {}},
        {"dialog", {"message", "open", "save", "ask", "confirm"}, {"message", "open", "save"}},
        {"opener", {"open_url", "open_path", "reveal_item_in_dir"}, {"open_url", "reveal_item_in_dir"}},
        {"process", {"exit", "restart"}, {"exit", "restart"}},
        {"updater", {"check", "download", "install", "download_and_install"}, {"*"}},
        // The page's own settings in the data folder, in either shell.
        {"page-store", {"load", "save"}, {"*"}},
        // What the browser bridge offers in place of the window's choosers: files sent in and
        // saved out, and the folder chooser's listing.
        {"browser", {"upload", "abandon", "release", "save_target", "offer", "folders"}, {"*"}},
    };
    return defs;
}

// The plugins "core:default" brings in. Each needs a row in plugin_defs, or resolving that
// reference throws; a core row left out here is reached only by a grant that names it.
constexpr std::string_view CORE_PLUGINS[] = {"core:app",  "core:event",     "core:image",
                                             "core:menu", "core:path",      "core:resources",
                                             "core:tray", "core:webview",   "core:window"};

std::string dashed(std::string s) {
    std::replace(s.begin(), s.end(), '_', '-');
    return s;
}

// "core:window" -> "window": how the page's command keys name a plugin.
std::string_view key_plugin(std::string_view plugin) {
    return plugin.starts_with("core:") ? plugin.substr(5) : plugin;
}

}  // namespace

const PluginPermissions* PermissionCatalogue::find(std::string_view plugin) const {
    for (const auto& p : plugins)
        if (p.plugin == plugin) return &p;
    return nullptr;
}

PermissionCatalogue permission_catalogue() {
    PermissionCatalogue cat;
    for (const auto& def : plugin_defs()) {
        PluginPermissions p{def.plugin, {}, {}};
        for (const auto& cmd : def.commands) {
            // For set_focus the ids are allow-set-focus and deny-set-focus, but the command inside
            // keeps its underscore, because the call keys are built from it.
            p.permissions.push_back({"allow-" + dashed(cmd), {cmd}, {}, {}});
            p.permissions.push_back({"deny-" + dashed(cmd), {}, {cmd}, {}});
        }
        // The size is checked first, so an empty defaults list isn't indexed.
        const bool all = def.defaults.size() == 1 && def.defaults[0] == "*";
        for (const auto& cmd : all ? def.commands : def.defaults) p.defaults.push_back("allow-" + dashed(cmd));
        if (p.plugin == "opener") {
            // This permission carries no command, only the URL patterns url_allowed checks. It
            // comes with "opener:default"; "opener:allow-open-url" alone would leave the opener
            // without patterns, and url_allowed would then refuse every URL.
            p.permissions.push_back({"allow-default-urls", {}, {}, {"mailto:*", "tel:*", "http://*", "https://*"}});
            p.defaults.push_back("allow-default-urls");
        }
        cat.plugins.push_back(std::move(p));
    }
    // A group with no permissions of its own. Its defaults hold a colon, as in "core:app:default",
    // so resolve_permissions takes them as whole references.
    PluginPermissions core{"core", {}, {}};
    for (auto plugin : CORE_PLUGINS) core.defaults.push_back(std::string(plugin) + ":default");
    cat.plugins.push_back(std::move(core));
    return cat;
}

std::vector<std::string> page_grants() {
    // The default of core:window covers its queries and internal_toggle_maximize, so the other
    // window commands the page needs are granted one by one.
    return {"core:default",
            "core:window:allow-close",
            "core:window:allow-hide",
            "core:window:allow-maximize",
            "core:window:allow-minimize",
            "core:window:allow-set-focus",
            "core:window:allow-show",
            "core:window:allow-start-dragging",
            "core:window:allow-toggle-maximize",
            "core:window:allow-unmaximize",
            "core:webview:allow-set-webview-zoom",
            "dialog:default",
            "opener:default",
            // The page may restart the program after an update, but not end it.
            "process:allow-restart",
            "updater:default",
            "page-store:default",
            "browser:default"};
}

// Follows each reference down to single permissions and gathers what they allow, deny and scope.
// "core:default" leads to "core:app:default", then to "core:app:allow-version", which ends as the
// key "plugin:app|version". Default sets mustn't lead back to themselves, or the recursion
// wouldn't end.
PagePermissions resolve_permissions(const PermissionCatalogue& catalogue, const std::vector<std::string>& grants) {
    PagePermissions out;
    // A reference is "<plugin>:<permission>"; the plugin part may itself hold a colon.
    auto resolve = [&](auto& self, const std::string& ref) -> void {
        // The last colon splits it: "core:window:allow-close" gives plugin "core:window" and id
        // "allow-close". Splitting at the first would look for a plugin called core.
        const auto colon = ref.rfind(':');
        if (colon == std::string::npos) throw std::logic_error("bad permission reference " + ref);
        const std::string plugin = ref.substr(0, colon), id = ref.substr(colon + 1);
        const PluginPermissions* p = catalogue.find(plugin);
        if (!p) throw std::logic_error("unknown plugin in permission " + ref);
        if (id == "default") {
            for (const auto& member : p->defaults)
                self(self, member.find(':') == std::string::npos ? plugin + ":" + member : member);
            return;
        }
        const auto it = std::find_if(p->permissions.begin(), p->permissions.end(),
                                     [&](const Permission& perm) { return perm.id == id; });
        if (it == p->permissions.end()) throw std::logic_error("unknown permission " + ref);
        const std::string prefix = fmt::format("plugin:{}|", key_plugin(plugin));
        // The empty braces take AllowedCommand's own defaults: window "main", local pages only. A
        // command granted twice gets two equal entries, which changes nothing, as one match is
        // enough.
        for (const auto& cmd : it->allow) out.allowed[prefix + cmd].push_back({});
        for (const auto& cmd : it->deny) out.denied[prefix + cmd].push_back({});
        // Indexing creates the entry even for a plugin without URLs; it is erased below if still
        // empty. Patterns from an earlier reference stay, and repeated ones are added once.
        auto& scope = out.pluginUrlScopes[std::string(key_plugin(plugin))];
        for (const auto& url : it->urls)
            if (std::find(scope.begin(), scope.end(), url) == scope.end()) scope.push_back(url);
        if (scope.empty()) out.pluginUrlScopes.erase(std::string(key_plugin(plugin)));
    };
    for (const auto& g : grants) resolve(resolve, g);
    return out;
}

// An entry counts only when both origin and window label fit. Under page_grants,
// "plugin:window|close" is allowed for label "main" on a local page and refused for the same label
// when local is false.
bool PagePermissions::allows(std::string_view key, std::string_view label, bool local) const {
    auto matches = [&](const AllowedCommand& e) {
        if (e.localOnly && !local) return false;
        return std::any_of(e.windows.begin(), e.windows.end(),
                           [&](const std::string& w) { return glob_match(w, label); });
    };
    // Denials are looked at first, so one that matches wins however many grants allow the key.
    if (const auto d = denied.find(key); d != denied.end() && std::any_of(d->second.begin(), d->second.end(), matches))
        return false;
    const auto a = allowed.find(key);
    return a != allowed.end() && std::any_of(a->second.begin(), a->second.end(), matches);
}

bool PagePermissions::url_allowed(std::string_view plugin, std::string_view url) const {
    const auto it = pluginUrlScopes.find(plugin);
    if (it == pluginUrlScopes.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(), [&](const std::string& p) { return glob_match(p, url); });
}

std::string not_allowed(std::string_view key) {
    return fmt::format("Command {} not allowed by ACL", key);
}

// Walks both strings with one remembered star instead of recursing: star is the place of the
// latest "*" taken as a wildcard, and mark is where in the text its run ends.
bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p, ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the star takes one more character and matching resumes after it. With
            // "a*bc" on "abbc", the first b fits but c doesn't, so the star takes that b and "bc"
            // fits the rest.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Anything but stars left in the pattern is a failure: "main" on "mai" stops with p at 3 of 4.
    return p == pattern.size();
}

}  // namespace shell
