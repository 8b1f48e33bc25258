/*
 * Exercises the backups of a hosted server against real files in a temporary folder: writing,
 * restoring, listing, deleting, pruning, clearing partial archives at start-up, and storing the
 * schedule. A shared fixture plants the server "srv" and freezes the wall clock, so archive names
 * and stored dates can be compared literally. Most tests snapshot the folder as a path-to-content
 * map, run a step directly or through its page command, and compare the map or the refusal
 * sentence afterwards. Hooks stand in for failing moves and a full disk; they outlive a single
 * call, so they have to be cleared before later steps that expect success.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <ctime>
#include <map>
#include <set>

#include "core/commands.hpp"
#include "core/files.hpp"
#include "core/files_hooks.hpp"
#include "core/timing.hpp"
#include "core/zipfile.hpp"
#include "hosting/hostadmin/hostadmin.hpp"
#include "hosting/hosting.hpp"
#include "hosting/hosting_kit.hpp"
#include "support/calls.hpp"
#include "support/log_lines.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 2026-03-01 04:00:12 UTC.
constexpr std::int64_t BACKUPS_NOW = 1772337612;

// A stored server "srv" in UTC at a fixed wall-clock second.
class Backups : public hostkit::Hosting {
protected:
    // The base fixture goes first, since add_server and server_dir need its set-up. The TZ member
    // is built before SetUp runs, so tzset picks up UTC here; without it archive names could come
    // out in the machine's own zone.
    void SetUp() override {
        hostkit::Hosting::SetUp();
        ::tzset();
        // Archive names are built from this clock: the fixed second gives "2026-03-01_04-00-12".
        // It stands still until a test sets it anew.
        timing::set_wall_clock([] { return std::chrono::system_clock::from_time_t(BACKUPS_NOW); });
        hostkit::add_server("srv");
        folder = hosting::server_dir("srv");
    }
    // Runs after a failed test too, so a frozen clock or a failing move hook can't leak into the
    // next one.
    void TearDown() override {
        timing::set_wall_clock({});
        hostadmin::test_hooks::move_in = {};
        hostkit::Hosting::TearDown();
    }

    // Every file below the folder (links as "-> target"), by relative path.
    static std::map<std::string, std::string> tree(const fs::path& root) {
        // The link check comes first because is_regular_file follows links and would record the
        // target's content instead. An empty directory is kept as "name/" with an empty value, a
        // directory with files shows through their paths, and a pipe matches no branch and is left
        // out.
        std::map<std::string, std::string> out;
        // The iterator doesn't descend into linked directories by default, so a link to a parent
        // folder can't make it loop.
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            const auto rel = fs::relative(it->path(), root).generic_string();
            if (it->is_symlink()) out[rel] = "-> " + fs::read_symlink(it->path()).string();
            else if (it->is_regular_file()) out[rel] = testkit::read_file(it->path());
            else if (it->is_directory() && fs::is_empty(it->path())) out[rel + "/"] = "";
        }
        return out;
    }
    std::vector<std::string> backup_names() const {
        std::vector<std::string> out;
        for (const auto& b : hostadmin::list_backups(folder)) out.push_back(b.file);
        return out;
    }
    // Names the workspaces a restore left at the top of the folder; an empty result means it
    // cleaned up. ".restore-1" is left out because that is the name planted by hand as an old
    // workspace.
    static std::vector<std::string> restore_leftovers(const fs::path& root) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(root))
            if (e.path().filename().string().starts_with(".restore-") && e.path().filename() != ".restore-1")
                out.push_back(e.path().filename().string());
        return out;
    }

    // Has to be a member rather than a local in SetUp, so that the zone holds for the whole test
    // body.
    hostkit::ScopedEnv tz{"TZ", "UTC"};
    fs::path folder;
};

// Entry name -> (content, DOS time, method), read with the zip library itself.
struct BackupEntry {
    std::string content;
    std::time_t mtime;
    int method;
    bool operator==(const BackupEntry&) const = default;
};
// Reads the archive without the project's own zip code, so a mistake shared by its writer and
// reader can't hide.
std::map<std::string, BackupEntry> backup_entries(const fs::path& archive) {
    std::map<std::string, BackupEntry> out;
    int code = 0;
    zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &code);
    // An ASSERT can't be used in a function that returns a value, so the failure is recorded here
    // and the next line leaves with an empty map.
    EXPECT_NE(z, nullptr) << archive;
    if (!z) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
        std::string content(st.size, '\0');
        zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
        zip_fread(f, content.data(), st.size);
        zip_fclose(f);
        // The name belongs to the open archive, and using it as a string key copies it before
        // zip_close. Two entries of one name would collapse into the later one.
        out[st.name] = {content, st.mtime, st.comp_method};
    }
    zip_close(z);
    return out;
}

// Fills the folder with things that belong in an archive and things that don't, backs it up,
// changes the folder, and restores. The final tree must hold the archived files plus what the
// launcher keeps for itself, with nothing made since the backup.
TEST_F(Backups, AServerIsArchivedAsItsOwnRegularFilesAndRestoredWhole) {
    const auto outside = testkit::temp_root() / "outside.txt";
    testkit::write_file(outside, "not the server's");
    testkit::write_file(folder / "world/level.dat", "level");
    // Left out of the archive without being reported: it is missing both from the skipped list and
    // from the wanted entries below.
    testkit::write_file(folder / "world/session.lock", "lock");
    // Only the top-level "backups" folder is left out. This deeper one, the file "backups.txt" and
    // the differently cased "Backups" are ordinary server files and must be archived.
    testkit::write_file(folder / "plugins/backups/x", "deep backups folder");
    testkit::write_file(folder / "backups.txt", "a file named like the folder");
    testkit::write_file(folder / "Backups/y", "other case");
    testkit::write_file(folder / ".restore-1/left", "an old workspace");
    testkit::write_file(folder / "backups/old.zip", "an earlier archive");
    // A backslash is an ordinary character in a file name here, but this is the one file that
    // write_backup reports as skipped.
    testkit::write_file(folder / "a\\b", "backslash");
    fs::create_symlink(outside, folder / "outside-link");
    // Points back up at the server's folder, so a backup that followed links would walk in
    // circles.
    fs::create_symlink("..", folder / "world/parent-link");
    ::mkfifo((folder / "pipe").c_str(), 0600);
    const std::string record = testkit::read_file(folder / "quarven-server.json");

    // An empty label gives a name made of the date alone; other callers put "auto-" or
    // "before-restore-" in front.
    const auto skipped = hostadmin::write_backup(folder, "");
    EXPECT_EQ(skipped, std::vector<std::string>{"a\\b"});
    EXPECT_EQ(backup_names(), (std::vector<std::string>{"2026-03-01_04-00-12.zip", "old.zip"}));
    // Entries carry this fixed time, the earliest a zip's DOS date can hold, instead of the file's
    // own. DOS dates have no zone and are read as local time, so the comparison depends on TZ
    // being UTC.
    const std::time_t dos_1980 = 315532800;  // 1980-01-01 00:00:00, here in UTC
    const std::map<std::string, BackupEntry> want{
        {"world/level.dat", {"level", dos_1980, ZIP_CM_DEFLATE}},
        {"plugins/backups/x", {"deep backups folder", dos_1980, ZIP_CM_DEFLATE}},
        {"backups.txt", {"a file named like the folder", dos_1980, ZIP_CM_DEFLATE}},
        {"Backups/y", {"other case", dos_1980, ZIP_CM_DEFLATE}},
    };
    EXPECT_EQ(backup_entries(folder / "backups/2026-03-01_04-00-12.zip"), want);

    // Pins the modification times, which the listing sorts by, so that this archive is newer than
    // old.zip.
    testkit::set_second(folder / "backups/2026-03-01_04-00-12.zip", BACKUPS_NOW);
    testkit::set_second(folder / "backups/old.zip", 1000);

    // Later changes, then the restore through the page's command.
    testkit::write_file(folder / "world/level.dat", "changed");
    testkit::write_file(folder / "world/new-region", "made after the backup");
    testkit::write_file(folder / "later.txt", "later");
    fs::remove(folder / "pipe");
    fs::remove(folder / "a\\b");
    // One minute on, the safety copy the restore makes first is named 04-01-12 and can be told
    // from the archive being restored.
    timing::set_wall_clock([] { return std::chrono::system_clock::from_time_t(BACKUPS_NOW + 60); });
    const auto answer = testkit::call("hosting_backup_restore", {{"id", "srv"}, {"file", "2026-03-01_04-00-12.zip"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(testkit::read_file(folder / "quarven-server.json"), record);
    auto after = tree(folder);
    EXPECT_EQ(after.count("backups/before-restore-2026-03-01_04-01-12.zip"), 1u);
    EXPECT_EQ(after.count("backups/2026-03-01_04-00-12.zip"), 1u);
    EXPECT_EQ(after["backups/old.zip"], "an earlier archive");
    // The backups were checked just above and are dropped here, so the rest can be compared
    // exactly. erase returns the next iterator, which keeps the loop valid.
    for (auto it = after.begin(); it != after.end();) it = it->first.starts_with("backups/") ? after.erase(it) : std::next(it);
    // A restore replaces rather than merges: new-region, later.txt, session.lock and both links
    // are gone. The record and the old workspace stay although the archive holds neither.
    EXPECT_EQ(after, (std::map<std::string, std::string>{
                         {"quarven-server.json", record},
                         {".restore-1/left", "an old workspace"},
                         {"world/level.dat", "level"},
                         {"plugins/backups/x", "deep backups folder"},
                         {"backups.txt", "a file named like the folder"},
                         {"Backups/y", "other case"},
                     }));
    EXPECT_EQ((*answer)[0]["file"], "before-restore-2026-03-01_04-01-12.zip");
    // The command answers with the new listing: the safety copy, the restored archive and old.zip.
    EXPECT_EQ(answer->size(), 3u);
    EXPECT_EQ(testkit::read_file(outside), "not the server's");
}

// Runs restore_blocking directly on archives that must be refused, then on one whose move-in
// fails, then on the same one without the failure. Until that last run the whole tree, archives
// included, must equal the first snapshot.
TEST_F(Backups, AFailedRestoreLeavesTheServerAsItWas) {
    testkit::write_file(folder / "world/level.dat", "level");
    testkit::write_file(folder / "server.properties", "motd=x\n");
    const auto backups = folder / "backups";
    // The harmless entry comes first, so the test would notice if it were left behind when the
    // second one is refused.
    fixtures::write_zip(backups / "evil.zip", {{"ok.txt", "fine"}, {"../evil", "escape"}});
    fixtures::write_zip(backups / "abs.zip", {{"/abs", "absolute"}});
    fixtures::write_zip(backups / "link.zip", {{"world/level.dat", "x"}, {"l", "/etc/passwd"}});
    // Octal 0120000 marks a symbolic link and 0777 its permissions, so the entry "l" becomes a
    // link to /etc/passwd rather than a file with that text.
    fixtures::set_unix_mode(backups / "link.zip", "l", 0120777);
    // Made elsewhere: what the launcher keeps for itself at the top is never taken from it.
    fixtures::write_zip(backups / "good.zip", {{"world/level.dat", "restored"},
                                               {"b/", ""},
                                               {"quarven-server.json", "{}"},
                                               {"backups/good.zip", "replaced"},
                                               {".restore-9/x", "x"},
                                               {"a.txt", "a"}});
    testkit::write_file(backups / "junk.zip", "not a zip");
    // The second entry really holds 65536 bytes, and the next line makes it declare 1000.
    // Unpacking has to notice the excess while reading.
    fixtures::write_zip(backups / "grown.zip", {{"world/level.dat", "x"}, {"world/region/r.0.0.mca", std::string(65536, 'r')}});
    fixtures::set_declared_size(backups / "grown.zip", "world/region/r.0.0.mca", 1000);
    // Taken after the archives are written, so the comparisons also show that restore_blocking
    // adds nothing to "backups"; the safety copy comes from the command.
    const auto before = tree(folder);

    const std::pair<std::string, std::string> cases[] = {
        {"evil.zip", "That backup has a bad file in it."},
        {"abs.zip", "That backup has a bad file in it."},
        {"link.zip", "That backup has a bad file in it."},
        {"junk.zip", "That backup can't be read."},
        // The entry holds more than it declares; the reader's own words stay in the log.
        {"grown.zip", "The backup's file world/region/r.0.0.mca is damaged."},
    };
    for (const auto& [file, sentence] : cases) {
        EXPECT_EQ(testkit::failure_of([&] { hostadmin::restore_blocking(folder, file); }), sentence) << file;
        EXPECT_EQ(tree(folder), before) << file;
        EXPECT_EQ(restore_leftovers(folder), std::vector<std::string>{}) << file;
    }
    EXPECT_NE(testkit::log_text().find("entry \"world/region/r.0.0.mca\" holds more than its declared 1000 bytes"),
              std::string::npos);

    // A move-in that fails half way puts the old files back.
    int moves = 0;
    // Answers true to the first call and false to the second, so one move has been let through
    // when the failure comes and there is something to put back.
    hostadmin::test_hooks::move_in = [&](std::string_view) { return ++moves < 2; };
    EXPECT_EQ(testkit::failure_of([&] { hostadmin::restore_blocking(folder, "good.zip"); }),
              "Couldn't replace the server's files.");
    EXPECT_EQ(tree(folder), before);
    EXPECT_EQ(restore_leftovers(folder), std::vector<std::string>{});
    // Cleared so that the same archive can now go through, which shows that the failure came from
    // the hook and not from the file.
    hostadmin::test_hooks::move_in = {};

    // good.zip contains an entry for its own path with the content "replaced"; the bytes are kept
    // to show that this entry isn't unpacked over it.
    const std::string good = testkit::read_file(backups / "good.zip");
    hostadmin::restore_blocking(folder, "good.zip");
    EXPECT_EQ(testkit::read_file(backups / "good.zip"), good);
    auto after = tree(folder);
    for (auto it = after.begin(); it != after.end();) it = it->first.starts_with("backups/") ? after.erase(it) : std::next(it);
    // The record is the server's own and not the archive's "{}", .restore-9 didn't come in, and
    // server.properties is gone because the archive lacks it. The empty folder "b/" is restored
    // too.
    EXPECT_EQ(after, (std::map<std::string, std::string>{{"quarven-server.json", before.at("quarven-server.json")},
                                                         {"world/level.dat", "restored"},
                                                         {"b/", ""},
                                                         {"a.txt", "a"}}));
}

// A full disk is named as the cause, with what it stopped; the server's files stay as they were.
TEST_F(Backups, AFullDiskIsNamedWithWhatItStopped) {
    testkit::write_file(folder / "world/level.dat", "level");
    fixtures::write_zip(folder / "backups" / "old.zip", {{"world/level.dat", "old"}, {"world/region/r.0.0.mca", "r"}});
    // TearDown doesn't clear the disk hook, so this guard does, even if an exception ends the test
    // early.
    struct Full {
        ~Full() { files::test_hooks::fill_disk({}); }
    } full;
    // An archive is written under a ".part" name first, so this fills the disk for backups and
    // safety copies alike.
    const auto archives = [](const fs::path& p) { return p.extension() == ".part"; };
    // This file exists in old.zip but not in the server's folder, so the disk fills while
    // unpacking and not while the safety copy is made.
    const auto unpacked = [](const fs::path& p) { return p.filename() == "r.0.0.mca"; };
    const std::string backing_up = "There isn't enough free disk space: the server couldn't be backed up.";
    const std::string restoring = "There isn't enough free disk space: the backup couldn't be restored.";
    const Json restore = {{"id", "srv"}, {"file", "old.zip"}};
    // The second case fails in the same write as the first, yet must be told as a failed restore,
    // because that is what the user asked for.
    const std::tuple<const char*, std::function<bool(const fs::path&)>, std::string, Json, std::string> cases[] = {
        {"a backup", archives, "hosting_backup_create", {{"id", "srv"}}, backing_up},
        {"the copy a restore makes first", archives, "hosting_backup_restore", restore, restoring},
        {"unpacking a restore", unpacked, "hosting_backup_restore", restore, restoring},
    };
    for (const auto& [what, fills, command, args, sentence] : cases) {
        const auto before = tree(folder);
        files::test_hooks::fill_disk(fills);
        EXPECT_EQ(testkit::refusal(testkit::call(command, args)), sentence) << what;
        files::test_hooks::fill_disk({});
        auto after = tree(folder);
        // When unpacking fails, the safety copy is already finished and stays. It is left out so
        // that one comparison serves all three cases.
        std::erase_if(after, [](const auto& entry) { return entry.first.starts_with("backups/before-restore-"); });
        EXPECT_EQ(after, before) << what;
        EXPECT_EQ(restore_leftovers(folder), std::vector<std::string>{}) << what;
    }
}

// Shows the order of the command's checks by counting safety copies: an empty or missing archive
// is found after the copy is made, while a running server, a bad name, an unknown id and a busy
// server are refused before it.
TEST_F(Backups, TheRestoreCommandWritesItsSafetyCopyFirstAndRefusesWhatItMust) {
    // Only the record: an archive of no entries, which can't be restored.
    EXPECT_EQ(hostadmin::write_backup(folder, "auto-"), std::vector<std::string>{});
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_backup_restore", {{"id", "srv"}, {"file", "auto-2026-03-01_04-00-12.zip"}})),
              "That backup is empty.");
    const auto names = [&] {
        const auto v = backup_names();
        return std::set<std::string>(v.begin(), v.end());
    };
    // The restore was refused, but its safety copy had already been written and is kept.
    EXPECT_EQ(names(), (std::set<std::string>{"auto-2026-03-01_04-00-12.zip", "before-restore-2026-03-01_04-00-12.zip"}));

    EXPECT_EQ(testkit::refusal(testkit::call("hosting_backup_restore", {{"id", "srv"}, {"file", "gone.zip"}})),
              "That backup can't be read.");
    EXPECT_EQ(names(), (std::set<std::string>{"auto-2026-03-01_04-00-12.zip", "before-restore-2026-03-01_04-00-12.zip",
                                              "before-restore-2026-03-01_04-00-12-2.zip"}))
        << "a second safety copy in the same second gets a name of its own";

    hostkit::plant("srv", 2);
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_backup_restore", {{"id", "srv"}, {"file", "gone.zip"}})),
              "Stop the server first.");
    // Undoes the planted running server, so the next call is refused for its file name instead.
    hostkit::clear_tables();
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_backup_restore", {{"id", "srv"}, {"file", "../x.zip"}})),
              "Unknown backup.");
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_backup_restore", {{"id", "nobody"}, {"file", "x.zip"}})),
              "That server isn't there anymore.");
    {
        // Holds the server for this block, as another operation in progress would.
        auto claim = hosting::Busy::claim("srv");
        ASSERT_TRUE(claim);
        EXPECT_EQ(testkit::refusal(testkit::call("hosting_backup_restore", {{"id", "srv"}, {"file", "x.zip"}})),
                  std::string(hosting::BUSY_TEXT));
    }
    // Still the three archives from before, so none of the last four refusals wrote a copy.
    EXPECT_EQ(names().size(), 3u);
}

TEST_F(Backups, NamesAreCheckedListedNewestFirstAndDeleted) {
    // The ending is case-sensitive, and ".." is refused even inside a name, as in "a..b.zip". A
    // bare ".zip" passes.
    const std::pair<std::string, bool> names[] = {{"../x.zip", false}, {"a/b.zip", false}, {"a\\b.zip", false},
                                                  {"x.ZIP", false},    {"zip", false},     {"a..b.zip", false},
                                                  {"x.zip", true},     {".zip", true}};
    for (const auto& [name, ok] : names) {
        if (ok) EXPECT_EQ(hostadmin::clean_backup(name), name);
        else EXPECT_EQ(testkit::failure_of([&] { hostadmin::clean_backup(name); }), "Unknown backup.") << name;
    }

    EXPECT_EQ(hostadmin::list_backups(folder).size(), 0u) << "no backups folder yet";
    const auto b = folder / "backups";
    // The .part and .txt files have the latest time, so they would come first if they were listed.
    // b.zip and c.zip tie at 2000, which leaves their order open, and old.zip, dated before 1970,
    // must not appear.
    const std::pair<std::string, std::int64_t> files[] = {
        {"b.zip", 2000}, {"a.zip", 3000}, {"c.zip", 2000}, {"x.part", 5000}, {"notes.txt", 5000}, {"old.zip", -5}};
    for (const auto& [name, second] : files) {
        testkit::write_file(b / name, name);
        testkit::set_second(b / name, second);
    }
    fs::create_directories(b / "dir.zip");
    testkit::set_second(b / "dir.zip", 1000);
    const Json listed = testkit::call("hosting_backups", {{"id", "srv"}}).value();
    std::vector<std::string> order;
    for (const auto& row : listed) order.push_back(row["file"]);
    // Has to stop the test on failure, since the lines below index into the list.
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], "a.zip");
    EXPECT_EQ((std::set<std::string>{order[1], order[2]}), (std::set<std::string>{"b.zip", "c.zip"}));
    EXPECT_EQ(order[3], "dir.zip");
    // Each file's content is its own name, so "a.zip" is 5 bytes. The time is given in
    // milliseconds: 3000 seconds become 3000000.
    EXPECT_EQ(listed[0], (Json{{"file", "a.zip"}, {"bytes", 5}, {"created", 3000000}}));

    // A link among the backups goes, what it leads to stays.
    const auto target = testkit::temp_root() / "kept.zip";
    testkit::write_file(target, "kept");
    fs::create_symlink(target, b / "link.zip");
    ASSERT_TRUE(testkit::call("hosting_backup_delete", {{"id", "srv"}, {"file", "link.zip"}}));
    // Looks at the link itself. A plain exists follows it and would report false for a link left
    // behind with its target gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(b / "link.zip")));
    EXPECT_EQ(testkit::read_file(target), "kept");
    const auto deleted = testkit::call("hosting_backup_delete", {{"id", "srv"}, {"file", "a.zip"}});
    ASSERT_TRUE(deleted);
    // b.zip, c.zip and dir.zip remain; the answer is the listing after the deletion.
    EXPECT_EQ(deleted->size(), 3u);
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_backup_delete", {{"id", "srv"}, {"file", "a.zip"}})),
              "Couldn't delete that backup.");
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_backup_delete", {{"id", "srv"}, {"file", "../a.zip"}})),
              "Unknown backup.");
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_backup_delete", {{"id", "srv"}, {"file", "dir.zip"}})),
              "Couldn't delete that backup.");
}

TEST_F(Backups, PruningKeepsTheNewestScheduledOnesAndNeverTouchesOthers) {
    const auto b = folder / "backups";
    for (const auto keep : {0u, 3u}) {
        fs::remove_all(b);
        for (int i = 0; i < 5; ++i) {
            // The three kinds get the same times, so age alone can't explain which ones survive;
            // the "auto-" label must.
            for (const std::string label : {"auto-", "", "before-restore-"}) {
                const auto name = fmt::format("{}{}.zip", label, i);
                testkit::write_file(b / name, "x");
                testkit::set_second(b / name, 1000 + i);
            }
        }
        hostadmin::prune_scheduled(folder, keep);
        std::set<std::string> left;
        for (const auto& e : fs::directory_iterator(b)) left.insert(e.path().filename().string());
        std::set<std::string> want;
        for (int i = 0; i < 5; ++i) {
            want.insert(fmt::format("{}.zip", i));
            want.insert(fmt::format("before-restore-{}.zip", i));
        }
        // Number 4 is the newest. Keeping 3 leaves auto-4, auto-3 and auto-2, while keeping 0
        // still counts as 1 and leaves auto-4.
        for (int i = 4; i >= 5 - static_cast<int>(std::max(keep, 1u)); --i) want.insert(fmt::format("auto-{}.zip", i));
        EXPECT_EQ(left, want) << keep;
    }
}

TEST_F(Backups, TheStartUpRemovesPartialArchivesOnly) {
    const auto b = folder / "backups";
    // The first two must go: a name ending in ".part", and one with ".part." and six characters
    // after it. "toolong" has seven, so that file stays, as do the other two.
    const char* names[] = {"2026-01-01_00-00-00.part", "auto-x.part.Ab3dE9", "keep.zip", "keep.part.toolong", "notes.part.txt"};
    for (const char* n : names) testkit::write_file(b / n, n);
    // A folder and a link with the right ending must both stay, since the clean-up takes regular
    // files only.
    fs::create_directories(b / "folder.part");
    const auto outside = testkit::temp_root() / "target";
    testkit::write_file(outside, "t");
    fs::create_symlink(outside, b / "link.part");
    // Picks the step by its registered name, so the other start-up steps don't run. If no step had
    // that name, both partial archives would remain and the comparison below would fail.
    for (const auto* step : commands::steps(commands::Phase::start))
        if (step->name == "hosted server backups") step->run();
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(b)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"keep.zip", "keep.part.toolong", "notes.part.txt", "folder.part", "link.part"}));
}

TEST_F(Backups, TheScheduleArgumentIsCheckedStoredAndDatesANewInterval) {
    const auto set = [](const Json& schedule) {
        return testkit::call("hosting_set_schedule", {{"id", "srv"}, {"schedule", schedule}});
    };
    // Loads the record anew at each call, so the checks see what was stored and not just what the
    // command answered.
    const auto record = [] { return *hosting::load_config("srv"); };
    struct Case {
        Json schedule;
        std::string refusal;  // empty: accepted
    };
    // Tries both sides of each limit: 168 hours, a full week, passes and 169 doesn't; hour 23
    // passes and 24 doesn't.
    const Case cases[] = {
        {{{"backupHours", 168}}, ""},
        {{{"backupHours", 169}}, "That schedule can't be used."},
        {{{"backupHours", 1}, {"restartHour", 23}}, ""},
        {{{"backupHours", 1}, {"restartHour", 24}}, "That schedule can't be used."},
        {{{"backupHours", 200}, {"restartHour", nullptr}}, "That schedule can't be used."},
    };
    for (const auto& c : cases) {
        const auto r = set(c.schedule);
        EXPECT_EQ(r ? std::string() : r.error(), c.refusal) << c.schedule;
    }
    // Values of the wrong shape or type fail while the argument is being read, with a different
    // message from the range check above. Only its beginning is compared.
    EXPECT_TRUE(testkit::refusal(set({{"backupHours", -1}})).starts_with("invalid args `schedule`"));
    EXPECT_TRUE(testkit::refusal(set(Json::array({1, 2, 3, 4}))).starts_with("invalid args `schedule`"));
    EXPECT_TRUE(testkit::refusal(set("6")).starts_with("invalid args `schedule`"));

    // A new interval counts from now; the same one keeps its date.
    hosting::update_config("srv", [](hosting::ServerConfig& c) {
        // Clears the schedule the accepted cases left behind, so that 6 hours counts as a new
        // interval. The 5 is a marker that shows whether the date gets rewritten.
        c.schedule = {};
        c.lastBackup = 5;
    });
    // A schedule may also come as a list in field order. With just the interval given, keep
    // becomes 0 and the restart hour stays unset.
    const auto answer = set(Json::array({6}));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["schedule"]["backupHours"], 6);
    EXPECT_EQ(record().schedule.keep, 0u);
    EXPECT_EQ(record().schedule.restartHour, std::nullopt);
    EXPECT_EQ((*answer)["status"], "stopped");
    // The clock gives seconds and the record holds milliseconds.
    EXPECT_EQ(record().lastBackup, BACKUPS_NOW * 1000);
    hosting::update_config("srv", [](hosting::ServerConfig& c) { c.lastBackup = 5; });
    // The interval is still 6, so the marker must survive even though keep and the restart hour
    // change.
    ASSERT_TRUE(set({{"backupHours", 6}, {"keep", 2}, {"restartHour", 4}}));
    EXPECT_EQ(record().lastBackup, 5);
    EXPECT_EQ(record().schedule.keep, 2u);
    EXPECT_EQ(record().schedule.restartHour, 4u);
    EXPECT_EQ(testkit::refusal(testkit::call("hosting_set_schedule", {{"id", "nobody"}, {"schedule", {{"keep", 1}}}})),
              "That server isn't there anymore.");
}

}  // namespace
