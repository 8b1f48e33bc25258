// The server file browser and editor, the player lists and the server icon.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/base64.hpp"
#include "core/files.hpp"
#include "core/files_hooks.hpp"
#include "hosting/hostadmin/hostadmin.hpp"
#include "hosting/hosting.hpp"
#include "hosting/hosting_kit.hpp"
#include "support/calls.hpp"
#include "support/png_writer.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::refusal;
using testkit::write_file;

// Each test starts with one stored server, "srv", and its folder on disk. The helpers go through
// testkit::call with the command's name, so a test sees the answer or the refusal sentence that a
// caller of the command would get.
class AdminFiles : public hostkit::Hosting {
protected:
    void SetUp() override {
        hostkit::Hosting::SetUp();
        hostkit::add_server("srv");
        folder = hosting::server_dir("srv");
    }
    static commands::Answer files(const std::string& path) {
        return testkit::call("hosting_files", {{"id", "srv"}, {"path", path}});
    }
    static commands::Answer read(const std::string& path) {
        return testkit::call("hosting_file_read", {{"id", "srv"}, {"path", path}});
    }
    static commands::Answer write(const std::string& path, const std::string& text) {
        return testkit::call("hosting_file_write", {{"id", "srv"}, {"path", path}, {"text", text}});
    }
    // Names of a listing in order, folders marked with "/".
    static std::vector<std::string> names(const commands::Answer& answer) {
        std::vector<std::string> out;
        // A refusal turns into a one-entry list, so a comparison with an expected listing fails
        // and prints the reason instead of dereferencing an answer that holds no rows.
        if (!answer) return {"refused: " + answer.error()};
        for (const auto& row : *answer) out.push_back(row["name"].get<std::string>() + (row["dir"].get<bool>() ? "/" : ""));
        return out;
    }
    fs::path folder;
};

// One sentence serves every way a path can miss the server: climbing, absolute, the record itself,
// or a link that leads somewhere refused.
constexpr std::string_view FILES_NOT_IN = "That file isn't in this server.";

TEST_F(AdminFiles, InsideConfinesTheTextAndKeepsTheRecordOut) {
    // Empty text stands for the server's folder itself, and "." parts in the middle drop out:
    // "plugins/./config" gives plugins/config.
    EXPECT_EQ(hostadmin::inside("srv", ""), folder);
    EXPECT_EQ(hostadmin::inside("srv", "plugins/./config"), folder / "plugins/config");
    // The record's name is kept out at the top of the folder; the same name one level down is an
    // ordinary file.
    EXPECT_EQ(hostadmin::inside("srv", "config/quarven-server.json"), folder / "config/quarven-server.json");
    // "a/../b" is refused although it would end up inside, so any ".." is enough. "." and "./" are
    // refused too, unlike the empty text, and "./quarven-server.json" shows that the record is
    // recognised with its leading "./" as well.
    for (const std::string rel : {"./", ".", "a/../b", "/etc", "C:x", "a:b/c", "quarven-server.json", "./quarven-server.json"})
        EXPECT_EQ(testkit::failure_of([&] { hostadmin::inside("srv", rel); }), FILES_NOT_IN) << rel;
    // The path is a good one here, so the refusal can come from the unknown id alone.
    EXPECT_EQ(testkit::failure_of([] { hostadmin::inside("nope", "a.txt"); }), "That server isn't there anymore.");
}

TEST(AdminText, IsTextLooksAtTheLastExtensionOnly) {
    // Case doesn't matter, and a name that is nothing but an extension, like ".txt", counts as
    // text.
    for (const std::string yes : {"Server.PROPERTIES", "notes.TXT", "a.json5", ".txt", "config.yml", "x.toml", "a/b.conf"})
        EXPECT_TRUE(hostadmin::is_text(yes)) << yes;
    // "archive.tar.gz" is judged by "gz", "x." has an empty extension, and the dot in
    // "conf.d/readme" belongs to the folder, so it says nothing about the file.
    for (const std::string no : {"a.json6", "README", "archive.tar.gz", "x.", "conf.d/readme", "Makefile", "run.sh"})
        EXPECT_FALSE(hostadmin::is_text(no)) << no;
}

