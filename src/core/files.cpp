/*
 * Reads, replaces, copies and inspects files straight through Linux system calls, with descriptors
 * owned by Fd. Whole-file writes go through replace_in: a temporary beside the target is filled,
 * synced and renamed over it, and its name carries the writer's process id so that
 * remove_stale_temporaries can later clear what a dead process left. Reads of regular files go
 * through open_regular, which turns away folders, pipes and devices. Another group of functions
 * decides whether a path stays beneath a folder, some by its text alone, others by resolving links
 * on disk. PathLock serialises work on one path within the process. Hooks for tests, each behind
 * its own mutex, make writes and copies fail halfway.
 */
#include "core/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/syscall.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/files_hooks.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace files {
namespace {

constexpr std::string_view TEMP_END = ".tmp";
// The two 8-digit numbers temporary_for writes; temporary_of cuts names by this length, so the two
// must change together.
constexpr std::size_t TEMP_UNIQUE = 16;  // hex digits
constexpr int MAX_LINK_HOPS = 40;

bool lower_hex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A process that can't be signalled by us (EPERM) is running all the same.
bool running(int pid) {
    // Signal 0 delivers nothing; the call just reports whether the process could be signalled.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::optional<Stat> stat_of(const fs::path& path, bool follow) {
    struct ::stat st{};
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
    Stat out;
    out.regular = S_ISREG(st.st_mode);
    out.directory = S_ISDIR(st.st_mode);
    out.link = S_ISLNK(st.st_mode);
    out.size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    const auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    out.modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
    // Seconds before 1970 are negative and would wrap in the unsigned count, so modified_ms then
    // keeps its initial value. 5 s and 250,000,000 ns give 5250.
    if (st.st_mtim.tv_sec >= 0)
        out.modified_ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                          static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
    return out;
}

Regular stopped(Regular::Stop why, int err = 0) {
    Regular out;
    out.stop = why;
    out.error = err;
    return out;
}

// The parts of a link's text as the system reads them: empty parts and "." included.
std::vector<std::string> parts_of(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto slash = text.find('/', start);
        const auto end = slash == std::string_view::npos ? text.size() : slash;
        out.emplace_back(text.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

fs::path join(const fs::path& root, const std::vector<std::string>& parts) {
    fs::path p = root;
    for (const auto& part : parts) p /= part;
    return p;
}

// Component by component; a trailing separator of root doesn't count.
bool starts_with(const fs::path& path, const fs::path& root) {
    auto pi = path.begin();
    for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
        // "/a/b/" ends in an empty component, which is the trailing separator. Comparing
        // components rather than text keeps "/a/bc" from counting as beneath "/a/b".
        if (ri->empty() && std::next(ri) == root.end()) break;
        if (pi == path.end() || *pi != *ri) return false;
    }
    return true;
}

}  // namespace

void throw_errno(int err, const std::string& what) {
    // The generic category matters: errors.cpp recognises a failed system call by it and then
    // reads the value as an errno.
    throw std::system_error(err, std::generic_category(), what);
}

namespace {
// The files a test fills up (fill_disk), and whether it fills any.
std::atomic<bool> FILLING{false};
// Guards FILL. FILLING is the cheap test made first, so that an ordinary write neither takes this
// lock nor looks up its path.
std::mutex FILL_GUARD;
std::function<bool(const fs::path&)> FILL;

// write may take fewer bytes than it is offered, so the rest is offered again until all are taken
// or an error comes. `bytes` tells what landed even when `error` is set.
Written write_some(int fd, std::string_view bytes) noexcept {
    Written out;
    while (out.bytes < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + out.bytes, bytes.size() - out.bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.error = errno;
            break;
        }
        if (n == 0) {
            out.error = EIO;  // taken nothing: no use trying again
            break;
        }
        out.bytes += static_cast<std::size_t>(n);
    }
    return out;
}
}  // namespace

Written write_counted(int fd, std::string_view bytes) noexcept {
    std::error_code ec;
    // The hook chooses by path while just a descriptor is at hand, so the path is read back
    // through /proc.
    if (FILLING.load() && test_hooks::disk_filled(fs::read_symlink(reopen_path(fd), ec))) {
        // Half lands, then the disk is full.
        Written half = write_some(fd, bytes.substr(0, bytes.size() / 2));
        // A real error met while writing the half is kept rather than covered by the pretended
        // one.
        if (!half.error) half.error = ENOSPC;
        return half;
    }
    return write_some(fd, bytes);
}

