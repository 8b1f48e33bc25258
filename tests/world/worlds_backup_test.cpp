/*
 * Tests the backup and restore of game worlds: a world folder is packed into a dated zip in the
 * version's backups folder, and such a zip is unpacked into a new world beside the old ones. Most
 * tests share a fixture that pins the time zone, wall clock and event recorder, then send commands
 * by name and compare the answer, the last log line and the exact contents of both folders. Launch
 * state, time zone, clock and shell are process-wide, so the fixture puts them back after each
 * test. The last test instead runs the launcher as a child process, kills it during a restore and
 * a backup, and checks what the next start clears away.
 */
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <zip.h>

#include <csignal>
#include <future>
#include <map>
#include <random>
#include <thread>

#include "core/commands.hpp"
#include "core/files.hpp"
#include "core/files_hooks.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/timing.hpp"
#include "core/zipfile.hpp"
#include "game/gamefiles.hpp"
#include "launch/state.hpp"
#include "shell/shell.hpp"
#include "support/bridge_launcher.hpp"
#include "support/calls.hpp"
#include "support/nbt_writer.hpp"
#include "support/process.hpp"
#include "support/recording_opener.hpp"
#include "support/testkit.hpp"
#include "support/zip_fixture.hpp"
#include "world/world_kit.hpp"
#include "world/worlds.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::names_in;
using testkit::read_file;
using testkit::tree;
using testkit::write_file;

// The whole string identifies the version, including the part after the @: a game running as
// 1.21@other doesn't hold up a backup of 1.21@pack.
constexpr const char* BACKUP_MC = "1.21@pack";
// 2023-11-14 22:13:20 UTC.
constexpr std::int64_t NOW_S = 1'700'000'000;
constexpr const char* STAMP = "2023-11-14_22-13-20";
// A restore has three different refusals here. DAMAGED is for an archive with no usable world in
// it, UNPACK_FAILED for one whose contents turn out wrong while being read, and NO_ROOM_TO_RESTORE
// for a lack of disk space. The precise cause goes to the log.
constexpr const char* UNPACK_FAILED = "Couldn't restore the world. The backup may be damaged.";
constexpr const char* DAMAGED = "That backup is damaged or isn't a world backup.";
constexpr const char* NO_ROOM_TO_RESTORE = "There isn't enough free disk space: the world couldn't be restored.";

// The same n and seed give the same bytes, so a file can be made again with equal content. Each
// 32-bit draw is cut to its low byte. Random bytes hardly compress, so the archives stay about as
// large as the worlds.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(random());
    return out;
}

// Builds a gzipped NBT file: an unnamed root compound holding Data, which holds the world's name
// and a fixed last-played time in milliseconds. The two end calls close Data first and then the
// root.
std::string level_dat(std::string_view name) {
    nbtw::Writer w;
    w.compound("").compound("Data").string("LevelName", name).int64("LastPlayed", 1'600'000'000'000).end().end();
    return nbtw::gzip(w.bytes());
}

// Gives the keys in the order Json iterates them. Callers compare against lists that aren't
// alphabetical, such as file, world, created, so this also pins the order in which the fields were
// inserted.
std::vector<std::string> keys_of(const Json& j) {
    std::vector<std::string> out;
    for (const auto& [k, v] : j.items()) out.push_back(k);
    return out;
}

using testkit::call;

// Local time in UTC, the wall clock held at NOW_S, a shell that records events, no game.
struct Backups : ::testing::Test {
    std::shared_ptr<shell::Headless> shell = std::make_shared<shell::Headless>();
    fs::path saves = worlds::saves_dir(BACKUP_MC);
    fs::path backups = worlds::backups_dir(BACKUP_MC);
    // The field initialisers run before the constructor body, so both TZ fields hold the value
    // from before it is set to UTC. had_tz tells an unset TZ from an empty one, which old_tz alone
    // can't.
    std::string old_tz = std::getenv("TZ") ? std::getenv("TZ") : "";
    bool had_tz = std::getenv("TZ") != nullptr;

