#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/errors.hpp"
#include "net/net_hash.hpp"
#include "support/testkit.hpp"

namespace testkit {
namespace {

fs::path CURRENT;

class FreshFolders : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        std::string templ = (fs::temp_directory_path() / "quarven-test-XXXXXX").string();
        if (!::mkdtemp(templ.data())) std::abort();
        CURRENT = templ;
        fs::create_directories(CURRENT / "config");
        fs::create_directories(CURRENT / "run");
        fs::permissions(CURRENT / "run", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("XDG_CONFIG_HOME", (CURRENT / "config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (CURRENT / "run").c_str(), 1);
    }
    void OnTestEnd(const ::testing::TestInfo& info) override {
        const char* keep = std::getenv("QUARVEN_KEEP_TEST_DIRS");
        if (keep && *keep) {
            std::fprintf(stderr, "kept %s for %s\n", CURRENT.c_str(), info.name());
            return;
        }
        std::error_code ec;
        fs::remove_all(CURRENT, ec);
    }
};

}  // namespace

fs::path temp_root() {
    return CURRENT;
}

void write_file(const fs::path& path, std::string_view bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("couldn't write " + path.string());
}

void set_second(const fs::path& path, std::int64_t second) {
    fs::last_write_time(path, std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{second}}));
}

std::string sha1(std::string_view data) {
    return net::sha1(data);
}

namespace {
// A "Vm...:" line of /proc/self/status, in bytes.
std::uint64_t status_bytes(std::string_view key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key)) return std::stoull(line.substr(key.size())) * 1024;
    return 0;
}
}  // namespace

std::uint64_t peak_growth(const std::function<void()>& f) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::uint64_t before = status_bytes("VmRSS:");
    f();
    const std::uint64_t peak = status_bytes("VmHWM:");
    return peak > before ? peak - before : 0;
}

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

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
    for (fs::recursive_directory_iterator it(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file() && !it->is_symlink()) out[fs::relative(it->path(), folder).string()] = read_file(it->path());
    return out;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("couldn't read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace testkit

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new testkit::FreshFolders);
    return RUN_ALL_TESTS();
}