int write_all(int fd, std::string_view bytes) noexcept {
    return write_counted(fd, bytes).error;
}

std::string read(const fs::path& path) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) throw_errno(errno, path.string());
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) throw_errno(errno, path.string());
    // One read into a string of the file's size; a file that grew meanwhile is read on to its
    // end, one that isn't regular (its size says nothing) is read in pieces.
    std::string out;
    std::size_t used = 0;
    // The extra byte saves growing the buffer just to find the end: a 100-byte file gets 101, the
    // first read fills 100, and the second returns 0 into the byte left over.
    std::size_t want = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1 : 64 * 1024;
    while (true) {
        if (used == out.size()) out.resize(used + want);
        const ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno(errno, path.string());
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
        // Growing by at least what is already read doubles the buffer, so a long stream isn't
        // copied over and over.
        want = std::max<std::size_t>(used, 64 * 1024);
    }
    out.resize(used);
    return out;
}

std::optional<std::string> try_read(const fs::path& path) {
    try {
        return read(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> read_regular(const fs::path& path, std::uint64_t max_bytes) {
    Regular got = read_regular(path, max_bytes, true);
    if (!got.ok()) return std::nullopt;
    return std::move(got.bytes);
}

// Opens for reading and answers the descriptor only for a regular file. O_NONBLOCK keeps the open
// from waiting on a FIFO that has no writer. EISDIR and EINVAL are the answers for an entry of the
// wrong kind, and read_regular relies on those two values.
std::expected<Fd, int> open_regular(const fs::path& path, bool links) {
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links ? 0 : O_NOFOLLOW);
    Fd fd(::open(path.c_str(), flags));
    if (!fd.valid()) return std::unexpected(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
    if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
    if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
    return fd;
}

Regular read_regular(const fs::path& path, std::uint64_t cap, bool links) {
    auto fd = open_regular(path, links);
    if (!fd) {
        const int err = fd.error();
        if (err == EISDIR || err == EINVAL) return stopped(Regular::Stop::not_regular, err);
        // Only an entry that is there as a regular file failed to read; anything else isn't one.
        const auto st = stat_of(path, links);
        // A missing file is thus not_regular with ENOENT, while a regular file we may not read is
        // failed with EACCES.
        if (!st || !st->regular) return stopped(Regular::Stop::not_regular, err);
        return stopped(Regular::Stop::failed, err);
    }
    return read_opened(fd->get(), cap);
}

Regular read_opened(int fd, std::uint64_t cap) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return stopped(Regular::Stop::failed, errno);
    // Checked here as well because the descriptor is the caller's and needn't come from
    // open_regular.
    if (!S_ISREG(st.st_mode)) return stopped(Regular::Stop::not_regular, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    if (static_cast<std::uint64_t>(st.st_size) > cap) return stopped(Regular::Stop::too_big);
    Regular out;
    const std::uint64_t limit = cap + 1;  // one byte past the cap shows a file that grew
    out.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size) + 1, limit)));
    std::size_t got = 0;
    for (;;) {
        // With a cap of 10, a 10-byte file gets an 11-byte buffer, reads 10 and then 0, and
        // passes. If it has grown since fstat, the eleventh byte fills the buffer to the limit,
        // the loop ends, and the size test below answers too_big.
        if (got == out.bytes.size()) {
            if (got >= limit) break;
            out.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, got + 65536)));
        }
        const ssize_t n = ::read(fd, out.bytes.data() + got, out.bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return stopped(Regular::Stop::failed, errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > cap) return stopped(Regular::Stop::too_big);
    out.bytes.resize(got);
    return out;
}

std::string read(const fs::path& path, std::uint64_t cap) {
    Regular got = read_regular(path, cap, true);
    switch (got.stop) {
        case Regular::Stop::none: return std::move(got.bytes);
        case Regular::Stop::too_big: throw_errno(EFBIG, path.string());
        case Regular::Stop::not_regular:
            // The system's text for EINVAL says nothing about the kind of file, so the message
            // adds it. Other errors, such as EISDIR or ENOENT, speak for themselves in the throw
            // at the end.
            if (got.error == EINVAL) throw_errno(EINVAL, path.string() + ": not a regular file");
            [[fallthrough]];
        case Regular::Stop::failed: break;
    }
    // An errno of 0 would read as success in the exception's text, hence EIO in its place.
    throw_errno(got.error ? got.error : EIO, path.string());
}