    Backups() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // Every backup in a test falls in the same second and gets the same stamp, which makes
        // file names predictable and forces the counters for repeated names to appear.
        timing::set_wall_clock([] { return timing::Wall::time_point(std::chrono::seconds(NOW_S)); });
        shell::install(shell);
    }
    ~Backups() override {
        timing::set_wall_clock({});
        if (had_tz) ::setenv("TZ", old_tz.c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
        // BusyAndRefusals changes the launch state, and its current version is still set when it
        // ends. Without this reset a later test in the same process could start with leftover
        // state.
        launch::RUNNING = false;
        launch::BUSY = false;
        launch::set_current(std::nullopt);
        shell::install(std::make_shared<shell::Headless>());
    }

    // A world as the game leaves it: level.dat, region files, nested data, session.lock files.
    fs::path make_world(const std::string& folder) {
        const fs::path w = saves / folder;
        write_file(w / "level.dat", level_dat(folder));
        // Random content of different sizes and seeds, so that region files swapped or cut short
        // by a round trip can't compare equal.
        write_file(w / "region" / "r.0.0.mca", random_bytes(200'000, 1));
        write_file(w / "region" / "r.0.1.mca", random_bytes(30'000, 2));
        write_file(w / "DIM-1" / "region" / "r.-1.0.mca", random_bytes(40'000, 3));
        write_file(w / "data" / "deep" / "er" / "raids.dat", "raids");
        // The two files named exactly session.lock, at the top and in DIM-1, are left out of a
        // backup at whatever depth they lie. The upper-case SESSION.LOCK is an ordinary file and
        // must be kept, since the match is case-sensitive.
        write_file(w / "session.lock", "\xe2\x98\x83");
        write_file(w / "DIM-1" / "session.lock", "lock");
        write_file(w / "data" / "SESSION.LOCK", "kept");
        return w;
    }

    // Reads from whichever recorder the shell field points to now. A test that assigns and
    // installs a new one therefore starts again from an empty list.
    std::vector<Json> progress_events() const {
        std::vector<Json> out;
        for (const auto& [name, payload] : shell->events())
            if (name == "worlds://progress") out.push_back(payload);
        return out;
    }

    // A refusal is recorded as a failure without stopping the test, and the caller gets a null
    // Json in place of the answer. Tests that expect a refusal use call directly.
    Json backup(const std::string& folder) {
        const auto answer = call("world_backup", {{"mc", BACKUP_MC}, {"folder", folder}});
        if (!answer) ADD_FAILURE() << answer.error();
        return answer.value_or(Json());
    }
    // Hands back the answer unjudged, because callers check both outcomes: the name of the new
    // world, or the refusal.
    commands::Answer restore(const std::string& file) { return call("world_restore", {{"mc", BACKUP_MC}, {"file", file}}); }
};

// Follows one world through the whole cycle: the command's answer, the raw entries as libzip reads
// them, and two restores compared file by file with the original.
TEST_F(Backups, RoundTrip) {
    const fs::path world = make_world("World");
    const fs::path outside = testkit::temp_root() / "outside.txt";
    write_file(outside, "outside");
    // The link points out of the world. It must neither be stored as a link nor have its target's
    // content copied in, and a restore must not bring it back.
    fs::create_symlink(outside, world / "linked.txt");
    // Entries are made for files, not for the folders between them, so a folder without files is
    // lost in a round trip. The restored copies are checked for that below.
    fs::create_directories(world / "empty" / "inner");

    const Json b = backup("World");
    EXPECT_EQ(keys_of(b), (std::vector<std::string>{"file", "world", "created", "size", "path"}));
    const fs::path archive = backups / fmt::format("World-{}.zip", STAMP);
    EXPECT_EQ(b["file"], archive.filename().string());
    EXPECT_EQ(b["world"], "World");
    EXPECT_EQ(b["size"], fs::file_size(archive));
    EXPECT_EQ(b["created"], files::modified_ms(archive));
    EXPECT_EQ(b["path"], archive.string());
    EXPECT_EQ(names_in(backups), std::vector<std::string>{archive.filename().string()});
    EXPECT_EQ(worldkit::log_lines().back(), fmt::format("Backed up {}/World to {}", BACKUP_MC, archive.string()));

    // Read back: the folder entry, then the walk's order without session.lock.
    std::vector<std::string> want{"World/"};
    for (const auto& rel : gamefiles::walk_files(world))
        if (rel.filename() != "session.lock") want.push_back("World/" + rel.string());
    std::vector<std::string> got;
    int code = 0;
    // ZIP_CHECKCONS makes libzip compare the archive's headers with each other, so an inconsistent
    // archive already fails to open here.
    zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    ASSERT_NE(z, nullptr) << code;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        ASSERT_EQ(zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st), 0);
        got.push_back(st.name);
        // Each entry carries the same fixed time instead of the file's own. Zip stores local time
        // without a zone and libzip converts it with the process's zone, so this number holds
        // because TZ is UTC.
        EXPECT_EQ(st.mtime, 315'532'800) << st.name << ": 1980-01-01 00:00";
        // Entry 0 is the folder World/, which has no content to compress, so its method isn't
        // checked.
        if (i > 0) {
            EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
        }
    }
    zip_discard(z);
    EXPECT_EQ(got, want);
    EXPECT_NE(std::find(got.begin(), got.end(), "World/data/SESSION.LOCK"), got.end());
    EXPECT_EQ(std::find(got.begin(), got.end(), "World/linked.txt"), got.end());
    const zipfile::Reader reader(archive);
    for (std::uint64_t i = 0; i < reader.count(); ++i) EXPECT_FALSE(reader.entry(i).link) << i;

    // Restored beside the world it came from, twice.
    std::map<std::string, std::string> original = tree(world);
    // The lock files were never in the archive, so they are taken out of the expected content.
    // Everything else must match byte for byte.
    original.erase("session.lock");
    original.erase("DIM-1/session.lock");
    // World is still there, so the first restore takes the suffix (restored) and the next one
    // counts on from 2. The original is never written over.
    for (const std::string name : {"World (restored)", "World (restored 2)"}) {
        EXPECT_EQ(restore(archive.filename()), commands::Answer(Json(name)));
        EXPECT_EQ(tree(saves / name), original) << name;
        EXPECT_FALSE(fs::exists(saves / name / "empty")) << name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(saves / name / "linked.txt"))) << name;
        EXPECT_EQ(worldkit::log_lines().back(), fmt::format("Restored {} into {}/{}", archive.filename().string(), BACKUP_MC, name));
    }
    // A space sorts before a closing bracket, which puts (restored 2) ahead of (restored). The
    // exact list also shows that no temporary folder stayed behind.
    EXPECT_EQ(names_in(saves), (std::vector<std::string>{"World", "World (restored 2)", "World (restored)"}));
}

// Covers how archives get their names, which files the list shows and in what order, and that
// restore and delete accept the names the list gives.
TEST_F(Backups, NamesAndList) {
    make_world("W");
    // The clock stands still, so all three backups want the same name: the first gets it plain,
    // the following ones get -2 and -3.
    for (const std::string want : {"", "-2", "-3"})
        EXPECT_EQ(backup("W")["file"], fmt::format("W-{}{}.zip", STAMP, want));

    // Two started together: the first one's name is held while it is written.
    make_world("V");
    auto first = std::async(std::launch::async, [&] { return backup("V"); });
    auto second = std::async(std::launch::async, [&] { return backup("V"); });
    // Which thread gets the plain name isn't fixed, so the names are compared as a set. If both
    // had been given one name, the set would hold a single element and the check would fail.
    std::set<std::string> together{first.get()["file"], second.get()["file"]};
    EXPECT_EQ(together, (std::set<std::string>{fmt::format("V-{}.zip", STAMP), fmt::format("V-{}-2.zip", STAMP)}));

    // Non-ASCII letters, a hash sign, spaces and brackets must pass unchanged into the file name,
    // and the same world name must come back out of the archive.
    const std::string odd = "Caf\u00e9 \u2615 #1 (old)";
    make_world(odd);
    const Json b = backup(odd);
    EXPECT_EQ(b["file"], fmt::format("{}-{}.zip", odd, STAMP));
    EXPECT_EQ(worlds::backup_world(backups / b["file"].get<std::string>()), odd);

    // Beside the archives: what the list passes over, and what it shows from names alone.
    const fs::path w1 = backups / fmt::format("W-{}.zip", STAMP);
    fs::copy_file(w1, backups / "Old.ZIP");
    fs::create_symlink(w1, backups / "linked.zip");
    fs::create_directories(backups / "dir.zip");
    write_file(backups / "x.zip.part", "partial");
    write_file(backups / "a.zip.zip", "not a zip");
    write_file(backups / "notes.txt", "notes");
    // An end-of-archive record with nothing before it: 4 signature bytes and 18 zero bytes, the 22
    // bytes of a valid zip without entries. It opens, yet names no world.
    write_file(backups / "empty.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    // Times: Old.ZIP newest, a.zip.zip next, every other one tied.
    for (const auto& e : fs::directory_iterator(backups)) {
        const std::string n = e.path().filename();
        const std::int64_t s = n == "Old.ZIP" ? 3000 : n == "a.zip.zip" ? 2000 : 1000;
        // Setting a time through a symlink would change its target, so links are passed over.
        if (!e.is_symlink()) fs::last_write_time(e.path(), fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(s))));
    }
    // Files with equal times are expected in the order the folder itself yields them, so sorting
    // by time must be stable. The folder isn't changed between this loop and the command, so both
    // see one order.
    std::vector<std::string> tied;
    for (const auto& e : fs::directory_iterator(backups)) {
        const std::string n = e.path().filename();
        if (n.ends_with(".zip") && n != "a.zip.zip" && n != "linked.zip" && n != "dir.zip") tied.push_back(n);
    }

    const auto list = call("world_backups", {{"mc", BACKUP_MC}}).value();
    std::vector<std::string> files_listed;
    std::map<std::string, Json> by_file;
    for (const auto& item : list) {
        files_listed.push_back(item["file"]);
        by_file[item["file"]] = item;
    }
    std::vector<std::string> want{"Old.ZIP", "a.zip.zip"};
    want.insert(want.end(), tied.begin(), tied.end());
    EXPECT_EQ(files_listed, want);
    // The world's name comes from inside the archive, so a renamed copy of W's backup still reads
    // W. An archive that gives no name falls back to its file name without the zip endings:
    // a.zip.zip becomes a.
    EXPECT_EQ(by_file["Old.ZIP"]["world"], "W");
    // The file time was set to 3000 seconds, and created is in milliseconds.
    EXPECT_EQ(by_file["Old.ZIP"]["created"], 3'000'000);
    EXPECT_EQ(by_file["Old.ZIP"]["size"], fs::file_size(w1));
    EXPECT_EQ(by_file["a.zip.zip"]["world"], "a");
    EXPECT_EQ(by_file["empty.zip"]["world"], "empty");
    EXPECT_EQ(by_file[odd + "-" + STAMP + ".zip"]["world"], odd);
    // A version without backups gives an empty list, not a refusal.
    EXPECT_EQ(call("world_backups", {{"mc", "1.20"}}), commands::Answer(Json::array()));

    // A ".ZIP" is restored and deleted like any other; what isn't a backup isn't restored.
    EXPECT_EQ(restore("Old.ZIP"), commands::Answer(Json("W (restored)")));
    // Both files appear in the list, so being listed doesn't mean that a file can be restored.
    for (const char* file : {"a.zip.zip", "empty.zip"}) EXPECT_EQ(testkit::refusal(restore(file)), DAMAGED) << file;
    EXPECT_EQ(call("world_backup_delete", {{"mc", BACKUP_MC}, {"file", "Old.ZIP"}}), commands::Answer(Json()));
    EXPECT_EQ(worldkit::log_lines().back(), fmt::format("Deleted backup {}/Old.ZIP", BACKUP_MC));
    EXPECT_FALSE(fs::exists(backups / "Old.ZIP"));
    EXPECT_TRUE(fs::exists(w1));
}

// The list shows a name as text, with U+FFFD for bytes that aren't UTF-8; the page sends that
// text back, and it names the folder: by its bytes first, else as the one folder that reads so.
TEST_F(Backups, AFolderIsActedOnByTheNameTheListShows) {
    // Records what the open command would open, so the test can check which folder was chosen.
    testkit::RecordingOpener opener;
    const std::string R = "\uFFFD";
    const std::string TWO = "Two files have that name. Rename one in the folder first.";
    const std::string NOT_A_WORLD = "That doesn't look like a world folder.";
    const std::string stamped = fmt::format("-{}.zip", STAMP);
    const std::string long_ascii(255, 'w');
    // 127 letters of two bytes and one of one byte make 255 bytes, the longest file name common
    // Linux file systems accept.
    std::string long_wide;  // 127 two-byte letters and one byte
    for (int i = 0; i < 127; ++i) long_wide += "\u00e9";
    long_wide += "x";
    std::string cut_wide;  // whole letters only
    // The cut leaves 219 bytes for the name. That is 109 two-byte letters, 218 bytes, because a
    // 110th would be split in the middle.
    for (int i = 0; i < 109; ++i) cut_wide += "\u00e9";
    struct Case {
        std::vector<std::string> folders;  // on the disk
        std::string shown;                 // in the list, and sent back
        std::string refusal;               // none: backed up, opened and deleted
        std::string archive;               // the backup's file name
        std::string acted;                 // the folder the commands take
    };
    // In the twin case neither folder has the shown text as its bytes, so the choice is open and
    // refused. In the real case one folder's bytes equal the text, and it wins over the other that
    // merely reads so. For the long name, 219 bytes plus 24 for stamp and ending, 5 for .part and
    // 7 for the library's suffix make exactly 255.
    const Case cases[] = {
        {{"bad\xff"}, "bad" + R, "", "bad" + R + stamped, "bad\xff"},
        {{"twin\xfe", "twin\xff"}, "twin" + R, TWO, "", ""},
        {{"real" + R, "real\xff"}, "real" + R, "", "real" + R + stamped, "real" + R},
        // Cut so that the name, ".part" and the archive library's ".XXXXXX" fit in 255 bytes.
        {{long_ascii}, long_ascii, "", std::string(219, 'w') + stamped, long_ascii},
        {{long_wide}, long_wide, "", cut_wide + stamped, long_wide},
        {{"line\nfeed"}, "line\nfeed", NOT_A_WORLD, "", ""},
        {{"tab\tbed"}, "tab\tbed", NOT_A_WORLD, "", ""},
        {{" lead"}, " lead", NOT_A_WORLD, "", ""},
        {{"trail "}, "trail ", NOT_A_WORLD, "", ""},
        {{"dot."}, "dot.", NOT_A_WORLD, "", ""},
    };
    for (const Case& c : cases) {
        // Each level.dat holds the raw bytes of its folder's name, so the content found in an
        // archive tells which of two folders that read alike was packed.
        for (const std::string& folder : c.folders) write_file(saves / folder / "level.dat", folder);
        const Json listed = call("worlds_list", {{"mc", BACKUP_MC}}).value();
        EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [&](const Json& w) { return w["folder"] == c.shown; }),
                  static_cast<long>(c.folders.size()))
            << c.shown;
        const Json args{{"mc", BACKUP_MC}, {"folder", c.shown}};
        // The order matters: deleting comes last because it takes away the folder that the other
        // two commands need.
        const auto backed = call("world_backup", args);
        const auto opened = call("world_open", args);
        const auto deleted = call("world_delete", args);
        if (!c.refusal.empty()) {
            for (const auto* answer : {&backed, &opened, &deleted}) EXPECT_EQ(testkit::refusal(*answer), c.refusal) << c.shown;
            for (const std::string& folder : c.folders) EXPECT_TRUE(fs::exists(saves / folder / "level.dat")) << c.shown;
            continue;
        }
        ASSERT_TRUE(backed) << c.shown << ": " << backed.error();
        EXPECT_EQ((*backed)["file"], c.archive);
        EXPECT_EQ((*backed)["world"], c.shown);
        zipfile::Reader archive(backups / c.archive);
        // Inside the archive the world goes by its shown text, not by its raw bytes, so bad\xff is
        // stored under a valid UTF-8 name.
        EXPECT_EQ(archive.entry(0).name, c.shown + "/");
        EXPECT_EQ(archive.read(c.shown + "/level.dat", 1 << 10), c.acted) << c.shown;
        EXPECT_TRUE(opened) << c.shown;
        EXPECT_EQ(opener.take(), (testkit::RecordingOpener::Calls{{"open", (saves / c.acted).string()}}));
        EXPECT_TRUE(deleted) << c.shown << ": " << testkit::refusal(deleted);
        for (const std::string& folder : c.folders) EXPECT_EQ(fs::exists(saves / folder), folder != c.acted) << c.shown;
        // What is left under that name is the one folder that reads so.
        if (c.folders.size() > 1) {
            EXPECT_TRUE(call("world_delete", args)) << c.shown;
            for (const std::string& folder : c.folders) EXPECT_FALSE(fs::exists(saves / folder)) << c.shown;
        }
    }

    // A second backup of the long name takes its counter within the same bound.
    write_file(saves / long_ascii / "level.dat", "again");
    // The counter -2 takes two more bytes, so the world's part shrinks from 219 to 217 and the
    // whole file name keeps its length of 243.
    EXPECT_EQ(backup(long_ascii)["file"], std::string(217, 'w') + fmt::format("-{}-2.zip", STAMP));

    // A backup whose file name isn't UTF-8 is listed, restored and deleted the same way.
    fs::copy_file(backups / ("bad" + R + stamped), backups / "old\xff.zip");
    const Json list = call("world_backups", {{"mc", BACKUP_MC}}).value();
    EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const Json& b) { return b["file"] == "old" + R + ".zip"; }));
    // No suffix this time: the folder bad\xff was deleted in the loop above, so nothing in the
    // saves folder has this name.
    EXPECT_EQ(restore("old" + R + ".zip"), commands::Answer(Json("bad" + R)));
    EXPECT_TRUE(call("world_backup_delete", {{"mc", BACKUP_MC}, {"file", "old" + R + ".zip"}}));
    EXPECT_FALSE(fs::exists(backups / "old\xff.zip"));
}