TEST_F(AdminFiles, ListingHidesLauncherNamesAtTheTopOnlyAndSortsFoldersFirst) {
    write_file(folder / "backups/a.zip", "z");
    write_file(folder / ".restore-12/x", "");
    // A leading dot alone doesn't hide an entry: this one is expected in the listing, while
    // .restore-12 next to it is not.
    write_file(folder / ".hidden", "");
    fs::create_directories(folder / "Zeta");
    fs::create_directories(folder / "beta");
    // A folder whose name ends like a text file: it has to sort among the folders and be marked as
    // not text.
    fs::create_directories(folder / "world.json");
    write_file(folder / "alpha.txt", "12345");
    write_file(folder / "Beta.txt", "");
    write_file(folder / "plugins/backups/k", "");
    write_file(folder / "plugins/quarven-server.json", "{}");
    // A link to a folder is listed as a file: its expected name has no "/" and it sorts after
    // Beta.txt, not among the folders.
    fs::create_symlink("beta", folder / "link-to-dir");
    EXPECT_EQ(names(files("")), (std::vector<std::string>{"beta/", "plugins/", "world.json/", "Zeta/", ".hidden", "alpha.txt", "Beta.txt",
                                                          "link-to-dir"}));
    // One level down, the names hidden at the top are shown.
    EXPECT_EQ(names(files("plugins")), (std::vector<std::string>{"backups/", "quarven-server.json"}));
    // Left out of the top listing, backups still opens when it is asked for by name.
    EXPECT_EQ(names(files("backups")), (std::vector<std::string>{"a.zip"}));

    const auto rows = files("");
    ASSERT_TRUE(rows);
    for (const auto& row : *rows) {
        // Comparing the dumped text pins the order of the keys as well as the values; the five
        // bytes are "12345".
        if (row["name"] == "alpha.txt") { EXPECT_EQ(row.dump(), R"({"name":"alpha.txt","dir":false,"bytes":5,"text":true})"); }
        if (row["name"] == "world.json") { EXPECT_FALSE(row["text"].get<bool>()); }
    }
    // A file asked for as a folder and a missing folder get the same sentence; the path with ".."
    // gets the other one, which tells a bad path from a folder that won't open.
    EXPECT_EQ(refusal(files("alpha.txt")), "Couldn't open that folder.");
    EXPECT_EQ(refusal(files("missing")), "Couldn't open that folder.");
    EXPECT_EQ(refusal(files("a/../b")), FILES_NOT_IN);
}

TEST_F(AdminFiles, SortComparesLowerCaseFormsAndIsStable) {
    // The byte counts are appended to the names below, which makes the rows easy to follow through
    // the sort.
    std::vector<hostadmin::ServerFile> rows{{"Alpha.txt", false, 0, true}, {"beta.txt", false, 0, true}, {"zz", true, 0, false},
                                            {"z", false, 0, false},         {"ALPHA2.txt", false, 0, true}, {"x", false, 1, false},
                                            {"X", false, 2, false}};
    // In lower case "alpha.txt" comes before "alpha2.txt" because "." sorts before "2". "x" and
    // "X" are equal in lower case, so they keep their input order, x1 before X2; a tie broken by
    // bytes would put "X" first. "zz" leads because it is a folder.
    hostadmin::sort_files(rows);
    std::vector<std::string> order;
    for (const auto& r : rows) order.push_back(r.name + std::to_string(r.bytes));
    EXPECT_EQ(order, (std::vector<std::string>{"zz0", "Alpha.txt0", "ALPHA2.txt0", "beta.txt0", "x1", "X2", "z0"}));
}

