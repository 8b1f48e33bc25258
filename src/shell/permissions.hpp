// Which of the shell's own plugin commands ("plugin:<plugin>|<command>") the page may call.
// The catalogue holds every permission the shell's plugins define; the page's permissions are
// the resolved union of a fixed list of grants from it.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct Permission {
    std::string id;                    // "allow-close", "default-urls"
    std::vector<std::string> allow;    // commands it allows
    std::vector<std::string> deny;     // commands it denies
    std::vector<std::string> urls;     // a URL scope (the opener's only)
};

struct PluginPermissions {
    std::string plugin;                 // "core:window", "opener"
    std::vector<Permission> permissions;
    std::vector<std::string> defaults;  // the set "default": permission ids, or "<plugin>:default"
};

struct PermissionCatalogue {
    std::vector<PluginPermissions> plugins;
    const PluginPermissions* find(std::string_view plugin) const;
};

struct AllowedCommand {
    std::vector<std::string> windows = {"main"};  // glob patterns of window labels
    bool localOnly = true;                        // only pages the program serves itself
};

struct PagePermissions {
    std::map<std::string, std::vector<AllowedCommand>, std::less<>> allowed;  // by command key
    std::map<std::string, std::vector<AllowedCommand>, std::less<>> denied;
    std::map<std::string, std::vector<std::string>, std::less<>> pluginUrlScopes;  // plugin -> allowed URL globs

    // Whether the page in window `label`, of a local origin or not, may call `key`.
    bool allows(std::string_view key, std::string_view label, bool local) const;
    // Whether a plugin's URL scope admits `url` (for the opener).
    bool url_allowed(std::string_view plugin, std::string_view url) const;
};

// "Command {key} not allowed by ACL"
std::string not_allowed(std::string_view key);

PermissionCatalogue permission_catalogue();
// What the page of window "main" is granted, as permission references.
std::vector<std::string> page_grants();
// Resolves references like "core:default", "core:window:allow-close", "dialog:default".
// Throws std::logic_error for a reference the catalogue doesn't define.
PagePermissions resolve_permissions(const PermissionCatalogue& catalogue, const std::vector<std::string>& grants);

// "*" any run of characters, "?" one character; case-sensitive.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace shell
