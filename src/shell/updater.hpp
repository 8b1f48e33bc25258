// The shell's self-updater: reads the update feed, downloads the offered package beside the
// program file, checks its minisign signature against the configured key and puts it in
// place with one rename. Nothing downloaded is ever executed before it has verified.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/context.hpp"

namespace shell {

// One GET: on_head gets the final status and the announced length, on_piece each piece of
// the body; either answering false ends the transfer quietly. Throws std::exception with a
// short reason when the request fails. Redirects may never leave https.
using UpdateGet = std::function<void(const std::string& url,
                                     const std::function<bool(int status, std::optional<std::uint64_t> length)>& on_head,
                                     const std::function<bool(std::string_view piece)>& on_piece)>;

// The process's transport for the updater; start-up sets it to the shared HTTP client.
void set_update_get(UpdateGet get);
UpdateGet update_get();

struct Offer {
    std::string version;
    std::string date;
    std::string notes;
    std::string url;
    std::string signature;  // Base64 of the package's .minisig file
};

struct DownloadEvent {
    enum class Kind { started, progress, finished };
    Kind kind = Kind::started;
    std::optional<std::uint64_t> contentLength;  // started: when the answer announced it
    std::uint64_t chunkLength = 0;               // progress
};

// The file an update replaces and its package key in the feed: $APPIMAGE when the program
// runs as an AppImage, else the program file itself.
struct UpdateTarget {
    std::filesystem::path file;
    std::string platform;
};
UpdateTarget running_target();
// The choice behind running_target, given the two variables and the program file. The AppImage
// runtime passes APPIMAGE and APPDIR on to every child, so they name this program's image only
// when the program file lies inside the mounted image (APPDIR).
UpdateTarget target_for(const char* appimage, const char* appdir, const std::filesystem::path& program);

inline constexpr std::size_t MAX_FEED_BYTES = 64 * 1024;
inline constexpr std::uint64_t MAX_PACKAGE_BYTES = 512ull * 1024 * 1024;

// Checks a package file against a minisign signature file (its text) and the Base64 of a
// minisign public-key file. Throws errors::UserError naming what failed.
void verify_minisign(const std::filesystem::path& file, std::string_view signature_file, std::string_view public_key_b64);

class Updater {
public:
    Updater(UpdaterSettings settings, std::string current_version, UpdateTarget target, UpdateGet get,
            std::uint64_t max_package = MAX_PACKAGE_BYTES);

    // The offer of the feed, or nothing when it has none or offers the running version.
    // Throws errors::UserError with the reason.
    std::optional<Offer> check() const;
    // Downloads the offer's package into a fresh file beside the target and verifies it;
    // answers that file. Nothing is left behind on failure.
    std::filesystem::path download(const Offer& offer, const std::function<void(const DownloadEvent&)>& progress) const;
    void verify(const Offer& offer, const std::filesystem::path& package) const;
    // Verifies the package again, gives it the target's mode and renames it over the target.
    void install(const Offer& offer, const std::filesystem::path& package) const;
    // The target is a regular file of this user in a folder this user may write.
    bool supported() const;
    const UpdateTarget& target() const { return target_; }

private:
    void require_supported() const;

    UpdaterSettings settings_;
    std::string current_;
    UpdateTarget target_;
    UpdateGet get_;
    std::uint64_t max_package_;
};

// The updater of this process: the context's settings, the running version and target and the
// process's transport, unless a test has put its own maker in place.
Updater current_updater();
void set_updater_maker(std::function<Updater()> maker);

// After an install, the file a restart must execute; nothing before one.
std::optional<std::filesystem::path> installed_target();

}  // namespace shell
