// Unpacking a pack's overrides: each entry through its ".part" and one rename, within the
// limit, refusing links, stopping on a cancel, with its "overrides" progress.
#include <gtest/gtest.h>

#include "pack/instance_pack_import.hpp"
#include "pack/instance_pack_job.hpp"
#include "pack/instance_pack_read.hpp"
#include "shell/shell.hpp"
#include "support/testkit.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using instance_pack::Override;

class Overrides : public ::testing::Test {
protected:
    void SetUp() override {
        instance_pack::import_cancel::C = false;  // an earlier test's cancel
        shell::install(shell_);
        fs::create_directories(folder_);
        folder_ = fs::canonical(folder_);
    }
    void TearDown() override {
        instance_pack::test_hooks::before_override = nullptr;
        instance_pack::import_cancel::C = false;
    }
    // The pack holding these entries, each listed as an override under its own name.
    std::vector<Override> pack(const fixtures::ZipEntries& entries, fixtures::Compression how = fixtures::Compression::deflated) {
        fixtures::write_zip(pack_, entries, how);
        std::vector<Override> out;
        for (std::size_t i = 0; i < entries.size(); ++i) out.push_back({i, entries[i].first, entries[i].second.size()});
        return out;
    }
    std::string unpack(const std::vector<Override>& list, std::uint64_t limit = instance_pack::MAX_OVERRIDE_BYTES) {
        return testkit::chain_of([&] { instance_pack::unpack_overrides(pack_, folder_, list, tasks::Cancel(), limit); });
    }
    std::vector<Json> events() const {
        std::vector<Json> out;
        for (const auto& [name, payload] : shell_->events()) out.push_back(payload);
        return out;
    }

    std::shared_ptr<shell::Headless> shell_ = std::make_shared<shell::Headless>();
    fs::path folder_ = testkit::temp_root() / "inst";
    fs::path pack_ = testkit::temp_root() / "pack.mrpack";
};

TEST_F(Overrides, AnEntryReplacesWhatWasThereAndReportsOnce) {
    testkit::write_file(folder_ / "config/a.txt", "old and longer");
    EXPECT_EQ(unpack(pack({{"config/a.txt", "new"}})), "no failure");
    EXPECT_EQ(testkit::read_file(folder_ / "config/a.txt"), "new");
    EXPECT_FALSE(fs::exists(folder_ / "config/a.txt.part"));
    const auto got = events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (Json{{"step", "overrides"}, {"stage", "config"}, {"done", 1}, {"total", 1}, {"bytesDone", 3},
                            {"bytesTotal", 3}, {"netBytes", got[0]["netBytes"]}, {"finished", nullptr}}));
    // No entries: nothing sent.
    EXPECT_EQ(unpack({}), "no failure");
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(Overrides, PastTheLimitItStopsAndKeepsWhatWasWritten) {
    const auto list = pack({{"mods/a.jar", std::string(10, 'a')}, {"mods/b.jar", std::string(10, 'b')}});
    EXPECT_EQ(unpack(list, 20), "no failure");
    EXPECT_EQ(unpack(list, 15), "the pack unpacks to far too much data");
    EXPECT_EQ(testkit::read_file(folder_ / "mods/a.jar"), std::string(10, 'a'));
    EXPECT_FALSE(fs::exists(folder_ / "mods/b.jar.part"));

    // A declared size that understates the content doesn't get past it either.
    fixtures::set_declared_size(pack_, "mods/b.jar", 2);
    auto understated = list;
    understated[1].size = 2;
    fs::remove(folder_ / "mods/b.jar");
    EXPECT_NE(unpack(understated, 15), "no failure");
    EXPECT_FALSE(fs::exists(folder_ / "mods/b.jar"));
    EXPECT_FALSE(fs::exists(folder_ / "mods/b.jar.part"));
}

TEST_F(Overrides, LinksAndDamagedEntriesWriteNothing) {
    auto list = pack({{"mods/l.jar", "target"}});
    fixtures::set_unix_mode(pack_, "mods/l.jar", 0120777);
    EXPECT_EQ(unpack(list), "the pack has a link in it");
    EXPECT_FALSE(fs::exists(folder_ / "mods/l.jar"));

    // A link planted where the ".part" goes: its outside target is never written.
    const fs::path outside = testkit::temp_root() / "outside.txt";
    testkit::write_file(outside, "mine");
    fs::create_directories(folder_ / "mods");
    fs::create_symlink(outside, folder_ / "mods/x.jar.part");
    EXPECT_NE(unpack(pack({{"mods/x.jar", "pack's"}})), "no failure");
    EXPECT_EQ(testkit::read_file(outside), "mine");
    EXPECT_FALSE(fs::exists(folder_ / "mods/x.jar"));

    // A damaged entry fails its CRC check and leaves no ".part".
    list = pack({{"config/c.txt", "crc checked content"}}, fixtures::Compression::stored);
    std::string bytes = testkit::read_file(pack_);
    bytes[bytes.find("crc checked")] = 'X';
    testkit::write_file(pack_, bytes);
    EXPECT_NE(unpack(list), "no failure");
    EXPECT_FALSE(fs::exists(folder_ / "config/c.txt.part"));
    EXPECT_FALSE(fs::exists(folder_ / "config/c.txt"));
}

TEST_F(Overrides, ACancelStopsBeforeTheNextEntry) {
    const auto list = pack({{"a.txt", "a"}, {"b.txt", "b"}});
    instance_pack::import_cancel::C = true;
    EXPECT_EQ(unpack(list), "cancelled");
    instance_pack::import_cancel::C = false;
    EXPECT_FALSE(fs::exists(folder_ / "a.txt"));

    // The run's own cancel stops it the same way, after the entry in progress.
    tasks::Cancel cancel;
    instance_pack::test_hooks::before_override = [&](const std::string& path) {
        if (path == "a.txt") cancel.cancel();
    };
    EXPECT_EQ(testkit::chain_of([&] { instance_pack::unpack_overrides(pack_, folder_, list, cancel); }), "cancelled");
    EXPECT_EQ(testkit::read_file(folder_ / "a.txt"), "a");
    EXPECT_FALSE(fs::exists(folder_ / "b.txt"));
}

}  // namespace
