/*
 * Checks what system_info() reports about memory, installed Java runtimes, platform and keyring.
 * Memory and keyring mode come in as callables in Sources, so the tests can feed exact values or
 * exceptions, while the runtimes are read from folders planted under the data directory. One test
 * goes through the system_info command on the real machine. The keystore test starts itself again
 * under keyrings of different kinds, and the last one checks the JSON texts.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "app/sysinfo.hpp"
#include "core/commands.hpp"
#include "core/jsonutil.hpp"
#include "core/keystore.hpp"
#include "core/paths.hpp"
#include "support/calls.hpp"
#include "support/keyring.hpp"

#include "support/round_trip.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using keystore::Mode;
using testkit::write_file;

// The lambdas capture by value because they are called after this function has returned and its
// parameters are gone.
sysinfo::Sources fixed(std::optional<std::uint64_t> bytes, Mode mode) {
    return {.total_memory_bytes = [bytes] { return bytes; }, .keyring = [mode] { return mode; }};
}

// A runtime component laid out as the installer leaves it.
void runtime(const std::string& folder, bool marker, bool java) {
    const fs::path dir = paths::data_dir() / "runtime" / folder;
    fs::create_directories(dir);
    if (marker) write_file(dir / ".quarven-manifest", "abc");
    if (java) write_file(dir / "bin" / "java", "");
}

TEST(SystemInfo, FieldsInOrderWithMemoryRoundedDownToMiB) {
    // jre-legacy is planted first but expected last: the ready list is in name order, not creation
    // order.
    runtime("jre-legacy", true, true);
    runtime("java-runtime-delta", true, true);
    runtime("java-runtime-gamma", true, false);  // no Java program: not ready
    runtime("java-runtime-beta", false, true);   // no marker: not ready
    write_file(paths::data_dir() / "runtime" / "stray-file", "");

    const Json info = sysinfo::system_info(fixed(17'179'869'184, Mode::session));
    EXPECT_EQ(info.dump(),
              R"({"totalMemoryMb":16384,"javaReady":["java-runtime-delta","jre-legacy"],"os":"linux",)"
              R"("arch":"x64","keyring":"session"})");

    // The division by 1048576 drops the remainder: one byte under 16384 MiB gives 16383, and one
    // byte under 1 MiB gives 0. An unknown size also gives 0.
    const std::pair<std::optional<std::uint64_t>, std::uint64_t> memory[] = {
        {17'179'869'183, 16383}, {1'048'575, 0}, {std::nullopt, 0}};
    for (const auto& [bytes, mb] : memory)
        EXPECT_EQ(sysinfo::system_info(fixed(bytes, Mode::system)).totalMemoryMb, mb);
}

TEST(SystemInfo, FailingSourcesGiveZeroAndSystem) {
    const sysinfo::Sources failing{
        .total_memory_bytes = []() -> std::optional<std::uint64_t> { throw std::runtime_error("no"); },
        .keyring = []() -> Mode { throw std::runtime_error("no"); },
    };
    const Json info = sysinfo::system_info(failing);
    EXPECT_EQ(info["totalMemoryMb"], 0);
    EXPECT_EQ(info["keyring"], "system");
    EXPECT_EQ(info["javaReady"], Json::array());  // no runtime folder
}

TEST(SystemInfo, CommandReadsThisMachine) {
    const auto answer = testkit::call("system_info");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // The amount differs from machine to machine, so only zero, the answer for a failed reading,
    // is ruled out.
    EXPECT_GT((*answer)["totalMemoryMb"].get<std::uint64_t>(), 0u);
    EXPECT_EQ((*answer)["os"], "linux");
}

// The real Secret Service: gnome-keyring in a private D-Bus session, or no bus at all.
TEST(Keystore, ModeFollowsTheSecretService) {
    // This branch runs in the process started below, whose filter matches this same test. It has
    // to return before the loop, or each run would start further runs.
    if (const char* want = std::getenv("QUARVEN_KEYRING_WANT")) {
        EXPECT_EQ(Json(keystore::mode()).get<std::string>(), std::string(want));
        return;
    }
    using testkit::Keyring;
    // Only a login keyring is kept on disk; with none unlocked, or no bus, secrets last a session.
    const std::pair<Keyring, const char*> cases[] = {
        {Keyring::login, "system"}, {Keyring::session_only, "session"}, {Keyring::no_bus, "session"}};
    for (const auto& [kind, want] : cases) {
        const auto run = testkit::run_in_keyring(kind, "Keystore.*", {{"QUARVEN_KEYRING_WANT", want}});
        EXPECT_EQ(run.code, 0) << testkit::keyring_name(kind) << "\n" << run.output;
    }
}

// The enums go out as their texts and come back from them.
TEST(SystemInfoRecord, RealisticDocumentsComeBackByteIdentical) {
    using testkit::rewritten;
    const testkit::RoundTrip cases[] = {
        {"SystemInfo", rewritten<sysinfo::SystemInfo>,
         R"({"totalMemoryMb":15890,"javaReady":["java-runtime-delta","jre-legacy"],"os":"linux","arch":"x64","keyring":"system"})"},
        {"SystemInfo (another machine)", rewritten<sysinfo::SystemInfo>,
         R"({"totalMemoryMb":8192,"javaReady":[],"os":"macos","arch":"arm64","keyring":"session"})"},
        {"Os", rewritten<platform::Os>, R"("windows")"},
        {"Arch", rewritten<platform::Arch>, R"("x86")"},
        {"keystore::Mode", rewritten<keystore::Mode>, R"("session")"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.rewrite(c.document), c.document) << c.record;
    // Two spellings exist for one system, so the functions are not interchangeable: the record
    // says macos, the rules say osx.
    EXPECT_EQ(platform::info_name(platform::Os::macos), "macos");
    EXPECT_EQ(platform::rules_name(platform::Os::macos), "osx");
}

}  // namespace
