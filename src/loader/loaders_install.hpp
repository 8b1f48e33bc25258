// The Forge and NeoForge installers (loaders_install.cpp).
#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/jsonutil_fwd.hpp"
#include "core/progress.hpp"
#include "core/tasks.hpp"

namespace loaders {

// The version file that the loader's installer writes for the triple. A triple installed before
// (its marker .quarven-loader names a version file that reads) is answered at once; otherwise the
// installer's published SHA-1 is fetched, the jar downloaded and checked against it, and run with
// `java` ("-jar", the jar, "--installClient", the data folder) in loader-installers, in a process
// group of its own that the time limit or a cancellation kills. Throws installer_url's errors,
// "Couldn't get the checksum of the {} installer" (caused by the fetch's failure), UserError
// "The {} installer's checksum doesn't look right.", the download's failure, the jar readers'
// errors, "The {} installer names an unexpected version.", "Couldn't start the {} installer"
// (caused by the system's error), "The {} installer took too long." and "The {} installer didn't
// finish (exit code N | signal N). The launcher log has its last lines." Blocking.
Json forge_like(const progress::Sink& sink, std::string_view loader, std::string_view mc, std::string_view loader_version,
                const std::filesystem::path& java, const tasks::Cancel& cancel = tasks::exiting());

// versions/<loader>-<mc>-<loader version>/.quarven-loader (the id cleaned): names the version
// the installer of the triple wrote. While it does, forge_like runs no installer.
std::filesystem::path loader_marker(std::string_view loader, std::string_view mc, std::string_view loader_version);

// The installer's address on the loader's maven. Throws UserError "That loader version doesn't
// look right." when either version can't go into it, "{loader} has no installer." for a loader
// other than "forge" and "neoforge".
std::string installer_url(std::string_view loader, std::string_view mc, std::string_view loader_version);

// The JSON of the entry "version.json" of the installer jar. Throws the file's own error, and
// UserError "The installer isn't a valid jar.", "The installer has no version.json." or "The
// installer's version.json is damaged." (with the cause nested). Blocking.
Json installer_version_json(const std::filesystem::path& jar);

// versions/<id>/<id>.json as JSON (the id cleaned). Throws "{path} is missing" caused by the
// system's error, or UserError "The loader's version file is damaged." caused by the parse error.
Json read_version(std::string_view id);

// The step every installer run passes first: UserError "The {shown} installer can't be checked:
// {url} isn't a secure (https) address." unless secure_address allows the url.
void check_installer_address(std::string_view shown, const std::string& url);
// The SHA-1 the maven publishes beside an installer ("{url}.sha1"), after the address check.
// Throws "Couldn't get the checksum of the {shown} installer" caused by the fetch's failure, and
// UserError "The {shown} installer's checksum doesn't look right." unless it starts with 40
// hexadecimal digits. Blocking.
std::string installer_sha1(std::string_view shown, const std::string& url, const tasks::Cancel& cancel);

namespace test_hooks {
// In place of the 20 min limit on an installer run.
void set_installer_limit(std::chrono::milliseconds limit);
}  // namespace test_hooks

}  // namespace loaders