// Every path the world's files may not reach: everything under the test's folder but the
// saves folder and the log.
std::set<std::string> outside_saves(const fs::path& saves) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(testkit::temp_root()); it != fs::recursive_directory_iterator(); ++it) {
        // Stops the walk from going down into these folders and leaves the folders themselves out
        // of the set. Restores write log lines, so the log would otherwise differ between two
        // snapshots.
        if (it->path() == saves || it->path().filename() == "logs") it.disable_recursion_pending();
        else out.insert(it->path().string());
    }
    return out;
}

// Feeds restore archives with entry names, modes and sizes that a backup wouldn't have. Bad names
// and links are passed over one by one, while wrong or impossible sizes refuse the whole archive.
TEST_F(Backups, RestoreStaysInsideTheSavesFolder) {
    const std::string level = level_dat("W");
    const std::string mib(1 << 20, '\0');
    struct Case {
        std::string name;
        std::string content;
        std::uint32_t mode = 0;                       // a Unix mode to record, when set
        std::optional<std::uint32_t> declared_size;   // a size to claim, when set
    };
    // A path is judged by its parts, not by where it would end up: World/a/../b stays inside the
    // world and is still passed over, as are empty and single-dot parts. Other/x lies outside the
    // archive's world folder. Mode 0120777 marks an entry as a symlink, with its content as the
    // target.
    const Case skipped[] = {
        {"../x", "x"},          {"/abs", "x"},           {"World/../../x", "x"}, {"World/a/../b", "x"},
        {"Other/x", "x"},       {"World\\x", "x"},       {"World/link", "/etc/passwd", 0120777},
        {"World//x", "x"},      {"World/./x", "x"},
    };
    // The checks walk this folder, and a recursive iterator throws if it doesn't exist.
    fs::create_directories(saves);
    int n = 0;
    const auto check_clean = [&](const std::string& what, const std::set<std::string>& before) {
        EXPECT_EQ(outside_saves(saves), before) << what;
        // The absolute path lies outside the test's folder, so the snapshot can't notice it and it
        // is looked for separately.
        EXPECT_FALSE(fs::exists("/abs")) << what;
        for (const auto& e : fs::recursive_directory_iterator(saves)) {
            EXPECT_FALSE(e.is_symlink()) << what << ": " << e.path();
            EXPECT_FALSE(e.path().filename().string().starts_with(".restoring-")) << what << ": " << e.path();
        }
    };
    // World/ comes first in each archive so that the world's name is settled before the odd entry.
    // Mode and declared size are changed in the finished file, and the counter keeps the archives'
    // names apart.
    const auto archive_with = [&](const Case& c, bool with_level) {
        const std::string file = fmt::format("case{}.zip", ++n);
        fixtures::ZipEntries entries{{"World/", ""}};
        if (with_level) entries.push_back({"World/level.dat", level});
        entries.push_back({c.name, c.content});
        fixtures::write_zip(backups / file, entries);
        if (c.mode) fixtures::set_unix_mode(backups / file, c.name, c.mode);
        if (c.declared_size) fixtures::set_declared_size(backups / file, c.name, *c.declared_size);
        return file;
    };
    for (const Case& c : skipped) {
        // Beside a good entry, the entry is passed over; alone, nothing is restored.
        const std::string with_level = archive_with(c, true);
        const std::string alone = archive_with(c, false);
        // The snapshot is taken after both archives are written, so that the new files don't count
        // as something the restore let out.
        const auto before = outside_saves(saves);
        const auto names = names_in(saves);
        const auto answer = restore(with_level);
        ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error();
        EXPECT_EQ(tree(saves / answer->get<std::string>()), (std::map<std::string, std::string>{{"level.dat", level}}))
            << c.name;
        EXPECT_EQ(testkit::refusal(restore(alone)), DAMAGED) << c.name;
        auto after = names_in(saves);
        // Takes out the one folder the good restore made. What remains must equal the earlier
        // list, which also shows that the refused archive added nothing.
        after.erase(std::find(after.begin(), after.end(), answer->get<std::string>()));
        EXPECT_EQ(after, names) << c.name;
        check_clean(c.name, before);
    }

    // Refused as a whole, before or while writing: an entry that inflates past its declared
    // size, and sizes that add up to more than the disk has free.
    struct statvfs vfs{};
    ASSERT_EQ(::statvfs(saves.c_str(), &vfs), 0);
    const std::uint64_t free = std::uint64_t{vfs.f_bavail} * vfs.f_frsize;
    fixtures::ZipEntries many{{"World/", ""}, {"World/level.dat", level}};
    // Just below 4 GiB, and below 0xffffffff, which zip reserves as the mark for a 64-bit size.
    const std::uint32_t claim = 0xfffffff0;
    // Adds free / claim + 2 entries, so the claimed total is above the free space whatever the
    // disk. With 10,000,000,000 bytes free the division gives 2, and 4 entries claim
    // 17,179,869,120 bytes, while the file itself stays small.
    for (std::uint64_t i = 0; i <= free / claim + 1; ++i) many.push_back({fmt::format("World/r{}.mca", i), "r"});
    fixtures::write_zip(backups / "huge.zip", many);
    // Starts at 2 to leave the folder entry and level.dat with their true sizes.
    for (std::size_t i = 2; i < many.size(); ++i) fixtures::set_declared_size(backups / "huge.zip", many[i].first, claim);
    const std::tuple<std::string, std::string, std::string> refused[] = {
        {archive_with({"World/big.bin", mib, 0, 10}, true), "holds more than its declared 10 bytes", UNPACK_FAILED},
        {"huge.zip", "bytes are free in", NO_ROOM_TO_RESTORE},
    };
    for (const auto& [file, cause, sentence] : refused) {
        const auto before = outside_saves(saves);
        const auto names = names_in(saves);
        EXPECT_EQ(testkit::refusal(restore(file)), sentence) << file;
        // The user gets the general sentence, while the log names the exact cause.
        EXPECT_NE(worldkit::log_lines().back().find(cause), std::string::npos) << worldkit::log_lines().back();
        EXPECT_EQ(names_in(saves), names) << file;
        check_clean(file, before);
    }
}

