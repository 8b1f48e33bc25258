/*
 * Checks the server list's network and icon code from the smallest pieces up: address splitting
 * and VarInt framing as pure functions, then whole status exchanges against a loopback game
 * server, then the icon lookup built on them. An icon request is checked for a valid address,
 * answered from a cache file while that is fresh, then asked of the game server and last of the
 * mcsrvstat fake. Most tests of the icon lookup hold a worldkit::Services, which points the API at
 * that fake and freezes the wall clock, so it has to exist before anything is cached or requested.
 * Network waits run on a separate clock and take real time.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "support/calls.hpp"
#include "world/world_kit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::GameReply;
using fake::GameServer;
using testkit::failure_of;
using worldkit::log_lines;

// For exchanges that are meant to run out of time or end at once. It has to stay well above the
// 100ms trickle interval used below, so that a slow peer fails on the total time and not on a
// single late byte.
constexpr auto SHORT_WAIT = 300ms;

// Takes ints so that values above 127 and computed ones such as port >> 8 can be listed without
// narrowing errors. Appending one char at a time also keeps zero bytes, which a string literal
// without a length would end at.
std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (const int b : list) out += static_cast<char>(b);
    return out;
}

TEST(ServerPing, SplitHostTakesHostAndPort) {
    // A port that can't be used falls back to 25565 instead of failing: 65535 is kept, 65536 is
    // not, while 0, a leading plus and leading zeros are accepted. More than one colon without
    // brackets means a bare IPv6 address, so 2001:db8::1 stays whole and its last group isn't
    // taken for a port. An opening bracket that is never closed leaves the text as it is.
    const std::tuple<std::string, std::string, int> cases[] = {
        {"play.example.com", "play.example.com", 25565},
        {"play.example.com:25570", "play.example.com", 25570},
        {"play.example.com:", "play.example.com", 25565},
        {"play.example.com:abc", "play.example.com", 25565},
        {"play.example.com:70000", "play.example.com", 25565},
        {"play.example.com:65536", "play.example.com", 25565},
        {"play.example.com:65535", "play.example.com", 65535},
        {"play.example.com:-1", "play.example.com", 25565},
        {"play.example.com:+", "play.example.com", 25565},
        {"play.example.com:+25570", "play.example.com", 25570},
        {"play.example.com:0", "play.example.com", 0},
        {"play.example.com:0000025570", "play.example.com", 25570},
        {"play.example.com:99999999999999999999", "play.example.com", 25565},
        {"[2001:db8::1]:25570", "2001:db8::1", 25570},
        {"[::1]", "::1", 25565},
        {"[::1]x", "::1", 25565},
        {"[::1]:", "::1", 25565},
        {"[::1]:x:1", "::1", 25565},
        {"2001:db8::1", "2001:db8::1", 25565},
        {"[::1", "[::1", 25565},
        {"a:b", "a", 25565},
        {":25565", "", 25565},
        {"", "", 25565},
    };
    for (const auto& [text, host, port] : cases) {
        const auto [h, p] = servers::split_host(text);
        EXPECT_EQ(h, host) << text;
        EXPECT_EQ(p, port) << text;
    }
}

TEST(ServerPing, VarIntsAndFrames) {
    // Seven bits go into each byte, lowest first, and the top bit says that more follow. 128 has
    // seven zero bits and then a 1, hence 0x80 0x01. Negative numbers are encoded as their
    // unsigned 32-bit pattern, so -1 takes all five bytes and the last holds just the four bits
    // left over.
    const std::pair<std::int32_t, std::string> encoded[] = {
        {0, bytes({0x00})},
        {127, bytes({0x7F})},
        {128, bytes({0x80, 0x01})},
        {2147483647, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x07})},
        {-1, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
    };
    for (const auto& [value, wire] : encoded) {
        EXPECT_EQ(servers::varint(value), wire) << value;
        std::size_t pos = 0;
        // The tail makes sure that reading stops at the end of the number and leaves pos on the
        // first byte after it, where the next field of a packet would start.
        EXPECT_EQ(servers::read_varint_buf(wire + "tail", pos), value);
        EXPECT_EQ(pos, wire.size());
    }
    std::size_t pos = 0;
    // Four bytes carry 28 bits, so the fifth has room for four more. The higher bits of 0x7F are
    // dropped rather than refused, and the result equals that of 0x0F.
    EXPECT_EQ(servers::read_varint_buf(bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), pos), -1);

    // The fifth byte decides between the two errors: with its top bit set the number is too long,
    // even when the input ends right there as in the first row. Input that ends earlier while a
    // byte is still promised is a short packet.
    const std::pair<std::string, std::string> failing[] = {
        {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x80}), "VarInt too long"},
        {bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x00}), "VarInt too long"},
        {"", "short packet"},
        {bytes({0x80}), "short packet"},
        {bytes({0xFF, 0xFF, 0xFF, 0xFF}), "short packet"},
    };
    for (const auto& [wire, error] : failing) {
        pos = 0;
        EXPECT_EQ(failure_of([&] { servers::read_varint_buf(wire, pos); }), error);
    }

    EXPECT_EQ(servers::packet(0, ""), bytes({0x01, 0x00}));
    // The explicit 8 keeps the zero at the end of the payload, which the plain literal would lose.
    // The length in front counts the id as well: 1 + 8 gives 0x09.
    EXPECT_EQ(servers::packet(1, std::string("QUARVEN\0", 8)), bytes({0x09, 0x01}) + std::string("QUARVEN\0", 8));
    const std::string long_payload(200, 'x');
    // 200 bytes and the id make 201, which no longer fits seven bits: 201 is 128 + 73, so the
    // length becomes 0xC9 0x01.
    EXPECT_EQ(servers::packet(5, long_payload), bytes({0xC9, 0x01, 0x05}) + long_payload);
}

TEST(ServerPing, SendsTheHandshakeStatusRequestAndPing) {
    GameServer game;
    const auto answer = serverlist::status_ping("localhost", static_cast<std::uint16_t>(game.port()), SHORT_WAIT);
    EXPECT_EQ(answer.status, GameReply{}.status);
    EXPECT_LT(answer.latency, 1000u);

    const std::uint16_t port = static_cast<std::uint16_t>(game.port());
    // Packet id 0, then -1 as a VarInt for the protocol version, the host's length 9 and its text,
    // the port with its high byte first, and 1 for the status state. That is 7 + 9 + 3 = 19 bytes,
    // which the frame length in front has to match.
    const std::string handshake = bytes({0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x09}) + "localhost" +
                                  bytes({port >> 8, port & 0xFF, 0x01});
    const std::string expected = fake::game_varint(static_cast<std::uint32_t>(handshake.size())) + handshake +
                                 bytes({0x01, 0x00}) + bytes({0x09, 0x01}) + std::string("QUARVEN\0", 8);
    // The fake keeps one entry per connection, so the handshake, the status request and the ping
    // have to arrive on the same one.
    ASSERT_EQ(game.received().size(), 1u);
    EXPECT_EQ(game.received()[0], expected);

    // The status-only exchange stops after the status.
    EXPECT_EQ(servers::status_only("localhost", port, SHORT_WAIT), GameReply{}.status);
    // The ping frame is the last 10 bytes: its length, its id and the 8-byte payload. Without them
    // both exchanges send the same.
    EXPECT_EQ(game.received().at(1), expected.substr(0, expected.size() - 10));
}

// Each faulty answer ends in a clean error or a result, never a crash.
TEST(ServerPing, FaultyAnswersGiveCleanErrors) {
    const std::string ok = fake::status_frame("{}");
    // With id and string length the frame body comes to exactly 2097152 bytes, 2^21, the largest
    // that is accepted.
    const std::string big_string(2097152 - 4, 's');  // id 1 byte, length 3 bytes
    struct Case {
        std::string name;
        GameReply reply;
        std::string ping;  // status_ping's outcome: "ok:{status}" or the error
        std::string only;  // status_only's
    };
    // Sends the given bytes in place of a proper status frame and then closes, so a reader that
    // wants more than was sent gets an end of file at once and doesn't sit out its 2s.
    const auto raw = [](std::string frame) {
        GameReply r;
        r.raw = std::move(frame);
        r.close_after_status = true;
        return r;
    };
    // The row for 2^21+1 sends ten bytes of body and still gets the length error, so the length is
    // judged before the body is awaited. A negative string length counts as an empty string, and
    // invalid UTF-8 is replaced by U+FFFD, neither being an error. The two functions word an
    // unexpected packet differently, which is why each row holds both outcomes.
    const std::vector<Case> cases{
        {"length 0", raw(bytes({0x00})), "bad status packet length 0", "bad status packet length 0"},
        {"length -1", raw(bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})), "bad status packet length -1", "bad status packet length -1"},
        {"length 2^21+1", raw(fake::game_varint(2097153) + std::string(10, '\0')), "bad status packet length 2097153",
         "bad status packet length 2097153"},
        {"length 2^21", raw(fake::status_frame(big_string)), "ok:" + big_string, "ok:" + big_string},
        {"id 1", raw(fake::game_frame(1, fake::game_varint(2) + "{}")), "unexpected packet", "unexpected packet 1"},
        {"string past the frame", raw(fake::game_frame(0, fake::game_varint(50) + "{}")), "short status string",
         "short status string"},
        {"negative string length", raw(fake::game_frame(0, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}) + "{}")), "ok:", "ok:"},
        {"invalid UTF-8", raw(fake::status_frame("a\xFF" "b")), "ok:a\uFFFDb", "ok:a\uFFFDb"},
        {"six-byte length", raw(bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x00})), "VarInt too long", "VarInt too long"},
        {"six-byte id", raw(fake::game_varint(8) + bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x00, 0x00})),
         "VarInt too long", "VarInt too long"},
        {"frame ends in the id", raw(fake::game_varint(1) + bytes({0x80})), "short packet", "short packet"},
    };
    for (const auto& c : cases) {
        GameServer game(c.reply);
        const auto port = static_cast<std::uint16_t>(game.port());
        // The "ok:" in front keeps an empty status apart from an error text. Each call opens a
        // connection of its own to the same fake, which answers both alike.
        const auto outcome = [&](bool ping) {
            try {
                return "ok:" + (ping ? serverlist::status_ping("127.0.0.1", port, 2s).status
                                     : servers::status_only("127.0.0.1", port, 2s));
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
        };
        EXPECT_EQ(outcome(true), c.ping) << c.name;
        EXPECT_EQ(outcome(false), c.only) << c.name;
    }
}

TEST(ServerPing, AnAnswerCutAnywhereFails) {
    const std::string whole = fake::status_frame(R"({"description":"hi"})");
    // Starts at 0, a connection closed without a single byte, and stops one short of the whole
    // frame, which would succeed. Cuts inside the length, the id and the text have to give the
    // same error.
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        GameReply reply;
        reply.raw = whole.substr(0, cut);
        reply.close_after_status = true;
        GameServer game(reply);
        EXPECT_EQ(failure_of([&] { servers::status_only("127.0.0.1", static_cast<std::uint16_t>(game.port()), 2s); }),
                  "unexpected end of file")
            << cut;
    }
}

TEST(ServerPing, PongFaultsKeepTheStatusOrTimeOut) {
    GameReply long_pong;
    long_pong.pong_length = 65;
    GameReply closing;
    closing.close_after_status = true;
    // Once the status has been read, a pong of the wrong length or a closed connection costs
    // nothing: the status is returned, still with a latency.
    for (const GameReply& reply : {long_pong, closing}) {
        GameServer game(reply);
        const auto answer = serverlist::status_ping("127.0.0.1", static_cast<std::uint16_t>(game.port()), 2s);
        EXPECT_EQ(answer.status, reply.status);
        EXPECT_LT(answer.latency, 1000u);
    }

    GameReply silent_pong;
    silent_pong.no_pong = true;
    GameReply slow_pong;
    slow_pong.pong_trickle = 100ms;
    // Running out of time is treated differently from a faulty pong: the whole call fails although
    // the status has already arrived. The trickled pong shows that the wait is one deadline for
    // the exchange, since each 100ms gap alone would fit into the 300ms.
    for (const GameReply& reply : {silent_pong, slow_pong}) {
        GameServer game(reply);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(failure_of([&] { serverlist::status_ping("127.0.0.1", static_cast<std::uint16_t>(game.port()), SHORT_WAIT); }),
                  "timed out");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    }

    // One byte per interval of the status itself.
    GameReply slow_status;
    slow_status.status_trickle = 100ms;
    GameServer game(slow_status);
    EXPECT_EQ(failure_of([&] { servers::status_only("127.0.0.1", static_cast<std::uint16_t>(game.port()), SHORT_WAIT); }),
              "timed out");
}

TEST(ServerPing, ConnectsOverEveryResolvedAddress) {
    // A port that was bound and closed again refuses at once, so this fails with the system's
    // error and not by running out of time.
    EXPECT_EQ(failure_of([] { servers::status_only("127.0.0.1", static_cast<std::uint16_t>(worldkit::closed_port()), SHORT_WAIT); }),
              "Connection refused (os error 111)");
    // "localhost" may name ::1 first; the fake listens on 127.0.0.1 only.
    GameServer game;
    EXPECT_EQ(servers::status_only("localhost", static_cast<std::uint16_t>(game.port()), 2s), GameReply{}.status);

    // Here the connection succeeds and the answer never comes, so the deadline has to cover the
    // reading as well as the connecting.
    GameReply silent;
    silent.silent = true;
    GameServer quiet(silent);
    EXPECT_EQ(failure_of([&] { servers::status_only("127.0.0.1", static_cast<std::uint16_t>(quiet.port()), SHORT_WAIT); }),
              "timed out");
}

TEST(ServerPing, AWaitEndsWhenCancelled) {
    GameReply silent;
    silent.silent = true;
    GameServer game(silent);
    const tasks::Cancel cancel;
    // The deadline is 60s away, so an end within the 5s checked below can come from the cancel
    // alone.
    servers::Connection c("127.0.0.1", static_cast<std::uint16_t>(game.port()), tasks::Clock::now() + 60s, cancel);
    std::thread stop([&] {
        std::this_thread::sleep_for(100ms);
        cancel.cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    // The fake never sends anything, so this one byte keeps the read blocked until the other
    // thread cancels.
    EXPECT_EQ(failure_of([&] { c.read_exact(1); }), "cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // The thread uses cancel by reference and has to finish before that goes out of scope.
    // Destroying a std::thread that was not joined would also end the whole test program.
    stop.join();
}

// ---------------------------------------------------------------------------------------------

TEST(ServerIcons, CacheFilesAndEntries) {
    const fs::path folder = paths::data_dir() / "server-icons";
    EXPECT_EQ(servers::cache_file("Play.Example.com:25565"), folder / "play.example.com_25565.json");
    // The colon becomes an underscore in the file name, so these two addresses share one cache
    // file.
    EXPECT_EQ(servers::cache_file("a:1"), servers::cache_file("a_1"));

    // Holds the clock still, so the time written to the file can be compared exactly.
    worldkit::Services s;
    servers::write_cache("a:1", "data:image/png;base64,AAAA");
    EXPECT_EQ(testkit::read_file(folder / "a_1.json"),
              fmt::format(R"({{"fetched":{},"icon":"data:image/png;base64,AAAA"}})", s.now_ms()));
    EXPECT_EQ(servers::read_cache("a_1")->icon, "data:image/png;base64,AAAA");
    // Having no icon is stored too, as null. That lets a later lookup tell a known miss from an
    // address never asked about.
    servers::write_cache("a:1", std::nullopt);
    EXPECT_EQ(testkit::read_file(folder / "a_1.json"), fmt::format(R"({{"fetched":{},"icon":null}})", s.now_ms()));

    // The bool says whether the file counts as an entry at all. A numeric time is required, while
    // a missing icon reads as none. An icon that isn't a well-formed PNG data URL discards the
    // whole entry instead of turning it into a miss.
    const std::pair<std::string, bool> files[] = {
        {R"({"fetched":5})", true},
        {R"({"fetched":5,"icon":null,"other":1})", true},
        {R"({"icon":"data:image/png;base64,AAAA"})", false},
        {"not json", false},
        {R"({"fetched":"5"})", false},
        {R"x({"fetched":5,"icon":"javascript:alert(1)"})x", false},
        {R"({"fetched":5,"icon":"data:image/png;base64,A A"})", false},
    };
    for (const auto& [text, entry] : files) {
        testkit::write_file(folder / "b.json", text);
        EXPECT_EQ(servers::read_cache("b").has_value(), entry) << text;
    }
}

TEST(ServerIcons, Freshness) {
    constexpr std::int64_t NOW = 1'700'000'000'000, MIN = 60'000, HOUR = 60 * MIN;
    // An entry with an icon lasts 24 hours and one without lasts 60 minutes, and the exact limit
    // is already stale. Times ahead of now, as after the clock was set back, pass at 5 minutes but
    // not at 10; otherwise such an entry could stay fresh for far too long.
    const std::tuple<std::int64_t, bool, bool> cases[] = {
        {NOW - 24 * HOUR + MIN, true, true},
        {NOW - 24 * HOUR, true, false},
        {NOW - 59 * MIN, false, true},
        {NOW - 60 * MIN, false, false},
        {NOW + MIN, true, true},
        {NOW + MIN, false, true},
        {NOW + 5 * MIN, true, true},
        {NOW + 10 * MIN, true, false},
        {NOW + 10 * MIN, false, false},
    };
    for (const auto& [fetched, with_icon, fresh] : cases) {
        const servers::Cached entry{fetched, with_icon ? std::optional<std::string>("data:image/png;base64,A") : std::nullopt};
        EXPECT_EQ(servers::is_fresh(entry, NOW), fresh) << (fetched - NOW) / MIN << " min, icon " << with_icon;
    }
}

TEST(ServerIcons, CleanIconKeepsOnlyPngDataUrls) {
    // Whitespace is removed, including the Unicode spaces U+00A0 and U+3000, and data must remain
    // after the prefix, whose case matters. The limit of 262144 bytes covers the whole URL and is
    // applied after the removal: the last row starts 2 bytes over it and passes.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"data:image/png;base64,AB\nCD\r\n", "data:image/png;base64,ABCD"},
        {" data:image/png;base64,\u00a0AB\u3000", "data:image/png;base64,AB"},
        {"data:image/png;base64,", std::nullopt},
        {"data:image/png;base64, \n", std::nullopt},
        {"data:image/jpeg;base64,AAAA", std::nullopt},
        {"DATA:image/png;base64,AAAA", std::nullopt},
        {worldkit::icon_of_size(262144), worldkit::icon_of_size(262144)},
        {worldkit::icon_of_size(262145), std::nullopt},
        {worldkit::icon_of_size(262144) + "\n\n", worldkit::icon_of_size(262144)},
    };
    for (const auto& [text, icon] : cases) EXPECT_EQ(servers::clean_icon(text), icon) << text.substr(0, 40);
}

TEST(ServerIcons, RefusesBadAddressesBeforeAnyWork) {
    worldkit::Services s;
    for (const auto& address : worldkit::refused_addresses())
        EXPECT_EQ(testkit::refusal(testkit::call("server_icon", {{"host", address}})),
                  "That server address doesn't look right.")
            << address;
    // Neither a request nor a cache folder may come from a refused address.
    EXPECT_EQ(s.mcsrvstat.count(), 0u);
    EXPECT_FALSE(fs::exists(paths::data_dir() / "server-icons"));
    EXPECT_TRUE(servers::valid_address("[::1]:25565"));
    // 255 characters is the longest address accepted; the refused list holds one of 256.
    EXPECT_TRUE(servers::valid_address(std::string(255, 'a')));
}

TEST(ServerIcons, FromTheServerCachedForADay) {
    worldkit::Services s;
    GameReply reply;
    reply.status = R"({"favicon":"data:image/png;base64,AB\nCD"})";
    GameServer game(reply);
    // Spaces and capitals are there on purpose: the entry must be found below under the trimmed,
    // lower-case address.
    const std::string host = "  LocalHost:" + std::to_string(game.port()) + " ";

    EXPECT_EQ(servers::server_icon(host, 2s), "data:image/png;base64,ABCD");
    EXPECT_EQ(servers::read_cache("localhost:" + std::to_string(game.port()))->icon, "data:image/png;base64,ABCD");
    // One minute short of a day the cache still answers and the connection count stays at 1. The
    // further minute reaches exactly 24 hours, and the server is asked again.
    s.advance(24h - 1min);
    EXPECT_EQ(testkit::call("server_icon", {{"host", host}}), commands::Answer(Json("data:image/png;base64,ABCD")));
    EXPECT_EQ(game.connections(), 1u);
    s.advance(1min);
    EXPECT_EQ(servers::server_icon(host, 2s), "data:image/png;base64,ABCD");
    EXPECT_EQ(game.connections(), 2u);
    EXPECT_EQ(s.mcsrvstat.count(), 0u);
    EXPECT_TRUE(log_lines().empty());
}

TEST(ServerIcons, AskMcsrvstatForAnIconTheServerLacks) {
    worldkit::Services s;
    s.answer(fake::Reply::json({{"online", true}, {"icon", "data:image/png;base64,FROMAPI"}}));
    // A JPEG, a prefix without data and no favicon at all count alike as having no icon, so each
    // leads to the API.
    for (const std::string status : {R"({"favicon":"data:image/jpeg;base64,AAAA"})", R"({"favicon":"data:image/png;base64,"})",
                                     R"({"description":"no icon"})"}) {
        GameReply reply;
        reply.status = status;
        GameServer game(reply);
        const std::string host = "LocalHost:" + std::to_string(game.port());
        EXPECT_EQ(servers::server_icon(host, 2s), "data:image/png;base64,FROMAPI") << status;
        // The API gets the address with its capitals, unlike the cache, whose file names are lower
        // case.
        EXPECT_EQ(s.targets().back(), "/3/" + host);
    }
    EXPECT_TRUE(log_lines().empty());
}

TEST(ServerIcons, NoIconFromEitherSource) {
    worldkit::Services s;
    s.answer(fake::Reply::status_only(503));
    const std::string host = "localhost:" + std::to_string(worldkit::closed_port());

    // Both sources fail, and each leaves one line in the log.
    EXPECT_EQ(servers::server_icon(host, SHORT_WAIT), std::nullopt);
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Server ping " + host + ": Connection refused (os error 111)");
    EXPECT_EQ(lines[1], "mcsrvstat " + host + ": " + s.mcsrvstat.url() + "/3/" + host + " answered 503 Service Unavailable");
    // The entry exists and holds no icon, which is what keeps the next 59 minutes free of requests
    // and of new log lines.
    EXPECT_EQ(servers::read_cache(host)->icon, std::nullopt);

    s.advance(59min);
    EXPECT_EQ(servers::server_icon(host, SHORT_WAIT), std::nullopt);
    EXPECT_EQ(s.mcsrvstat.count(), 1u);
    EXPECT_EQ(log_lines().size(), 2u);

    // A server that answers without an icon while mcsrvstat fails: null, nothing logged.
    GameServer game;
    EXPECT_EQ(servers::server_icon("127.0.0.1:" + std::to_string(game.port()), 2s), std::nullopt);
    // The API was asked and failed again, yet the log didn't grow: its failure is logged when the
    // server couldn't be reached either.
    EXPECT_EQ(s.mcsrvstat.count(), 2u);
    EXPECT_EQ(log_lines().size(), 2u);
}

}  // namespace
