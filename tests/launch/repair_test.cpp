#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>
#include <mutex>
#include <thread>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "game/gamefiles.hpp"
#include "game/java.hpp"
#include "game/mojang.hpp"
#include "instance/mods_record.hpp"
#include "launch/launch.hpp"
#include "launch/launch_kit.hpp"
#include "launch/launch_prepare.hpp"
#include "launch/repair.hpp"
#include "shell/shell.hpp"
#include "support/calls.hpp"
#include "support/log_lines.hpp"
#include "support/standin_game.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::GameVersions;

struct RepairReport {
    std::string mc, stage, message;
    std::uint64_t done = 0, total = 0;
    bool operator==(const RepairReport&) const = default;
};
// gtest finds this operator by argument-dependent lookup, so a failed comparison of lists prints
// readable fields.
std::ostream& operator<<(std::ostream& o, const RepairReport& r) {
    return o << "(" << r.mc << ", " << r.stage << ", " << r.message << ", " << r.done << ", " << r.total << ")";
}

// "repair://progress" as the page gets it.
struct Events {
    std::shared_ptr<shell::Headless> shell = std::make_shared<shell::Headless>();
    Events() { shell::install(shell); }
    std::vector<RepairReport> all() const {
        std::vector<RepairReport> out;
        for (const auto& [name, p] : shell->events())
            if (name == "repair://progress")
                out.push_back({p["mc"], p["stage"], p["message"], p["done"], p["total"]});
        return out;
    }
    // Each run of one message kept as its first and last report: what lies between depends
    // on the clock.
    std::vector<RepairReport> runs() const {
        const auto calls = all();
        std::vector<RepairReport> out;
        const auto same = [&](std::size_t a, std::size_t b) {
            return calls[a].stage == calls[b].stage && calls[a].message == calls[b].message;
        };
        // A report is dropped only when both neighbours carry the same stage and message: 0, 1 and
        // 2 of 2 become 0 and 2, while a message reported once stays as one entry. The index
        // checks keep the first and last report of the whole list and guard the reads on either
        // side.
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (!(i > 0 && same(i, i - 1) && i + 1 < calls.size() && same(i, i + 1))) out.push_back(calls[i]);
        return out;
    }
};

// Whatever a test left in the launch state and the repair slot is cleared.
struct RepairReset {
    // As a destructor this also runs when a failed ASSERT leaves the test early. `release` undoes
    // the launch flags that a test sets by hand, and the slot is cleared under its lock because
    // repairs on other threads use it too.
    ~RepairReset() {
        launch::release();
        const std::lock_guard hold(repair::slot::LOCK);
        repair::slot::KEY.reset();
    }
};

std::optional<std::string> slot_key() {
    // The return value is copied while the lock is held, so a repair ending on another thread
    // can't change the key halfway through.
    const std::lock_guard hold(repair::slot::LOCK);
    return repair::slot::KEY;
}

std::string repair_answer(const std::string& mc) {
    // Success and failure come back as one string, the JSON text or the error message, so that a
    // test can compare either with a single expectation.
    const auto answer = testkit::call("repair", {{"mc", mc}});
    return answer ? answer->dump() : answer.error();
}

fs::path marker(const std::string& mc) {
    // The version counts as installed when this is a regular file; a folder of the same name
    // doesn't do. Its text is a version number, which a repair that gets to its end brings up to
    // date.
    return paths::instance_dir(mc) / ".quarven-installed";
}

// A standard installation of the stand-in version, as a preparation leaves it.
void install(const std::string& mc) {
    // The progress callback takes any arguments and drops them, as only the files matter here. The
    // preparation leaves the marker as well, so a repair can follow without one being written by
    // hand.
    launch::prepare(mc, [](auto&&...) {});
}

