/*
 * Checks how an instance's record moves between instance.json, the record in memory and the
 * compact form given to the interface, and how changes to it are saved. The reading tests write a
 * text by hand and compare the compact form of what get_instance makes of it; the writing tests
 * compare the saved file byte by byte. The rest follow read-change-save calls through overflow,
 * failing saves, parallel threads and a damaged file. The tests that touch the disk share one
 * instance key, and the play time tests count from no record at all, so they need an instance
 * folder that starts out empty.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <limits>
#include <thread>

#include "core/paths.hpp"
#include "core/timing.hpp"
#include "instance/mods.hpp"
#include "support/calls.hpp"
#include "support/round_trip.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::rewritten;
using testkit::write_file;

const std::string MODS_MC = "1.21@pack";
// The layout on disk: two spaces of indentation, empty lists on one line and no line break at the
// end. The compact text below holds the same record as instance_compact gives it.
constexpr std::string_view DEFAULT_TEXT = R"({
  "optimizations": null,
  "shaders": [],
  "resourcePacks": [],
  "mods": []
})";
constexpr std::string_view DEFAULT_COMPACT = R"({"optimizations":null,"shaders":[],"resourcePacks":[],"mods":[]})";

fs::path record_file(std::string_view mc = MODS_MC) {
    return paths::instance_dir(mc) / "instance.json";
}

// instance.json: the lists always, "optimizations" as null when absent, everything else only
// when it holds something.
TEST(InstanceRecord, RealisticDocumentsComeBackByteIdentical) {
    // The expected output is the input itself, so key order, indentation and unescaped letters
    // such as the "é" all count. The last document is compact and has to stay compact.
    const testkit::RoundTrip cases[] = {
        {"Instance (a profile)", rewritten<mods::Instance>, R"({
  "optimizations": [
    "sodium",
    "lithium",
    "ferrite-core"
  ],
  "shaders": [
    "complementary-reimagined"
  ],
  "resourcePacks": [],
  "mods": [
    "simple-voice-chat",
    "mouse-tweaks"
  ],
  "name": "Survival été",
  "loader": "fabric",
  "loaderVersion": "0.16.9",
  "quarven": true,
  "memoryMb": 6144,
  "jvmArgs": "-XX:+UseG1GC -Dfile.encoding=UTF-8",
  "javaPath": "/usr/lib/jvm/java-21-openjdk-amd64/bin/java",
  "notes": "Saturdays with \"the crew\"",
  "icon": "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "playSeconds": 86461,
  "lastPlayed": 1734000000000
})"},
        {"Instance (the standard one)", rewritten<mods::Instance>, DEFAULT_TEXT},
        {"Instance (played once)", rewritten<mods::Instance>,
         R"({"optimizations":null,"shaders":[],"resourcePacks":[],"mods":[],"playSeconds":754,"lastPlayed":1733999246000})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.rewrite(c.document), c.document) << c.record;

    // false, 0 and null are read, then left out.
    EXPECT_EQ(rewritten<mods::Instance>(R"({"shaders":[],"quarven":false,"playSeconds":0,"name":null,"lastPlayed":null})"),
              DEFAULT_COMPACT);
}

TEST(InstanceRecord, AFaultAnywhereReadsAsTheWholeDefaultRecord) {
    // Most texts carry a valid name "A", so a reader that saved the good fields would be caught by
    // it. The numbers sit just outside their types: 4294967296 is 2^32, one past the 32-bit
    // memoryMb, and 9223372036854775808 is 2^63, one past the signed lastPlayed. 4096.0 and 1e3
    // are whole in value but not written as integers. A null is a fault for a list, a flag or
    // playSeconds, though not for name.
    const std::string faults[] = {
        R"({"name":"A","shaders":null})",
        R"({"name":"A","resourcePacks":null})",
        R"({"name":"A","mods":null})",
        R"({"name":"A","quarven":null})",
        R"({"name":"A","playSeconds":null,"loader":"fabric"})",
        R"({"name":"A","name":"B"})",
        R"({"name":"A","memoryMb":4096.0})",
        R"({"name":"A","memoryMb":-1})",
        R"({"name":"A","memoryMb":4294967296})",
        R"({"name":"A","playSeconds":1e3})",
        R"({"name":"A","lastPlayed":9223372036854775808})",
        R"({"name":"A","shaders":["pegasus",1]})",
        R"({"name":"A"}{"name":"B"})",
        R"({"name":"A"} x)",
        R"([null,[],[],[],"A"])",
        R"("A")",
        "null",
        "true",
        "\xEF\xBB\xBF{\"name\":\"A\"}",
        "{\"name\":\"\xff\"}",
        "",
    };
    for (const auto& text : faults) {
        write_file(record_file(), text);
        EXPECT_EQ(mods::instance_compact(mods::get_instance(MODS_MC)), DEFAULT_COMPACT) << text;
        EXPECT_EQ(read_file(record_file()), text);  // reading writes nothing back
    }
}

TEST(InstanceRecord, WhatReadsAndHowTheListsAreFiltered) {
    // The first rows hold the outermost values that still fit: 2^32 - 1 for memoryMb, -2^63 for
    // lastPlayed and 2^64 - 1 for playSeconds. White space after the document is allowed, unlike
    // the other trailing text above.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"name":null})", std::string(DEFAULT_COMPACT)},
        {"{\"memoryMb\":4294967295,\"lastPlayed\":-9223372036854775808} \n\t\r\n",
         R"({"optimizations":null,"shaders":[],"resourcePacks":[],"mods":[],"memoryMb":4294967295,"lastPlayed":-9223372036854775808})"},
        {R"({"playSeconds":18446744073709551615,"extra":{"deep":[1]},"quarven":true})",
         R"({"optimizations":null,"shaders":[],"resourcePacks":[],"mods":[],"quarven":true,"playSeconds":18446744073709551615})"},
        // Known slugs once each in the file's order, case counting; optimizations as stored.
        {R"({"shaders":["pegasus","unknown","pegasus","bliss-shader"],"resourcePacks":["3D-Crops","3d-crops"],)"
         R"("mods":["particle-rain","simple-voice-chat"],"optimizations":["anything","anything","Sodium"]})",
         R"({"optimizations":["anything","anything","Sodium"],"shaders":["pegasus","bliss-shader"],"resourcePacks":["3d-crops"],)"
         R"("mods":["particle-rain","simple-voice-chat"]})"},
    };
    for (const auto& [text, read] : cases) {
        write_file(record_file(), text);
        EXPECT_EQ(mods::instance_compact(mods::get_instance(MODS_MC)), read) << text;
    }

    // A key that isn't a field is gone after the next save; so are dropped slugs.
    write_file(record_file(), R"({"shaders":["nope","pegasus"],"extra":1,"name":"Été"})");
    // Sets the optimizations alone, but the whole record is read and written again, which is why
    // the name survives while what the reader dropped can't come back.
    mods::set_instance_mods(MODS_MC, {"sodium"});
    EXPECT_EQ(read_file(record_file()), R"({
  "optimizations": [
    "sodium"
  ],
  "shaders": [
    "pegasus"
  ],
  "resourcePacks": [],
  "mods": [],
  "name": "Été"
})");

    // The reader from a value keeps the same rules.
    EXPECT_EQ(mods::instance_from_value(Json::parse(R"({"name":"A"})")).name, "A");
    // Given a value instead of a file, the reader throws and leaves the fallback to its caller;
    // get_instance turns the same fault into the default record.
    EXPECT_THROW(mods::instance_from_value(Json::parse(R"({"quarven":null})")), jsonutil::ReadError);
    EXPECT_THROW(mods::instance_from_value(Json::parse(R"([[],[],[],[]])")), jsonutil::ReadError);
}

TEST(InstanceRecord, WrittenFormsAreExact) {
    mods::save_instance(MODS_MC, {});
    EXPECT_EQ(read_file(record_file()), DEFAULT_TEXT);

    // Sets all fields but resourcePacks and mods, which stay empty to show that empty lists are
    // still written.
    mods::Instance full;
    full.optimizations = std::vector<std::string>{"sodium"};
    full.shaders = {"pegasus", "solas-shader"};
    full.name = "Caf\u00e9 \u65e5\u672c \U0001F600";
    full.loader = "neoforge";
    full.loaderVersion = "21.1.77";
    full.quarven = true;
    full.memoryMb = 4096;
    full.jvmArgs = "-Da=\"b c\" -Dpath=C:\\x";
    full.javaPath = "/opt/java/bin/java";
    full.notes = "line\nnext\ttab \x01 \x7f /";
    full.icon = "data:image/png;base64,AA==";
    full.playSeconds = 3600;
    // Negative and not zero, so it shows both that the field is signed and that a value is left
    // out for being 0, not for being below 1.
    full.lastPlayed = -1;
    mods::save_instance(MODS_MC, full);
    EXPECT_EQ(read_file(record_file()), "{\n"
                                        "  \"optimizations\": [\n    \"sodium\"\n  ],\n"
                                        "  \"shaders\": [\n    \"pegasus\",\n    \"solas-shader\"\n  ],\n"
                                        "  \"resourcePacks\": [],\n"
                                        "  \"mods\": [],\n"
                                        "  \"name\": \"Caf\u00e9 \u65e5\u672c \U0001F600\",\n"
                                        "  \"loader\": \"neoforge\",\n"
                                        "  \"loaderVersion\": \"21.1.77\",\n"
                                        "  \"quarven\": true,\n"
                                        "  \"memoryMb\": 4096,\n"
                                        "  \"jvmArgs\": \"-Da=\\\"b c\\\" -Dpath=C:\\\\x\",\n"
                                        "  \"javaPath\": \"/opt/java/bin/java\",\n"
                                        "  \"notes\": \"line\\nnext\\ttab \\u0001 \x7f /\",\n"
                                        "  \"icon\": \"data:image/png;base64,AA==\",\n"
                                        "  \"playSeconds\": 3600,\n"
                                        "  \"lastPlayed\": -1\n"
                                        "}");
    EXPECT_EQ(mods::instance_compact(mods::get_instance(MODS_MC)),
              "{\"optimizations\":[\"sodium\"],\"shaders\":[\"pegasus\",\"solas-shader\"],\"resourcePacks\":[],\"mods\":[],"
              "\"name\":\"Caf\u00e9 \u65e5\u672c \U0001F600\",\"loader\":\"neoforge\",\"loaderVersion\":\"21.1.77\","
              "\"quarven\":true,\"memoryMb\":4096,\"jvmArgs\":\"-Da=\\\"b c\\\" -Dpath=C:\\\\x\","
              "\"javaPath\":\"/opt/java/bin/java\",\"notes\":\"line\\nnext\\ttab \\u0001 \x7f /\","
              "\"icon\":\"data:image/png;base64,AA==\",\"playSeconds\":3600,\"lastPlayed\":-1}");
    EXPECT_EQ(mods::instance_value(full), Json::parse(mods::instance_compact(full)));

    // The interface gets the compact form; a key without a folder gets the default record.
    const auto answer = testkit::call("get_instance", {{"mc", MODS_MC}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), mods::instance_compact(mods::get_instance(MODS_MC)));
    EXPECT_EQ(testkit::call("get_instance", {{"mc", "1.20.1@none"}})->dump(), DEFAULT_COMPACT);
    // Asking for an unknown key answers with defaults but must not create its folder.
    EXPECT_FALSE(fs::exists(paths::instance_dir("1.20.1@none")));
}

class PlayTime : public ::testing::Test {
protected:
    // Ends in 123 milliseconds, so a lastPlayed rounded to whole seconds would be noticed.
    static constexpr std::int64_t NOW = 1700000000123;
    void SetUp() override {
        timing::set_wall_clock([] { return timing::Wall::time_point(std::chrono::milliseconds(NOW)); });
    }
    // An empty function takes the fixed clock away again, so it doesn't reach into tests that run
    // later in the same process.
    void TearDown() override { timing::set_wall_clock({}); }
};

TEST_F(PlayTime, IsAddedAndDatedAndNeverWraps) {
    mods::add_playtime(MODS_MC, 90);
    EXPECT_EQ(read_file(record_file()), R"({
  "optimizations": null,
  "shaders": [],
  "resourcePacks": [],
  "mods": [],
  "playSeconds": 90,
  "lastPlayed": 1700000000123
})");

    // Five below the largest 64-bit value, 18446744073709551615. Adding 10 would wrap round to 4;
    // the sum has to stop at the maximum instead.
    write_file(record_file(), R"({"name":"A","playSeconds":18446744073709551610})");
    mods::add_playtime(MODS_MC, 10);
    const auto record = mods::get_instance(MODS_MC);
    EXPECT_EQ(record.playSeconds, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(record.name, "A");

    // A save that fails is logged, not thrown.
    write_file(paths::instance_dir("1.21@file"), "a file where the folder belongs");
    // The instance folder's path is taken by a plain file, so nothing can be saved below it. The
    // call has to return normally, and the log carries the system's message for ENOTDIR.
    mods::add_playtime("1.21@file", 5);
    EXPECT_NE(read_file(paths::log_file()).find("] Couldn't save the playtime: Not a directory (os error 20)\n"),
              std::string::npos);
}

// Play time saved at game exit and a settings change at the same moment both survive.
TEST_F(PlayTime, ChangesAtTheSameTimeAreAllKept) {
    // The threads share the indexes 0 to 399 in steps of 8, so each index is used once: 200 odd
    // ones add a second and 200 even ones set the optimizations. As 8 is even, a thread stays with
    // one kind of change, which sets four adding threads against four others.
    constexpr int EACH = 200, THREADS = 8;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([t, &ready] {
            // Threads wait here until all eight have started, so that their changes really
            // overlap.
            ++ready;
            while (ready < THREADS) std::this_thread::yield();
            for (int i = t; i < 2 * EACH; i += THREADS) {
                if (i % 2) mods::add_playtime(MODS_MC, 1);
                else mods::set_instance_mods(MODS_MC, {std::string(mods::OPTIMIZATION_SLUGS[i % 8])});
            }
        });
    for (auto& t : threads) t.join();
    const auto record = mods::get_instance(MODS_MC);
    // Each change reads the record and writes it whole. If two could interleave, one would save an
    // old playSeconds over a newer one and the total would fall short of 200.
    EXPECT_EQ(record.playSeconds, static_cast<std::uint64_t>(EACH));
    // Which slug was written last depends on timing, so just the presence of a single one is
    // checked.
    EXPECT_TRUE(record.optimizations && record.optimizations->size() == 1);
}

TEST(InstanceRecord, SavesReplaceTheFileAndKeepAnUnreadableOne) {
    mods::save_instance(MODS_MC, {});
    const fs::path link = paths::instance_dir(MODS_MC) / "old.json";
    // Gives the same file a second name. Writing into the file would show through both names,
    // while putting a new file in its place leaves the old content under this one.
    fs::create_hard_link(record_file(), link);
    mods::set_instance_mods(MODS_MC, {"krypton"});
    EXPECT_EQ(read_file(link), DEFAULT_TEXT);  // replaced, not rewritten in place
    EXPECT_NE(read_file(record_file()), DEFAULT_TEXT);

    write_file(record_file(), R"({"name":"damaged)");
    // The damaged text reads as the default record, and saving over it would lose what the user
    // had. It is therefore set aside as instance.json.broken before the new record is written.
    mods::set_instance_mods(MODS_MC, {});
    EXPECT_EQ(read_file(paths::instance_dir(MODS_MC) / "instance.json.broken"), R"({"name":"damaged)");
    // The optimizations are an empty list here and not null: a chosen "none" is stored differently
    // from "never chosen".
    EXPECT_EQ(mods::instance_compact(mods::get_instance(MODS_MC)), R"({"optimizations":[],"shaders":[],"resourcePacks":[],"mods":[]})");
}

}  // namespace
