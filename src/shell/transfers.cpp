/*
 * Leads files through private folders with random names, keeping track of them in one locked
 * State. An upload goes from begin_upload(), which holds the single transit place, to receive(),
 * which makes an UploadFile for the body, and to finish(), which gives the file its name and
 * records the id that release() later asks for. A download goes from save_target() through offer()
 * to take(), and each step consumes the record of the one before. Files are opened, renamed and
 * removed outside the lock, so slow disk work there doesn't hold up other requests.
 */
#include "shell/transfers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "shell/bridge.hpp"

namespace shell::transfers {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A begun upload whose body hasn't started by then gives its place up.
constexpr auto UPLOAD_START = 30s;
// Leaves room for the ".part" ending: 205 bytes at most, within the 255 that common Linux file
// systems allow for a name.
constexpr std::size_t NAME_MAX_BYTES = 200;
// Holds no zero byte, so the view made from the literal covers all eight bytes.
constexpr std::string_view PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";

constexpr const char* BUSY = "Another file is still being sent to the launcher. Wait until it's there, then try again.";
constexpr const char* NO_ROOM = "There isn't enough free space in the launcher's folder for that file.";
constexpr const char* NOT_EXPECTED = "That file wasn't sent the way the launcher expected. Pick it again.";

std::mutex KINDS_LOCK;
// Kinds register from static objects in other source files, whose order of construction isn't
// fixed; a local static is made on first use, whichever comes first.
std::map<std::string, UploadKind, std::less<>>& kinds() {
    static std::map<std::string, UploadKind, std::less<>> k;
    return k;
}

// Answers a copy, which stays usable after the lock is let go.
std::optional<UploadKind> kind_named(std::string_view name) {
    std::lock_guard lock(KINDS_LOCK);
    const auto it = kinds().find(name);
    return it == kinds().end() ? std::nullopt : std::optional<UploadKind>(it->second);
}

// While `receiving` is false the place can be abandoned, or replaced after UPLOAD_START. Once it's
// true, the receiving side frees it, or sweep() does.
struct InTransit {
    std::string id;
    UploadKind kind;
    std::string name;
    std::uint64_t size = 0;
    Clock::time_point begun;
    bool receiving = false;
};

struct State {
    std::mutex m;
    std::optional<InTransit> transit;              // the one file begun or being received
    std::set<std::string, std::less<>> received;   // ids whose files are kept
    std::set<fs::path> targets;                    // save targets not yet offered
    std::map<std::string, fs::path, std::less<>> offers;
};

State& state() {
    static State* s = new State;  // tasks may still finish uploads while the process ends
    return *s;
}

// A private folder of ours in the data folder; throws UserError when it can't be had.
fs::path private_dir(const fs::path& dir) {
    // Comes first because the private folder lies inside the data folder.
    paths::make_data_dir();
    if (!files::ensure_private_dir(dir)) {
        paths::log(fmt::format("Couldn't make the private folder {}", dir.string()));
        throw errors::UserError(NOT_KEPT);
    }
    return dir;
}

bool valid_id(std::string_view id) {
    return id.size() == 64 && id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Bytes that an unprivileged user may still fill. A failed query answers 0, which makes
// begin_upload() refuse for want of room.
std::uint64_t free_space() {
    struct statvfs fs{};
    if (::statvfs(paths::make_data_dir().c_str(), &fs) != 0) return 0;
    return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

// rmdir removes only an empty folder, so anything else in there stays.
void remove_with_folder(const fs::path& file) {
    ::unlink(file.c_str());
    ::rmdir(file.parent_path().c_str());
}

// Owns the part file and the transit place from receive() on. Either finish() keeps the file or
// give_up() removes it and frees the place; `done_` makes sure only one of them happens, once.
class UploadFile : public Upload {
public:
    UploadFile(InTransit transit, fs::path part, files::Fd fd)
        : t_(std::move(transit)), part_(std::move(part)), fd_(std::move(fd)) {}

    ~UploadFile() override { give_up(); }

    bool write(std::string_view piece) override {
        // Also false when the body outgrows its announced size; nothing of that piece is written.
        if (written_ + piece.size() > t_.size) return false;
        // Gathers the first 16 bytes across pieces: two pieces of 10 bytes give 10 and then 6.
        if (head_.size() < 16) head_.append(piece.substr(0, 16 - head_.size()));
        if (files::write_all(fd_.get(), piece) != 0) return false;
        written_ += piece.size();
        return true;
    }

    fs::path finish() override {
        // A refused file is gone, and its place free, before the refusal is answered.
        const auto refuse = [this](const std::string& sentence) {
            give_up();
            throw errors::UserError(sentence);
        };
        // Closing can report a write error that came late, so its result counts. A body that
        // stopped short shows in `written_`.
        if (fd_.close() != 0 || written_ != t_.size) refuse(NOT_KEPT);
        // A PNG begins with 8 signature bytes, then a 4-byte chunk length and the chunk type,
        // which must be IHDR; so the type sits at offset 12.
        if (t_.kind.not_png && !(head_.size() == 16 && head_.starts_with(PNG_SIGNATURE) && head_.substr(12) == "IHDR"))
            refuse(*t_.kind.not_png);
        const fs::path file = part_.parent_path() / t_.name;
        // Renamed within its folder, so the final name never stands for a half-written file.
        if (::rename(part_.c_str(), file.c_str()) != 0) refuse(NOT_KEPT);
        done_ = true;
        auto& s = state();
        std::lock_guard lock(s.m);
        // The place may belong to a newer upload by now, after a sweep(), so it's freed only when
        // the id is still ours.
        if (s.transit && s.transit->id == t_.id) s.transit.reset();
        s.received.insert(t_.id);
        return file;
    }

private:
    // Not kept: the part goes and the place for a file in transit is free again.
    void give_up() {
        if (done_) return;
        done_ = true;
        fd_.close();
        remove_with_folder(part_);
        auto& s = state();
        std::lock_guard lock(s.m);
        if (s.transit && s.transit->id == t_.id) s.transit.reset();
    }

    InTransit t_;
    fs::path part_;
    files::Fd fd_;
    std::uint64_t written_ = 0;
    std::string head_;
    bool done_ = false;  // kept, or given up
};

}  // namespace

KindRegistration::KindRegistration(UploadKind kind) {
    std::lock_guard lock(KINDS_LOCK);
    // Copied first, because the key and the value both come from `kind`, which is moved from
    // below.
    std::string name = kind.name;
    kinds().insert_or_assign(std::move(name), std::move(kind));
}

fs::path uploads_dir() {
    return paths::data_dir() / "uploads";
}

fs::path downloads_dir() {
    return paths::data_dir() / "downloads";
}

std::string file_name_of(std::string_view given) {
    // Both separators count: "C:\pics\skin.png" gives "skin.png", and a name that ends in a slash
    // ends up as "file".
    if (const auto slash = given.find_last_of("/\\"); slash != std::string_view::npos) given.remove_prefix(slash + 1);
    std::string name;
    for (const char c : text::lossy_utf8(given))
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) name += c;
    name = std::string(text::trim(name));
    if (name.size() > NAME_MAX_BYTES) {
        // If a three-byte character fills bytes 199 to 201, byte 200 is a continuation byte; the
        // cut moves back to 199 and the whole character goes.
        std::size_t cut = NAME_MAX_BYTES;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80) --cut;  // whole characters only
        name.resize(cut);
    }
    if (name.empty() || name == "." || name == "..") return "file";
    return name;
}