TEST(Repair, RefusalsAndTheSlotAfterThem) {
    const RepairReset reset;
    struct Case {
        const char* what;
        std::string mc;
        std::function<void()> setup;
        std::string answer;
    };
    // BUSY with `running` false is a launch still preparing, and with true a game that runs. The
    // current key is 1.21.4@other while the repair asks for 1.21.4, so these cases show that the
    // refusal goes by the shared game version and not by the whole key.
    const auto busy = [](bool running) {
        return [running] {
            launch::BUSY = true;
            launch::set_current("1.21.4@other");
            launch::RUNNING = running;
        };
    };
    // The blanks around some names are missing from the expected messages, which shows that the
    // name is trimmed before it is used.
    const Case cases[] = {
        {"not installed, blanks around", " 1.21.4\t", [] {}, "Minecraft 1.21.4 isn't installed yet. Install it first."},
        {"a name outside the data folder", "..", [] {}, "That doesn't look like a Minecraft version."},
        {"its version runs", " 1.21.4 ", busy(true), "Close Minecraft 1.21.4 first, then repair it."},
        {"its version is being prepared", "1.21.4", busy(false),
         "Minecraft 1.21.4 is being installed or started right now. Wait until it's done."},
        {"the marker is a folder", "1.21.4", [] { fs::create_directories(marker("1.21.4")); },
         "Minecraft 1.21.4 isn't installed yet. Install it first."},
        {"a Forge record", "1.21.4",
         [] {
             // The marker has to be there too, or the case could end as a version that isn't
             // installed and say nothing about the loader.
             testkit::write_file(marker("1.21.4"), "2.3.4");
             mods::update_instance("1.21.4", [](mods::Instance& r) { r.loader = "forge"; });
         },
         "Minecraft 1.21.4 uses its own mod loader and can't be repaired."},
    };
    for (const Case& c : cases) {
        // Each case starts without instances and with a free launch state, since the case before
        // it may have left a marker or BUSY behind.
        fs::remove_all(paths::data_dir() / "instances");
        launch::release();
        c.setup();
        EXPECT_EQ(repair_answer(c.mc), c.answer) << c.what;
        // A refusal that kept the slot would make later repairs wait for one that doesn't run.
        EXPECT_EQ(slot_key(), std::nullopt) << c.what;
    }

    // An uninstall of the key under way: it checks the slot after registering itself, so the
    // one that comes second is refused and the folder doesn't come back half repaired.
    fs::remove_all(paths::data_dir() / "instances");
    testkit::write_file(marker("1.21.4"), "2.3.4");
    {
        // The uninstall stays under way until `finish` lets it end and returns its answer, so the
        // repair below meets it in the middle.
        launchkit::HeldUninstall uninstall("1.21.4");
        EXPECT_EQ(repair_answer("1.21.4"), "Minecraft 1.21.4 is being uninstalled. Wait until it's done.");
        EXPECT_EQ(slot_key(), std::nullopt);
        EXPECT_EQ(uninstall.finish(), "null");
    }
    // The uninstall went through to its end, and the refused repair created nothing in the folder.
    EXPECT_FALSE(fs::exists(paths::instance_dir("1.21.4")));
    EXPECT_FALSE(fs::exists(paths::data_dir() / "versions")) << "no refusal touched a game file";
}

