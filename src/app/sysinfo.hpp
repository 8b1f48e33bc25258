// The machine facts the interface shows: memory, ready Java runtimes, system, processor and
// where account secrets are kept.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/jsonutil_fields.hpp"
#include "core/keystore.hpp"
#include "core/platform.hpp"

namespace commands {
class Table;
}

namespace sysinfo {

struct SystemInfo {
    std::uint64_t totalMemoryMb = 0;
    std::vector<std::string> javaReady;
    platform::Os os = platform::Os::linux_;
    platform::Arch arch = platform::Arch::x64;
    keystore::Mode keyring = keystore::Mode::system;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("totalMemoryMb", &SystemInfo::totalMemoryMb),
        jsonutil::field("javaReady", &SystemInfo::javaReady),
        jsonutil::field("os", &SystemInfo::os),
        jsonutil::field("arch", &SystemInfo::arch),
        jsonutil::field("keyring", &SystemInfo::keyring));
};

// Where the two facts read from the machine come from; tests give their own.
struct Sources {
    std::function<std::optional<std::uint64_t>()> total_memory_bytes;
    std::function<keystore::Mode()> keyring;
};
// The machine's physical memory (pages times page size), and keystore::mode.
Sources machine();

// Never fails: unreadable memory is 0, a failed keyring query "system", no runtimes [].
SystemInfo system_info(const Sources& sources = machine());

void register_commands(commands::Table& table);

}  // namespace sysinfo