std::string begin_upload(std::string_view kind_name, std::string_view name, std::uint64_t size) {
    const auto kind = kind_named(kind_name);
    if (!kind) throw errors::UserError("That kind of file can't be sent to the launcher.");
    if (kind->max_bytes && size > *kind->max_bytes) throw errors::UserError(kind->too_large);
    // The first test keeps the unsigned subtraction from wrapping. With 100 MiB free, a 40 MiB
    // file leaves 60 and is refused; a 30 MiB file leaves 70 and passes.
    if (const auto room = free_space(); size > room || room - size < FREE_SPACE_MARGIN) throw errors::UserError(NO_ROOM);
    auto& s = state();
    std::lock_guard lock(s.m);
    // An upload that never started is replaced after 30 s; its old id then matches nothing in
    // receive().
    if (s.transit && (s.transit->receiving || Clock::now() - s.transit->begun < UPLOAD_START)) throw errors::UserError(BUSY);
    s.transit = InTransit{random_token(), *kind, file_name_of(name), size, Clock::now(), false};
    return s.transit->id;
}

void abandon(std::string_view id) {
    auto& s = state();
    std::lock_guard lock(s.m);
    if (s.transit && s.transit->id == id && !s.transit->receiving) s.transit.reset();
}

std::unique_ptr<Upload> receive(std::string_view id, std::uint64_t length) {
    InTransit t;
    {
        auto& s = state();
        std::lock_guard lock(s.m);
        if (!s.transit || s.transit->id != id || s.transit->receiving || s.transit->size != length) {
            // A body that can't be the one begun under this id: that upload won't come now.
            if (s.transit && s.transit->id == id && !s.transit->receiving) s.transit.reset();
            throw errors::UserError(NOT_EXPECTED);
        }
        // Set under the same lock as the check, so a second body under this id is refused.
        s.transit->receiving = true;
        t = *s.transit;
    }
    const auto give_up = [&] {
        auto& s = state();
        std::lock_guard lock(s.m);
        if (s.transit && s.transit->id == t.id) s.transit.reset();
    };
    try {
        const fs::path folder = private_dir(private_dir(uploads_dir()) / t.id);
        const fs::path part = folder / (t.name + ".part");
        // O_EXCL insists on a new file, so nothing already there, link or file, is written
        // through.
        files::Fd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            ::rmdir(folder.c_str());
            throw errors::UserError(NOT_KEPT);
        }
        return std::make_unique<UploadFile>(std::move(t), part, std::move(fd));
    } catch (...) {
        // Without this the place would stay marked as receiving and every later begin_upload()
        // would answer BUSY.
        give_up();
        throw;
    }
}

