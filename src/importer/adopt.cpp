#include "importer/adopt.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string_view>

#include "core/files.hpp"
#include "core/text.hpp"

namespace adopt {
namespace {

// The boot time of a proc root's stat, read once per root: the kernel works it out from the
// clock each time it is asked, and a second's jitter would make one process seem two.
std::optional<std::int64_t> read_boot_time(const std::filesystem::path& proc) {
    const auto text = files::try_read(proc / "stat");
    if (!text) return std::nullopt;
    for (const auto line : text::split_lines(*text)) {
        if (!line.starts_with("btime ")) continue;
        const std::string value(line.substr(6));
        char* stop = nullptr;
        const long long v = std::strtoll(value.c_str(), &stop, 10);
        if (stop == value.c_str()) return std::nullopt;
        return v;
    }
    return std::nullopt;
}

// Never destroyed: a scan on a pool thread may still read it while the process exits.
std::optional<std::int64_t> boot_time(const std::filesystem::path& proc) {
    static auto* lock = new std::mutex;
    static auto* known = new std::map<std::string, std::optional<std::int64_t>>;
    const std::lock_guard hold(*lock);
    const auto [at, fresh] = known->try_emplace(proc.string());
    if (fresh) at->second = read_boot_time(proc);
    return at->second;
}

// Field n (counted from 1) of a stat line, for n >= 3: the fields after the command name,
// whose closing bracket is the last in the line (the name may hold brackets and blanks).
std::optional<std::string_view> stat_field(std::string_view stat, int n) {
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    for (int field = 3;; ++field) {
        const auto begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(begin);
        const auto end = std::min(rest.find(' '), rest.size());
        if (field == n) return rest.substr(0, end);
        rest.remove_prefix(end);
    }
}

}  // namespace

std::optional<std::int64_t> start_time(std::uint32_t pid, const std::filesystem::path& proc) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return std::nullopt;
    const auto stat = files::try_read(proc / std::to_string(pid) / "stat");
    if (!stat) return std::nullopt;
    const auto state = stat_field(*stat, 3);
    if (!state || *state == "Z" || *state == "X" || *state == "x") return std::nullopt;
    const auto ticks_text = stat_field(*stat, 22);
    const auto btime = boot_time(proc);
    const long per_second = ::sysconf(_SC_CLK_TCK);
    if (!ticks_text || !btime || per_second <= 0) return std::nullopt;
    const std::string digits(*ticks_text);
    char* stop = nullptr;
    const unsigned long long ticks = std::strtoull(digits.c_str(), &stop, 10);
    if (stop == digits.c_str() || *stop != '\0') return std::nullopt;
    return *btime + static_cast<std::int64_t>(ticks / static_cast<unsigned long long>(per_second));
}

bool kill(std::uint32_t pid, std::int64_t started) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
    // The pidfd holds on to this very process: if it ends and its id goes to another one after
    // the check, the signal finds the pidfd's process gone instead of reaching the new one.
    const files::Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
    if (!pidfd.valid()) return false;
    const auto now = start_time(pid);
    if (!now || *now != started) return false;
    return ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0) == 0;
}

}  // namespace adopt
