// Folders mounted for a test: a second disk (a tmpfs) or a bind mount of a folder of the same
// disk, each unmounted when it goes, whatever the test did in between. Mounting needs root (or
// CAP_SYS_ADMIN); where it isn't allowed a test skips with the reason.
#pragma once
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace testkit {

class Mount {
public:
    enum class Kind { tmpfs, bind };

    // A tmpfs, or a bind mount of the folder `source`, at the folder `at` (made when missing);
    // the reason when it can't be mounted.
    static std::expected<Mount, std::string> make(Kind kind, const std::filesystem::path& at,
                                                  const std::filesystem::path& source = {}) {
        std::error_code ec;
        std::filesystem::create_directories(at, ec);
        if (kind == Kind::bind) std::filesystem::create_directories(source, ec);
        const int made = kind == Kind::tmpfs ? ::mount("quarven-test", at.c_str(), "tmpfs", 0, "size=16m")
                                             : ::mount(source.c_str(), at.c_str(), nullptr, MS_BIND, nullptr);
        if (made != 0) return std::unexpected(refusal(at));
        return Mount(at);
    }

    // Makes the mount read-only.
    std::expected<void, std::string> read_only() const {
        if (::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            return std::unexpected(refusal(at_));
        return {};
    }

    Mount(Mount&& other) noexcept : at_(std::exchange(other.at_, {})) {}
    Mount& operator=(Mount&&) = delete;
    ~Mount() {
        if (!at_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
    }

    static const char* name(Kind kind) { return kind == Kind::tmpfs ? "a tmpfs" : "a bind mount"; }

private:
    explicit Mount(std::filesystem::path at) : at_(std::move(at)) {}
    static std::string refusal(const std::filesystem::path& at) {
        const int err = errno;
        return fmt::format("can't mount at {} here ({}): mounting needs root", at.string(), std::strerror(err));
    }
    std::filesystem::path at_;
};

}  // namespace testkit
