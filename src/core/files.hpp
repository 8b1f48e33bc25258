// File helpers: whole-file reads and atomic whole-file writes, the containment checks every
// outside path goes through before it touches the disk, and the small tools every module
// needs to look at files: an owned descriptor, a file's kind, size and time.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace files {

namespace fs = std::filesystem;

// The whole file, whatever it is and however big; throws std::system_error when it can't be
// read. Only for the kernel's files, which are never FIFOs and which the kernel keeps small: a
// file of the data folder, an instance or a server goes through the bounded readers below (a
// FIFO there would be waited on, a link to a device read for ever).
std::string read(const fs::path& path);
// The same, or nothing when it is missing or can't be read.
std::optional<std::string> try_read(const fs::path& path);

// Bounds of the program's own records: a few settings, and a list that grows with what the
// player keeps (mods, packs, caches of many entries). Bigger is no record of ours.
inline constexpr std::uint64_t RECORD_MAX = std::uint64_t{1} << 20;
inline constexpr std::uint64_t LIST_MAX = std::uint64_t{16} << 20;

// The whole of a regular file (links followed) of at most `max_bytes`, read with one sized
// read; nothing for anything else, a larger file or a failed read. Opened without blocking, so
// a FIFO in its place is refused rather than waited on, and the size is known before reading.
std::optional<std::string> read_regular(const fs::path& path, std::uint64_t max_bytes);

// What read_regular found. `bytes` holds the file when `stop` is none.
struct Regular {
    enum class Stop { none, not_regular, too_big, failed };
    Stop stop = Stop::none;
    int error = 0;  // the errno when failed; for not_regular, open_regular's (ENOENT: missing)
    std::string bytes;
    bool ok() const { return stop == Stop::none; }
};
// A regular file of at most `cap` bytes. Opened without blocking (a FIFO answers at once) and
// without following a link unless `links`; the opened descriptor must be a regular file, and at
// most cap + 1 bytes are read from it, so a file swapped or grown after the look still can't
// pass. A path that is missing or can't be looked up counts as no regular file.
Regular read_regular(const fs::path& path, std::uint64_t cap, bool links);
// The same read from a descriptor already open: it must be a regular file of at most `cap`
// bytes, read from its start (not_regular: EISDIR for a folder, EINVAL for anything else).
Regular read_opened(int fd, std::uint64_t cap);
// read_regular's file (links followed), or std::system_error: the errno of a file that is
// missing (ENOENT) or failed to read, EFBIG for one bigger than `cap`, open_regular's for what
// isn't a regular file. For callers that tell "missing" from "unreadable" by the error.
std::string read(const fs::path& path, std::uint64_t cap);
// The last `bytes` bytes of a regular file (links followed; all of a shorter one), opened as
// read_regular opens it; nothing when it isn't one or can't be read.
std::optional<std::string> read_tail(const fs::path& path, std::uint64_t bytes);
// Its first `bytes` bytes (fewer when it is shorter), the same way.
std::optional<std::string> read_head(const fs::path& path, std::uint64_t bytes);

// Writes `bytes` under a temporary name in the same folder, flushes it to disk and renames
// it over `path`, so a reader sees the old file or the new one, never a part. The folder
// must exist. Throws std::system_error (the temporary file is removed). The temporaries of
// `path` that a process now gone left behind are removed first.
void write_atomic(const fs::path& path, std::string_view bytes);
// The same, the file getting exactly the permission bits `mode` (from its first byte on).
void write_atomic(const fs::path& path, std::string_view bytes, std::optional<unsigned> mode);

// --- One change of one file at a time

// Held for one load-change-save of one file, so two changes of it never overwrite each other:
// one mutex per path (made absolute and normal), shared by the whole process. Hold it for
// file work only: never across a network wait, and never while taking another file's lock.
class PathLock {
public:
    explicit PathLock(const fs::path& path);
    ~PathLock();
    PathLock(const PathLock&) = delete;
    PathLock& operator=(const PathLock&) = delete;

private:
    std::string key_;
};