TEST_F(AdminFiles, NamesThatAreNotUtf8AreShownWithReplacement) {
    // In UTF-8 the byte 0xe9 opens a three-byte sequence that "." can't continue, so it becomes a
    // single U+FFFD. The name has to be valid UTF-8 before it can go into a JSON answer.
    write_file(folder / "caf\xe9.txt", "");
    EXPECT_EQ(names(files("")), (std::vector<std::string>{"caf\uFFFD.txt"}));
}

TEST_F(AdminFiles, ReadGivesTextFilesUpToOneMebibyteAsStored) {
    write_file(folder / "server.properties", "#comment\r\nmotd=hi\r\n");
    // The limit is inclusive: 1024 * 1024 = 1'048'576 bytes open, and one byte more is refused.
    write_file(folder / "exact.log", std::string(1'048'576, 'a'));
    write_file(folder / "big.log", std::string(1'048'577, 'a'));
    // 0xff doesn't occur in UTF-8 at all, so this file has a text name but not text contents.
    write_file(folder / "bad.txt", "ok\xff");
    write_file(folder / "run.sh", "echo");
    // The folder's name passes the check on extensions, so the refusal has to come from what is
    // found on disk.
    fs::create_directories(folder / "dir.json");
    // The carriage returns come back untouched; an editor that dropped them would change each line
    // of the file on the next save.
    EXPECT_EQ(read("server.properties"), commands::Answer(Json("#comment\r\nmotd=hi\r\n")));
    const auto exact = read("exact.log");
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->get<std::string>().size(), 1'048'576u);
    // run.sh exists and is readable, so its name alone is what refuses it, while missing.txt has
    // an accepted name and fails at opening. The record gets the sentence for paths outside, as if
    // it weren't there.
    const std::pair<std::string, std::string> refused[] = {
        {"big.log", "That file is too large to open here."}, {"bad.txt", "That file isn't plain text."},
        {"dir.json", "That file isn't plain text."},          {"run.sh", "Only text files open here."},
        {"missing.txt", "Couldn't read that file."},          {"quarven-server.json", std::string(FILES_NOT_IN)},
    };
    for (const auto& [path, sentence] : refused) EXPECT_EQ(refusal(read(path)), sentence) << path;
}

TEST_F(AdminFiles, WriteKeepsTheFormerBytesAndTheModeAndCreatesNothing) {
    write_file(folder / "server.properties", "motd=old\n");
    ::chmod((folder / "server.properties").c_str(), 0600);
    // A save that worked answers null. The text goes in as given: no newline is added after
    // "motd=new".
    EXPECT_EQ(write("server.properties", "motd=new"), commands::Answer(Json(nullptr)));
    EXPECT_EQ(read_file(folder / "server.properties"), "motd=new");
    // The copy's name is the full file name with ".bak" after it, so the former extension stays
    // visible.
    EXPECT_EQ(read_file(folder / "server.properties.bak"), "motd=old\n");
    struct ::stat st {};
    ASSERT_EQ(::stat((folder / "server.properties").c_str(), &st), 0);
    // Both files must keep 0600 and not fall back to the default for new files, or a file closed
    // to other users would be opened by an edit. The mask 07777 drops the file type bits from
    // st_mode.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((folder / "server.properties.bak").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // new.yml has a text extension but doesn't exist, and saving is for files already there. It
    // gets the same sentence as run.sh, which fails by its name.
    EXPECT_EQ(refusal(write("new.yml", "x")), "Only text files can be saved here.");
    EXPECT_FALSE(fs::exists(folder / "new.yml"));
    EXPECT_EQ(refusal(write("run.sh", "x")), "Only text files can be saved here.");
    EXPECT_EQ(refusal(write("quarven-server.json", "{}")), FILES_NOT_IN);
}