// Goes through failures at different stages of a backup and a restore. After each one the folder
// listing must show that no partial world or archive remains.
TEST_F(Backups, Faults) {
    // A damaged entry: nothing of the world stays.
    const fs::path crc = backups / "crc.zip";
    // Stored without compression, so that the text can be found in the file as it stands and
    // changed there.
    fixtures::write_zip(crc, {{"World/", ""}, {"World/level.dat", "LEVEL-CONTENT-0123456789"}}, fixtures::Compression::stored);
    std::string bytes = read_file(crc);
    // Flips the lowest bit of the fourth character, turning LEVEL into LEVDL. The length stays the
    // same and only the checksum shows the damage.
    bytes[bytes.find("LEVEL-CONTENT-0123456789") + 3] ^= 1;
    write_file(crc, bytes);
    EXPECT_EQ(testkit::refusal(restore("crc.zip")), UNPACK_FAILED);
    EXPECT_TRUE(worldkit::log_lines().back().starts_with(fmt::format("Restore of {} failed: ", crc.string())))
        << worldkit::log_lines().back();
    EXPECT_EQ(names_in(saves), std::vector<std::string>{});

    // An archive from another tool, level.dat first: it names no world the archive holds.
    fixtures::write_zip(backups / "flat.zip", {{"level.dat", level_dat("x")}, {"region/r.0.0.mca", "r"}});
    EXPECT_EQ(worlds::backup_world(backups / "flat.zip"), "level.dat");
    EXPECT_EQ(testkit::refusal(restore("flat.zip")), DAMAGED);
    EXPECT_EQ(names_in(saves), std::vector<std::string>{});

    // A folder where the temporary archive goes: the backup fails and leaves nothing else.
    make_world("W");
    fs::remove_all(backups);
    // The archive is written under its final name plus .part, and the held clock makes that name
    // known in advance. A folder there makes creating the file fail.
    const std::string part = fmt::format("W-{}.zip.part", STAMP);
    fs::create_directories(backups / part);
    EXPECT_EQ(testkit::refusal(call("world_backup", {{"mc", BACKUP_MC}, {"folder", "W"}})),
              "Couldn't back up the world. Close anything that uses its files and try again.");
    EXPECT_EQ(worldkit::log_lines().back(),
              fmt::format("Backup of {}/W failed: Couldn't create {}: {}: Is a directory", BACKUP_MC, (backups / part).string(),
                          (backups / part).string()));
    EXPECT_EQ(names_in(backups), std::vector<std::string>{part});

    fs::remove_all(backups);
    fs::create_directories(backups);
    const worlds::Progress report = worlds::progress(BACKUP_MC, "W", "backup");
    EXPECT_EQ(worlds::zip_world(saves / "W", "W", backups / "w.zip", report), backups / "w.zip");

    // The final name taken meanwhile: the next free one, or nothing left when there is none.
    write_file(backups / "taken.zip", "other");
    // The last argument is asked for another path when the wanted one is taken. The file already
    // there must stay as it was, as a backup never replaces another one.
    EXPECT_EQ(worlds::zip_world(saves / "W", "W", backups / "taken.zip", report, [&] { return backups / "next.zip"; }),
              backups / "next.zip");
    EXPECT_EQ(read_file(backups / "taken.zip"), "other");
    EXPECT_EQ(worlds::backup_world(backups / "next.zip"), "W");
    // Without that argument a taken name is an error, and the listing below shows that the
    // finished temporary archive is removed too.
    EXPECT_NE(testkit::failure_of([&] { worlds::zip_world(saves / "W", "W", backups / "taken.zip", report); }), "no failure");
    EXPECT_EQ(names_in(backups), (std::vector<std::string>{"next.zip", "taken.zip", "w.zip"}));

    // The world can't be put in place: what was unpacked goes again.
    const worlds::Progress placing = worlds::progress(BACKUP_MC, "W", "restore");
    // A name of 300 bytes is over the limit of 255, so this fails when the unpacked world is to
    // get its final name, after the archive has been read.
    const std::string failure = testkit::failure_of(
        [&] { worlds::unzip_world(backups / "next.zip", "W", saves / std::string(300, 'n'), placing); });
    EXPECT_NE(failure.find("File name too long"), std::string::npos) << failure;
    EXPECT_EQ(names_in(saves), std::vector<std::string>{"W"});
}

