/*
 * Runs the GoogleTest suite, giving each test a private folder tree through an event listener that
 * builds it on start and removes it on end. A static initializer can ask for a session bus by
 * setting a flag, which main reads before anything else because the re-run replaces the whole
 * process.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/testkit.hpp"

namespace testkit {
namespace {

bool OWN_BUS = false;

class FreshFolders : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        std::string templ = (fs::temp_directory_path() / "quarven-test-XXXXXX").string();
        // mkdtemp overwrites the X's in place, so templ holds the real folder name from here on.
        if (!::mkdtemp(templ.data())) std::abort();
        const fs::path root = templ;
        set_temp_root(root);
        fs::create_directories(root / "config");
        fs::create_directories(root / "run");
        // The XDG rules want the runtime folder open to its owner alone, and create_directories
        // leaves the mode to the umask.
        fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    }
    void OnTestEnd(const ::testing::TestInfo& info) override {
        const char* keep = std::getenv("QUARVEN_KEEP_TEST_DIRS");
        if (keep && *keep) {
            std::fprintf(stderr, "kept %s for %s\n", temp_root().c_str(), info.name());
            return;
        }
        // With an error_code a failed removal can't throw out of the listener.
        std::error_code ec;
        fs::remove_all(temp_root(), ec);
    }
};

}  // namespace

bool want_own_session_bus() {
    OWN_BUS = true;
    return true;
}

}  // namespace testkit

int main(int argc, char** argv) {
    if (testkit::OWN_BUS && !testkit::on_own_session_bus(argc, argv)) return 1;
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new testkit::FreshFolders);
    return RUN_ALL_TESTS();
}