TEST_F(AdminFiles, FailedSaveLeavesTheFileWholeAndTheCopy) {
    write_file(folder / "ops.txt", "before");
    // The hook fails writes for ops.txt alone; the copy, ops.txt.bak, doesn't match and goes
    // through. This separates the two steps of a save: first the copy, then the new contents.
    files::test_hooks::fail_writes([&](const fs::path& p) { return p.filename() == "ops.txt"; });
    EXPECT_EQ(refusal(write("ops.txt", std::string(10000, 'n'))), "Couldn't save that file.");
    // An empty function takes the hook off again. It is shared by the whole process, so leaving it
    // set would fail writes in later tests.
    files::test_hooks::fail_writes({});
    EXPECT_EQ(read_file(folder / "ops.txt"), "before");
    EXPECT_EQ(read_file(folder / "ops.txt.bak"), "before");
}

TEST_F(AdminFiles, LinksLeadingOutAreRefusedAndPlantedLinksAreReplaced) {
    // The folder lies under the test's root but beside the server's folder, so a save that
    // followed a link would land here and be seen.
    const fs::path outside = testkit::temp_root() / "outside";
    write_file(outside / "secret.txt", "secret");
    fs::create_symlink(outside, folder / "out");
    fs::create_symlink(outside / "secret.txt", folder / "secret.txt");
    // A dangling link: writing through it would create the file outside, which is checked at the
    // end of this part.
    fs::create_symlink(outside / "missing.txt", folder / "missing.txt");
    // The same target through a relative link that climbs with "..", so recognising absolute
    // targets wouldn't be enough.
    fs::create_symlink(fs::relative(outside / "secret.txt", folder), folder / "climb.txt");
    EXPECT_EQ(refusal(files("out")), FILES_NOT_IN);
    // The same answer whether the outside file exists or not: it tells nothing of what is there.
    for (const std::string path : {"secret.txt", "out/secret.txt", "missing.txt", "out/missing.txt", "climb.txt"}) {
        EXPECT_EQ(refusal(read(path)), FILES_NOT_IN) << path;
        EXPECT_EQ(refusal(write(path, "x")), FILES_NOT_IN) << path;
    }
    EXPECT_EQ(read_file(outside / "secret.txt"), "secret");
    EXPECT_FALSE(fs::exists(outside / "missing.txt"));

    // A link inside that stays inside is followed.
    write_file(folder / "real.yml", "a: 1");
    fs::create_symlink("real.yml", folder / "alias.yml");
    EXPECT_EQ(read("alias.yml"), commands::Answer(Json("a: 1")));

    write_file(folder / "server.properties", "motd=old");
    write_file(outside / "target", "untouched");
    // The copy's own name is taken by a link that leads out. The save has to put a new file in the
    // link's place; opening the name for writing would overwrite the target outside.
    fs::create_symlink(outside / "target", folder / "server.properties.bak");
    EXPECT_EQ(write("server.properties", "motd=new"), commands::Answer(Json(nullptr)));
    EXPECT_EQ(read_file(outside / "target"), "untouched");
    EXPECT_FALSE(fs::is_symlink(folder / "server.properties.bak"));
    EXPECT_EQ(read_file(folder / "server.properties.bak"), "motd=old");
}

// The record, the backups and a restore's workspace are the launcher's: a link inside can't
// open them to the editor.
TEST_F(AdminFiles, SavesReachingTheLaunchersOwnFilesThroughLinksAreRefused) {
    // Kept so the record can be compared byte for byte after all the refused saves.
    const std::string record = read_file(folder / "quarven-server.json");
    write_file(folder / "backups/notes.txt", "backup notes");
    write_file(folder / ".restore-5/server.properties", "workspace");
    fs::create_symlink("quarven-server.json", folder / "record.json");
    fs::create_directories(folder / "config");
    // The link is relative to config, so it resolves to the record at the top, and its ".yml" name
    // passes the check on extensions.
    fs::create_symlink("../quarven-server.json", folder / "config/rec.yml");
    fs::create_directory_symlink("backups", folder / "bk");
    fs::create_symlink(".restore-5/server.properties", folder / "ws.properties");
    // Two of these paths use no link at all: backups and .restore-5 are closed to saves when named
    // directly as well.
    for (const std::string path : {"record.json", "config/rec.yml", "bk/notes.txt", "backups/notes.txt", "ws.properties",
                                   ".restore-5/server.properties"})
        EXPECT_EQ(refusal(write(path, "{}")), FILES_NOT_IN) << path;
    EXPECT_EQ(read_file(folder / "quarven-server.json"), record);
    EXPECT_EQ(read_file(folder / "backups/notes.txt"), "backup notes");
    EXPECT_EQ(read_file(folder / ".restore-5/server.properties"), "workspace");
    // The refusal comes before the copy is made, so not even a .bak of the record appears.
    EXPECT_FALSE(fs::exists(folder / "quarven-server.json.bak"));
    EXPECT_TRUE(hosting::load_config("srv"));
}

