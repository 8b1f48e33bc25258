#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "support/calls.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;

bool is_json_object(std::string_view text) {
    return text.starts_with("{") && text.ends_with("}");
}

// Runs `work` on a thread of its own and answers whether it ended within `limit`. One that
// doesn't is left running, owning what it uses: a reader stuck on a FIFO or on /dev/zero then
// fails its test instead of blocking the suite.
bool ends_within(std::function<void()> work, std::chrono::seconds limit) {
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool ended = false;
    };
    auto done = std::make_shared<Done>();
    std::thread([done, work = std::move(work)] {
        try {
            work();
        } catch (...) {
        }
        const std::lock_guard hold(done->m);
        done->ended = true;
        done->cv.notify_all();
    }).detach();
    std::unique_lock hold(done->m);
    return done->cv.wait_for(hold, limit, [&] { return done->ended; });
}

// A reader stuck opening a FIFO gets a writer that comes and goes, so it reads an empty file.
void release(const fs::path& fifo) {
    if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
}

// What stands where a data file belongs: a FIFO nobody writes, or a link to an endless device.
enum class Hostile { fifo, endless };

void make_hostile(const fs::path& file, Hostile kind) {
    fs::create_directories(file.parent_path());
    fs::remove(file);
    if (kind == Hostile::fifo) ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    else fs::create_symlink("/dev/zero", file);
}

// A data file the program can't read is kept aside before a save would replace it.
TEST(Files, KeepBrokenMovesAnUnreadableFileAside) {
    const fs::path dir = testkit::temp_root() / "d";
    const fs::path file = dir / "list.json", kept = dir / "list.json.broken";

    files::keep_broken(file, files::RECORD_MAX, is_json_object);  // nothing there: nothing to do
    EXPECT_FALSE(fs::exists(kept));

    testkit::write_file(file, "{}");
    files::keep_broken(file, files::RECORD_MAX, is_json_object);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(kept));

    testkit::write_file(kept, "older");
    testkit::write_file(file, "{ cut sho");
    files::keep_broken(file, files::RECORD_MAX, is_json_object);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(testkit::read_file(kept), "{ cut sho");  // the older copy replaced
    const std::string log = testkit::read_file(paths::log_file());
    EXPECT_NE(log.find("] Kept the unreadable list.json as list.json.broken\n"), std::string::npos) << log;

    // It can't be moved: the caller is told, and the file stays where it was.
    fs::remove(kept);
    fs::create_directories(kept / "in-the-way");
    testkit::write_file(file, "not json");
    EXPECT_THROW(files::keep_broken(file, files::RECORD_MAX, is_json_object), std::system_error);
    EXPECT_EQ(testkit::read_file(file), "not json");
}

// What the reader can't take is kept aside the same way, without waiting on it or reading it
// whole: a FIFO, a link to an endless device, a record bigger than its reader's bound.
TEST(Files, KeepBrokenTakesWhatTheBoundedReaderRefusesAsUnreadable) {
    const fs::path dir = testkit::temp_root() / "d";
    const fs::path file = dir / "list.json", kept = dir / "list.json.broken";
    for (const Hostile kind : {Hostile::fifo, Hostile::endless}) {
        make_hostile(file, kind);
        const auto keep = [file] { files::keep_broken(file, files::RECORD_MAX, is_json_object); };
        EXPECT_TRUE(ends_within(keep, std::chrono::seconds(20))) << static_cast<int>(kind);
        release(file);
        EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << static_cast<int>(kind);
        EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << static_cast<int>(kind);
    }

    // One byte past the bound: a record no reader of it takes, so it goes aside too.
    const std::string big = "{" + std::string(files::RECORD_MAX - 1, ' ') + "}";
    testkit::write_file(file, big);
    files::keep_broken(file, files::RECORD_MAX + 1, is_json_object);
    EXPECT_TRUE(fs::exists(file)) << "within the bound";
    files::keep_broken(file, files::RECORD_MAX, is_json_object);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(fs::file_size(kept), big.size());
}

// Each of the launcher's records in a fresh data folder, as a FIFO and as a link to /dev/zero:
// its command answers at once, as it does when the file is missing, with little memory.
TEST(Files, RecordsThatAreFifosOrEndlessDevicesAnswerAsUnreadable) {
    const std::string mc = "1.20.1";
    const fs::path data = paths::data_dir(), instance = paths::instance_dir(mc);
    fs::create_directories(instance);
    fs::create_directories(data / "hosted-servers" / "s1");
    const struct Row {
        fs::path file;
        std::string command;
        Json args;
    } rows[] = {
        {data / "config.json", "get_settings", Json::object()},
        {data / "accounts.json", "accounts_list", Json::object()},
        {data / "hosted-servers" / "s1" / "quarven-server.json", "hosting_list", Json::object()},
        {instance / ".quarven-mods.json", "mods_list", {{"mc", mc}}},
        {instance / ".quarven-packs.json", "packs_list", {{"mc", mc}, {"kind", "resourcepack"}}},
        {instance / ".quarven-rollback" / "when", "updates_undo_info", {{"mc", mc}}},
        {instance / "instance.json", "get_instance", {{"mc", mc}}},
        {instance / ".quarven-modtest.json", "modtest_status", {{"mc", mc}}},
        {data / "servers.json", "servers_custom", Json::object()},
        {data / "reports.json", "reports_settings", Json::object()},
        {data / "social.json", "social_settings", Json::object()},
        {data / "skins" / "skins.json", "skin_library", Json::object()},
    };
    for (const Row& row : rows) {
        const commands::Answer missing = testkit::call(row.command, row.args);
        ASSERT_TRUE(missing.has_value()) << row.command << ": " << missing.error();
        for (const Hostile kind : {Hostile::fifo, Hostile::endless}) {
            const std::string what = fmt::format("{} with {} as {}", row.command, row.file.filename().string(),
                                                 kind == Hostile::fifo ? "a FIFO" : "a link to /dev/zero");
            make_hostile(row.file, kind);
            auto got = std::make_shared<commands::Answer>();
            bool answered = false;
            const std::uint64_t grew = testkit::peak_growth([&] {
                const auto call = [got, row] { *got = testkit::call(row.command, row.args); };
                answered = ends_within(call, std::chrono::seconds(20));
            });
            EXPECT_TRUE(answered) << what;
            if (!answered) {
                release(row.file);
                continue;
            }
            EXPECT_EQ(*got, missing) << what;
            EXPECT_LT(grew, 64u << 20) << what;
        }
        fs::remove(row.file);
    }
}

}  // namespace