TEST(Repair, ARunningRepairHoldsItsVersionAndRefusesASecond) {
    const RepairReset reset;
    GameVersions g;
    // The part after the @ tells instances of one game version apart: 1.21.4@a and 1.21.4@b have
    // their own folders but share 1.21.4.
    testkit::write_file(marker("1.21.4@a"), "2.3.4");
    // The repair of 1.21.4@a waits at its first request until the test lets it go on.
    std::promise<void> gate;
    // A shared future can be copied into the handler and waited on by more than one request, which
    // a plain future doesn't allow.
    std::shared_future<void> open = gate.get_future().share();
    std::promise<void> arrived;
    std::once_flag once;
    g.server.on("GET", g.latest_path(), [&, open](const fake::Request&) {
        // Setting a promise twice throws, so a second request for this path must not reach
        // `set_value` again.
        std::call_once(once, [&] { arrived.set_value(); });
        open.wait();
        // The empty asset list offers nothing for 1.21.4, so once the gate opens the repair ends
        // with the "isn't available" error.
        return fake::Reply::json({{"version", "2.3.4"}, {"assets", Json::array()}});
    });
    auto first = std::async(std::launch::async, [] { return repair_answer("1.21.4@a"); });
    // Opens the gate at the latest when the test is left. It is declared after `first` and
    // therefore destroyed before it: the destructor of an async future waits for its task, and
    // with the gate still shut that wait would hang after a failed ASSERT.
    struct Opens {
        std::promise<void>& gate;
        bool opened = false;
        void now() {
            // The exchange sets the flag and returns its old value, so the destructor after an
            // explicit `now` doesn't set the promise a second time, which would throw out of a
            // destructor.
            if (!std::exchange(opened, true)) gate.set_value();
        }
        ~Opens() { now(); }
    } opens{gate};
    // From here on the first repair is known to sit inside its request and to hold the slot, so
    // the calls below can't overtake it.
    ASSERT_EQ(arrived.get_future().wait_for(30s), std::future_status::ready);

    // The same key, once trimmed, gets the "already" wording. Any other key is told to wait,
    // whether it shares the game version or not, because there is one slot for all versions.
    EXPECT_EQ(repair_answer(" 1.21.4@a "), "Minecraft 1.21.4@a is already being repaired.");
    for (const char* other : {"1.21.4@b", "1.20.1"})
        EXPECT_EQ(repair_answer(other), "Minecraft 1.21.4@a is being repaired. Wait until it's done, then try again.") << other;
    // `repairing` matches by game version although the slot holds the full key: with 1.21.4@a in
    // it, 1.21.4 and 1.21.4@b are being repaired and 1.21.5 isn't.
    for (const char* key : {"1.21.4", "1.21.4@b"}) EXPECT_TRUE(repair::repairing(key)) << key;
    EXPECT_FALSE(repair::repairing("1.21.5"));
    EXPECT_EQ(slot_key(), "1.21.4@a");

    opens.now();
    // `get` waits for the repair to end, so the slot can be checked right after it without a race.
    EXPECT_EQ(first.get(), "Couldn't repair Minecraft 1.21.4@a: Quarven isn't available for Minecraft 1.21.4.");
    EXPECT_EQ(slot_key(), std::nullopt);
    EXPECT_FALSE(repair::repairing("1.21.4"));
    EXPECT_EQ(g.game_requests(), 0u) << "it stopped before any game file";
    EXPECT_NE(testkit::log_text().find("Repair of 1.21.4@a failed: Quarven isn't available for Minecraft 1.21.4."),
              std::string::npos);
}

TEST(Repair, TheThrottleEmitsTheFirstAndTheLast) {
    const Events events;
    testkit::FakeClock clock;
    // The report of 1 comes 10 ms after the first and is dropped. The 40 comes just 20 ms after
    // the first and passes because done equals total.
    auto progress = repair::throttled("1.21.4", "assets", "Checking assets", clock.now());
    progress(0, 40);
    clock.advance(10ms);
    progress(1, 40);
    clock.advance(10ms);
    progress(40, 40);
    EXPECT_EQ(events.all(), (std::vector<RepairReport>{{"1.21.4", "assets", "Checking assets", 0, 40},
                                                 {"1.21.4", "assets", "Checking assets", 40, 40}}));
    const auto payload = events.shell->events().back().second;
    EXPECT_EQ(payload.dump(), R"({"mc":"1.21.4","stage":"assets","message":"Checking assets","done":40,"total":40})");
}