// A folder swapped for a link to the outside while saves run: every save lands inside or is
// refused, never outside.
TEST_F(AdminFiles, AFolderSwappedForALinkMidSaveNeverTakesTheSaveOut) {
    const fs::path outside = testkit::temp_root() / "outside";
    write_file(outside / "x.txt", "outside");
    write_file(folder / "sub/x.txt", "inside");
    fs::create_directory_symlink(outside, folder / "sub-link");
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        // The results are ignored on purpose. One round leaves "sub" missing, then a link to the
        // outside, then missing, then the real folder again, so a save can meet any of the four
        // states.
        const auto move = [&](const char* from, const char* to) { ::rename((folder / from).c_str(), (folder / to).c_str()); };
        while (!stop) {
            move("sub", "sub-real");
            move("sub-link", "sub");
            move("sub", "sub-link");
            move("sub-real", "sub");
        }
    });
    // The answers aren't checked because each depends on the moment the save hits; what counts is
    // the state of the outside folder afterwards.
    for (int i = 0; i < 400; ++i) (void)write("sub/x.txt", fmt::format("save {}", i));
    // The flag has to be set before the join, or the swapper would loop forever. It is read at the
    // start of a round, so a round that has begun still runs to its end.
    stop = true;
    swapper.join();
    EXPECT_EQ(read_file(outside / "x.txt"), "outside");
    std::vector<std::string> left;
    // Listing the folder also catches a .bak or a temporary file that went astray, which comparing
    // x.txt alone would miss.
    for (const auto& e : fs::directory_iterator(outside)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"x.txt"}) << "no copy or temporary outside";
}

// The copy of what a save replaces is streamed: a file far above the read limit isn't held in
// memory.
TEST_F(AdminFiles, TheCopyOfABigFileIsStreamed) {
    constexpr std::uintmax_t BIG = 96u << 20;
    write_file(folder / "big.log", "");
    // Growing the empty file gives it its size without writing 96 MiB from the test; the added
    // part reads as zeros.
    fs::resize_file(folder / "big.log", BIG);
    commands::Answer answer;
    const auto growth = testkit::peak_growth([&] { answer = write("big.log", "short now"); });
    EXPECT_EQ(answer, commands::Answer(Json(nullptr)));
    // The bound is 24 MiB, a quarter of the file, so holding the whole copy in memory would go
    // well past it.
    EXPECT_LT(growth, BIG / 4);
    EXPECT_EQ(fs::file_size(folder / "big.log.bak"), BIG);
    EXPECT_EQ(read_file(folder / "big.log"), "short now");
}