// Runs `change` (typically load, change, save) holding the lock of `path`; answers its result.
template <typename F>
decltype(auto) locked(const fs::path& path, F&& change) {
    const PathLock hold(path);
    return std::forward<F>(change)();
}

// --- Temporaries of write_atomic: "{target}.{pid}.{16 hex digits}.tmp" beside the target (and
// the zip library's copy of one it rewrites, that name and "." and six letters or digits).

struct Temporary {
    std::string target;  // the file name it was to become
    int pid = 0;         // the process that wrote it
};
// A fresh one for `target`, made by this process.
fs::path temporary_for(const fs::path& target);
// What a file name says when it is one of those temporaries.
std::optional<Temporary> temporary_of(std::string_view file_name);
// Removes the temporaries directly in `folder` whose writer is no longer running; only those
// of `target` when one is given. Never throws.
void remove_stale_temporaries(const fs::path& folder, std::optional<std::string_view> target = std::nullopt);

// A relative path made only of normal components: no root, no "..", no ".", no empty part and
// no backslash. This is the shape every path from outside (a pack entry, a file name a
// service sends, a path in a version file) must have before it is joined to a folder.
bool is_plain_relative(std::string_view rel);

// base / rel when rel is plain (above); otherwise nothing.
std::optional<fs::path> safe_join(const fs::path& base, std::string_view rel);

// Whether `path`, with symbolic links resolved as far as it exists, lies inside `base`
// (also resolved). `path` equal to `base` counts as inside.
bool is_within(const fs::path& base, const fs::path& path);

// Where an existing path lies against a root folder, both in canonical form (links resolved).
struct Placed {
    enum class Where { inside, outside, missing, no_root };
    Where where = Where::missing;
    fs::path path;  // the canonical path; set unless missing (or the root is)
    bool inside() const { return where == Where::inside; }
};
// `path` equal to `root` counts as inside.
Placed place(const fs::path& root, const fs::path& path);

// Makes the folder root/rel one level at a time without ever following a link: a link where
// a folder belongs (left by an earlier build) is replaced by a folder. `rel` is plain
// relative. Throws std::system_error.
void make_dirs_unlinked(const fs::path& root, const fs::path& rel);
// Whether `target`, followed from the folder root/from as the system would follow it (links
// on the way included, at most 40 of them), stays inside root. Absolute targets leave it;
// parts that don't exist yet count as plain names.
bool leads_inside(const fs::path& root, const fs::path& from, std::string_view target);

// Makes `dir` (one level) with mode 0700 when missing and checks that it is a folder of ours
// alone: not a link, owned by our uid, no access for group or others.
bool ensure_private_dir(const fs::path& dir);

// --- Descriptors, kinds, sizes and times

// An open file descriptor, closed when it goes; -1 for none.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    ~Fd();

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    int release() noexcept;
    // Closes it now: 0, or the errno of the close (a write may only fail there).
    int close() noexcept;

private:
    int fd_ = -1;
};

// Opens a regular file for reading without blocking, so a FIFO answers at once; links are
// followed only when `links`. The descriptor, or the errno: the system's when it can't be
// opened (ENOENT when missing), EISDIR for a folder, EINVAL for anything else that isn't a
// regular file (a FIFO, a device, a socket, a link to one).
std::expected<Fd, int> open_regular(const fs::path& path, bool links = true);

// What the file system says of a path.
struct Stat {
    bool regular = false;
    bool directory = false;
    bool link = false;  // only from lstat
    std::uint64_t size = 0;
    std::chrono::system_clock::time_point modified;
    std::uint64_t modified_ms = 0;  // since the epoch, rounded down; 0 before it
};
// Links followed; nothing when it can't be read.
std::optional<Stat> stat(const fs::path& path);
// The entry itself, a link not followed.
std::optional<Stat> lstat(const fs::path& path);

// A regular file, links followed; false when it can't be read.
bool is_regular(const fs::path& path);

