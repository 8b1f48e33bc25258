// Installing a hosted server's Java and software, and the game versions a server type offers.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonutil_value.hpp"
#include "hosting/hosting.hpp"

namespace hosting {

namespace fs = std::filesystem;

// How long the NeoForge installer may run before its process group is killed.
inline constexpr std::chrono::milliseconds INSTALLER_LIMIT = std::chrono::minutes(20);

// Throws "{url} isn't a secure (https) address." unless endpoints::secure_address allows it:
// what the launcher downloads to run comes only over a channel nobody can alter on the way.
void require_secure(const std::string& url);
// Throws UserError "Unknown server type." unless the loader is one of the five, exactly.
void check_loader(std::string_view loader);
// Not empty, and only digits and ".".
bool release_like(std::string_view version);
// The newest NeoForge version for the game version: stable ones (no "-") first; later entries
// win among equals. Nothing when none serves it.
std::optional<std::string> neoforge_for(const std::vector<std::string>& versions, std::string_view mc);
// "libraries/net/neoforged/neoforge/{version}/unix_args.txt" ("win_args.txt" for Windows).
std::string neoforge_args_file(std::string_view version, bool windows);

struct JavaFor {
    fs::path java;
    std::string component;
    Json version;  // the game version's version file
};
// The game version's version file and its Java runtime, made ready with "Preparing Java ({})"
// and "Downloading Java" progress for the server. Blocking; throws.
JavaFor java_for(std::string_view id, std::string_view mc);

// Installs the record's Java runtime and server software into its folder and sets
// "javaComponent", "loaderVersion" and "launch"; progress goes out for the record's id. Throws
// the failure with its causes. Blocking.
void install_software(ServerConfig& record, std::chrono::milliseconds installer_limit = INSTALLER_LIMIT);

// --- Game versions a server type offers

// How long a fetched list is answered again without asking its source.
inline constexpr std::chrono::seconds VERSIONS_FRESH{600};

// The type's release versions, newest first, each once; cached per type for ten minutes by
// `now`. Throws UserError "Unknown server type." and the sentence for a source that fails.
std::vector<std::string> versions(std::string_view loader, const std::function<std::chrono::steady_clock::time_point()>& now);

namespace test_hooks {
// Empties the game version cache.
void clear_versions();
}  // namespace test_hooks

}  // namespace hosting