TEST(Repair, AnIntactInstallationIsOnlyChecked) {
    const RepairReset reset;
    GameVersions g;
    install("1.21.1");
    // An older number in the marker makes it visible that the repair rewrites it, to 2.3.4 further
    // down.
    testkit::write_file(marker("1.21.1"), "1.0.0");
    // Read after the installation, whose own downloads would otherwise count. An equal figure
    // after the repair means that no file was fetched.
    const auto files_before = g.file_requests();
    const Events events;

    // 2 Java files, the game jar, 4 libraries, 3 assets, and 3 managed mods.
    EXPECT_EQ(repair_answer(" 1.21.1 "), R"({"checked":13,"fixed":0})");
    EXPECT_EQ(g.file_requests(), files_before);
    // Steps that have nothing to count report 0 of 0. Counted ones appear twice, with their start
    // and their end, and the whole list also fixes the order of the stages.
    const std::vector<RepairReport> expected = {
        {"1.21.1", "java", "Reading version info", 0, 0},
        {"1.21.1", "java", "Checking Java (java-runtime-fake)", 0, 0},
        {"1.21.1", "java", "Checking Java files", 0, 2},
        {"1.21.1", "java", "Checking Java files", 2, 2},
        {"1.21.1", "game", "Checking the game jar", 0, 1},
        {"1.21.1", "game", "Checking the game jar", 1, 1},
        {"1.21.1", "libraries", "Fetching Fabric loader", 0, 0},
        {"1.21.1", "libraries", "Checking libraries", 0, 4},
        {"1.21.1", "libraries", "Checking libraries", 4, 4},
        {"1.21.1", "libraries", "Unpacking natives", 0, 0},
        {"1.21.1", "assets", "Reading the asset index", 0, 0},
        {"1.21.1", "assets", "Checking assets", 0, 3},
        {"1.21.1", "assets", "Checking assets", 3, 3},
        {"1.21.1", "mods", "Checking mods", 0, 0},
        {"1.21.1", "mods", "Looking up mods", 0, 0},
        {"1.21.1", "mods", "Installing mods", 0, 3},
        {"1.21.1", "mods", "Installing mods", 3, 3},
        {"1.21.1", "mods", "Done", 1, 1},
    };
    EXPECT_EQ(events.runs(), expected);
    EXPECT_EQ(testkit::read_file(marker("1.21.1")), "2.3.4");
    const std::string log = testkit::log_text();
    EXPECT_NE(log.find("Repairing Minecraft 1.21.1"), std::string::npos) << log;
    EXPECT_NE(log.find("Repaired Minecraft 1.21.1: 13 files checked, 0 fixed"), std::string::npos) << log;
    EXPECT_EQ(log.find("broken or missing"), std::string::npos) << log;
}

fs::path repair_library(const std::string& rel) {
    return mojang::libraries_dir() / rel;
}

void change_one_byte(const fs::path& path) {
    // Flips one bit in the middle, so the size stays the same and the hash alone gives the damage
    // away. The file must not be empty, as there would be no byte to change.
    std::string bytes = testkit::read_file(path);
    bytes[bytes.size() / 2] ^= 0x20;
    testkit::write_file(path, bytes);
}

