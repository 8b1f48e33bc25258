#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "core/paths.hpp"

namespace files {
namespace {

[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

std::string temp_suffix() {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 rng{std::random_device{}()};
    return fmt::format(".{}.{}{:08x}.tmp", ::getpid(), counter++, rng());
}

void write_all(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno(fmt::format("write {}", path.string()));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), path.string());
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) throw std::system_error(EIO, std::generic_category(), path.string());
    return std::move(out).str();
}

std::optional<std::string> try_read(const fs::path& path) {
    try {
        return read(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void write_atomic(const fs::path& path, std::string_view bytes) {
    fs::path tmp = path;
    tmp += temp_suffix();
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw_errno(fmt::format("create {}", tmp.string()));
    try {
        write_all(fd, bytes, tmp);
        if (::fsync(fd) != 0) throw_errno(fmt::format("sync {}", tmp.string()));
        if (::close(fd) != 0) {
            ::unlink(tmp.c_str());
            throw_errno(fmt::format("close {}", tmp.string()));
        }
    } catch (...) {
        ::close(fd);
        ::unlink(tmp.c_str());
        throw;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw std::system_error(err, std::generic_category(), fmt::format("rename to {}", path.string()));
    }
    // Make the rename itself durable.
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

bool is_plain_relative(std::string_view rel) {
    if (rel.empty() || rel.front() == '/' || rel.find('\\') != std::string_view::npos) return false;
    if (rel.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (true) {
        const auto slash = rel.find('/', start);
        const auto part = rel.substr(start, slash == std::string_view::npos ? rel.npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::optional<fs::path> safe_join(const fs::path& base, std::string_view rel) {
    if (!is_plain_relative(rel)) return std::nullopt;
    return base / fs::path(rel);
}

bool is_within(const fs::path& base, const fs::path& path) {
    std::error_code ec;
    const fs::path b = fs::weakly_canonical(base, ec);
    if (ec) return false;
    const fs::path p = fs::weakly_canonical(path, ec);
    if (ec) return false;
    auto bi = b.begin();
    auto pi = p.begin();
    for (; bi != b.end(); ++bi, ++pi) {
        if (bi->empty() && std::next(bi) == b.end()) break;  // trailing separator
        if (pi == p.end() || *pi != *bi) return false;
    }
    return true;
}

bool ensure_private_dir(const fs::path& dir) {
    ::mkdir(dir.c_str(), 0700);
    struct stat st{};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

// ---------------------------------------------------------------------------------------------

void keep_broken(const fs::path& path, const std::function<bool(std::string_view)>& readable) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return;  // nothing there to lose
    if (const auto text = try_read(path); text && readable(*text)) return;
    fs::path kept = path;
    kept += ".broken";
    if (::rename(path.c_str(), kept.c_str()) != 0)
        throw_errno(fmt::format("rename {} to {}", path.string(), kept.string()));
    // Names only: no user's folder in the line, and nothing in it that reads as a failure.
    paths::log(fmt::format("Kept the unreadable {} as {}", path.filename().string(), kept.filename().string()));
}

}  // namespace files