namespace {

// Up to `bytes` bytes from `offset` on; fewer only at the end of the file. The buffer grows
// with what is read, so a generous bound costs nothing on a small file.
std::optional<std::string> read_at(int fd, std::uint64_t offset, std::uint64_t bytes) {
    std::string out;
    std::size_t got = 0;
    while (got < bytes) {
        if (got == out.size()) {
            // For a bound of 100,000 the buffer is first 65,536 bytes, then min(100,000, 131,072)
            // = 100,000.
            const std::uint64_t grown = std::max<std::uint64_t>(2 * got, 65536);
            out.resize(static_cast<std::size_t>(std::min(bytes, grown)));
        }
        // pread takes the position as an argument, so the descriptor's own offset neither matters
        // nor moves.
        const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

}  // namespace

std::optional<std::string> read_tail(const fs::path& path, std::uint64_t bytes) {
    const auto fd = open_regular(path);
    struct stat st {};
    if (!fd || ::fstat(fd->get(), &st) != 0) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    // For a file of 1000 bytes and a request for 300, reading starts at 700; a file shorter than
    // the request is read from 0. The range is fixed by the size seen here, so bytes appended
    // afterwards aren't included.
    const std::uint64_t from = size > bytes ? size - bytes : 0;
    return read_at(fd->get(), from, std::min(size, bytes));
}

std::optional<std::string> read_head(const fs::path& path, std::uint64_t bytes) {
    const auto fd = open_regular(path);
    if (!fd) return std::nullopt;
    return read_at(fd->get(), 0, bytes);
}

namespace {
// Guards FAIL_WRITES, which is asked once by target path before a replacement is written; FILL is
// asked at each write_counted, by the path of the open file.
std::mutex FAIL_WRITES_GUARD;
std::function<bool(const fs::path&)> FAIL_WRITES;

bool write_fails(const fs::path& path) {
    const std::lock_guard hold(FAIL_WRITES_GUARD);
    return FAIL_WRITES && FAIL_WRITES(path);
}
}  // namespace

namespace test_hooks {
void fill_disk(std::function<bool(const fs::path&)> which) {
    const std::lock_guard hold(FILL_GUARD);
    // An empty function switches the hook off.
    FILLING = static_cast<bool>(which);
    FILL = std::move(which);
}

bool disk_filled(const fs::path& path) {
    if (!FILLING.load()) return false;
    const std::lock_guard hold(FILL_GUARD);
    // Tested again under the lock because the hook may have been removed since FILLING was read.
    // It runs with FILL_GUARD held, so it must not call fill_disk or write through write_counted
    // itself.
    return FILL && FILL(path);
}

void fail_writes(std::function<bool(const fs::path&)> which) {
    const std::lock_guard hold(FAIL_WRITES_GUARD);
    FAIL_WRITES = std::move(which);
}
}  // namespace test_hooks

namespace {

// The body of write_atomic and replace_at: `name` in the folder open at `dir`, which errors
// show as `shown`.
void replace_in(int dir, const fs::path& shown, std::string_view name, std::optional<unsigned> mode,
                const std::function<int(int fd)>& fill) {
    // The temporary lies in the target's own folder because a rename can't cross file systems.
    // Readers of `name` see the old content or the whole new one, since the name changes hands in
    // the single rename below.
    const std::string tmp = temporary_for(fs::path(name)).native();
    const std::string tmp_shown = (shown / tmp).string();
    // O_EXCL makes the open fail on an entry that already exists, a link included, so nothing
    // present is written into.
    Fd fd(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode ? (*mode & 07777) : 0666));
    if (!fd.valid()) throw_errno(errno, fmt::format("create {}", tmp_shown));
    try {
        // The umask narrowed the bits at creation; the file gets exactly these.
        if (mode && ::fchmod(fd.get(), *mode & 07777) != 0) throw_errno(errno, fmt::format("chmod {}", tmp_shown));
        if (const int err = fill(fd.get())) throw_errno(err, fmt::format("write {}", tmp_shown));
        // Synced before the rename: otherwise a crash could leave the new name in place with its
        // content not yet on disk.
        if (::fsync(fd.get()) != 0) throw_errno(errno, fmt::format("sync {}", tmp_shown));
        // Some file systems report a failed write as late as close, so its result counts too. The
        // descriptor is given up either way, and the close in the catch block then does nothing.
        if (const int err = fd.close()) throw_errno(err, fmt::format("close {}", tmp_shown));
    } catch (...) {
        fd.close();
        ::unlinkat(dir, tmp.c_str(), 0);
        throw;
    }
    if (::renameat(dir, tmp.c_str(), dir, std::string(name).c_str()) != 0) {
        // Saved first, as unlinkat may overwrite errno.
        const int err = errno;
        ::unlinkat(dir, tmp.c_str(), 0);
        throw_errno(err, fmt::format("rename to {}", (shown / name).string()));
    }
    // Make the rename itself durable.
    ::fsync(dir);
}

// `fill` for the bytes of a write to `path`, or the half of them a failing disk takes.
std::function<int(int)> fill_with(const fs::path& path, std::string_view bytes) {
    // The hook is asked here, when the function is made, not when it runs. `bytes` is captured as
    // a view, so the caller's buffer must outlive the function returned.
    return [fails = write_fails(path), bytes](int fd) {
        if (!fails) return write_all(fd, bytes);
        const int err = write_all(fd, bytes.substr(0, bytes.size() / 2));
        return err ? err : ENOSPC;
    };
}

}  // namespace

void write_atomic(const fs::path& path, std::string_view bytes) { write_atomic(path, bytes, std::nullopt); }

void write_atomic(const fs::path& path, std::string_view bytes, std::optional<unsigned> mode) {
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // Clears what dead writers of this same file left behind, before another temporary is added.
    remove_stale_temporaries(dir, path.filename().native());
    const Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dfd.valid()) throw_errno(errno, fmt::format("open {}", dir.string()));
    replace_in(dfd.get(), dir, path.filename().native(), mode, fill_with(path, bytes));
}

