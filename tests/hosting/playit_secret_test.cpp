/*
 * Checks how the playit agent's secret is read from the keystore, written to a file for the agent,
 * and removed again. The fixture puts an in-memory keystore in place, which tests fill directly or
 * tell to fail, while the files are real ones under the test's data folder. The file tests turn on
 * permissions: the folder must be closed to others before a write succeeds. The socket's path is
 * tested here too, and the last test repeats the basic steps against a real Secret Service.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/commands.hpp"
#include "core/keystore.hpp"
#include "core/paths.hpp"
#include "hosting/playit/playit.hpp"
#include "support/keyring.hpp"
#include "support/log_lines.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;

// Uses lstat so that a link would be judged itself, not its target. The mask drops the file type
// and keeps the permission and special bits: 0100600 becomes 0600.
unsigned secret_mode_of(const fs::path& file) {
    struct ::stat st{};
    EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
    return st.st_mode & 07777;
}

class PlayitSecret : public ::testing::Test {
protected:
    // The keystore choice is global, so it is put back for the tests that follow.
    void TearDown() override { keystore::test_hooks::use_secret_service(); }
    // Set up while the fixture is built, so each test starts with the memory store before its body
    // runs.
    std::shared_ptr<keystore::test_hooks::Memory> store = keystore::test_hooks::use_memory();
    // Writes past the keystore's own store call, so a test can plant values that should be
    // rejected on reading.
    void stored(std::string value) {
        const std::lock_guard hold(store->m);
        store->entries[std::string(playit::SECRET_ENTRY)] = std::move(value);
    }
};

TEST_F(PlayitSecret, ReadsOnlyTrimmedHexOfOneTo256Digits) {
    // White space goes only at the ends, and the case of the digits is kept. A space inside, a
    // dash, the x of "0x12" or a byte beyond ASCII rejects the whole value. 256 digits pass and
    // 257 don't.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {" ab12\n", "ab12"},
        {"\tDEADbeef09 \r\n", "DEADbeef09"},
        {std::string(256, 'f'), std::string(256, 'f')},
        {std::string(257, 'f'), std::nullopt},
        {"", std::nullopt},
        {"  \n", std::nullopt},
        {"ab-12", std::nullopt},
        {"ab 12", std::nullopt},
        {"\xc3\xa9", std::nullopt},
        {"abc\xc3\xa9", std::nullopt},
        {"0x12", std::nullopt},
    };
    for (const auto& [value, want] : cases) {
        stored(value);
        EXPECT_EQ(playit::load_secret(), want) << value;
        // Being linked means having a readable secret; an entry that merely exists isn't enough.
        EXPECT_EQ(playit::linked(), want.has_value()) << value;
    }
}

TEST_F(PlayitSecret, AFailingOrEmptyKeystoreReadsAsNoneAndLogsNothing) {
    EXPECT_EQ(playit::load_secret(), std::nullopt);  // no entry
    stored("ab12");
    // Shows the value is readable first, so the empty result below can only come from the failing
    // load.
    ASSERT_EQ(playit::load_secret(), "ab12");
    store->fail_load = "The keyring is locked";
    EXPECT_EQ(playit::load_secret(), std::nullopt);
    EXPECT_FALSE(playit::linked());
    EXPECT_EQ(testkit::log_text(), "");
}

TEST_F(PlayitSecret, ForgetDeletesEntryAndFileAndIgnoresFailures) {
    stored("ab12");
    ASSERT_TRUE(playit::load_secret());
    ASSERT_TRUE(playit::write_secret_file("ab12"));
    playit::forget_secret();
    EXPECT_FALSE(store->entries.contains(std::string(playit::SECRET_ENTRY)));
    EXPECT_FALSE(fs::exists(playit::secret_file()));
    EXPECT_FALSE(playit::linked());

    stored("cd34");
    ASSERT_TRUE(playit::write_secret_file("cd34"));
    // The entry can't be deleted now, which must not keep the file from being deleted.
    store->fail_forget = "no service";
    playit::forget_secret();  // the file still goes
    EXPECT_FALSE(fs::exists(playit::secret_file()));
    playit::forget_secret();  // nothing left at all: no failure either
}

TEST_F(PlayitSecret, SecretFileHasExactBytesAndMode0600OverAnOlderWiderFile) {
    EXPECT_EQ(playit::dir(), paths::data_dir() / "playit");
    EXPECT_EQ(playit::secret_file(), paths::data_dir() / "playit" / "agent-secret.toml");
    // Longer than what replaces it, so leftovers of the old content would show in the exact
    // comparison.
    testkit::write_file(playit::secret_file(), "secret_key = \"0ld\"\nextra = 1\n");
    // Set by hand because a write is refused in a folder open to others, and the umask shouldn't
    // decide the result.
    fs::permissions(playit::dir(), fs::perms(0700));
    fs::permissions(playit::secret_file(), fs::perms(0644));

    ASSERT_TRUE(playit::write_secret_file("AB12"));
    EXPECT_EQ(testkit::read_file(playit::secret_file()), "secret_key = \"AB12\"\n");
    EXPECT_EQ(secret_mode_of(playit::secret_file()), 0600u);
    // Only the bits for group and others are checked; the owner's are left open.
    EXPECT_EQ(secret_mode_of(playit::dir()) & 077, 0u);

    ASSERT_TRUE(playit::write_secret_file("cd34"));
    EXPECT_EQ(testkit::read_file(playit::secret_file()), "secret_key = \"cd34\"\n");
    EXPECT_EQ(secret_mode_of(playit::secret_file()), 0600u);
}

TEST_F(PlayitSecret, APlantedLinkIsReplacedAndItsTargetLeftAlone) {
    const fs::path target = testkit::temp_root() / "elsewhere.txt";
    testkit::write_file(target, "keep me");
    fs::create_directories(playit::dir());
    fs::permissions(playit::dir(), fs::perms(0700));
    fs::create_symlink(target, playit::secret_file());

    ASSERT_TRUE(playit::write_secret_file("ab12"));
    // The name is now a file of its own. Writing through the link would have put the secret into
    // the target, which is compared next.
    EXPECT_FALSE(fs::is_symlink(playit::secret_file()));
    EXPECT_EQ(testkit::read_file(playit::secret_file()), "secret_key = \"ab12\"\n");
    EXPECT_EQ(testkit::read_file(target), "keep me");
}

TEST_F(PlayitSecret, AFolderOpenToOthersIsNoPlaceForTheSecret) {
    fs::create_directories(playit::dir());
    // 0755 lets group and others list and enter the folder (0755 & 077 is 055), so the write fails
    // before any file appears.
    fs::permissions(playit::dir(), fs::perms(0755));
    const auto written = playit::write_secret_file("ab12");
    ASSERT_FALSE(written);
    EXPECT_FALSE(fs::exists(playit::secret_file()));
}

TEST_F(PlayitSecret, CleanupDeletesTheFileAndIsSilentWithoutIt) {
    // Cleanup must not create the folder just to look into it.
    ASSERT_FALSE(fs::exists(playit::dir()));
    playit::cleanup();
    EXPECT_FALSE(fs::exists(playit::dir()));
    ASSERT_TRUE(playit::write_secret_file("ab12"));
    playit::cleanup();
    EXPECT_FALSE(fs::exists(playit::secret_file()));
    EXPECT_TRUE(fs::is_directory(playit::dir()));
    EXPECT_EQ(testkit::log_text(), "");

    // A file left by a crash goes at the next start.
    ASSERT_TRUE(playit::write_secret_file("ab12"));
    // Goes through the registered start steps rather than calling cleanup directly. If the step
    // were missing or renamed, nothing would run and the file would still be there.
    for (const auto* step : commands::steps(commands::Phase::start))
        if (step->name == "playit::cleanup") step->run();
    EXPECT_FALSE(fs::exists(playit::secret_file()));
}

TEST_F(PlayitSecret, TheSocketStaysShortWhateverTheDataFolder) {
    // Pads the path to exactly 150 characters, with one taken by the slash: a root of 20 gets 129
    // letters, and 20 + 1 + 129 = 150.
    const fs::path deep = testkit::temp_root() / std::string(150 - testkit::temp_root().native().size() - 1, 'd');
    ASSERT_EQ(deep.native().size(), 150u);
    ::setenv("XDG_CONFIG_HOME", deep.c_str(), 1);
    const auto socket = playit::agent_socket_for(4242);
    ASSERT_TRUE(socket);
    // A Unix socket address on Linux holds 108 bytes including the closing zero, so the path may
    // have 107 at most. A path under the 150-character folder couldn't fit.
    EXPECT_LT(socket->size(), 108u);
    EXPECT_TRUE(socket->ends_with("/quarven-playit-4242.sock")) << *socket;
    EXPECT_EQ(fs::path(*socket).parent_path(), paths::runtime_dir());

    // The first argument chooses between a Unix socket path and a Windows pipe name; the pipe form
    // ignores the folder.
    EXPECT_EQ(playit::agent_socket(true, "/run/user/1000", 7), "/run/user/1000/quarven-playit-7.sock");
    EXPECT_EQ(playit::agent_socket(false, "/ignored", 4242), "\\\\.\\pipe\\quarven-playit-4242");
    // Bytes pass as they are, not made into valid UTF-8.
    EXPECT_EQ(playit::agent_socket(true, "/run/\xff", 1), "/run/\xff/quarven-playit-1.sock");
}

// The same steps against a real Secret Service.
void playit_secret_in_a_keyring() {
    keystore::test_hooks::use_secret_service();
    ASSERT_TRUE(keystore::store(playit::SECRET_ENTRY, " ab12\n"));
    EXPECT_EQ(playit::load_secret(), "ab12");
    ASSERT_TRUE(playit::write_secret_file("ab12"));
    playit::forget_secret();
    // load_secret gives none for a failed load as well, so the keystore is asked directly: the
    // load must succeed and find no entry.
    const auto left = keystore::load(playit::SECRET_ENTRY);
    ASSERT_TRUE(left) << left.error();
    EXPECT_EQ(*left, std::nullopt);
    EXPECT_FALSE(fs::exists(playit::secret_file()));
    EXPECT_EQ(playit::load_secret(), std::nullopt);
}

TEST(PlayitSecretKeyring, StoresReadsAndForgetsInARealSecretService) {
    // The outer run starts this test again by name inside a keyring session, where this branch
    // does the work. The name below has to match the test's own.
    if (testkit::inside_keyring()) return playit_secret_in_a_keyring();
    const auto run = testkit::run_in_keyring(testkit::Keyring::login, "PlayitSecretKeyring.StoresReadsAndForgetsInARealSecretService");
    EXPECT_EQ(run.code, 0) << run.output;
}

}  // namespace