// Where the system can't resolve beneath a folder, no link is followed at all.
TEST_F(AdminFiles, WithoutOpenat2PlainPathsWorkAndLinksAreRefused) {
    files::test_hooks::without_openat2(true);
    // Its destructor switches the hook back however the test ends, so later tests resolve paths in
    // the usual way again.
    struct Back {
        ~Back() { files::test_hooks::without_openat2(false); }
    } back;
    write_file(folder / "real.yml", "a: 1");
    fs::create_symlink("real.yml", folder / "alias.yml");
    EXPECT_EQ(read("real.yml"), commands::Answer(Json("a: 1")));
    EXPECT_EQ(write("real.yml", "a: 2"), commands::Answer(Json(nullptr)));
    EXPECT_EQ(read_file(folder / "real.yml.bak"), "a: 1");
    // This link stays inside and is followed when openat2 is there. Without it, a link that stays
    // can't be told from one that leaves, so both are refused.
    EXPECT_EQ(refusal(read("alias.yml")), FILES_NOT_IN);
    EXPECT_EQ(refusal(write("alias.yml", "b")), FILES_NOT_IN);
    // Listing still names the link; what is refused is opening it.
    EXPECT_EQ(names(files("")), (std::vector<std::string>{"alias.yml", "real.yml", "real.yml.bak"}));
}