// A full disk is named as the cause of a failed backup or restore; nothing is left behind.
TEST_F(Backups, AFullDiskIsNamedAsTheCause) {
    make_world("W");
    const std::string made = backup("W")["file"].get<std::string>();
    // The hook is process-wide. The destructor takes it out however the test ends, so later tests
    // can write again.
    struct Full {
        ~Full() { files::test_hooks::fill_disk({}); }
    } full;
    // Fails the write of the temporary archive. The backup made before the hook was set must be
    // the one file left.
    files::test_hooks::fill_disk([](const fs::path& p) { return p.filename().string().ends_with(".zip.part"); });
    EXPECT_EQ(testkit::refusal(call("world_backup", {{"mc", BACKUP_MC}, {"folder", "W"}})),
              "There isn't enough free disk space: the world couldn't be backed up.");
    EXPECT_EQ(names_in(backups), std::vector<std::string>{made});
    // Fails one file among several, so whatever was unpacked before it has to be removed as well.
    files::test_hooks::fill_disk([](const fs::path& p) { return p.filename() == "r.0.1.mca"; });
    EXPECT_EQ(testkit::refusal(restore(made)), NO_ROOM_TO_RESTORE);
    EXPECT_EQ(names_in(saves), std::vector<std::string>{"W"});
}

