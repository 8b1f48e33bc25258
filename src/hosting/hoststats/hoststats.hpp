// Resource statistics of running hosted servers: one entry per server process, filled every
// 2 seconds from the system's process figures, with the worlds' size every 15th sample and
// the tick rate the server prints.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/jsonutil_fields.hpp"
#include "core/tasks.hpp"

namespace hoststats {

namespace fs = std::filesystem;

struct Sample {
    std::int64_t t = 0;  // Unix milliseconds
    std::uint64_t ramBytes = 0;
    float cpu = 0;  // percent of the whole machine, 0 to 100

    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("t", &Sample::t),
                                                    jsonutil::field("ramBytes", &Sample::ramBytes),
                                                    jsonutil::field("cpu", &Sample::cpu));
};

struct Entry {
    std::uint32_t pid = 0;
    std::optional<std::int64_t> pidStart;  // the process's start: a pid with another one is not it
    std::int64_t startedAt = 0;
    std::uint32_t ramMaxMb = 0;
    fs::path folder;
    std::deque<Sample> history;  // oldest first, at most HISTORY
    std::uint32_t sampleCount = 0;
    std::optional<std::uint64_t> worldBytes;
    std::optional<float> tps;
    std::optional<float> mspt;
    std::optional<std::int64_t> perfAt;
};

struct ServerStats {
    std::string id;
    std::uint32_t pid = 0;
    std::int64_t startedAt = 0;
    std::uint32_t ramMaxMb = 0;
    std::optional<std::uint64_t> ramBytes;
    std::optional<float> cpu;
    std::optional<std::uint64_t> worldBytes;
    std::optional<float> tps;
    std::optional<float> mspt;
    std::optional<std::int64_t> perfAt;
    std::vector<Sample> history;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &ServerStats::id), jsonutil::field("pid", &ServerStats::pid),
        jsonutil::field("startedAt", &ServerStats::startedAt), jsonutil::field("ramMaxMb", &ServerStats::ramMaxMb),
        jsonutil::field("ramBytes", &ServerStats::ramBytes), jsonutil::field("cpu", &ServerStats::cpu),
        jsonutil::field("worldBytes", &ServerStats::worldBytes), jsonutil::field("tps", &ServerStats::tps),
        jsonutil::field("mspt", &ServerStats::mspt), jsonutil::field("perfAt", &ServerStats::perfAt),
        jsonutil::field("history", &ServerStats::history));
};

inline constexpr std::size_t HISTORY = 150;

// The process-statistics reader: processor time and resident memory from a proc tree.
class Reader {
public:
    // `root` is the proc tree ("/proc"); `processors` 0 asks the system.
    explicit Reader(fs::path root = "/proc", unsigned processors = 0,
                    std::function<tasks::Clock::time_point()> clock = [] { return tasks::Clock::now(); });
    unsigned processors() const { return processors_; }
    // Processor use in percent of one processor since the last reading of the pid (the
    // process's average since it started at the first), and resident bytes; nothing when the
    // process is gone or its start isn't `start`.
    std::optional<std::pair<double, std::uint64_t>> read(std::uint32_t pid, const std::optional<std::int64_t>& start);
    // Forgets the readings of pids not listed.
    void keep_only(const std::vector<std::uint32_t>& pids);
    const fs::path& root() const { return root_; }

private:
    struct Last {
        std::int64_t start = 0;  // a reading of another process with the same id doesn't count
        std::uint64_t ticks = 0;
        tasks::Clock::time_point at;
    };
    fs::path root_;
    unsigned processors_ = 1;
    std::function<tasks::Clock::time_point()> clock_;
    std::map<std::uint32_t, Last> last_;
};

// A fresh entry for the process (any entry of the id and its history go), and the sampler
// started once.
void register_process(std::string_view id, std::uint32_t pid, std::uint32_t ram_mb, const fs::path& folder);
// Removes the id's entry only while it belongs to pid.
void unregister(std::string_view id, std::uint32_t pid);
// Reads TPS or MSPT from a line the server printed.
void console_line(std::string_view id, std::string_view line);

// The first number of the text: the longest run of digits and "." from its first digit.
std::optional<float> first_number(std::string_view text);
// The line without colour codes ("§" and the next character) and terminal escapes.
std::string strip_formatting(std::string_view line);
// Bytes of the server's world, nether and end folders, by its "level-name".
std::uint64_t world_size(const fs::path& folder);
// One reading of the listed processes: (id, pid, sample) for each that is still there.
std::vector<std::tuple<std::string, std::uint32_t, Sample>> sample(
    Reader& reader, const std::vector<std::tuple<std::string, std::uint32_t, std::optional<std::int64_t>>>& pairs);
// One sampler cycle: the entries sampled, histories kept to HISTORY, world sizes started.
void cycle(Reader& reader);
// The id's statistics (null without an entry), with its history.
Json stats(std::string_view id);
// Every entry, without histories.
std::vector<ServerStats> stats_all();

namespace test_hooks {
// The proc tree register reads start times from and the sampler reads.
inline fs::path proc_root = "/proc";
// While set, the sampler task skips its cycles (tests drive cycle themselves).
inline std::atomic<bool> hold_sampler{false};
// Runs a world-size job in place of starting it as a task.
inline std::atomic<bool> world_inline{false};
// Empties the table.
void clear();
}  // namespace test_hooks

}  // namespace hoststats
