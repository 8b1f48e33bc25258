// What the benchmarks share: reproducible file contents, a loopback HTTP server that answers
// from a table of bodies (after a delay, when asked), running a side as a child process of its
// own, so that its CPU time, peak memory, page faults and context switches are its own, pinning
// to cores, and the spread of figures over rounds.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

// A stream of bytes that is a function of its seed. Pieces whose sizes are multiples of 8
// continue one another.
class Bytes {
public:
    explicit Bytes(std::uint64_t seed) : x_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::string next(std::size_t n);
    std::uint64_t step() {
        x_ ^= x_ << 13;
        x_ ^= x_ >> 7;
        x_ ^= x_ << 17;
        return x_;
    }

private:
    std::uint64_t x_;
};

std::string make_bytes(std::uint64_t seed, std::size_t n);
std::string sha1(std::string_view data);

// GETs on 127.0.0.1 answered from a table filled before serve(); anything else is a 404.
class Server {
public:
    Server();  // bound to a free port
    ~Server();
    Server(const Server&) = delete;
    int port() const;
    std::string base() const;  // "http://127.0.0.1:<port>"
    void add(std::string path, std::string body);
    // Every answer waits this long before its head goes out, as a distant host would.
    void set_delay(std::chrono::milliseconds delay);
    // Serves until the process is killed.
    void serve();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A server started as `prefix... self args...` (the prefix pins it to cores, or is empty), which
// prints its port on a line of its own when ready.
struct ServerChild {
    pid_t pid = 0;
    std::string base;
};
ServerChild start_server(const std::vector<std::string>& args, const std::vector<std::string>& prefix = {});
void stop_server(const ServerChild& child);

// Two sets of cores: one the sides run on, one the server runs on.
struct Pinning {
    std::string sides;   // "0,1" as taskset takes it
    std::string server;
    std::vector<std::string> sides_prefix() const { return {"taskset", "-c", sides}; }
    std::vector<std::string> server_prefix() const { return {"taskset", "-c", server}; }
};
// `n` cores for the sides and `n` others for the server, of those this process may use;
// nothing when there are fewer than 2n.
std::optional<Pinning> pin(int n);
int usable_cores();
// The pinning `cores` asks (none for 0) in `out`; false, with a line saying so, when the machine
// has too few cores and the run is skipped.
bool pin_or_skip(int cores, std::optional<Pinning>& out);

struct Run {
    double wall = 0;  // seconds
    double cpu = 0;   // user + system seconds
    long peak_kib = 0;
    long minor_faults = 0;
    long major_faults = 0;
    long voluntary_switches = 0;    // waits: for a socket, a lock, another thread
    long involuntary_switches = 0;  // taken off a core by the scheduler
};

// Runs the command under /usr/bin/time, which reports its peak memory, page faults and context
// switches into `report_file` (a process inherits the peak of the one that started it, and time
// is small). Throws when it fails.
Run run(const std::vector<std::string>& command, const fs::path& report_file);

// The 1, 5 and 15 minute load averages, as /proc/loadavg gives them.
std::string load_average();

// Smallest, median and largest of some figures.
struct Spread {
    double min = 0, median = 0, max = 0;
};
Spread spread(std::vector<double> values);

// One figure of some runs, round by round.
template <typename F>
std::vector<double> figures(const std::vector<Run>& runs, F of) {
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(static_cast<double>(of(r)));
    return v;
}
// a / b, round by round: each round ran both sides back to back.
std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b);

// A table of figures over rounds: one line a figure, min, median and max.
class Table {
public:
    explicit Table(int rounds) : rounds_(rounds) {}
    // A figure of one side: `of` picks it from a run.
    template <typename F>
    void side(const std::string& name, const std::vector<Run>& runs, F of, const char* format = "%.3f") {
        values(name, figures(runs, of), format);
    }
    // The ratio a / b of a figure, round by round.
    template <typename F>
    void ratio(const std::string& name, const std::vector<Run>& a, const std::vector<Run>& b, F of,
               const std::string& note = "") {
        line(name, spread(ratios(figures(a, of), figures(b, of))), "%.3f", note);
    }
    void values(const std::string& name, std::vector<double> per_round, const char* format = "%.3f");
    void ratio(const std::string& name, const std::vector<double>& a, const std::vector<double>& b);
    void heading(const std::string& text);
    void print() const;

private:
    void line(const std::string& name, const Spread& s, const char* format, const std::string& note);
    int rounds_;
    std::vector<std::string> lines_;
};

// The median of the per-round ratios a / b of a figure.
template <typename F>
double median_ratio(const std::vector<Run>& a, const std::vector<Run>& b, F of) {
    return spread(ratios(figures(a, of), figures(b, of))).median;
}

// What each side costs, round by round, and the per-round ratios of ours to theirs; a goal is
// the most the median ratio may be.
struct Goals {
    std::optional<double> wall, cpu, peak;
};
void add_sides(Table& table, const std::vector<Run>& ours, const std::vector<Run>& theirs, const Goals& goals = {});
// The figures of one side alone.
void add_side(Table& table, const std::string& name, const std::vector<Run>& runs);

// The processor time SHA-1 takes over `bytes` bytes on this machine, measured as `openssl speed`
// does: OpenSSL's SHA-1 fed 16 KiB blocks that stay in the cache, on the calling thread, moved
// for the measure to the cores `cores` names (as taskset takes them; empty: where it runs).
double sha1_seconds(std::uint64_t bytes, const std::string& cores = "");

// What the work of a round can't take less than on this machine. CPU: curl's own fetch of the
// same files plus the SHA-1 of their bytes, which curl doesn't compute and every verified
// download must. Wall, when each answer waits `delay_ms`: every file waits once, at most 16
// at a time, however the lists are ordered. The loopback's wall has no floor beside curl's.
struct Floor {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    int delay_ms = 0;
    std::vector<double> sha1;  // seconds, measured in each round
};
// The floor's figures and the per-round ratios of ours (and curl's wall) to it.
void add_floor(Table& table, const Floor& floor, const std::vector<Run>& ours, const std::vector<Run>& theirs);

// The options both benchmarks take: --rounds N, --dir PATH, --delay-ms N (each answer of the
// server waits that long), --cores N (the sides on N cores, the server on N others). Others
// are left in `rest` as pairs.
struct Options {
    int rounds = 5;
    fs::path dir;
    int delay_ms = 0;
    int cores = 0;  // 0: not pinned
    std::vector<std::pair<std::string, std::string>> rest;
};
Options parse_options(const std::vector<std::string>& args);
// What the options mean for a run, on a line of its own; the load average at the start.
void print_setting(const Options& o, const std::optional<Pinning>& pinning);

fs::path self_exe();
// `wanted`, created, or a new temporary folder when it is empty.
fs::path work_root(const fs::path& wanted);
// Empties the folder, creating it when missing.
void fresh(const fs::path& dir);

}  // namespace bench
