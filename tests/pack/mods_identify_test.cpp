// Identifying jars added by hand: looked up on Modrinth by SHA-1 once per profile.
#include <gtest/gtest.h>

#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "instance/mods_managed.hpp"
#include "instance/mods_record.hpp"
#include "launch/state.hpp"
#include "support/calls.hpp"
#include "support/log_lines.hpp"
#include "support/modrinth_fake.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using fake::Reply;
using testkit::log_text;
using testkit::read_file;
using testkit::write_file;

// The expected log lines spell this key out as plain text, so a new value here means changing
// those strings too.
const std::string IDENTIFY_MC = "1.21@hand";

fs::path identify_mods_dir() {
    return paths::instance_dir(IDENTIFY_MC) / "mods";
}
// An empty file that a finished pass leaves in the instance's folder. The tests read its presence
// as "done, don't ask again" and its absence as "try again next time".
fs::path marker() {
    return paths::instance_dir(IDENTIFY_MC) / ".quarven-identified";
}
// The search starts at the bracket that closes the log line's prefix, so the text has to open the
// message. Callers that end it with a line break pin the whole message; those that stop at a colon
// leave the reason after it open.
bool logged(const std::string& line) {
    return log_text().find("] " + line) != std::string::npos;
}

// A test drops files with jar(), gives projects a title with project(), runs the command through
// identify(), then checks four traces of it: the saved list, the log, the marker and the requests
// the fake received.
class Identify : public ::testing::Test {
protected:
    // The loader matters: with a record that has none, the command answers null and sends nothing,
    // as the test on standard instances shows.
    void SetUp() override {
        mods::Instance record;
        record.loader = "fabric";
        mods::save_instance(IDENTIFY_MC, record);
    }
    // These flags are globals and outlive the fixture. Left set, BUSY would make identify() answer
    // null in whatever test runs next in the same process.
    void TearDown() override {
        launch::BUSY = false;
        launch::RUNNING = false;
    }

    // A jar in mods/ that Modrinth knows as a version of `project`, or doesn't know.
    std::string jar(const std::string& name, const std::optional<std::string>& project = std::nullopt) {
        // The bytes come from the name, so differently named jars get different digests.
        const std::string bytes = "bytes of " + name;
        write_file(identify_mods_dir() / name, bytes);
        const std::string sha1 = testkit::sha1(bytes);
        // The version id is built from the project: "P1" gives "P1-v", which the expected entries
        // repeat. Without a project the fake is told nothing, and the jar stays unknown to it.
        if (project) m.add_hash(sha1, {{"id", *project + "-v"}, {"project_id", *project}});
        return sha1;
    }
    // Kept apart from jar() so that a test can have a jar whose digest is known while its project
    // has no title or icon to offer.
    void project(const std::string& id, const std::string& title) {
        m.add_project({{"id", id}, {"slug", id}, {"title", title}, {"icon_url", "https://icons/" + id + ".png"}});
    }
    // The key can be replaced so that a test can pass a malformed one.
    static commands::Answer identify(const std::string& mc = IDENTIFY_MC) { return testkit::call("mods_identify", {{"mc", mc}}); }
    static std::vector<mods::ManagedFile> listed() { return mods::load_managed(IDENTIFY_MC).files; }

    fake::Modrinth m;
};