void release(std::string_view given) {
    // Resolves ".." in the text before the folder is compared, so a path can't pass the check and
    // then lead elsewhere.
    const fs::path file = fs::path(given).lexically_normal();
    const std::string id = file.parent_path().filename().string();
    if (file.parent_path().parent_path() != uploads_dir() || !valid_id(id)) return;
    {
        auto& s = state();
        std::lock_guard lock(s.m);
        // Only an id that finish() recorded gets past here, and only once.
        if (!s.received.erase(id)) return;
    }
    remove_with_folder(file);
}

fs::path save_target(std::string_view name) {
    // A fresh folder for each target lets two downloads share a file name.
    const fs::path folder = private_dir(private_dir(downloads_dir()) / random_token());
    const fs::path target = folder / file_name_of(name);
    auto& s = state();
    std::lock_guard lock(s.m);
    s.targets.insert(target);
    return target;
}

std::string offer(std::string_view given) {
    const fs::path file = fs::path(given).lexically_normal();
    auto& s = state();
    std::lock_guard lock(s.m);
    if (!s.targets.contains(file)) throw errors::UserError("That file wasn't saved for a download.");
    // lstat doesn't follow links, so a link at the target is refused. The target stays recorded on
    // failure and can be offered again once the file is there.
    const auto st = files::lstat(file);
    if (!st || !st->regular) throw errors::UserError("That file isn't there anymore.");
    std::string id = random_token();
    s.offers.emplace(id, file);
    s.targets.erase(file);
    return "/download/" + id;
}

std::optional<Taken> take(std::string_view id) {
    fs::path file;
    {
        auto& s = state();
        std::lock_guard lock(s.m);
        const auto it = s.offers.find(id);
        if (it == s.offers.end()) return std::nullopt;
        file = it->second;
        // Erased before the file is opened: of two requests with the same id, only one gets it.
        s.offers.erase(it);
    }
    Taken taken;
    taken.fd = files::Fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    const bool ok = taken.fd.valid() && ::fstat(taken.fd.get(), &st) == 0 && S_ISREG(st.st_mode);
    // Runs after the open, since the descriptor needs the name only once; a file that couldn't be
    // opened is removed as well.
    remove_with_folder(file);
    if (!ok) return std::nullopt;
    taken.size = static_cast<std::uint64_t>(st.st_size);
    taken.name = file.filename().string();
    return taken;
}

void sweep() {
    {
        auto& s = state();
        std::lock_guard lock(s.m);
        // Records go before files, so no id leads to a folder being deleted. An upload still being
        // written loses its part, and its finish() then fails at the rename.
        s.transit.reset();
        s.received.clear();
        s.targets.clear();
        s.offers.clear();
    }
    std::error_code ec;
    fs::remove_all(uploads_dir(), ec);
    fs::remove_all(downloads_dir(), ec);
}

namespace {

// Ids live only in memory, so files left by an earlier run could no longer be released or taken;
// this clears them.
const commands::StepRegistration TRANSFER_SWEEP(commands::Phase::start, 26, "browser transfers", sweep);

}  // namespace

}  // namespace shell::transfers
