#include "core/paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/timing.hpp"

namespace paths {
namespace {

constexpr std::string_view DATA_FOLDER_NAME = "QuarvenLauncher";

std::optional<fs::path> env_path(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v || v[0] != '/') return std::nullopt;  // relative XDG paths are ignored
    return fs::path(v);
}


// Without any home folder: a per-user private folder, never a shared one. Worked out once,
// since a folder made by mkdtemp must stay the same for the whole run.
fs::path homeless_base() {
    static const fs::path base = [] {
        fs::path dir = fmt::format("/tmp/quarven-launcher-{}", ::getuid());
        std::string why;
        if (!files::ensure_private_dir(dir)) {
            std::string templ = fmt::format("/tmp/quarven-launcher-{}-XXXXXX", ::getuid());
            if (::mkdtemp(templ.data())) dir = templ;
            why = fmt::format("; /tmp/quarven-launcher-{} isn't a private folder of ours", ::getuid());
        }
        // Logged from another thread once the value is known: logging needs the folder.
        std::thread([dir, why] {
            log_quiet(fmt::format("No home folder was found (no XDG_CONFIG_HOME, HOME or password entry){}; "
                                  "keeping the data in {}",
                                  why, dir.string()));
        }).detach();
        return dir;
    }();
    return base;
}

std::string local_time_now() {
    return timing::local_text(std::time(nullptr), "%Y-%m-%d %H:%M:%S");
}

}  // namespace

std::optional<fs::path> home_dir() {
    if (auto home = env_path("HOME")) return home;
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return fs::path(found->pw_dir);
    return std::nullopt;
}

fs::path data_dir() {
    if (auto xdg = env_path("XDG_CONFIG_HOME")) return *xdg / DATA_FOLDER_NAME;
    if (auto home = home_dir()) return *home / ".config" / DATA_FOLDER_NAME;
    return homeless_base() / DATA_FOLDER_NAME;
}

fs::path make_data_dir() {
    fs::path dir = data_dir();
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    ::mkdir(dir.c_str(), 0700);  // EEXIST leaves the user's mode alone
    return dir;
}

fs::path config_file() { return data_dir() / "config.json"; }
fs::path assets_dir() { return data_dir() / "assets"; }
fs::path instance_dir(std::string_view key) { return data_dir() / "instances" / instance_folder(key); }
std::optional<fs::path> runtime_dir() {
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') {
        struct ::stat st{};
        if (::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) return fs::path(xdg);
    }
    fs::path own = fmt::format("/tmp/quarven-launcher-{}-run", ::getuid());
    if (files::ensure_private_dir(own)) return own;
    return std::nullopt;
}

fs::path log_file() { return data_dir() / "logs" / "launcher.log"; }
fs::path old_log_file() { return data_dir() / "logs" / "launcher.old.log"; }

std::string sanitize(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const char32_t c = text::next_codepoint(s, i);
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '+' || c == '-' || c == '.' || c == '_';
        out.push_back(keep ? static_cast<char>(c) : '_');
    }
    return out;
}

std::string instance_folder(std::string_view key) {
    const auto at = key.find('@');
    std::string folder = at == std::string_view::npos
                             ? sanitize(key)
                             : fmt::format("{}@{}", sanitize(key.substr(0, at)), sanitize(key.substr(at + 1)));
    // These would name instances/ itself or the data folder; "@" is no valid key's folder.
    if (folder.empty() || folder == "." || folder == "..") return "@";
    return folder;
}

std::string_view mc_of(std::string_view key) {
    return key.substr(0, key.find('@'));
}

namespace {
std::mutex LOG_WRITE;
// The log whose last line stopped part-way (a full disk): the next write to it ends that line
// first, so no two lines run together.
fs::path LOG_CUT;
}  // namespace

void log_quiet(std::string_view message) {
    const fs::path file = log_file();
    files::Fd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!fd.valid() && errno == ENOENT) {
        std::error_code ec;
        fs::create_directories(make_data_dir() / "logs", ec);
        fd = files::Fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    }
    if (!fd.valid()) return;
    const std::lock_guard hold(LOG_WRITE);
    std::string line = fmt::format("[{}] {}\n", local_time_now(), message);
    if (LOG_CUT == file) line.insert(0, "\n");
    // One write of the whole line: O_APPEND makes it land whole, never interleaved. Only a
    // full disk takes part of it.
    const files::Written written = files::write_counted(fd.get(), line);
    if (written.bytes == line.size()) LOG_CUT.clear();
    else if (written.bytes > 0) LOG_CUT = file;
}

namespace {
std::atomic<LogListener> LISTENER{nullptr};
}

void set_log_listener(LogListener listener) {
    LISTENER = listener;
}

void log(std::string_view message) {
    log_quiet(message);
    if (const auto listener = LISTENER.load()) listener(message);
}

void rotate_log() {
    std::error_code ec;
    const auto size = fs::file_size(log_file(), ec);
    if (ec || size <= LOG_ROTATE_BYTES) return;
    fs::rename(log_file(), old_log_file(), ec);
}

namespace {
// Files of the data folder's top level are written often (settings, report switches, the
// proven-files cache) and a killed launcher leaves its temporaries beside them; instance
// folders are cleaned at their next write.
const commands::StepRegistration SWEEP(commands::Phase::start, 25, "leftover temporary files",
                                       [] { files::remove_stale_temporaries(data_dir()); });
}  // namespace

}  // namespace paths
