// Folders mounted for a test: a second disk (a tmpfs) or a bind mount of a folder of the same
// disk, each unmounted when it goes, wherever a faulty rename moved it in between. Mounting
// needs root (or CAP_SYS_ADMIN); where it isn't allowed a test skips with the reason.
#pragma once
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <sstream>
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
        struct statx sx{};
        const bool known = ::statx(AT_FDCWD, at.c_str(), 0, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID);
        return Mount(at, known ? sx.stx_mnt_id : 0);
    }

    // Makes the mount read-only.
    std::expected<void, std::string> read_only() const {
        if (::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            return std::unexpected(refusal(at_));
        return {};
    }

    Mount(Mount&& other) noexcept : at_(std::exchange(other.at_, {})), id_(other.id_) {}
    Mount& operator=(Mount&&) = delete;
    ~Mount() {
        if (at_.empty()) return;
        const std::string now = where_now();
        ::umount2(now.empty() ? at_.c_str() : now.c_str(), MNT_DETACH);
    }

    static const char* name(Kind kind) { return kind == Kind::tmpfs ? "a tmpfs" : "a bind mount"; }

private:
    Mount(std::filesystem::path at, std::uint64_t id) : at_(std::move(at)), id_(id) {}

    // Where the mount is now, from the system's table ("\040" and the like stand for a blank
    // and the other escaped bytes); empty when it isn't found.
    std::string where_now() const {
        std::ifstream table("/proc/self/mountinfo");
        for (std::string line; id_ != 0 && std::getline(table, line);) {
            std::istringstream fields(line);
            std::string id, parent, device, root, point;
            fields >> id >> parent >> device >> root >> point;
            if (id != std::to_string(id_)) continue;
            std::string out;
            for (std::size_t i = 0; i < point.size(); ++i) {
                if (point[i] == '\\' && i + 3 < point.size()) {
                    out.push_back(static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8)));
                    i += 3;
                } else {
                    out.push_back(point[i]);
                }
            }
            return out;
        }
        return {};
    }
    static std::string refusal(const std::filesystem::path& at) {
        const int err = errno;
        return fmt::format("can't mount at {} here ({}): mounting needs root", at.string(), std::strerror(err));
    }
    std::filesystem::path at_;
    std::uint64_t id_ = 0;
};

}  // namespace testkit
