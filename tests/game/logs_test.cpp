/*
 * Drives the log commands for listing, reading and making a support copy, with files written into
 * the launcher's log folder and that of one instance. Helpers give those files fixed modification
 * times or gzip contents, so order, sizes and cut-off points can be worked out exactly. Name
 * checks and scrubbing are also called directly, and the last test sends the JSON records through
 * a read and a write. The listing test compares whole lists, so the data folder must hold no other
 * logs when it starts.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "core/commands.hpp"
#include "core/paths.hpp"
#include "game/logs.hpp"
#include "support/calls.hpp"

#include "support/round_trip.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using commands::Answer;
using testkit::write_file;

constexpr std::size_t SHOWN = logs::SHOWN;
// A version, "@" and a lowercase name. The tests below have "1.21@" and "1.21@Pack" refused.
const std::string LOGS_MC = "1.21@pack";

using testkit::call;
using testkit::refused;

// Where a request without an instance looks.
fs::path launcher_logs() { return paths::data_dir() / "logs"; }
fs::path game_logs() { return paths::instance_dir(LOGS_MC) / "logs"; }

// A log with a modification time `age` before a fixed point.
void log_file(const fs::path& p, std::string_view bytes, std::chrono::hours age) {
    // The order matters: writing updates the modification time, so the wanted one is set
    // afterwards. A larger age means an older file.
    write_file(p, bytes);
    fs::last_write_time(p, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(1'700'000'000s - age)));
}

// Compresses in one deflate call, so the buffer must hold the whole result from the start.
// compressBound gives the worst case for the data, and the extra 32 bytes leave room for the
// larger gzip header and trailer.
std::string gzip(std::string_view data) {
    std::string out(compressBound(static_cast<uLong>(data.size())) + 32, '\0');
    z_stream zs{};
    // Adding 16 to the window bits of 15 makes zlib write a gzip wrapper instead of its own. Level
    // 1 keeps the 64 MiB case quick.
    EXPECT_EQ(deflateInit2(&zs, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // zlib's input pointer isn't const by default, but deflate only reads through it.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    // The buffer was sized for the worst case, so it is cut to the bytes really written.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::vector<std::string> files_of(const Json& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["file"].get<std::string>());
    return out;
}

// Case is ignored, and a bare ".log" passes. Compressed names need the full ".log.gz", so "a.gz"
// fails, as do names with a path, a colon or a leading space.
TEST(Logs, LogNames) {
    const std::pair<std::string, bool> cases[] = {
        {"a.log", true},   {"x.txt", true},      {"2024-05-01-1.log.gz", true}, {"LATEST.LOG", true},
        {"abc", false},    {"log", false},       {".log", true},                {"../a.log", false},
        {"notes.md", false}, {" a.log", false},  {"a.gz", false},               {"a:b.log", false},
    };
    for (const auto& [name, ok] : cases) EXPECT_EQ(logs::is_log_name(name), ok) << name;
}

TEST(Logs, ListPinsTheCurrentLogsThenNewestFirst) {
    log_file(launcher_logs() / "launcher.old.log", "old", 1h);
    // Four hours older than launcher.old.log, so only pinning can put it first.
    log_file(launcher_logs() / "launcher.log", "now", 5h);
    EXPECT_EQ(files_of(*call("logs_list", Json::object())), (std::vector<std::string>{"launcher.log", "launcher.old.log"}));

    log_file(game_logs() / "latest.log", "latest", 3h);
    // Newer than latest.log, which must still come before it.
    log_file(game_logs() / "debug.log", "debug", 1h);
    log_file(game_logs() / "2024-05-01-1.log.gz", "x", 30h);
    log_file(game_logs() / "2024-05-02-1.log.gz", "x", 20h);
    // The pin needs the exact lowercase name: this file sorts by age, between those 20 and 30
    // hours old.
    log_file(game_logs() / "LATEST.LOG", "x", 25h);
    log_file(game_logs() / "notes.md", "x", 0h);
    // A folder and a symbolic link with valid log names must both stay out of the list.
    fs::create_directories(game_logs() / "old.log");
    fs::create_symlink(game_logs() / "debug.log", game_logs() / "link.log");

    const auto rows = call("logs_list", {{"mc", LOGS_MC}});
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(files_of(*rows), (std::vector<std::string>{"launcher.log", "launcher.old.log", "latest.log", "debug.log",
                                                         "2024-05-02-1.log.gz", "LATEST.LOG", "2024-05-01-1.log.gz"}));
    // Index 2 follows the two launcher logs. The size is the six bytes of "latest", and the time
    // is in milliseconds: 1,700,000,000 minus 10,800 seconds gives 1699989200000.
    const Json& latest = (*rows)[2];
    EXPECT_EQ(latest.dump(), Json({{"mc", LOGS_MC},
                                   {"file", "latest.log"},
                                   {"size", 6},
                                   {"modified", (1'700'000'000 - 3 * 3600) * 1000LL},
                                   {"path", (game_logs() / "latest.log").string()}})
                                 .dump());
    // Launcher logs belong to no instance, which is reported as null and not as an empty string.
    EXPECT_TRUE((*rows)[0]["mc"].is_null());

    EXPECT_EQ(call("logs_list", {{"mc", ""}})->size(), 2u) << "empty mc means no instance";
    EXPECT_EQ(call("logs_list", {{"mc", "1.21@Pack"}}), refused("That doesn't look like a Minecraft version."));
    // With the folders gone, the answer is an empty list and not an error.
    fs::remove_all(paths::data_dir());
    EXPECT_EQ(call("logs_list", {{"mc", LOGS_MC}}), Answer(Json::array()));
}

TEST(Logs, ReadRefusals) {
    // A folder with a valid log name gets the same answer as a missing file.
    fs::create_directories(game_logs() / "old.log");
    const std::pair<Json, std::string> cases[] = {
        {{{"mc", "1.21@"}, {"file", "latest.log"}}, "That doesn't look like a Minecraft version."},
        {{{"mc", LOGS_MC}, {"file", "../latest.log"}}, "That doesn't look like a log file."},
        {{{"file", "notes.md"}}, "That doesn't look like a log file."},
        {{{"mc", LOGS_MC}, {"file", "latest.log"}}, "That log isn't there anymore."},
        {{{"mc", LOGS_MC}, {"file", "old.log"}}, "That log isn't there anymore."},
    };
    // Both commands must refuse alike, since either one would otherwise be a way around the checks
    // of the other.
    for (const auto& [args, sentence] : cases) {
        EXPECT_EQ(call("log_read", args), refused(sentence)) << args.dump();
        EXPECT_EQ(call("log_support", args), refused(sentence)) << args.dump();
    }
}

// The window of the last 3 MiB starts after its first line feed; "\r\n" comes back as "\n".
TEST(Logs, ReadShowsTheLastThreeMebibytesFromALineStart) {
    // Seven bytes short because "ab\r\ncd\n" is seven bytes long, which makes the first log
    // exactly SHOWN bytes.
    const std::string body(SHOWN - 7, 'b');
    struct Case {
        const char* what;
        std::string log;
        std::string text;
        bool truncated;
    };
    // One byte more pushes "x" out of the window, and the rest of its line is dropped with it, so
    // the text starts at "cd". With a line feed right at the cut, only that byte goes and "ab"
    // survives whole. A window without any line feed is shown complete, because skipping to a line
    // start would leave nothing. The byte 0xFF becomes the three-byte replacement character.
    const Case cases[] = {
        {"exactly 3 MiB", "ab\r\ncd\n" + body, "ab\ncd\n" + body, false},
        {"one byte more", "xab\r\ncd\n" + body, "cd\n" + body, true},
        {"line feed right at the cut", "x\nab\r\ncd" + body, "ab\ncd" + body, true},
        {"no line feed in the window", "\nx" + std::string(SHOWN, 'c'), std::string(SHOWN, 'c'), true},
        {"invalid bytes", "a\xff\r\nb", "a\xEF\xBF\xBD\nb", false},
    };
    for (const auto& c : cases) {
        write_file(launcher_logs() / "launcher.log", c.log);
        const auto a = call("log_read", {{"file", "launcher.log"}});
        ASSERT_TRUE(a) << c.what << ": " << a.error();
        EXPECT_EQ((*a)["text"].get<std::string>(), c.text) << c.what;
        EXPECT_EQ((*a)["truncated"], c.truncated) << c.what;
    }
}

TEST(Logs, HugePlainLogShowsItsEnd) {
    const fs::path p = game_logs() / "latest.log";
    // The file has to exist first, because the open below doesn't create it.
    write_file(p, "");
    {
        // Sparse: 70 MiB without writing them.
        const int fd = ::open(p.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // The hole reads as zero bytes without a line feed, so the first one in the window is the
        // one after "cut line". That leaves just the last line. At about 70 MiB the file is also
        // larger than the limit for decompressed data, which must not hide the end of a plain log.
        ASSERT_EQ(::ftruncate(fd, (70 << 20) - 32), 0);
        ::close(fd);
    }
    const std::string end = "cut line\nthe last line\r\n";
    {
        // Append mode puts the text after the hole.
        std::FILE* f = std::fopen(p.c_str(), "ab");
        std::fwrite(end.data(), 1, end.size(), f);
        std::fclose(f);
    }
    const auto a = call("log_read", {{"mc", LOGS_MC}, {"file", "latest.log"}});
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(*a, Json({{"text", "the last line\n"}, {"truncated", true}}));
}

TEST(Logs, GzipLogs) {
    write_file(game_logs() / "small.log.gz", gzip("[12:00] Started\r\nDone\r\n"));
    EXPECT_EQ(call("log_read", {{"mc", LOGS_MC}, {"file", "small.log.gz"}}),
              Answer(Json({{"text", "[12:00] Started\nDone\n"}, {"truncated", false}})));

    // Decompressed data is read up to 64 MiB: the window ends there.
    std::string line(63, 'a');
    // Now 64 bytes, which divides both 3 MiB and 64 MiB evenly, so lines end exactly at the cap.
    line += '\n';
    std::string big;
    big.reserve((64 << 20) + 16);
    while (big.size() < logs::READ_CAP) big += line;
    // Must not appear in the text, as it lies past the cap.
    big += "BEYOND THE CAP\n";
    write_file(game_logs() / "big.log.gz", gzip(big));
    const auto a = call("log_read", {{"mc", LOGS_MC}, {"file", "big.log.gz"}});
    ASSERT_TRUE(a) << a.error();
    const auto text = (*a)["text"].get<std::string>();
    // The window opens at the start of a line but is still cut after its first line feed, which
    // costs one full line: 3145728 - 64 = 3145664 bytes.
    EXPECT_EQ(text.size(), SHOWN - line.size());
    // Searches for a character other than "a" and the line feed, so any piece of the text past the
    // cap would be found.
    EXPECT_EQ(text.find_first_not_of(line), std::string::npos);
    EXPECT_TRUE((*a)["truncated"]);

    const std::string good = gzip(std::string(5000, 'z'));
    // The last case keeps the ten-byte gzip header and spoils what follows, so the failure comes
    // from the data and not from a missing signature.
    const std::pair<const char*, std::string> damaged[] = {
        {"not gzip", "plain text, not compressed"},
        {"empty", ""},
        {"cut short", good.substr(0, good.size() / 2)},
        {"bad data", good.substr(0, 10) + std::string(good.size() - 10, '\x5a')},
    };
    for (const auto& [what, bytes] : damaged) {
        // The uppercase ending must still select decompression; read as plain text, these bytes
        // would be shown instead of refused.
        write_file(game_logs() / "bad.log.GZ", bytes);
        EXPECT_EQ(call("log_read", {{"mc", LOGS_MC}, {"file", "bad.log.GZ"}}), refused("Couldn't read the log. It may be damaged."))
            << what;
    }
}

// Names come from three places: the system user, the accounts file and the list passed in. The
// first becomes <you>, the other two <player>.
TEST(Logs, SupportCopyScrubsSecretsAndNames) {
    ::setenv("USER", "alice", 1);
    ::unsetenv("USERNAME");
    // Only the first account has a usable name; the malformed ones are skipped without giving up
    // on the rest.
    write_file(paths::data_dir() / "accounts.json",
               R"({"accounts": [{"name": "Steve99"}, {"name": 7}, "x", {"id": "n"}], "active": 0})");
    // Spaces around a name are trimmed. "ab" and "éé" are left alone in the text: both have two
    // characters, although the second takes four bytes. "a.b+c" is matched literally, so "aXb+c"
    // stays.
    const std::vector<std::string> names{"Crafter", "  Zoë ", "ab", "<b>", "éé", "a.b+c"};
    const std::pair<std::string, std::string> cases[] = {
        {"--accessToken eyJabc.def --username Steve99 x", "--accessToken <token> --username <player> x"},
        {"auth eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4eXoifQ.c2ln end", "auth <token> end"},
        {"[main] Setting user:   Someone", "[main] Setting user:   <player>"},
        {"069a79f4-44e9-4726-a5be-fca90e38aaf5 / 069A79F444E94726A5BEFCA90E38AAF5", "<uuid> / <uuid>"},
        {"at /Users/someone/Library and x/Users/b", "at /Users/<you>/Library and x/Users/b"},
        {"C:\\Users\\Bob\\AppData /home/bob/.minecraft", "C:\\Users\\<you>\\AppData /home/<you>/.minecraft"},
        {"/opt/alice/game: ALICE said alicex", "/opt/<you>/game: <you> said alicex"},
        {"steve99 joined", "<player> joined"},
        {"Crafter,Crafter crafter CrafterX Crafter_2 2Crafter", "<player>,<player> <player> CrafterX Crafter_2 2Crafter"},
        {"zoë ab <b> éé", "<player> ab <b> éé"},
        {"a.b+c aXb+c", "<player> aXb+c"},
    };
    // Names match whole words in any case, and digits and underscores count as part of a word:
    // "crafter" is replaced, "Crafter_2" and "2Crafter" aren't.
    for (const auto& [in, out] : cases) EXPECT_EQ(logs::sanitize(in, names), out) << in;

    // An unreadable accounts file, even one nested 100,000 levels deep, costs only its own names:
    // Steve99 stays while the other two are still replaced.
    for (const std::string& bad : {std::string("{not json"), testkit::nested_json(100'000)}) {
        write_file(paths::data_dir() / "accounts.json", bad);
        EXPECT_EQ(logs::sanitize("Steve99 Crafter alice", {"Crafter"}), "Steve99 <player> <you>");
    }

    // The accounts file is still the damaged one from the loop, so "Crafter" can only come from
    // the request.
    write_file(launcher_logs() / "launcher.log", "Crafter joined as alice\r\n");
    EXPECT_EQ(call("log_support", {{"file", "launcher.log"}, {"names", {"Crafter"}}}), Answer(Json("<player> joined as <you>\n")));
    // Null means no extra names, and the system user is still replaced.
    EXPECT_EQ(call("log_support", {{"file", "launcher.log"}, {"names", nullptr}}), Answer(Json("Crafter joined as <you>\n")));
}

// Comparing bytes catches a changed field order, a null "mc" that gets left out, and a millisecond
// time squeezed into 32 bits.
TEST(LogRecords, RealisticDocumentsComeBackByteIdentical) {
    using testkit::rewritten;
    const testkit::RoundTrip cases[] = {
        {"LogFile", rewritten<logs::LogFile>,
         R"({"mc":"1.21.4","file":"2025-04-12-3.log.gz","size":48213,"modified":1744460788123,"path":"/home/alex/.config/QuarvenLauncher/instances/1.21.4/logs/2025-04-12-3.log.gz"})"},
        {"LogFile (launcher)", rewritten<logs::LogFile>,
         R"({"mc":null,"file":"launcher.log","size":912,"modified":1744460790001,"path":"/home/alex/.config/QuarvenLauncher/logs/launcher.log"})"},
        {"LogText", rewritten<logs::LogText>,
         R"({"text":"[12:21:05] [Render thread/INFO]: Setting user: Alex\n[12:21:06] [Render thread/INFO]: Backend library: LWJGL version 3.3.3\n","truncated":true})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.rewrite(c.document), c.document) << c.record;
}

}  // namespace
