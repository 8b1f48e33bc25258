/*
 * Keeps the agent's secret in the keystore and, separately, writes it to a private file and names
 * the agent's socket. load_secret(), store_secret() and forget_secret() also update one shared
 * flag, which lets linked() answer without asking the keystore. The file is made by
 * write_secret_file() and removed by cleanup(), which runs at start and whenever the secret is
 * forgotten.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/files.hpp"
#include "core/keystore.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "hosting/playit/playit.hpp"

namespace playit {
namespace {

constexpr std::size_t SECRET_SECRET_MAX = 256;

// False until a load or a store succeeds, so linked() depends on load_secret() having run once for
// a secret kept from an earlier session.
std::atomic<bool> SECRET_LINKED{false};

bool secret_is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// Takes hex digits only, after trimming: " 0aF3 " gives "0aF3", "12g4" gives nothing. Such a value
// also needs no escaping inside the quotes that write_secret_file() puts around it.
std::optional<std::string> valid_secret(std::string_view stored) {
    stored = text::trim(stored);
    if (stored.empty() || stored.size() > SECRET_SECRET_MAX) return std::nullopt;
    for (const char c : stored)
        if (!secret_is_hex(c)) return std::nullopt;
    return std::string(stored);
}

std::optional<std::string> load_secret() {
    std::optional<std::string> secret;
    // A keystore failure, a missing entry and a malformed value all end as no secret, and the flag
    // follows.
    if (const auto stored = keystore::load(SECRET_ENTRY); stored && *stored) secret = valid_secret(**stored);
    SECRET_LINKED.store(secret.has_value());
    return secret;
}

// Doesn't check the secret's form, so pass one that came from valid_secret(). On failure the flag
// keeps its value.
std::expected<void, std::string> store_secret(std::string_view secret) {
    auto stored = keystore::store(SECRET_ENTRY, secret);
    if (stored) SECRET_LINKED.store(true);
    return stored;
}

void forget_secret() {
    SECRET_LINKED.store(false);
    (void)keystore::forget(SECRET_ENTRY);
    cleanup();
}

bool linked() { return SECRET_LINKED.load(); }

fs::path dir() { return paths::data_dir() / "playit"; }

fs::path secret_file() { return dir() / "agent-secret.toml"; }

std::expected<void, std::string> write_secret_file(std::string_view secret) {
    paths::make_data_dir();
    if (!files::ensure_private_dir(dir()))
        return std::unexpected(fmt::format("{} isn't a private folder of ours", dir().string()));
    const fs::path file = secret_file();
    ::unlink(file.c_str());
    // O_EXCL insists on a new file, so an entry that appears after the unlink makes this fail
    // instead of being written to. The mode applies from creation, leaving no moment with wider
    // access.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    const std::string content = fmt::format("secret_key = \"{}\"\n", secret);
    int err = files::write_all(fd, content);
    // Closing can be the first to report a failed write, but an earlier error is the one kept.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(file.c_str());  // a half-written secret helps no one
        return std::unexpected(std::string(std::strerror(err)));
    }
    return {};
}

// The result is ignored, as there is often no file to remove.
void cleanup() { ::unlink(secret_file().c_str()); }

// The pid keeps launchers running side by side apart: 42 gives a name ending in "-42", plus
// ".sock" for a Unix socket. The folder matters only for the latter.
std::string agent_socket(bool unix_sockets, const fs::path& folder, long pid) {
    if (!unix_sockets) return fmt::format("\\\\.\\pipe\\quarven-playit-{}", pid);
    return (folder / fmt::format("quarven-playit-{}.sock", pid)).native();
}

std::optional<std::string> agent_socket_for(long pid) {
    const auto folder = paths::runtime_dir();
    if (!folder) return std::nullopt;
    return agent_socket(true, *folder, pid);
}

// A secret file left by a crash goes before anything else can read it.
const commands::StepRegistration SECRET_CLEANUP_STEP(commands::Phase::start, 50, "playit::cleanup", cleanup);

}  // namespace playit
