// What every test gets: a fresh temporary folder of its own, with XDG_CONFIG_HOME (so the
// data folder) and XDG_RUNTIME_DIR inside it, made before each test and removed after it.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/timing.hpp"

namespace testkit {

namespace fs = std::filesystem;

// The current test's temporary folder. The test main sets it before each test; a program
// that uses the kit outside a test sets one of its own.
fs::path temp_root();
void set_temp_root(const fs::path& root);

// An environment variable set (or unset, with no value) for a scope and put back after it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};
// The SHA-1 of data, as lower-case hex.
std::string sha1(std::string_view data);
// The text of what f threw, or "no failure".
std::string failure_of(const std::function<void()>& f);
// The whole cause chain (errors::chain) of what f threw, or "no failure".
std::string chain_of(const std::function<void()>& f);
// How far this process's resident memory rose, in bytes, while f ran: the peak is reset first
// (through /proc/self/clear_refs), so an earlier one can't hide it.
std::uint64_t peak_growth(const std::function<void()>& f);

// Asks the test program's main to run it on a session bus of its own, started with the
// program and ended with it (dbus-run-session), with the services started on it: a window
// without one would start the desktop's through X11 autolaunch, and those outlive the test.
// Call from a static initializer; answers true.
bool want_own_session_bus();
// Runs this program again as dbus-run-session's child, with the same arguments, unless it is
// that child already (true). Answers false only when it couldn't.
bool on_own_session_bus(int argc, char** argv);

// Whether cond became true within `limit`, asked every 2 ms.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(10));

// A JSON object nested `levels` deep in all, followed by another key:
// {"a":[[...]],"b":1}. 100,000 levels make about 200 KB.
std::string nested_json(std::size_t levels);

// Writes a file, making its folders.
void write_file(const fs::path& path, std::string_view bytes);
std::string read_file(const fs::path& path);
// The names of the entries directly in `folder`, sorted; empty when it can't be listed.
std::vector<std::string> names_in(const fs::path& folder);
// The regular files below `folder` (links not followed) by relative path, with their bytes.
std::map<std::string, std::string> tree(const fs::path& folder);
// Sets a file's modification time to `second` seconds after the Unix epoch.
void set_second(const fs::path& path, std::int64_t second);

// A clock that moves only when told to.
class FakeClock {
public:
    FakeClock() : t_(std::make_shared<std::atomic<timing::Steady::rep>>(0)) {}
    timing::Now now() const {
        return [t = t_] { return timing::Steady::time_point(timing::Steady::duration(t->load())); };
    }
    void advance(timing::Steady::duration d) { *t_ += d.count(); }

private:
    std::shared_ptr<std::atomic<timing::Steady::rep>> t_;
};

}  // namespace testkit