void replace_at(int dir, std::string_view name, unsigned mode, const std::function<int(int fd)>& fill) {
    // The path serves error messages and the test hook alone; the work itself goes through `dir`
    // and so holds even if the folder is renamed meanwhile.
    const fs::path shown = reopen_path(dir);
    std::error_code ec;
    const fs::path real = fs::read_symlink(shown, ec);
    const fs::path where = ec ? shown : real;
    const std::function<int(int)> full_disk = [](int) { return ENOSPC; };
    replace_in(dir, where, name, mode, write_fails(where / name) ? full_disk : fill);
}

// --- Beneath an opened folder

namespace {
std::atomic<bool> WITHOUT_OPENAT2{false};

// A walk that follows no link: each part opened by itself from the last.
std::expected<Fd, int> open_unlinked(int root, const fs::path& rel, int flags) {
    Fd at(::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at.valid()) return std::unexpected(errno);
    std::vector<std::string> parts;
    for (const auto& part : rel) {
        if (part.empty() || part == ".") continue;
        // Any ".." is refused, even one that would stay beneath root, as in "a/../b". EXDEV is
        // also what openat2 answers for a path that leads out.
        if (part == "..") return std::unexpected(EXDEV);
        parts.push_back(part.native());
    }
    // An empty path, or one of "." parts alone, means root itself.
    if (parts.empty()) parts.emplace_back(".");
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const int want = last ? (flags | O_NOFOLLOW | O_CLOEXEC) : (O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        Fd next(::openat(at.get(), parts[i].c_str(), want));
        if (!next.valid()) {
            const int err = errno;
            struct ::stat st{};
            // The errno for a link met here depends on the flags, so the entry is looked at to
            // answer EXDEV for each link alike.
            if (::fstatat(at.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                return std::unexpected(EXDEV);
            return std::unexpected(err);
        }
        // The move closes the previous folder's descriptor.
        at = std::move(next);
    }
    // O_PATH with O_NOFOLLOW opens a link itself.
    struct ::stat st{};
    if (::fstat(at.get(), &st) == 0 && S_ISLNK(st.st_mode)) return std::unexpected(EXDEV);
    return at;
}
}  // namespace

namespace test_hooks {
void without_openat2(bool without) { WITHOUT_OPENAT2 = without; }
}  // namespace test_hooks

std::expected<Fd, int> open_beneath(int root, const fs::path& rel, int flags, bool links) {
    const std::string path = rel.empty() ? std::string(".") : rel.native();
    if (!WITHOUT_OPENAT2) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
        // The kernel enforces these limits during the lookup itself, so no rename between a check
        // and the open can slip past them.
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (links ? 0 : RESOLVE_NO_SYMLINKS);
        for (int tries = 0; tries < 8; ++tries) {
            const long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
            if (fd >= 0) return Fd(static_cast<int>(fd));
            // EAGAIN: a rename raced the check of a ".."; worth another go.
            if (errno == EAGAIN) continue;
            if (errno == ENOSYS) break;
            // Refused links are answered as the walk without openat2 answers them.
            return std::unexpected(errno == ELOOP && !links ? EXDEV : errno);
        }
        // errno is still that of the last try: EAGAIN when all eight were raced, ENOSYS when the
        // kernel has no openat2 and the walk below must do.
        if (errno != ENOSYS) return std::unexpected(errno);
    }
    // The walk takes no `links`: it refuses links whatever the caller asked for.
    return open_unlinked(root, rel, flags);
}

// Opening this path reaches the file the descriptor holds, and reading it as a link tells where
// that file is now.
fs::path reopen_path(int fd) { return fs::path(fmt::format("/proc/self/fd/{}", fd)); }

std::optional<fs::path> path_beneath(int root, int fd) {
    std::error_code ec;
    const fs::path base = fs::read_symlink(reopen_path(root), ec);
    if (ec) return std::nullopt;
    const fs::path at = fs::read_symlink(reopen_path(fd), ec);
    // A pipe or socket reads as something like "pipe:[123]", which isn't absolute. With root at
    // "/srv/w", a descriptor at "/srv/w/a/b" gives "a/b", and root itself gives an empty path.
    if (ec || !at.is_absolute() || !starts_with(at, base)) return std::nullopt;
    const fs::path rel = at.lexically_relative(base);
    return rel == "." ? fs::path() : rel;
}

namespace {

struct PathMutex {
    std::mutex m;
    std::size_t users = 0;  // holders and waiters; the entry goes with the last of them
};
std::mutex PATH_LOCKS_GUARD;
// A map keeps its entries in place while others come and go, so the pointer PathLock's constructor
// takes stays good after the guard is released.
std::map<std::string, PathMutex> PATH_LOCKS;

std::string lock_key(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    // Normalised by text alone: "x/../b" and "b" share a lock, but two names that meet through a
    // symbolic link don't.
    return (ec ? path : absolute).lexically_normal().native();
}

}  // namespace

PathLock::PathLock(const fs::path& path) : key_(lock_key(path)) {
    PathMutex* entry;
    {
        const std::lock_guard guard(PATH_LOCKS_GUARD);
        entry = &PATH_LOCKS[key_];
        // Counted before waiting, so that the present holder's destructor sees a waiter and leaves
        // the entry in the map.
        ++entry->users;
    }
    // Waits with the guard released. The holder's destructor needs that guard to unlock, so
    // waiting under it would deadlock. The mutex isn't recursive: a thread must not lock a path it
    // already holds.
    entry->m.lock();
}

PathLock::~PathLock() {
    const std::lock_guard guard(PATH_LOCKS_GUARD);
    const auto it = PATH_LOCKS.find(key_);
    // Unlocked before the entry may be erased, since a mutex must not be destroyed while held.
    it->second.m.unlock();
    if (--it->second.users == 0) PATH_LOCKS.erase(it);
}

fs::path temporary_for(const fs::path& target) {
    static std::atomic<std::uint32_t> counter{0};
    thread_local std::mt19937 rng{std::random_device{}()};
    fs::path tmp = target;
    // Process 4242 might write "world.dat" to "world.dat.4242.000000001a2b3c4d.tmp". The counter
    // tells apart the threads of one process, the random half tells apart runs that got the same
    // process id.
    tmp += fmt::format(".{}.{:08x}{:08x}{}", ::getpid(), counter++, rng(), TEMP_END);
    return tmp;
}

std::optional<Temporary> temporary_of(std::string_view name) {
    // The zip library writes an archive to "{its path}.XXXXXX" and renames that over the path on
    // close: a writer killed meanwhile leaves that copy of its temporary beside it.
    constexpr std::size_t ZIP_COPY = 6;
    // The subtraction wraps for a name shorter than the suffix, but the length test comes before
    // the index is used.
    if (const auto dot = name.size() - ZIP_COPY - 1; name.size() > ZIP_COPY && name[dot] == '.' &&
        name.substr(0, dot).ends_with(TEMP_END) &&
        std::ranges::all_of(name.substr(dot + 1), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
        name = name.substr(0, dot);
    if (!name.ends_with(TEMP_END)) return std::nullopt;
    name.remove_suffix(TEMP_END.size());
    if (name.size() < TEMP_UNIQUE + 1 || name[name.size() - TEMP_UNIQUE - 1] != '.') return std::nullopt;
    if (!lower_hex(name.substr(name.size() - TEMP_UNIQUE))) return std::nullopt;
    name.remove_suffix(TEMP_UNIQUE + 1);
    // Searched from the end because the target may hold dots itself: "world.dat.4242" splits into
    // "world.dat" and 4242. A dot at 0 would leave an empty target.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string_view digits = name.substr(dot + 1);
    Temporary t;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), t.pid);
    // Formatting a process id gives no leading zero, so a name with one isn't ours. Empty digits
    // already fail in from_chars, before front() is reached.
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.front() == '0' || t.pid <= 0)
        return std::nullopt;
    t.target = std::string(name.substr(0, dot));
    return t;
}

