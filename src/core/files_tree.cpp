#include "core/files_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/files_hooks.hpp"
#include "core/text.hpp"

namespace files {

namespace {

// One entry as the walk sees it, links not followed.
struct Node {
    int error = 0;  // the lookup's errno; nothing else is set then
    bool dir = false;
    bool mount_root = false;  // the system says it is the root of a mount
    bool has_mount_id = false;
    std::uint64_t mount_id = 0;
    dev_t dev = 0;
    ino_t ino = 0;
};

Node look(int dir, const char* name, int flags) {
    Node n;
    struct statx sx{};
    constexpr unsigned WANTED = STATX_TYPE | STATX_INO | STATX_MNT_ID;
    if (::statx(dir, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, WANTED, &sx) != 0) {
        n.error = errno;
        return n;
    }
    n.dir = S_ISDIR(sx.stx_mode);
    n.mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    n.has_mount_id = (sx.stx_mask & STATX_MNT_ID) != 0;
    n.mount_id = sx.stx_mnt_id;
    n.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    n.ino = sx.stx_ino;
    return n;
}

Node look_open(int fd) { return look(fd, "", AT_EMPTY_PATH); }

// A folder on another mount than the folder holding it. A bind mount of the same file system
// keeps st_dev, so the mount itself is asked first.
bool crosses(const Node& parent, const Node& child) {
    if (child.mount_root) return true;
    if (parent.has_mount_id && child.has_mount_id && parent.mount_id != child.mount_id) return true;
    return parent.dev != child.dev;
}

std::mutex BEFORE_REMOVE_GUARD;
std::function<int(const fs::path&)> BEFORE_REMOVE;

int before_remove(const fs::path& path) {
    std::function<int(const fs::path&)> hook;
    {
        const std::lock_guard hold(BEFORE_REMOVE_GUARD);
        hook = BEFORE_REMOVE;
    }
    return hook ? hook(path) : 0;
}

// The names in the folder open at `fd` ("." and ".." left out); the errno when it can't be read.
std::expected<std::vector<std::string>, int> names_at(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::unexpected(errno);
    DIR* d = ::fdopendir(copy);
    if (!d) {
        const int err = errno;
        ::close(copy);
        return std::unexpected(err);
    }
    std::vector<std::string> out;
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.emplace_back(e->d_name);
        errno = 0;
    }
    const int err = errno;
    ::closedir(d);
    if (err != 0) return std::unexpected(err);
    return out;
}

// Walks the entry `name` of the folder open at `dir` (which is `parent`), shown as `path`:
// mount points go to `out`, and with `removing` everything else is removed, deepest first.
// True when the entry is gone (or, only looking, holds no mount point).
class TreeWalk {
public:
    explicit TreeWalk(bool removing) : removing_(removing) {}
    Removal out;

    bool entry(int dir, const char* name, const fs::path& path, const Node& parent, std::string_view last = {}) {
        const Node node = look(dir, name, 0);
        if (node.error == ENOENT) return true;
        if (node.error != 0) return fail(node.error);
        if (!node.dir) return !removing_ || remove(dir, name, path, 0);
        if (crosses(parent, node)) return keep(path);
        const Fd fd(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) {
            const int err = errno;
            return err == ENOENT || fail(err);
        }
        // What was opened may have changed since the look: a mount put over it, or another folder.
        const Node opened = look_open(fd.get());
        if (opened.error != 0) return fail(opened.error);
        if (crosses(parent, opened)) return keep(path);
        if (opened.dev != node.dev || opened.ino != node.ino) return fail(EAGAIN);
        bool all = true;
        auto names = names_at(fd.get());
        if (!names) return fail(names.error());
        bool has_last = false;
        for (const std::string& child : *names) {
            if (!last.empty() && child == last) has_last = true;
            else all = entry(fd.get(), child.c_str(), path / child, opened) && all;
        }
        if (!all) return false;
        if (has_last && !entry(fd.get(), std::string(last).c_str(), path / last, opened)) return false;
        return !removing_ || remove(dir, name, path, AT_REMOVEDIR);
    }

private:
    bool removing_;

