// What the benchmarks share: reproducible file contents, a loopback HTTP server that answers
// from a table of bodies, and running a side as a child process of its own, so that its CPU
// time (wait4) and peak memory (/usr/bin/time) are its own.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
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
    // Serves until the process is killed.
    void serve();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A server started as `self args...`, which prints its port on a line of its own when ready.
struct ServerChild {
    pid_t pid = 0;
    std::string base;
};
ServerChild start_server(const std::vector<std::string>& args);
void stop_server(const ServerChild& child);

struct Run {
    double wall = 0;  // seconds
    double cpu = 0;   // user + system seconds
    long peak_kib = 0;
};

// Runs the command under /usr/bin/time, which reports its peak memory into `peak_file`
// (a process inherits the peak of the one that started it, and time is small). Throws when
// it fails.
Run run(const std::vector<std::string>& command, const fs::path& peak_file);
// The run of median wall time.
Run median(std::vector<Run> runs);
void print_walls(const char* name, const std::vector<Run>& runs);

fs::path self_exe();
// `wanted`, created, or a new temporary folder when it is empty.
fs::path work_root(const fs::path& wanted);
// Empties the folder, creating it when missing.
void fresh(const fs::path& dir);

}  // namespace bench
