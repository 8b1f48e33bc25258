// What the hosting runtime keeps while the launcher runs, read by other subsystems without
// pulling in the hosting module: the four process-wide tables and the claim on a stopped
// server's files. Each table has its own plain mutex, held only for in-memory work: never
// across a wait, a file access, a log line or an event. procs is taken first; installing or
// errors may be taken inside it, never both; consoles is always taken alone.
#pragma once
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/files.hpp"
#include "core/tasks.hpp"

namespace hosting {

// A server child's standard input; whoever writes holds `writing` for one whole line.
struct Input {
    std::timed_mutex writing;
    files::Fd fd;
};

// A server that has a process: starting, running or stopping.
struct Proc {
    std::uint8_t state = 1;                // 1 starting, 2 running, 3 stopping
    std::set<std::string> players;         // byte order, no duplicates
    std::optional<std::string> error;      // noticed while the process lives
    bool restart = false;                  // the stop's wish to start again
    std::shared_ptr<Input> stdin;          // set once the process is spawned
    std::optional<tasks::StopSender> kill; // fired (taken out) to end the process
    std::uint64_t spawn = 0;               // which start this is, so late work spares a newer one
};

template <typename T>
struct Guarded {
    std::mutex lock;
    T table;
};

struct ProcTable {
    std::mutex lock;
    std::map<std::string, Proc, std::less<>> table;
    // Ids whose files are being changed (Busy); a start refuses them under the same lock.
    std::set<std::string, std::less<>> busy;
};

inline ProcTable& procs() {
    static ProcTable* t = new ProcTable();
    return *t;
}
// Console lines per server, oldest first, at most 2,000.
inline Guarded<std::map<std::string, std::deque<std::string>, std::less<>>>& consoles() {
    static auto* t = new Guarded<std::map<std::string, std::deque<std::string>, std::less<>>>();
    return *t;
}
// The last error of a server without a process.
inline Guarded<std::map<std::string, std::string, std::less<>>>& errors() {
    static auto* t = new Guarded<std::map<std::string, std::string, std::less<>>>();
    return *t;
}
// Servers being created.
inline Guarded<std::set<std::string, std::less<>>>& installing() {
    static auto* t = new Guarded<std::set<std::string, std::less<>>>();
    return *t;
}

// The state of the id's process entry; 0 (stopped) without one.
inline std::uint8_t status_of(std::string_view id) {
    auto& p = procs();
    const std::lock_guard hold(p.lock);
    const auto it = p.table.find(id);
    return it == p.table.end() ? 0 : it->second.state;
}

// Every server that has a process (starting, running or stopping), in the table's order.
inline std::vector<std::string> running_ids() {
    std::vector<std::string> out;
    auto& p = procs();
    const std::lock_guard hold(p.lock);
    for (const auto& [id, entry] : p.table)
        if (entry.state != 0) out.push_back(id);
    return out;
}

// Fires the kill of the id's process once; the exit watcher then ends its group and reaps it.
// Nothing happens without an entry or a kill (still being set up, or killed already).
inline void kill(std::string_view id) {
    auto& p = procs();
    const std::lock_guard hold(p.lock);
    const auto it = p.table.find(id);
    if (it == p.table.end() || !it->second.kill) return;
    auto sender = std::move(*it->second.kill);
    it->second.kill.reset();
    sender.send();
}

inline constexpr std::string_view BUSY_TEXT = "The server's files are being changed. Try again in a moment.";

// A claim on a stopped server's files (delete, restore, content changes), held until it goes.
// Taken under the procs lock together with the no-process test, so no start slips in between.
class Busy {
public:
    enum class Refused { process, installing, held };

    // The claim, or why not: the server has a process, is being created, or is claimed already.
    static std::expected<Busy, Refused> claim(std::string_view id) {
        auto& p = procs();
        const std::lock_guard hold(p.lock);
        if (p.table.contains(id)) return std::unexpected(Refused::process);
        {
            auto& i = installing();
            const std::lock_guard hold_installing(i.lock);
            if (i.table.contains(id)) return std::unexpected(Refused::installing);
        }
        if (!p.busy.emplace(id).second) return std::unexpected(Refused::held);
        return Busy(std::string(id));
    }

    Busy(Busy&& other) noexcept : id_(std::exchange(other.id_, std::nullopt)) {}
    Busy& operator=(Busy&&) = delete;
    ~Busy() {
        if (!id_) return;
        auto& p = procs();
        const std::lock_guard hold(p.lock);
        p.busy.erase(*id_);
    }

private:
    explicit Busy(std::string id) : id_(std::move(id)) {}
    std::optional<std::string> id_;
};

}  // namespace hosting