void remove_stale_temporaries(const fs::path& folder, std::optional<std::string_view> target) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().native();
        const auto t = temporary_of(name);
        // Our own process counts as running, so temporaries that other threads are writing stay. A
        // process id taken over by a new process keeps the file until that one ends too.
        if (!t || (target && t->target != *target) || running(t->pid)) continue;
        const auto st = lstat(it->path());
        if (st && st->regular) ::unlink(it->path().c_str());
    }
}

// Judges the text without touching the disk: "a/b" passes, while "/a", "a//b", "a/", "./a" and
// "a/../b" don't. A zero byte is refused because system calls would end the path there.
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
    // Joining an absolute path would drop base altogether; the check above rules that out.
    return base / fs::path(rel);
}

bool is_within(const fs::path& base, const fs::path& path) {
    std::error_code ec;
    // Resolves links in the part of the path that exists and keeps the rest as text, so a file
    // still to be created can be asked about. place uses canonical instead, which needs the whole
    // path to exist.
    const fs::path b = fs::weakly_canonical(base, ec);
    if (ec) return false;
    const fs::path p = fs::weakly_canonical(path, ec);
    if (ec) return false;
    return starts_with(p, b);
}

Placed place(const fs::path& root, const fs::path& path) {
    std::error_code ec;
    Placed out;
    out.path = fs::canonical(path, ec);
    // Any failure to resolve the path lands here, a folder we may not search as well as a missing
    // entry.
    if (ec) return {Placed::Where::missing, {}};
    const fs::path r = fs::canonical(root, ec);
    if (ec) return {Placed::Where::no_root, {}};
    out.where = starts_with(out.path, r) ? Placed::Where::inside : Placed::Where::outside;
    return out;
}