// Start-up sweeps the backups folders of more than one version. It removes regular files ending in
// .zip.part, or in .zip.part. with the archive library's six characters.
TEST_F(Backups, StartUpRemovesTemporaryArchives) {
    const fs::path other = worlds::backups_dir("1.20");
    for (const char* name : {"a.zip.part", "a.zip.part.Ab12Cd", "b.zip"}) write_file(backups / name, "x");
    // Of these only c.zip.part goes. In d.zip.part.toolong the suffix has seven characters, and
    // .party is another ending. The folder and the symlink below stay because they aren't regular
    // files, even though their names match.
    for (const char* name : {"c.zip.part", "notes.zip.party.zip", "d.zip.part.toolong"}) write_file(other / name, "x");
    fs::create_directories(other / "e.zip.part");
    fs::create_symlink(backups / "b.zip", other / "f.zip.part");
    // Runs this one start step by its name and leaves out the others of the phase.
    for (const auto* step : commands::steps(commands::Phase::start))
        if (step->name == "world working folders") step->run();
    EXPECT_EQ(names_in(backups), std::vector<std::string>{"b.zip"});
    EXPECT_EQ(names_in(other), (std::vector<std::string>{"d.zip.part.toolong", "e.zip.part", "f.zip.part", "notes.zip.party.zip"}));
}