TEST(Repair, BrokenFilesAreFetchedAgain) {
    const RepairReset reset;
    const std::string lib = "fake/lib/1.0/lib-1.0.jar";
    const std::string unhashed = "fake/unhashed/1.0/unhashed-1.0.jar";
    struct Case {
        const char* what;
        std::function<void()> damage;
        // The number of files the answer must report as fixed. A file put right without a
        // download, such as one that lacks its execute bit, doesn't count.
        std::uint64_t fixed;
        const char* log;  // the line of the broken list, when there is one
        std::function<void(GameVersions&)> check;
    };
    const auto lib_back = [lib](GameVersions&) {
        EXPECT_EQ(testkit::read_file(repair_library(lib)), testkit::read_file(fake::standin_file("fake-lib.jar")));
    };
    // The order matters, since each case starts from what the repair before it left. The library
    // without a hash keeps the text "anything" after its first case, as existing is all that can
    // be checked, and the next case deletes it to have it fetched.
    const Case cases[] = {
        {"a deleted library", [&] { fs::remove(repair_library(lib)); }, 1, "Repair 1.21.1: 1 broken or missing libraries", lib_back},
        {"a library with one byte changed", [&] { change_one_byte(repair_library(lib)); }, 1,
         "Repair 1.21.1: 1 broken or missing libraries", lib_back},
        {"a library without hash or size that exists", [&] { testkit::write_file(repair_library(unhashed), "anything"); }, 0,
         nullptr, [&](GameVersions&) { EXPECT_EQ(testkit::read_file(repair_library(unhashed)), "anything"); }},
        {"a deleted library without hash", [&] { fs::remove(repair_library(unhashed)); }, 1,
         "Repair 1.21.1: 1 broken or missing libraries",
         [&](GameVersions& g) {
             // Fetched again only against the SHA-1 its repository publishes.
             const auto sha1_asked = g.server.requests(g.unhashed_path() + ".sha1");
             const auto jar_asked = g.server.requests(g.unhashed_path());
             // Two requests in all also prove that the case before, where the file existed, asked
             // for neither the hash nor the jar.
             ASSERT_EQ(sha1_asked.size(), 2u) << "the installation's and the repair's";
             ASSERT_EQ(jar_asked.size(), 2u);
             // The hash has to be asked for first so that the jar can be held against it. Equal
             // times are allowed, as both requests may fall on one tick of the clock.
             EXPECT_LE(sha1_asked.back().at, jar_asked.back().at);
             EXPECT_TRUE(files::is_regular(repair_library(unhashed)));
         }},
        {"the java program without its execute bit",
         [] { fs::permissions(java::java_exe("java-runtime-fake"), fs::perms::owner_read | fs::perms::owner_write); }, 0,
         nullptr,
         [](GameVersions&) {
             const auto perms = fs::status(java::java_exe("java-runtime-fake")).permissions();
             EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
             EXPECT_NE(perms & fs::perms::others_exec, fs::perms::none);
         }},
    };
    // One installation, repaired after each damage in turn.
    GameVersions g;
    install("1.21.1");
    for (const Case& c : cases) {
        c.damage();
        const std::string log_before = testkit::log_text();
        EXPECT_EQ(repair_answer("1.21.1"), fmt::format(R"({{"checked":13,"fixed":{}}})", c.fixed)) << c.what;
        // The log grows over all cases. Cutting off what was there before the repair leaves its
        // own lines, so exactly one match can be expected.
        const std::string log = testkit::log_text().substr(log_before.size());
        if (c.log) EXPECT_EQ(testkit::count_of(log, c.log), 1u) << c.what << ": " << log;
        else EXPECT_EQ(log.find("broken or missing"), std::string::npos) << c.what << ": " << log;
        c.check(g);
    }
}

// A version that names the game's log configuration: the launch fetches it and names it to
// Java, and the repair checks it with the other files.
TEST(Repair, TheLogConfigurationIsPreparedAndChecked) {
    const RepairReset reset;
    GameVersions g;
    const std::string body = "<Configuration status=\"WARN\"><!-- no lookups --></Configuration>\n";
    g.server.on("GET", "/meta/log_configs/client-1.12.xml", fake::Reply::bytes(body));
    Json version = g.version("1.21.1");
    version["logging"] = {{"client",
                           {{"argument", "-Dlog4j.configurationFile=${path}"},
                            {"type", "log4j2-xml"},
                            {"file", {{"id", "client-1.12.xml"}, {"sha1", testkit::sha1(body)}, {"size", body.size()},
                                      {"url", g.server.url() + "/meta/log_configs/client-1.12.xml"}}}}}};
    // The changed version has to be served before the preparation reads it, or no log
    // configuration would be installed.
    g.replace_version(version);

    const launch::Prepared p = launch::prepare("1.21.1", [](auto&&...) {});
    const fs::path file = paths::assets_dir() / "log_configs" / "client-1.12.xml";
    // The `${path}` placeholder is replaced by the place where the file was stored.
    EXPECT_EQ(p.log_argument, "-Dlog4j.configurationFile=" + file.string());
    EXPECT_EQ(testkit::read_file(file), body);

    change_one_byte(file);
    // The 13 files of the plain version and the log configuration make 14.
    EXPECT_EQ(repair_answer("1.21.1"), R"({"checked":14,"fixed":1})");
    EXPECT_EQ(testkit::read_file(file), body);
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "Repair 1.21.1: 1 broken or missing the log configuration"), 1u);
}