void make_dirs_unlinked(const fs::path& root, const fs::path& rel) {
    fs::path p = root;
    for (const auto& part : rel) {
        p /= part;
        struct ::stat st{};
        if (::lstat(p.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            if (!S_ISLNK(st.st_mode)) throw_errno(ENOTDIR, p.string());
            // Just the link goes, not what it points to, and a real folder takes its place below.
            // ENOENT means somebody else removed it first, which serves as well.
            if (::unlink(p.c_str()) != 0 && errno != ENOENT) throw_errno(errno, p.string());
        } else if (errno != ENOENT) {
            throw_errno(errno, p.string());
        }
        if (::mkdir(p.c_str(), 0777) != 0) {
            const int err = errno;
            const auto now = lstat(p);
            // Another process may have made the folder between the lstat and the mkdir, which is
            // fine as long as it is a folder; lstat keeps a link to one from counting.
            if (err != EEXIST || !now || !now->directory) throw_errno(err, p.string());
        }
    }
}

bool leads_inside(const fs::path& root, const fs::path& from, std::string_view target) {
    if (target.starts_with('/')) return false;
    std::vector<std::string> at;
    for (const auto& part : from) at.push_back(part.native());
    std::deque<std::string> todo;
    for (auto& part : parts_of(target)) todo.push_back(std::move(part));
    int hops = 0;
    while (!todo.empty()) {
        std::string part = std::move(todo.front());
        todo.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (at.empty()) return false;
            at.pop_back();
            continue;
        }
        at.push_back(std::move(part));
        const fs::path here = join(root, at);
        const auto st = lstat(here);
        // A part that doesn't exist counts as a plain name, so a link can be judged before its
        // target is there.
        if (!st || !st->link) continue;
        if (++hops > MAX_LINK_HOPS) return false;
        std::error_code ec;
        const std::string link = fs::read_symlink(here, ec).native();
        if (ec || link.starts_with('/')) return false;
        // A link's text is relative to the folder holding it, so the link's own name comes off and
        // its parts go ahead of the rest. If "a/c" links to "../d", the walk of "a/c/x" goes on to
        // "d/x".
        at.pop_back();
        const auto more = parts_of(link);
        todo.insert(todo.begin(), more.begin(), more.end());
    }
    return true;
}