// Checks how often progress is reported, that the last step is never held back, and which world
// name the events carry.
TEST_F(Backups, Progress) {
    testkit::FakeClock clock;
    const auto report = worlds::progress(BACKUP_MC, "W", "backup", clock.now());
    const auto steps = [&] {
        std::vector<std::uint64_t> out;
        for (const auto& e : progress_events()) out.push_back(e["done"]);
        return out;
    };
    // Steps closer than 100 ms to the last one sent are dropped. Step 1 goes out at once, step 2
    // comes 99,999,999 ns later and is dropped, and step 3 comes at exactly 100 ms and is sent.
    // Step 4 comes at the same instant and is dropped, while step 10 is sent because it completes
    // the total.
    report(1, 10);
    clock.advance(std::chrono::nanoseconds(99'999'999));
    report(2, 10);
    clock.advance(1ns);
    report(3, 10);
    report(4, 10);
    report(10, 10);
    EXPECT_EQ(steps(), (std::vector<std::uint64_t>{1, 3, 10}));
    EXPECT_EQ(progress_events()[0], (Json{{"mc", BACKUP_MC}, {"world", "W"}, {"op", "backup"}, {"done", 1}, {"total", 10}}));
    EXPECT_EQ(keys_of(progress_events()[0]), (std::vector<std::string>{"mc", "world", "op", "done", "total"}));

    // The last step always comes, wherever session.lock falls in the walk.
    const std::vector<std::vector<std::string>> worlds_of{
        {"level.dat", "session.lock"}, {"session.lock", "data/level.dat"}, {"level.dat", "data/session.lock"}};
    int n = 0;
    for (const auto& contents : worlds_of) {
        const fs::path w = saves / fmt::format("w{}", ++n);
        for (const auto& rel : contents) write_file(w / rel, rel == "level.dat" ? level_dat("w") : "x");
        // The field and the installed shell have to change together, or the events would go to one
        // recorder and be read from another.
        shell = std::make_shared<shell::Headless>();
        shell::install(shell);
        ASSERT_TRUE(call("world_backup", {{"mc", BACKUP_MC}, {"folder", w.filename()}}).has_value());
        ASSERT_FALSE(progress_events().empty()) << n;
        EXPECT_EQ(progress_events().back(),
                  (Json{{"mc", BACKUP_MC}, {"world", w.filename()}, {"op", "backup"}, {"done", 1}, {"total", 1}})) << n;
    }

    // A restore reports under the new name, also one taken while it unpacked.
    shell = std::make_shared<shell::Headless>();
    shell::install(shell);
    const std::string file = fmt::format("w1-{}.zip", STAMP);
    ASSERT_EQ(restore(file), commands::Answer(Json("w1 (restored)")));
    EXPECT_EQ(progress_events().back(),
              (Json{{"mc", BACKUP_MC}, {"world", "w1 (restored)"}, {"op", "restore"}, {"done", 1}, {"total", 1}}));
    shell = std::make_shared<shell::Headless>();
    shell::install(shell);
    const auto late = worlds::progress(BACKUP_MC, "w1", "restore");
    // The caller asks for w1, which exists, as does w1 (restored), so the world lands in w1
    // (restored 2). The progress was created for w1, yet its last event must carry the name
    // actually used.
    EXPECT_EQ(worlds::unzip_world(backups / file, "w1", saves / "w1", late), saves / "w1 (restored 2)");
    EXPECT_EQ(progress_events().back()["world"], "w1 (restored 2)");
    EXPECT_EQ(tree(saves / "w1 (restored 2)"), tree(saves / "w1 (restored)"));
}

