// The flat natives folder of a version, unpacked from its native jars.
#include <algorithm>
#include <condition_variable>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "core/zipfile.hpp"
#include "game/mojang.hpp"

namespace mojang {
namespace {

// The most one extraction writes in all: far above the native libraries of any version, far
// below a disk filled by a jar that expands without end.
constexpr std::uint64_t NATIVES_LIMIT = std::uint64_t{1} << 30;

// Folder names that file a native library under one processor architecture.
constexpr std::string_view ARCH_FOLDERS[] = {"x64", "x86", "i386", "amd64", "arm64", "arm32", "x86_64", "aarch64"};

std::string jar_stamp(const fs::path& jar) {
    const auto st = files::stat(jar);
    if (!st) return "0:0";
    return fmt::format("{}:{}", st->size, st->modified_ms);
}

std::uint64_t entry_count(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    std::uint64_t n = 0;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
    return ec ? 0 : n;
}

// A launch and a repair of two instances of one version would otherwise delete each other's
// files mid-extraction: one extraction of a folder at a time.
struct Busy {
    std::mutex m;
    std::condition_variable freed;
    std::set<std::string> held;
};

Busy& busy() {
    static Busy* b = new Busy();  // outlives tasks still running at exit
    return *b;
}

class FolderLock {
public:
    explicit FolderLock(const fs::path& folder) {
        fs::path p = fs::absolute(folder).lexically_normal();
        if (!p.has_filename()) p = p.parent_path();
        key_ = p.native();
        auto& b = busy();
        std::unique_lock lock(b.m);
        b.freed.wait(lock, [&] { return !b.held.contains(key_); });
        b.held.insert(key_);
    }
    ~FolderLock() {
        auto& b = busy();
        {
            std::lock_guard lock(b.m);
            b.held.erase(key_);
        }
        b.freed.notify_all();
    }
    FolderLock(const FolderLock&) = delete;

private:
    std::string key_;
};

bool up_to_date(const fs::path& folder, const std::string& key) {
    const auto marker = files::read_regular(folder / NATIVES_MARKER, files::RECORD_MAX);
    if (!marker) return false;
    const auto nl = marker->find('\n');
    return nl != std::string::npos && std::string_view(*marker).substr(0, nl) == key &&
           std::string_view(*marker).substr(nl + 1) == std::to_string(entry_count(folder));
}

// The file name an entry is unpacked as, or nothing when it isn't one of this machine's
// native libraries. `name` has "/" as its only separator.
std::optional<std::string> native_file(const std::string& name, const std::vector<std::string>& exclude) {
    if (name.empty() || name.starts_with("META-INF/")) return std::nullopt;
    for (const auto& prefix : exclude)
        if (name.starts_with(prefix)) return std::nullopt;
    const std::string lower = text::ascii_lower(name);
    const auto& suffixes = platform::current().facts().native_suffixes;
    if (std::none_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) { return lower.ends_with(s); }))
        return std::nullopt;
    const auto& ours = platform::rule_arch_names(platform::current().arch);
    std::size_t start = 0;
    for (auto slash = lower.find('/'); slash != std::string::npos; slash = lower.find('/', start)) {
        const std::string_view folder = std::string_view(lower).substr(start, slash - start);
        start = slash + 1;
        const bool arch = std::find(std::begin(ARCH_FOLDERS), std::end(ARCH_FOLDERS), folder) != std::end(ARCH_FOLDERS);
        if (arch && std::find(ours.begin(), ours.end(), folder) == ours.end()) return std::nullopt;
    }
    // Flattened to the last component, so nothing lands outside the natives folder.
    return name.substr(name.rfind('/') + 1);
}

// Unpacks one jar, writing at most `room` bytes; answers the bytes written.
std::uint64_t unpack(const NativeJar& native, const fs::path& folder, std::uint64_t room) {
    const std::string shown = native.jar.string();
    std::optional<zipfile::Reader> jar;
    try {
        jar.emplace(native.jar, room);
    } catch (const zipfile::Error&) {
        errors::rethrow_with(fmt::format("{} is not a valid jar", shown));
    } catch (const std::system_error&) {
        errors::rethrow_with(fmt::format("Couldn't open {}", shown));
    }
    const std::uint64_t count = jar->count();
    for (std::uint64_t i = 0; i < count; ++i) {
        zipfile::Entry entry = jar->entry(i);
        if (entry.is_dir()) continue;
        std::replace(entry.name.begin(), entry.name.end(), '\\', '/');
        const auto file = native_file(entry.name, native.exclude);
        if (!file) continue;
        try {
            jar->extract(i, folder, *file);
        } catch (const zipfile::TooLarge&) {
            errors::rethrow_with(fmt::format("{} is not a valid jar", shown));
        }
    }
    return jar->written();
}

}  // namespace

std::string natives_key(const std::vector<NativeJar>& natives) {
    std::string key;
    for (const auto& native : natives) {
        if (!key.empty()) key += '|';
        key += fmt::format("{}:{}", native.jar.string(), jar_stamp(native.jar));
    }
    return key;
}

void extract_natives(const std::vector<NativeJar>& natives, const fs::path& folder) {
    const FolderLock lock(folder);
    const std::string key = natives_key(natives);
    if (up_to_date(folder, key)) return;

    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directories(folder);
    std::uint64_t room = NATIVES_LIMIT;
    for (const auto& native : natives) room -= unpack(native, folder, room);

    try {
        files::write_atomic(folder / NATIVES_MARKER, fmt::format("{}\n{}", key, entry_count(folder) + 1));
    } catch (const std::exception&) {
        // Without a marker the next call simply unpacks again.
    }
}

}  // namespace mojang