TEST(Repair, AFailedAssetFailsTheRunAfterTheOthersAndKeepsTheOldMarker) {
    const RepairReset reset;
    GameVersions g;
    install("1.21.1");
    testkit::write_file(marker("1.21.1"), "1.0.0");
    std::vector<fs::path> objects;
    for (const auto& rel : gamefiles::walk_files(paths::assets_dir() / "objects")) objects.push_back(paths::assets_dir() / "objects" / rel);
    ASSERT_EQ(objects.size(), 3u);
    // All three objects are removed but just one will be refused by the server, which shows
    // whether its failure keeps the other two from being fetched.
    for (const auto& object : objects) fs::remove(object);
    const fs::path failing = objects[1];
    // An object's file name is its hash, and the first two characters name its folder in the
    // request path, so a hash starting with "ab" is asked for under /assets/ab/.
    const std::string hash = failing.filename().string();
    g.server.on("GET", fmt::format("/assets/{}/{}", hash.substr(0, 2), hash), fake::Reply::status_only(404));

    const std::string answer = repair_answer("1.21.1");
    EXPECT_TRUE(answer.starts_with(fmt::format("Couldn't repair Minecraft 1.21.1: Couldn't download {}", hash))) << answer;
    // Each object must be present exactly when it isn't the failing one.
    for (const auto& object : objects) EXPECT_EQ(files::is_regular(object), object != failing) << object;
    // A repair that didn't get through must not claim the newer version.
    EXPECT_EQ(testkit::read_file(marker("1.21.1")), "1.0.0");
    // The list is made from what the check finds, so it says 3 although only two of them could be
    // fetched.
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "Repair 1.21.1: 3 broken or missing assets"), 1u);
    EXPECT_NE(testkit::log_text().find("Repair of 1.21.1 failed: Couldn't download"), std::string::npos);
}

TEST(Repair, AVersionTheLauncherDoesntServeFailsBeforeAnyGameFile) {
    const RepairReset reset;
    GameVersions g;
    install("1.21.1");
    Json latest = {{"version", "2.3.4"}, {"assets", Json::array({{{"mc", "1.8.9"}, {"name", "q.jar"},
                                                                  {"url", "https://x/q.jar"}, {"sha256", "00"}}})}};
    // Set after the installation, which needs 1.21.1 to be served. From now on the list names
    // 1.8.9 alone.
    g.set_latest(latest);
    // Taken after the installation as well, so that an equal count afterwards means the repair
    // asked for no game file.
    const auto before = g.game_requests();
    EXPECT_EQ(repair_answer("1.21.1"), "Couldn't repair Minecraft 1.21.1: Quarven isn't available for Minecraft 1.21.1.");
    EXPECT_EQ(g.game_requests(), before);
}

TEST(Repair, ModsTheSyncReplacedAreFixedAndOnesItFetchedOnlyChecked) {
    const RepairReset reset;
    GameVersions g;
    install("1.21.1");
    const fs::path mods_dir = paths::instance_dir("1.21.1") / "mods";
    fs::remove(mods_dir / "modmenu-1.0.jar");
    testkit::write_file(mods_dir / "fabric-api-1.0.jar", "damaged beyond reading");

    // The deleted mod is simply fetched by the sync and counts as checked, while the damaged one
    // is replaced and makes up the 1 in "fixed". A deleted library, by contrast, does count as
    // fixed.
    EXPECT_EQ(repair_answer("1.21.1"), R"({"checked":13,"fixed":1})");
    EXPECT_TRUE(files::is_regular(mods_dir / "modmenu-1.0.jar"));
    EXPECT_NE(testkit::read_file(mods_dir / "fabric-api-1.0.jar"), "damaged beyond reading");
}

}  // namespace
