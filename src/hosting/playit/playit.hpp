// The public tunnels of hosted servers, through the playit service and its agent program: the
// service's name, the stored secret, the agent's folder and socket, and its output lines. The
// service's API: playit_api.hpp; the agent and the link of an account: playit_agent.hpp; the
// servers' tunnels: playit_tunnels.hpp; the waits they share: playit_waits.hpp.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace playit {

namespace fs = std::filesystem;

// How messages and log lines name the tunnel service: the name its site and the page use.
inline constexpr std::string_view SERVICE_NAME = "playit.gg";

// The keystore entry that holds the agent secret of the linked account.
inline constexpr std::string_view SECRET_ENTRY = "playit-agent-secret";

// A stored value trimmed of white space at both ends when it is 1 to 256 ASCII hex digits;
// anything else counts as no secret.
std::optional<std::string> valid_secret(std::string_view stored);

// The stored secret; a keystore failure or an invalid value reads as none, and nothing is
// logged. Sets the linked flag to the answer.
std::optional<std::string> load_secret();
// Stores the secret of a newly linked account in the keystore entry, and only there; sets the
// flag when it was stored. The error is the keystore's own text.
std::expected<void, std::string> store_secret(std::string_view secret);
// Deletes the keystore entry, then the secret file; failures are ignored. Clears the flag.
void forget_secret();
// Whether the last load_secret found a secret (and no forget_secret came after it).
bool linked();

// The agent's folder (data folder / "playit"); not made here.
fs::path dir();
// The agent's folder / "agent-secret.toml".
fs::path secret_file();

// Writes the secret for the agent: the private folder is made, an existing file (or a link
// planted in its place) is unlinked, and the file is created exclusively with mode 0600, so
// it never reuses a file that someone else made. The error is the system's own text.
std::expected<void, std::string> write_secret_file(std::string_view secret);
// Deletes the secret file; a missing file or folder is no failure.
void cleanup();

// The agent's socket path as bytes: with Unix sockets `folder` / "quarven-playit-<pid>.sock",
// else the named pipe of that pid.
std::string agent_socket(bool unix_sockets, const fs::path& folder, long pid);
// The socket of the launcher with this pid in the runtime folder (paths::runtime_dir), whose
// paths stay short; none without a runtime folder.
std::optional<std::string> agent_socket_for(long pid);

// The line without terminal escape sequences: an escape goes with the character after it,
// and after "[" with everything up to and including the first ASCII letter.
std::string strip_ansi(std::string_view line);
// The line with the secret (when it has 8 bytes or more) and every run of 48 or more hex
// digits replaced by "[secret]", so no agent line can carry a secret into a log.
std::string redact(std::string_view line, std::string_view secret);

}  // namespace playit