bool ensure_private_dir(const fs::path& dir) {
    ::mkdir(dir.c_str(), 0700);
    struct ::stat st{};
    // The result of mkdir isn't needed, as this judges whatever stands there now. A link, another
    // user's folder, or any permission for group or others fails: 0750 & 077 leaves 050.
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

Fd& Fd::operator=(Fd&& other) noexcept {
    // Assigning an Fd to itself would otherwise close the very descriptor it is to keep.
    if (this != &other) {
        // An error from this close is lost, as in the destructor; code that has written and must
        // know calls close() itself first.
        close();
        fd_ = other.release();
    }
    return *this;
}

Fd::~Fd() {
    close();
}

int Fd::release() noexcept {
    return std::exchange(fd_, -1);
}

int Fd::close() noexcept {
    if (fd_ < 0) return 0;
    // Released before the call so that no second close can follow, even after a failure: the
    // number may by then belong to a file another thread opened.
    return ::close(release()) == 0 ? 0 : errno;
}

std::optional<Stat> stat(const fs::path& path) {
    return stat_of(path, true);
}

std::optional<Stat> lstat(const fs::path& path) {
    return stat_of(path, false);
}

bool is_regular(const fs::path& path) {
    const auto st = stat(path);
    return st && st->regular;
}

std::optional<std::string> shown_entry(const fs::path& folder, std::string_view shown,
                                       const std::function<bool(const fs::path&)>& accept) {
    if (shown.empty()) return std::nullopt;
    if (accept(folder / shown)) return std::string(shown);
    // Only a name with a replaced byte can stand for other bytes.
    if (shown.find("\uFFFD") == std::string_view::npos) return std::nullopt;
    std::optional<std::string> found;
    // The unique_ptr closes the folder on each way out, the throw below included.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return std::nullopt;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || text::lossy_utf8(name) != shown || !accept(folder / name)) continue;
        // Different bytes can be shown as the same text. Picking one of two matches could act on
        // the wrong file, so the user is asked to rename instead.
        if (found) throw errors::UserError("Two files have that name. Rename one in the folder first.");
        found = std::string(name);
    }
    return found;
}

Moved move_unless_taken(const fs::path& from, const fs::path& to) {
    // The kernel tests the name and renames in one step; a test beforehand would leave a gap in
    // which another file could appear and be overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Moved::done;
    if (errno == EEXIST) return Moved::taken;
    if (errno != EINVAL && errno != ENOSYS) return Moved::failed;
    // A file system without the flag: a hard link fails the same way on a taken name.
    if (::link(from.c_str(), to.c_str()) != 0) return errno == EEXIST ? Moved::taken : Moved::failed;
    ::unlink(from.c_str());
    return Moved::done;
}