    bool fail(int err) {
        if (out.error == 0) out.error = err;
        return false;
    }
    bool keep(const fs::path& path) {
        out.mounts.push_back(path);
        return false;
    }
    bool remove(int dir, const char* name, const fs::path& path, int flags) {
        if (const int err = before_remove(path)) return fail(err);
        if (::unlinkat(dir, name, flags) == 0 || errno == ENOENT) return true;
        return fail(errno);
    }
};

// Walks `root` from the folder holding it, links on the way to it followed.
Removal walk_tree(const fs::path& given, bool removing, std::string_view last = {}) {
    fs::path root = given.lexically_normal();
    if (!root.has_filename()) root = root.parent_path();
    const fs::path name = root.filename();
    TreeWalk walk(removing);
    if (name.empty() || name == "." || name == "..") {
        walk.out.error = EINVAL;
        return walk.out;
    }
    const fs::path holder = root.has_parent_path() ? root.parent_path() : fs::path(".");
    const Fd dir(::open(holder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        if (errno != ENOENT) walk.out.error = errno;
        return walk.out;
    }
    Node parent = look_open(dir.get());
    if (parent.error != 0) {
        walk.out.error = parent.error;
        return walk.out;
    }
    walk.entry(dir.get(), name.c_str(), root, parent, last);
    return walk.out;
}

}  // namespace

namespace test_hooks {
void before_remove(std::function<int(const fs::path&)> hook) {
    const std::lock_guard hold(BEFORE_REMOVE_GUARD);
    BEFORE_REMOVE = std::move(hook);
}
}  // namespace test_hooks

std::string Removal::text() const {
    std::string out;
    if (error != 0) out = std::error_code(error, std::generic_category()).message();
    for (const fs::path& m : mounts) {
        if (!out.empty()) out += "; ";
        out += fmt::format("{} is a mount point and stays", text::path_text(m));
    }
    return out;
}

Removal remove_tree(const fs::path& root, std::string_view last) { return walk_tree(root, true, last); }

std::vector<fs::path> mounts_below(const fs::path& root) { return walk_tree(root, false).mounts; }

Moved move_aside(const fs::path& from, const fs::path& to) {
    if (!mounts_below(from).empty()) {
        errno = EBUSY;
        return Moved::failed;
    }
    return move_unless_taken(from, to);
}

// --- Holds

namespace {

using namespace std::chrono_literals;

// How often a waiter looks at its cancel flag; the flag has no way to wake this wait.
constexpr auto HOLD_CANCEL_CHECK = 20ms;

struct Holders {
    int shares = 0;
    bool alone = false;
};

std::mutex HOLDS_GUARD;
std::condition_variable HOLD_ENDED;
std::map<std::string, Holders, std::less<>> HOLDS;
std::set<std::string, std::less<>> REMOVED;  // folders a removal took away in this run

std::string hold_key(const fs::path& folder) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder, ec);
    fs::path key = (ec ? folder : absolute).lexically_normal();
    if (!key.has_filename() && key.has_parent_path()) key = key.parent_path();
    return key.native();
}

// Waits until `free` holds for the key's holders or `cancel` ends it; false then.
template <typename Free>
bool wait_for_holders(std::unique_lock<std::mutex>& guard, const std::string& key, const tasks::Cancel& cancel,
                      Free free) {
    for (;;) {
        const auto it = HOLDS.find(key);
        if (it == HOLDS.end() || free(it->second)) return true;
        if (cancel.cancelled()) return false;
        HOLD_ENDED.wait_for(guard, HOLD_CANCEL_CHECK);
    }
}

bool nobody(const Holders& h) { return !h.alone && h.shares == 0; }

}  // namespace

FolderHold::FolderHold(FolderHold&& other) noexcept
    : key_(std::exchange(other.key_, std::string())), alone_(other.alone_), was_removed_(other.was_removed_) {}

FolderHold& FolderHold::operator=(FolderHold&& other) noexcept {
    if (this != &other) {
        release();
        key_ = std::exchange(other.key_, std::string());
        alone_ = other.alone_;
        was_removed_ = other.was_removed_;
    }
    return *this;
}

void FolderHold::removed() const {
    if (!alone_ || key_.empty()) return;
    const std::lock_guard guard(HOLDS_GUARD);
    REMOVED.insert(key_);
}

FolderHold::~FolderHold() { release(); }

void FolderHold::release() noexcept {
    if (key_.empty()) return;
    {
        const std::lock_guard guard(HOLDS_GUARD);
        const auto it = HOLDS.find(key_);
        if (it != HOLDS.end()) {
            if (alone_) it->second.alone = false;
            else --it->second.shares;
            if (nobody(it->second)) HOLDS.erase(it);
        }
    }
    key_.clear();
    HOLD_ENDED.notify_all();
}

std::optional<FolderHold> share_folder(const fs::path& folder, const tasks::Cancel& cancel) {
    std::string key = hold_key(folder);
    std::unique_lock guard(HOLDS_GUARD);
    if (!wait_for_holders(guard, key, cancel, [](const Holders& h) { return !h.alone; })) return std::nullopt;
    ++HOLDS[key].shares;
    const bool removed = REMOVED.contains(key);
    return FolderHold(std::move(key), false, removed);
}

std::optional<FolderHold> claim_folder(const fs::path& folder) {
    std::string key = hold_key(folder);
    const std::lock_guard guard(HOLDS_GUARD);
    Holders& h = HOLDS[key];
    if (!nobody(h)) return std::nullopt;
    h.alone = true;
    return FolderHold(std::move(key), true);
}

std::optional<FolderHold> claim_folder(const fs::path& folder, const tasks::Cancel& cancel) {
    std::string key = hold_key(folder);
    std::unique_lock guard(HOLDS_GUARD);
    if (!wait_for_holders(guard, key, cancel, nobody)) return std::nullopt;
    HOLDS[key].alone = true;
    return FolderHold(std::move(key), true);
}

}  // namespace files
