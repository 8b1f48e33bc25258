#include "importer/adopt.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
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
    // The kernel's file (files::try_read: no FIFO, its size the kernel's to bound).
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

}  // namespace

std::vector<std::string_view> stat_fields(std::string_view stat) {
    std::vector<std::string_view> out;
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return out;
    std::string_view rest = stat.substr(close + 1);
    for (;;) {
        const auto begin = rest.find_first_not_of(" \n");
        if (begin == std::string_view::npos) return out;
        rest.remove_prefix(begin);
        const auto end = std::min(rest.find_first_of(" \n"), rest.size());
        out.push_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
}

std::optional<std::int64_t> start_time_of(std::string_view stat, const std::filesystem::path& proc) {
    const auto fields = stat_fields(stat);
    // Field 3 is the state, field 22 the start in clock ticks since boot.
    if (fields.size() < 20) return std::nullopt;
    const auto state = fields[0];
    if (state == "Z" || state == "X" || state == "x") return std::nullopt;
    const auto btime = boot_time(proc);
    const long per_second = ::sysconf(_SC_CLK_TCK);
    if (!btime || per_second <= 0) return std::nullopt;
    unsigned long long ticks = 0;
    const auto text = fields[19];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ticks);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return *btime + static_cast<std::int64_t>(ticks / static_cast<unsigned long long>(per_second));
}

std::optional<std::int64_t> start_time(std::uint32_t pid, const std::filesystem::path& proc) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return std::nullopt;
    // The kernel's file (files::try_read: no FIFO, its size the kernel's to bound).
    const auto stat = files::try_read(proc / std::to_string(pid) / "stat");
    if (!stat) return std::nullopt;
    return start_time_of(*stat, proc);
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