TEST_F(Identify, AKnownJarIsNotedOnceWithItsProjectNameAndIcon) {
    const std::string known = jar("known.jar", "P1");
    const std::string unknown = jar("unknown.jar");
    project("P1", "Known Mod");
    const auto answer = identify();
    ASSERT_TRUE(answer) << answer.error();

    const auto posts = m.server().requests("/v2/version_files");
    ASSERT_EQ(posts.size(), 1u);
    // The folder's listing order decides the order of the two digests.
    const bool known_first = posts[0].body.find(known) < posts[0].body.find(unknown);
    const std::string first = known_first ? known : unknown, second = known_first ? unknown : known;
    // Compared as raw text, so the order of the keys and the lack of spaces are pinned along with
    // the digests.
    EXPECT_EQ(posts[0].body, R"({"hashes":[")" + first + R"(",")" + second + R"("],"algorithm":"sha1"})");

    const auto entries = listed();
    ASSERT_EQ(entries.size(), 1u);
    // The whole entry is compared as JSON, so a field too many fails as surely as a missing one.
    // The unknown jar leaves no entry at all.
    EXPECT_EQ(Json(entries[0]), (Json{{"source", "P1"}, {"file", "known.jar"}, {"kind", "user-launcher"}, {"name", "Known Mod"},
                                      {"icon", "https://icons/P1.png"}, {"version", "P1-v"}}));
    ASSERT_TRUE(answer->is_array());
    ASSERT_EQ(answer->size(), 2u);
    // The answer has a row for both jars, the unknown one included, and their order isn't fixed,
    // so the row is picked by its file name.
    const Json& row = (*answer)[0]["file"] == "known.jar" ? (*answer)[0] : (*answer)[1];
    EXPECT_EQ(row["managed"], "user-launcher");
    EXPECT_EQ(row["iconUrl"], "https://icons/P1.png");
    EXPECT_EQ(row["name"], "Known Mod");
    EXPECT_TRUE(logged("Identified 1 mod(s) in 1.21@hand\n"));
    EXPECT_TRUE(fs::exists(marker()));
    EXPECT_EQ(read_file(marker()), "");

    const std::size_t before = m.server().count();
    // The marker from the first call ends this one early: the answer is null and the request count
    // stands still, although unknown.jar is still unmanaged.
    EXPECT_EQ(identify(), commands::Answer(Json(nullptr)));
    EXPECT_EQ(m.server().count(), before);
}

TEST_F(Identify, WithEveryJarManagedNothingIsAskedAndTheMarkerIsWritten) {
    write_file(identify_mods_dir() / "sodium.jar", "s");
    // An entry without a kind counts as managed here, so its jar isn't looked up. An entry of kind
    // "user" is treated differently, see AUserEntryIsLookedUpButKept.
    write_file(mods::managed_file(IDENTIFY_MC), R"({"files":[{"source":"sodium","file":"sodium.jar"}]})");
    EXPECT_EQ(identify(), commands::Answer(Json(nullptr)));
    EXPECT_EQ(m.server().count(), 0u);
    // The null answer alone would look the same as a refused call. This line and the marker show
    // that the pass ran to its end and found nothing to do.
    EXPECT_TRUE(logged("Identified 0 mod(s) in 1.21@hand\n"));
    EXPECT_TRUE(fs::exists(marker()));
}

TEST_F(Identify, AFailedLookupLeavesNoMarkerAndTheNextCallTriesAgain) {
    const std::string sha1 = jar("known.jar", "P1");
    project("P1", "Known Mod");
    int calls = 0;
    // Calls 1 to 3 get a 503 and the 4th gets the version. The first identify() makes three
    // attempts before giving up, so the second one starts with the good answer.
    m.server().on("POST", "/v2/version_files", [&](const fake::Request&) {
        if (++calls <= 3) return Reply::status_only(503);
        return Reply::json({{sha1, {{"id", "P1-v"}, {"project_id", "P1"}}}});
    });
    EXPECT_EQ(identify(), commands::Answer(Json(nullptr)));
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(logged("Couldn't look up the pack's files on Modrinth: Modrinth answered 503 Service Unavailable\n"));
    EXPECT_TRUE(logged("Identified 0 mod(s) in 1.21@hand\n"));
    EXPECT_TRUE(listed().empty());
    EXPECT_FALSE(fs::exists(marker()));

    const auto again = identify();
    ASSERT_TRUE(again && again->is_array());
    EXPECT_EQ(listed().size(), 1u);
    EXPECT_TRUE(fs::exists(marker()));
}

TEST_F(Identify, AListThatCantBeSavedLeavesNoMarker) {
    jar("known.jar", "P1");
    project("P1", "Known Mod");
    // A folder where the list belongs, and a full one where it would be kept aside.
    fs::create_directories(mods::managed_file(IDENTIFY_MC));
    // A folder with something in it can't be replaced by a rename, so the file x is what keeps the
    // first folder from being moved out of the way.
    write_file(fs::path(mods::managed_file(IDENTIFY_MC).string() + ".broken") / "x", "x");
    EXPECT_EQ(identify(), commands::Answer(Json(nullptr)));
    EXPECT_TRUE(logged("Couldn't note the mods of 1.21@hand: "));
    EXPECT_FALSE(fs::exists(marker()));

    // Clearing the list's own path is enough for the next call to save; the ".broken" folder
    // stays.
    fs::remove_all(mods::managed_file(IDENTIFY_MC));
    const auto again = identify();
    ASSERT_TRUE(again && again->is_array());
    EXPECT_EQ(listed().size(), 1u);
    EXPECT_TRUE(fs::exists(marker()));
}