// Checks when a running game blocks the commands, and which sentence each bad argument gets.
TEST_F(Backups, BusyAndRefusals) {
    make_world("W");
    const std::string file = backup("W")["file"];
    struct Case {
        bool running, busy;
        std::optional<std::string> current;
        bool refused;
    };
    // The commands are refused when a game is running, is busy and is this very version, all three
    // together. Each further case changes one of these and must go through.
    const Case cases[] = {
        {true, true, BACKUP_MC, true}, {true, true, "1.21@other", false}, {false, true, BACKUP_MC, false}, {true, false, BACKUP_MC, false}};
    for (const auto& c : cases) {
        launch::RUNNING = c.running;
        launch::BUSY = c.busy;
        launch::set_current(c.current);
        const auto b = call("world_backup", {{"mc", BACKUP_MC}, {"folder", "W"}});
        const auto r = restore(file);
        if (c.refused) {
            EXPECT_EQ(testkit::refusal(b), "Close Minecraft 1.21@pack first, so the world is saved completely.");
            EXPECT_EQ(testkit::refusal(r), "Close Minecraft 1.21@pack first, then restore the world.");
        } else {
            EXPECT_TRUE(b.has_value()) << testkit::refusal(b);
            EXPECT_TRUE(r.has_value()) << testkit::refusal(r);
        }
    }
    // The game counts as closed from here on, so the refusals below come from the arguments alone.
    launch::RUNNING = false;

    // Delete and restore must answer alike. A file name needs a .zip ending and no slash. The bare
    // .zip passes that check and is then simply not found, while zip without the dot fails it.
    const std::pair<Json, std::string> refusals[] = {
        {{{"mc", ".."}, {"file", file}}, "That doesn't look like a Minecraft version."},
        {{{"mc", BACKUP_MC}, {"file", "a/b.zip"}}, "That doesn't look like a backup."},
        {{{"mc", BACKUP_MC}, {"file", "x.zi"}}, "That doesn't look like a backup."},
        {{{"mc", BACKUP_MC}, {"file", ".zip"}}, "That backup isn't there anymore."},
        {{{"mc", BACKUP_MC}, {"file", "zip"}}, "That doesn't look like a backup."},
        {{{"mc", BACKUP_MC}, {"file", "gone.zip"}}, "That backup isn't there anymore."},
    };
    for (const auto& [args, want] : refusals) {
        EXPECT_EQ(testkit::refusal(call("world_backup_delete", args)), want) << args;
        EXPECT_EQ(testkit::refusal(call("world_restore", args)), want) << args;
    }
    EXPECT_EQ(testkit::refusal(call("world_backups", {{"mc", ""}})), "That doesn't look like a Minecraft version.");
    EXPECT_EQ(testkit::refusal(call("world_backup", {{"mc", BACKUP_MC}, {"folder", "a/b"}})), "That doesn't look like a world folder.");
    EXPECT_EQ(testkit::refusal(call("world_backup", {{"mc", BACKUP_MC}, {"folder", "gone"}})), "That world isn't there anymore.");

    // A backup that vanished between the list and the click.
    fs::remove(backups / file);
    EXPECT_EQ(testkit::refusal(call("world_backup_delete", {{"mc", BACKUP_MC}, {"file", file}})), "That backup isn't there anymore.");
}

// --- A launcher killed half way, then started again

struct Child : testkit::BridgeLauncher {
    Child() : BridgeLauncher(QUARVEN_LAUNCHER_EXE) {}
};

// Uses a separate process because SIGKILL leaves no chance to clean up, which a call within the
// test couldn't imitate. One launcher is killed while restoring and the next while backing up, and
// each following start must clear what was left.
TEST(BackupsInterrupted, AKilledLauncherLeavesNoWorkingFilesAfterTheNextStart) {
    const fs::path saves = worlds::saves_dir(BACKUP_MC);
    const fs::path backups = worlds::backups_dir(BACKUP_MC);
    write_file(saves / "World" / "level.dat", level_dat("World"));
    write_file(saves / "World" / "region" / "r.0.0.mca", random_bytes(100'000, 7));
    fixtures::ZipEntries big{{"World/", ""}, {"World/level.dat", level_dat("World")}};
    // 400 files of 100,000 random bytes make 40 MB, enough work to catch the launcher in the
    // middle of it.
    for (int i = 0; i < 400; ++i) big.push_back({fmt::format("World/region/r.{}.mca", i), random_bytes(100'000, 100 + i)});
    fixtures::write_zip(backups / "big.zip", big, fixtures::Compression::stored);
    const auto world_before = tree(saves / "World");
    const Json list_before = worlds::list_in(saves);
    const std::string big_bytes = read_file(backups / "big.zip");

    const auto restoring = [&] {
        // An empty folder doesn't count: the restore must have written something into it, so that
        // the kill leaves a half-unpacked world.
        for (const auto& n : names_in(saves))
            if (n.starts_with(".restoring-") && !fs::is_empty(saves / n)) return true;
        return false;
    };
    {
        Child child;
        auto call = child.start("world_restore", {{"mc", BACKUP_MC}, {"file", "big.zip"}});
        ASSERT_TRUE(testkit::eventually(restoring, 30s)) << "the launcher ended with " << child.process.wait(0ms).value_or(0);
        child.process.signal(SIGKILL);
        child.process.wait(10s);
        call.wait();
    }
    // Had the restore finished before the kill, no such folder would remain and the checks on the
    // next start would prove nothing.
    EXPECT_TRUE(restoring()) << "killed after the restore ended";
    EXPECT_EQ(tree(saves / "World"), world_before);

    // A backup of the 40 MB world just restored by hand, killed while it writes.
    write_file(saves / "Big" / "level.dat", level_dat("Big"));
    for (int i = 0; i < 400; ++i) write_file(saves / "Big" / fmt::format("r.{}.mca", i), random_bytes(100'000, 100 + i));
    const auto writing = [&] {
        for (const auto& n : names_in(backups))
            if (n.find(".zip.part.") != std::string::npos) return true;
        return false;
    };
    {
        Child child;
        EXPECT_FALSE(restoring()) << "the start removes what the killed restore left";
        // The one additional world is Big. The remains of the killed restore must not show up as a
        // world.
        EXPECT_EQ(Json(worlds::list_in(saves)).size(), list_before.size() + 1);
        auto call = child.start("world_backup", {{"mc", BACKUP_MC}, {"folder", "Big"}});
        ASSERT_TRUE(testkit::eventually(writing, 30s));
        child.process.signal(SIGKILL);
        child.process.wait(10s);
        call.wait();
    }
    EXPECT_TRUE(writing()) << "killed after the backup ended";

    // The third start has the killed backup's temporary file to remove, and must leave the
    // finished big.zip as it was, byte for byte.
    Child child;
    EXPECT_EQ(names_in(backups), std::vector<std::string>{"big.zip"});
    EXPECT_EQ(read_file(backups / "big.zip"), big_bytes);
    fs::remove_all(saves / "Big");
    EXPECT_EQ(Json(worlds::list_in(saves)), list_before);
    // SIGTERM, unlike SIGKILL, lets the launcher shut down by itself, and it must then exit with
    // code 0.
    child.process.signal(SIGTERM);
    EXPECT_EQ(child.process.wait(10s), 0);
}

}  // namespace