namespace {
std::mutex FAIL_COPIES_GUARD;
std::function<bool(const fs::path&)> FAIL_COPIES;

bool copy_fails(const fs::path& to) {
    const std::lock_guard hold(FAIL_COPIES_GUARD);
    return FAIL_COPIES && FAIL_COPIES(to);
}

// Copies from `in` to `out` until the end of `in`, or `limit` bytes when one is given: 0, or
// the errno that stopped it. The kernel copies when it can (no trip through user space, and
// a shared extent where the file system offers one); otherwise a plain read and write loop.
int copy_bytes(int in, int out, std::optional<std::uint64_t> limit) {
    constexpr std::size_t CHUNK = 1 << 20;
    bool in_kernel = true;
    std::string buffer;
    while (!limit || *limit > 0) {
        const std::size_t want = limit ? static_cast<std::size_t>(std::min<std::uint64_t>(*limit, CHUNK)) : CHUNK;
        ssize_t n;
        if (in_kernel) {
            n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
            // These mean the kernel can't copy between this pair of files. Both ways use the
            // descriptors' own offsets, so the plain loop goes on from where the kernel stopped,
            // even midway.
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                in_kernel = false;  // the offsets stay where the kernel left them
                continue;
            }
        } else {
            if (buffer.empty()) buffer.resize(CHUNK);
            n = ::read(in, buffer.data(), want);
            if (n > 0) {
                if (const int err = write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n))))
                    return err;
            }
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        if (limit) *limit -= static_cast<std::uint64_t>(n);
    }
    return 0;
}
}  // namespace

int copy_all(int in, int out) noexcept {
    try {
        return copy_bytes(in, out, std::nullopt);
    } catch (...) {
        // Running out of memory for the buffer is told as an errno, since this function may not
        // throw.
        return ENOMEM;
    }
}

namespace test_hooks {
void fail_copies(std::function<bool(const fs::path&)> which) {
    const std::lock_guard hold(FAIL_COPIES_GUARD);
    FAIL_COPIES = std::move(which);
}
}  // namespace test_hooks

Copied copy_exclusive(const fs::path& from, const fs::path& to) {
    const auto fail = [](int err) { throw std::system_error(err, std::generic_category()); };
    // Not blocking: a FIFO in the file's place is refused below rather than waited on.
    const Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in.valid()) fail(errno);
    struct ::stat st{};
    if (::fstat(in.get(), &st) != 0) fail(errno);
    // Tested on the opened descriptor rather than the path, so the answer is about the very file
    // that gets copied.
    if (!S_ISREG(st.st_mode)) fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);

    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
    if (!out.valid()) {
        // O_EXCL refuses an existing entry, so a taken name is reported with its content
        // untouched; other failures throw.
        if (errno == EEXIST) return Copied::taken;
        fail(errno);
    }
    int err = 0;
    if (copy_fails(to)) {
        err = copy_bytes(in.get(), out.get(), static_cast<std::uint64_t>(st.st_size) / 2);
        if (err == 0) err = ENOSPC;
    } else {
        err = copy_bytes(in.get(), out.get(), std::nullopt);
    }
    // The file is closed in either case, but the result of closing counts just when the copy
    // itself went well.
    if (const int closed = out.close(); err == 0) err = closed;
    // The unlink can't hit somebody's older file, since O_EXCL proved that this call created the
    // entry.
    if (err != 0) {
        ::unlink(to.c_str());
        fail(err);
    }
    return Copied::done;
}

std::uint64_t modified_ms(const fs::path& path) {
    const auto st = stat(path);
    // 0 stands for a path that can't be looked up, so it can't be told from a time of exactly 0.
    return st ? st->modified_ms : 0;
}

// ---------------------------------------------------------------------------------------------

void keep_broken(const fs::path& path, std::uint64_t cap, const std::function<bool(std::string_view)>& readable) {
    if (!lstat(path)) return;  // nothing there to lose
    // A file above the cap, or an entry that isn't a regular file, gives no text and so counts as
    // unreadable too.
    if (const auto text = read_regular(path, cap); text && readable(*text)) return;
    fs::path kept = path;
    kept += ".broken";
    // "settings.json" becomes "settings.json.broken", replacing an earlier one of that name. A
    // failure throws, so the caller learns that the unreadable file still stands at `path` before
    // writing over it.
    if (::rename(path.c_str(), kept.c_str()) != 0)
        throw_errno(errno, fmt::format("rename {} to {}", path.string(), kept.string()));
    // Names only: no user's folder in the line, and nothing in it that reads as a failure.
    paths::log(fmt::format("Kept the unreadable {} as {}", path.filename().string(), kept.filename().string()));
}

}  // namespace files