// The entry of `folder` that a list showed as `shown`, its name as text (text::path_text) —
// a single name the caller has checked. The entry of exactly those bytes when `accept` takes
// it; else, when `shown` holds U+FFFD, the one entry `accept` takes whose name reads as
// `shown`. Its own name as it is on the disk, or nothing. Two such entries throw UserError
// "Two files have that name. Rename one in the folder first.".
std::optional<std::string> shown_entry(const fs::path& folder, std::string_view shown,
                                       const std::function<bool(const fs::path&)>& accept);

// Writes all of `bytes` to `fd`, going on after short writes and signals: 0, or the errno of
// the write that failed (one that takes nothing counts as EIO).
[[nodiscard]] int write_all(int fd, std::string_view bytes) noexcept;
// The same, with the number of bytes that landed before a failure.
struct Written {
    std::size_t bytes = 0;
    int error = 0;
};
[[nodiscard]] Written write_counted(int fd, std::string_view bytes) noexcept;
// Throws std::system_error for errno `err`; its text starts with `what`.
[[noreturn]] void throw_errno(int err, const std::string& what);

// --- Beneath an opened folder: what a path names can't move out of the folder between a
// check and the write, as a path looked at twice can.

// Opens `rel` beneath the folder open at `root` (`rel` empty: the folder itself). Links are
// followed only while they stay beneath it (none at all unless `links`): a link that leads out,
// absolute or climbing out with "..", is refused with EXDEV whether or not its target exists,
// and so is a ".." of `rel` that climbs out. `flags` are open's without O_CREAT; O_CLOEXEC is
// added. Where the system can't resolve beneath a folder (no openat2), no link is followed:
// one on the way is refused with EXDEV. The descriptor, or the errno.
std::expected<Fd, int> open_beneath(int root, const fs::path& rel, int flags, bool links = true);
// The path of what `fd` has open, relative to the folder open at `root` (empty for the folder
// itself); nothing when it lies elsewhere or can't be told.
std::optional<fs::path> path_beneath(int root, int fd);
// The path that opens again what `fd` has open (an O_PATH descriptor included).
fs::path reopen_path(int fd);

// Replaces the file `name` in the folder open at `dir` (opened for reading, so the rename can
// be flushed) as write_atomic replaces a path: a temporary beside it gets exactly the bits
// `mode`, `fill` writes it (0, or the errno that stopped it), then it is flushed and renamed
// over `name`; a link there is replaced, never followed. Throws std::system_error; the
// temporary goes.
void replace_at(int dir, std::string_view name, unsigned mode, const std::function<int(int fd)>& fill);

// Copies from `in` to `out` from where each stands to the end of `in`: 0, or the errno that
// stopped it. The kernel copies when it can.
[[nodiscard]] int copy_all(int in, int out) noexcept;

enum class Copied { done, taken };
// Copies the regular file `from` to a new file `to` (0666 before the umask), following no
// link at either end: a link at `from` is refused (ELOOP), and a name already taken at `to`,
// a link included, is answered as taken and left alone. A partly written `to` is removed on
// failure. Throws std::system_error whose text is the system's error alone.
Copied copy_exclusive(const fs::path& from, const fs::path& to);

enum class Moved { done, taken, failed };
// Renames from -> to, never over something already at `to` (answered as taken).
Moved move_unless_taken(const fs::path& from, const fs::path& to);
// The modification time (links followed) in milliseconds since the epoch; 0 when it can't be
// read or lies before the epoch.
std::uint64_t modified_ms(const fs::path& path);

// ---------------------------------------------------------------------------------------------
// Data files the program can't read are kept aside rather than lost to the next save.

// Call before replacing the data file `path`: when it is present but its reader can't read it
// (read_regular with the reader's `cap`: no regular file, a bigger one, a failed read) or
// `readable` refuses its text, it is renamed to "<name>.broken" (an older one replaced) and one
// line says so in the log. Throws std::system_error when it can't be moved; the caller then
// must not replace the file.
void keep_broken(const fs::path& path, std::uint64_t cap, const std::function<bool(std::string_view)>& readable);

}  // namespace files