TEST_F(AdminFiles, FifoUnderATextNameIsRefusedAtOnce) {
    ASSERT_EQ(::mkfifo((folder / "x.txt").c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here. The
    // read runs on its own thread so the wait below can notice a command that hangs.
    auto reading = std::async(std::launch::async, [] { return refusal(read("x.txt")); });
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(reading.get(), "Couldn't read that file.");
    // A save wants an existing regular file, so the FIFO is refused with the same sentence as a
    // missing one.
    EXPECT_EQ(refusal(write("x.txt", "y")), "Only text files can be saved here.");
}

// --- players

TEST_F(AdminFiles, PlayerListsReadTheServersFilesAndTheExactSwitch) {
    // A server without any of these files has empty lists and the whitelist off; missing files are
    // not an error.
    EXPECT_EQ(testkit::call("hosting_players", {{"id", "srv"}})->dump(),
              R"({"ops":[],"whitelist":[],"banned":[],"whitelistOn":false})");
    // The number and the bare string are skipped without spoiling the rest of the list. The order
    // ignores case, so "alex" comes before "Steve".
    write_file(folder / "ops.json", R"([{"name":"Steve"},{"name":5},"alex",{"name":"alex"}])");
    // "Alice" and "ALICE" both stay: names that differ in case aren't merged, and they keep their
    // order in the file.
    write_file(folder / "whitelist.json", R"([{"name":"bob"},{"name":"Alice"},{"uuid":"u"},{"name":"carol"},{"name":"ALICE"}])");
    // An object where an array belongs reads as an empty list.
    write_file(folder / "banned-players.json", R"({"name":"x"})");
    // The value must be exactly "true": neither "TRUE" nor "true" with a space after it counts. In
    // the last case the backslash joins the second line to motd, so white-list isn't set at all.
    const std::pair<std::string, bool> switches[] = {
        {"white-list=TRUE\n", false}, {"white-list=true \n", false}, {"white-list=true\n", true}, {"motd=x\n", false},
        // As the server reads the file: the last entry counts, a line may go on in the next.
        {"white-list=true\nwhite-list=false\n", false}, {"white-list=false\nwhite-list:true\n", true},
        {"motd=hello\\\nwhite-list=true\n", false}};
    for (const auto& [props, on] : switches) {
        write_file(folder / "server.properties", props);
        const auto answer = testkit::call("hosting_players", {{"id", "srv"}});
        ASSERT_TRUE(answer) << answer.error();
        // Doubled braces are fmt's way to print one; the single {} takes the expected switch as
        // true or false.
        EXPECT_EQ(answer->dump(), fmt::format(R"({{"ops":["alex","Steve"],"whitelist":["Alice","ALICE","bob","carol"],)"
                                              R"("banned":[],"whitelistOn":{}}})",
                                              on))
            << props;
    }
    EXPECT_EQ(refusal(testkit::call("hosting_players", {{"id", "gone"}})), "That server isn't there anymore.");
}

TEST_F(AdminFiles, PlayerListsTooLargeOrTooDeepReadAsEmpty) {
    // Still valid JSON: 5 MiB of spaces before one good entry. The list is empty because of the
    // file's size, not because it can't be parsed.
    write_file(folder / "ops.json", "[" + std::string(5u << 20, ' ') + R"({"name":"a"}])");
    write_file(folder / "whitelist.json", testkit::nested_json(100'000));
    EXPECT_TRUE(hostadmin::names_in(folder / "ops.json").empty());
    EXPECT_TRUE(hostadmin::names_in(folder / "whitelist.json").empty());
}

// --- icon

class AdminIcon : public AdminFiles {
protected:
    commands::Answer set_icon(const fs::path& path) {
        return testkit::call("hosting_set_icon", {{"id", "srv"}, {"path", path.string()}});
    }
    // The picture is put outside the server's folder, since the icon command takes a path from
    // anywhere on the disk.
    fs::path picture(const std::string& name, const std::string& bytes) {
        const fs::path p = testkit::temp_root() / "pictures" / name;
        write_file(p, bytes);
        return p;
    }
};

TEST_F(AdminIcon, A64SquarePngIsCopiedByteForByteAndShown) {
    // The extra bytes after the image would be lost if the picture were decoded and written anew,
    // so finding them in server-icon.png proves a plain copy.
    const std::string png = pngw::rgba(64, 64, std::vector<std::uint8_t>(64 * 64 * 4, 200)) + "trailing bytes";
    const auto answer = set_icon(picture("icon.png", png));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(read_file(folder / "server-icon.png"), png);
    EXPECT_EQ((*answer)["icon"], "data:image/png;base64," + base64::encode(png));
    EXPECT_EQ((*answer)["id"], "srv");
}

TEST_F(AdminIcon, RefusalsLeaveTheEarlierIcon) {
    const std::string earlier = pngw::rgba(64, 64, std::vector<std::uint8_t>(64 * 64 * 4, 1));
    ASSERT_TRUE(set_icon(picture("first.png", earlier)));
    const std::string wide = pngw::rgba(128, 128, std::vector<std::uint8_t>(128 * 128 * 4, 2));
    const std::string flat = pngw::rgba(64, 32, std::vector<std::uint8_t>(64 * 32 * 4, 3));
    // A valid header in front of enough bytes to pass the icon bound.
    const std::string head = std::string(pngw::SIGNATURE) + pngw::ihdr(64, 64);
    // 256 * 1024 = 262'144, so this is one byte over. The header says 64x64, which leaves the size
    // as the reason for the refusal.
    const std::string huge = head + std::string(262'145 - head.size(), 'x');
    const fs::path fifo = testkit::temp_root() / "pictures" / "pipe.png";
    // mkfifo doesn't create folders; this one exists because first.png was written into it above.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<fs::path, std::string> refused[] = {
        {picture("wide.png", wide), "A server icon must be 64x64 pixels; this one is 128x128."},
        {picture("flat.png", flat), "A server icon must be 64x64 pixels; this one is 64x32."},
        {picture("photo.jpg", std::string("\xff\xd8\xff\xe0\0\x10JFIF\0\1\1\0\0\1\0\1\0\0\xff\xdb\0C\0", 25) + std::string(40, 'j')), "That file isn't a PNG image."},
        {picture("short.png", std::string(pngw::SIGNATURE) + "abc"), "That file isn't a PNG image."},
        {picture("huge.png", huge), "A server icon can be at most 256 KB."},
        {testkit::temp_root() / "pictures" / "missing.png", "Couldn't read that file."},
        {fifo, "Couldn't read that file."},
    };
    for (const auto& [path, sentence] : refused) EXPECT_EQ(refusal(set_icon(path)), sentence) << path;
    // Each refusal must come before anything is written, or one of the seven would have damaged
    // the icon set at the start.
    EXPECT_EQ(read_file(folder / "server-icon.png"), earlier);
    // The picture "x" doesn't exist either, so the sentence shows that the server is looked up
    // before the file.
    EXPECT_EQ(refusal(testkit::call("hosting_set_icon", {{"id", "gone"}, {"path", "x"}})), "That server isn't there anymore.");
}

}  // namespace
