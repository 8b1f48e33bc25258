// The kit's helpers, apart from the test main, so that a program with a main of its own (a
// benchmark that uses the kit's fakes) can link them.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "net/net_hash.hpp"
#include "support/testkit.hpp"

namespace testkit {

namespace {
fs::path CURRENT;
}  // namespace

void set_temp_root(const fs::path& root) {
    CURRENT = root;
}

fs::path temp_root() {
    return CURRENT;
}

void write_file(const fs::path& path, std::string_view bytes) {
    // A bare file name has an empty parent path, which leaves no folder to make.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("couldn't write " + path.string());
}

void set_second(const fs::path& path, std::int64_t second) {
    // The file clock may count from another epoch than Unix time, so the second is converted
    // rather than used as a raw count.
    fs::last_write_time(path, std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{second}}));
}

std::string sha1(std::string_view data) {
    return net::sha1(data);
}

namespace {
// A "Vm...:" line of /proc/self/status, in bytes.
std::uint64_t status_bytes(std::string_view key) {
    // The kernel gives these values in kB: for "VmRSS:   1234 kB", stoull skips the blanks, stops
    // at the unit and yields 1234, returned as 1,263,616 bytes. A key that no line starts with
    // gives 0.
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key)) return std::stoull(line.substr(key.size())) * 1024;
    return 0;
}
}  // namespace

std::uint64_t peak_growth(const std::function<void()>& f) {
    // Writing 5 resets the peak to the present resident size. The temporary stream closes at the
    // end of this statement, so the reset is done before the first reading.
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::uint64_t before = status_bytes("VmRSS:");
    f();
    const std::uint64_t peak = status_bytes("VmHWM:");
    // The values are unsigned, so a peak below the starting size is answered as 0 instead of
    // wrapping round.
    return peak > before ? peak - before : 0;
}

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is asked before the clock is looked at, so it gets at least one try even with
    // a limit of zero. A slow cond isn't interrupted and can overrun the limit.
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// What doesn't derive from std::exception isn't caught here and passes on to the caller.
std::string failure_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

std::string chain_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return errors::chain(e);
    }
    return "no failure";
}

std::string nested_json(std::size_t levels) {
    // The object itself is the first level, so 3 levels give two arrays, {"a":[[]],"b":1}. With 1
    // or 0 levels no array is left and "a" holds 0, which keeps the JSON valid.
    const std::size_t inner = levels > 0 ? levels - 1 : 0;
    return "{\"a\":" + std::string(inner, '[') + std::string(inner, ']') + (inner ? "" : "0") + ",\"b\":1}";
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        out.push_back(it->path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

std::map<std::string, std::string> tree(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // is_regular_file follows links, so the is_symlink test is what keeps a link to a file out of
    // the map. An unreadable folder ends the walk through ec, with what was gathered so far.
    for (fs::recursive_directory_iterator it(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file() && !it->is_symlink()) out[fs::relative(it->path(), folder).string()] = read_file(it->path());
    return out;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("couldn't read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool on_own_session_bus(int argc, char** argv) {
    // The variable marks the second run: it is set before execv and inherited through
    // dbus-run-session, so the child stops here instead of starting yet another bus.
    if (std::getenv("QUARVEN_OWN_BUS")) return true;
    ::setenv("QUARVEN_OWN_BUS", "1", 1);
    // The link is resolved now because, once dbus-run-session is running, /proc/self/exe would
    // name that program instead.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--"), const_cast<char*>(self.c_str())};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv("/usr/bin/dbus-run-session", args.data());
    // execv returns only when it failed.
    std::perror("dbus-run-session");
    return false;
}

}  // namespace testkit