TEST_F(Identify, ADisabledJarIsLookedUpAndNotedUnderItsEnabledName) {
    jar("x.jar.disabled", "PX");
    const auto answer = identify();
    ASSERT_TRUE(answer && answer->is_array());
    ASSERT_EQ(listed().size(), 1u);
    // The list holds the name without ".disabled", while the rows of the answer keep the name the
    // file has on disk.
    EXPECT_EQ(listed()[0].file, "x.jar");
    EXPECT_EQ((*answer)[0]["file"], "x.jar.disabled");
    EXPECT_EQ((*answer)[0]["managed"], "user-launcher");
}

TEST_F(Identify, AUserEntryIsLookedUpButKept) {
    const std::string sha1 = jar("mine.jar", "P1");
    // The names differ only in case, and they still count as the same file: otherwise mine.jar
    // would get a second entry beside this one.
    write_file(mods::managed_file(IDENTIFY_MC), R"({"files":[{"source":"me","file":"MINE.jar","kind":"user"}]})");
    EXPECT_EQ(identify(), commands::Answer(Json(nullptr)));
    EXPECT_NE(m.server().requests("/v2/version_files").at(0).body.find(sha1), std::string::npos);
    ASSERT_EQ(listed().size(), 1u);
    // The lookup does find P1 for this digest, but an entry the user made isn't replaced, so the
    // pass counts 0 and answers null.
    EXPECT_EQ(listed()[0].kind, "user");
    EXPECT_TRUE(logged("Identified 0 mod(s) in 1.21@hand\n"));
    EXPECT_TRUE(fs::exists(marker()));
}

TEST_F(Identify, FailedNameLookupsStillNoteTheJarsAndWriteTheMarker) {
    jar("known.jar", "P1");
    // Only the name lookup fails. The digest lookup decides whether a pass is complete, so the
    // entry is saved without name and icon and the marker is still written.
    m.server().on("GET", "/v2/projects", Reply::status_only(500));
    ASSERT_TRUE(identify());
    ASSERT_EQ(listed().size(), 1u);
    EXPECT_EQ(listed()[0].source, "P1");
    EXPECT_FALSE(listed()[0].name);
    EXPECT_FALSE(listed()[0].icon);
    EXPECT_TRUE(logged("Couldn't look up mod names: "));
    EXPECT_TRUE(fs::exists(marker()));
}

TEST_F(Identify, StandardInstancesPreparingLaunchesAndBadKeysSendNothing) {
    jar("known.jar", "P1");
    mods::save_instance(IDENTIFY_MC, mods::Instance{});
    EXPECT_EQ(identify(), commands::Answer(Json(nullptr)));
    // The loader is put back so that the missing one can't be what stops the calls below.
    mods::Instance profile;
    profile.loader = "fabric";
    mods::save_instance(IDENTIFY_MC, profile);
    launch::BUSY = true;
    EXPECT_EQ(identify(), commands::Answer(Json(nullptr)));
    EXPECT_EQ(identify("1.21@../hand"), commands::Answer(Json(nullptr)));
    // One count covers the three calls above, since they share the fake.
    EXPECT_EQ(m.server().count(), 0u);
    EXPECT_FALSE(fs::exists(marker()));
    // A running game doesn't hold it up.
    launch::RUNNING = true;
    // BUSY is still set here. With RUNNING set as well the pass goes ahead, so it is BUSY without
    // RUNNING that stops it.
    EXPECT_TRUE(identify()->is_array());
}

TEST_F(Identify, AMarkerOfAnyContentStopsIt) {
    jar("known.jar", "P1");
    // Only the marker's existence counts. The jar is a known one, so without the marker this call
    // would send a request.
    write_file(marker(), "anything");
    EXPECT_EQ(identify(), commands::Answer(Json(nullptr)));
    EXPECT_EQ(m.server().count(), 0u);
}

}  // namespace
