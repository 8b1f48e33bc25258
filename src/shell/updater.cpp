/*
 * Finds an update in a feed, downloads its package to a temporary file and renames that over the
 * program file. An Updater is used in the order check(), download(), install(): the Offer from the
 * first goes to both others, and download() answers the package path that install() takes. The
 * signature is verified after the download and again before the swap. Network access goes through
 * an UpdateGet, and failures found here reach the caller as a UserError with a sentence to show.
 * The hooks and the installed path are process-wide, each behind a mutex.
 */
#include "shell/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "core/base64.hpp"
#include "core/endpoints.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil_value.hpp"
#include "core/semver.hpp"

namespace shell {
namespace {

// Guards UPDATER_MAKER as well as UPDATE_GET.
std::mutex UPDATE_GET_LOCK;
UpdateGet UPDATE_GET;
std::function<Updater()> UPDATER_MAKER;

std::mutex INSTALLED_LOCK;
// Empty until an install() in this process has succeeded.
std::optional<std::filesystem::path> INSTALLED;

[[noreturn]] void updater_fail(const std::string& sentence) {
    throw errors::UserError(sentence);
}

// A missing key and a value that isn't a string both give "", so callers have one case to test.
std::string updater_text(const Json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Whether this user may write into the folder by its mode bits (root included, so a folder
// made read-only is treated as such for everyone).
bool updater_folder_writable(const std::filesystem::path& folder) {
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    const uid_t uid = ::geteuid();
    bool bits = false;
    // Only one class of bits counts, as in the kernel: a folder of ours with mode 0575 isn't
    // writable for us, though its group may write.
    if (st.st_uid == uid) bits = (st.st_mode & S_IWUSR) != 0;
    else if (st.st_gid == ::getegid()) bits = (st.st_mode & S_IWGRP) != 0;
    else bits = (st.st_mode & S_IWOTH) != 0;
    // access() adds what the mode bits don't show, such as a file system mounted read-only.
    // Creating or renaming an entry needs both write and search permission.
    return bits && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// Makes a rename in the folder last through a power cut. A failure is ignored, as the rename
// itself has already taken effect.
void updater_fsync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

void set_update_get(UpdateGet get) {
    std::lock_guard lock(UPDATE_GET_LOCK);
    UPDATE_GET = std::move(get);
}

UpdateGet update_get() {
    std::lock_guard lock(UPDATE_GET_LOCK);
    // Handed out as a copy, so a download runs without holding the lock.
    return UPDATE_GET;
}

UpdateTarget target_for(const char* appimage, const char* appdir, const std::filesystem::path& program) {
    // A program started from some other AppImage inherits that one's APPIMAGE and APPDIR. Only
    // when our own program lies inside APPDIR do they describe us.
    const bool from_image =
        appimage && *appimage && appdir && *appdir && !program.empty() && files::place(appdir, program).inside();
    // The file to replace is the image itself, not the program inside its mount. The second value
    // is the key looked up under "platforms" in the feed.
    if (from_image) return {appimage, "linux-x86_64-appimage"};
    return {program, "linux-x86_64"};
}

UpdateTarget running_target() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If the link can't be read the path is empty, which also rules out the image case, and
    // supported() then answers false.
    return target_for(std::getenv("APPIMAGE"), std::getenv("APPDIR"), ec ? std::filesystem::path() : exe);
}

// Once the running file has been replaced, Linux shows /proc/self/exe with " (deleted)" after the
// path, so the link no longer gives the plain path; this does.
std::optional<std::filesystem::path> installed_target() {
    std::lock_guard lock(INSTALLED_LOCK);
    return INSTALLED;
}

Updater::Updater(UpdaterSettings settings, std::string current_version, UpdateTarget target, UpdateGet get,
                 std::uint64_t max_package)
    : settings_(std::move(settings)), current_(std::move(current_version)), target_(std::move(target)),
      get_(std::move(get)), max_package_(max_package) {}

void set_updater_maker(std::function<Updater()> maker) {
    std::lock_guard lock(UPDATE_GET_LOCK);
    UPDATER_MAKER = std::move(maker);
}

Updater current_updater() {
    std::function<Updater()> maker;
    {
        std::lock_guard lock(UPDATE_GET_LOCK);
        // Copied out and called without the lock: a maker that calls update_get() would otherwise
        // lock the same mutex twice.
        maker = UPDATER_MAKER;
    }
    if (maker) return maker();
    return Updater(updater_settings(), AppIdentity{}.version, running_target(), update_get());
}

namespace {

// The feed's text; nothing when it offers no update.
std::optional<std::string> updater_fetch_feed(const UpdateGet& get, const std::string& url) {
    // The callbacks only note what happened and answer false to decline; the verdict is drawn from
    // these after the call.
    int status = 0;
    bool too_big = false;
    std::string body;
    try {
        get(
            url,
            [&](int s, std::optional<std::uint64_t> length) {
                status = s;
                if (s == 200 && length && *length > MAX_FEED_BYTES) too_big = true;
                return s == 200 && !too_big;
            },
            [&](std::string_view piece) {
                // Counts the bytes that really arrive, because the announced length may be missing
                // or wrong.
                if (body.size() + piece.size() > MAX_FEED_BYTES) {
                    too_big = true;
                    return false;
                }
                body.append(piece);
                return true;
            });
    } catch (const std::exception& e) {
        updater_fail(fmt::format("Couldn't check for launcher updates: {}", e.what()));
    }
    // 204 is the feed's way to say there's no update, so it's sorted out before other codes become
    // errors.
    if (status == 204) return std::nullopt;
    if (status != 200) updater_fail(fmt::format("The launcher's update feed answered with an error ({}).", status));
    if (too_big) updater_fail("The launcher's update feed sent too much.");
    return body;
}

// The package and signature the feed offers this system.
void updater_take_platform(const Json& feed, const std::string& platform, Offer& offer) {
    const auto platforms = feed.find("platforms");
    // Stays null when "platforms" or the entry is missing or isn't an object; all of these end in
    // the same sentence.
    const Json* entry = nullptr;
    if (platforms != feed.end() && platforms->is_object()) {
        const auto it = platforms->find(platform);
        if (it != platforms->end() && it->is_object()) entry = &*it;
    }
    if (!entry) updater_fail(fmt::format("Quarven Launcher {} has no package for this system.", offer.version));
    offer.url = updater_text(*entry, "url");
    offer.signature = updater_text(*entry, "signature");
    if (offer.url.empty() || offer.signature.empty())
        updater_fail("The launcher's update feed sent something unreadable.");
}

}  // namespace

std::optional<Offer> Updater::check() const {
    // Only the first endpoint is used.
    if (settings_.endpoints.empty() || !get_) updater_fail("Launcher updates aren't set up in this build.");
    std::string url = settings_.endpoints.front();
    constexpr std::string_view HOLE = "{{current_version}}";
    // The search goes on behind the inserted text, so that is never scanned again. With "1.2.0"
    // put in at position 20, the 19-character hole becomes 5 characters and the search resumes at
    // 25.
    for (auto at = url.find(HOLE); at != std::string::npos; at = url.find(HOLE, at + current_.size()))
        url.replace(at, HOLE.size(), current_);
    // Tested after the holes are filled, so the address checked is the one fetched.
    if (!endpoints::secure_address(url)) updater_fail("The launcher's update feed isn't at a secure address.");

    const auto body = updater_fetch_feed(get_, url);
    if (!body) return std::nullopt;

    Json feed;
    try {
        feed = jsonutil::parse(*body);
    } catch (const std::exception&) {
        updater_fail("The launcher's update feed sent something unreadable.");
    }
    if (!feed.is_object()) updater_fail("The launcher's update feed sent something unreadable.");
    Offer offer;
    offer.version = updater_text(feed, "version");
    offer.notes = updater_text(feed, "notes");
    offer.date = updater_text(feed, "pub_date");
    const auto offered = semver::parse(offer.version);
    const auto running = semver::parse(current_);
    if (!offered || !running) updater_fail("The launcher's update feed names a version that can't be read.");
    // Comes before the platform lookup, so a feed that names the running version needs no package
    // for this system.
    if (!semver::differs(*offered, *running)) return std::nullopt;

    updater_take_platform(feed, target_.platform, offer);
    if (!endpoints::secure_address(offer.url)) updater_fail("The launcher update isn't at a secure address.");
    return offer;
}

bool Updater::supported() const {
    struct stat st{};
    if (target_.file.empty() || ::stat(target_.file.c_str(), &st) != 0) return false;
    // The file must belong to the user we run as: a copy that root installed isn't replaced by an
    // ordinary user.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
    // The folder matters more than the file's own write bit, because a rename changes the folder's
    // entries.
    return updater_folder_writable(target_.file.parent_path());
}

void Updater::require_supported() const {
    if (!supported())
        updater_fail("This copy of Quarven Launcher can't update itself; update it the way it was installed.");
}

// The feed carries the signature in base64, which is undone before the check. Failure shows only
// as an exception, so callers may go on once this returns.
void Updater::verify(const Offer& offer, const std::filesystem::path& package) const {
    const auto signature = base64::decode(offer.signature);
    if (!signature) updater_fail("The update package's signature can't be read.");
    verify_minisign(package, *signature, settings_.publicKey);
}

namespace {

// How the transfer ended, for download() to turn into a sentence after it has cleaned up.
struct UpdatePackageFetch {
    int status = 0;
    bool too_big = false;
    bool write_failed = false;
};

// Writes the package to `fd` as it comes, within `max_package` bytes.
UpdatePackageFetch updater_fetch_package(const UpdateGet& get, const std::string& url, int fd, std::uint64_t max_package,
                                         const std::function<void(const DownloadEvent&)>& tell) {
    UpdatePackageFetch fetched;
    std::uint64_t received = 0;
    get(
        url,
        [&](int s, std::optional<std::uint64_t> length) {
            fetched.status = s;
            if (s != 200) return false;
            if (length && *length > max_package) {
                fetched.too_big = true;
                return false;
            }
            tell({DownloadEvent::Kind::started, length, 0});
            return true;
        },
        [&](std::string_view piece) {
            // Holds the bound even when no length was announced; the piece that would cross it
            // isn't written at all.
            if (received + piece.size() > max_package) {
                fetched.too_big = true;
                return false;
            }
            for (std::size_t done = 0; done < piece.size();) {
                // write() may take only part of the piece, so `done` moves on by what it took.
                const auto n = ::write(fd, piece.data() + done, piece.size() - done);
                if (n < 0 && errno == EINTR) continue;
                // Zero counts as a failure too; retrying it could loop forever.
                if (n <= 0) {
                    fetched.write_failed = true;
                    return false;
                }
                done += static_cast<std::size_t>(n);
            }
            received += piece.size();
            // Carries the size of this piece, not the total, so a listener has to add them up.
            tell({DownloadEvent::Kind::progress, std::nullopt, piece.size()});
            return true;
        });
    return fetched;
}

}  // namespace

std::filesystem::path Updater::download(const Offer& offer,
                                        const std::function<void(const DownloadEvent&)>& progress) const {
    // Comes before anything is fetched or created, so a copy that can't be replaced costs no
    // download.
    require_supported();
    if (!get_) updater_fail("Launcher updates aren't set up in this build.");
    if (!endpoints::secure_address(offer.url)) updater_fail("The launcher update isn't at a secure address.");
    const auto tmp = files::temporary_for(target_.file);
    // O_EXCL refuses a file that already exists, and 0700 keeps the package to this user until
    // install() gives it the program's mode.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0) updater_fail("Couldn't save the launcher update next to the launcher.");
    // For failures while `fd` is open. Once it's closed, the verify step below removes the file
    // itself, so the descriptor isn't closed twice.
    const auto drop = [&] {
        ::close(fd);
        std::error_code ec;
        std::filesystem::remove(tmp, ec);
    };
    const auto tell = [&](const DownloadEvent& e) {
        // Calling an empty std::function would throw, so a caller without a listener is allowed
        // for here.
        if (progress) progress(e);
    };
    UpdatePackageFetch fetched;
    try {
        fetched = updater_fetch_package(get_, offer.url, fd, max_package_, tell);
    } catch (const std::exception& e) {
        drop();
        updater_fail(fmt::format("Couldn't download the launcher update: {}", e.what()));
    }
    // The tests short-circuit, so fsync runs only for a complete answer.
    if (fetched.status != 200 || fetched.too_big || fetched.write_failed || ::fsync(fd) != 0) {
        drop();
        if (fetched.too_big) updater_fail("The launcher update is too large.");
        if (fetched.write_failed) updater_fail("Couldn't save the launcher update next to the launcher.");
        updater_fail(fmt::format("Couldn't download the launcher update: the server answered {}.", fetched.status));
    }
    ::close(fd);
    try {
        // Reads the package back from disk, so what is checked is the file install() will use. On
        // failure it's removed and the original error goes on.
        verify(offer, tmp);
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove(tmp, ec);
        throw;
    }
    // Told only once the signature holds, so a listener never hears "finished" for a package that
    // was refused.
    tell({DownloadEvent::Kind::finished, std::nullopt, 0});
    // The file is the caller's from here: install() renames it away, and otherwise it stays on
    // disk.
    return tmp;
}

void Updater::install(const Offer& offer, const std::filesystem::path& package) const {
    require_supported();
    // Checked again because time may have passed since the download and the path comes from the
    // caller.
    verify(offer, package);
    struct stat st{};
    if (::stat(target_.file.c_str(), &st) != 0) updater_fail("Couldn't find the launcher's program file.");
    const int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) updater_fail("Couldn't read the launcher update.");
    // Takes over the old file's permissions: st_mode 0100755 masked with 07777 gives 0755 in place
    // of 0700. The fsync puts the content on disk before the rename, so a crash can't leave the
    // program's name on an incomplete file.
    const bool ready = ::fchmod(fd, st.st_mode & 07777) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    // The rename swaps the file in one step: whoever opens the path gets the old program or the
    // new one, and the running process keeps its old file.
    if (!ready || ::rename(package.c_str(), target_.file.c_str()) != 0)
        updater_fail(fmt::format("Couldn't put the launcher update in place: {}", errors::os_text(errno)));
    updater_fsync_folder(target_.file.parent_path());
    std::lock_guard lock(INSTALLED_LOCK);
    // Reached only after the rename worked, so a failed install leaves the earlier value.
    INSTALLED = target_.file;
}

}  // namespace shell
