#include <gtest/gtest.h>

#include <thread>

#include "core/jsonutil.hpp"
#include "support/calls.hpp"
#include "world/world_kit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::GameReply;
using fake::GameServer;
using serverlist::CustomServer;
using serverlist::ServerStatus;
using worldkit::log_lines;

// The list's own wording: the status command refuses the same kind of address with the first
// sentence's text alone.
const std::string BAD_LIST_ADDRESS =
    "That server address doesn't look right. Use something like play.example.com or play.example.com:25565.";
const std::string BAD_NAME = "Give the server a name (up to 40 characters).";
// The ping limit for tests that needn't wait out the real one, which the last test measures at 5
// seconds or more.
constexpr auto SHORT = 300ms;

fs::path list_file() {
    // Worked out at each call, so it follows the data folder in force at that moment.
    return paths::data_dir() / "servers.json";
}

// The string constructor can repeat only a single byte, and a letter such as é takes two in UTF-8.
std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

commands::Answer add(const std::string& name, const std::string& address) {
    // Goes through the command rather than the function, so a refusal comes back as an answer
    // whose sentence can be compared.
    return testkit::call("servers_custom_add", {{"name", name}, {"address", address}});
}

// A list of n hand-written entries s0.example.com, s1.example.com, ...
void write_list(std::size_t n) {
    std::vector<CustomServer> list;
    // Saving directly skips the checks made on adding, so a list can be made longer than the limit
    // of 30.
    for (std::size_t i = 0; i < n; ++i) list.push_back({"S", fmt::format("s{}.example.com", i), 1});
    serverlist::save_custom(list);
}

TEST(CustomServers, FileBytes) {
    serverlist::save_custom({});
    // The empty list is still an object with a "servers" array, indented by two spaces and with no
    // newline at the end.
    EXPECT_EQ(testkit::read_file(list_file()), "{\n  \"servers\": []\n}");
    // The é must reach the file as itself and not as an escape, and a negative time must be kept
    // as it is.
    serverlist::save_custom({{"One", "a.example.com", 1}, {"Caf\u00e9", "b.example.com:25570", -5}});
    EXPECT_EQ(testkit::read_file(list_file()),
              "{\n  \"servers\": [\n    {\n      \"name\": \"One\",\n      \"address\": \"a.example.com\",\n"
              "      \"added\": 1\n    },\n    {\n      \"name\": \"Caf\u00e9\",\n      \"address\": \"b.example.com:25570\",\n"
              "      \"added\": -5\n    }\n  ]\n}");
    // The command answers with the bare array, without the "servers" object that wraps it in the
    // file.
    EXPECT_EQ(testkit::call("servers_custom"),
              commands::Answer(Json::parse(R"([{"name":"One","address":"a.example.com","added":1},)"
                                           R"({"name":"Café","address":"b.example.com:25570","added":-5}])")));
}

TEST(CustomServers, AddNormalisesAndChecks) {
    worldkit::Services s;
    struct Case {
        std::string name, address;
        std::string stored_name, stored_address;  // or the sentence in stored_name
    };
    // 251 letters and 4 for ".com" make 255, the longest address taken. One more letter is
    // refused, while a trailing slash is fine because the length is measured after slashes are
    // cut.
    const std::string ok_255 = std::string(251, 'a') + ".com";
    // Names have runs of whitespace joined into one space, U+3000 and U+0085 included, but another
    // control character refuses them. The limit counts characters, not bytes: 40 é pass at 80
    // bytes. Addresses are lowercased, and a port isn't checked for range. Only one prefix is
    // removed, so a doubled one leaves slashes inside and is refused. In the last case both parts
    // are bad and the name's sentence wins, so the name is checked first.
    const std::vector<Case> cases{
        {"  My   server ", " MINECRAFT://Play.Example.com:25565// ", "My server", "play.example.com:25565"},
        {"a\tb\nc\u3000d", "x.example.com", "a b c d", "x.example.com"},
        {repeat("\u00e9", 40), "x.example.com", repeat("\u00e9", 40), "x.example.com"},
        {repeat("\u00e9", 41), "x.example.com", BAD_NAME, ""},
        {std::string(41, 'n'), "x.example.com", BAD_NAME, ""},
        {"   ", "x.example.com", BAD_NAME, ""},
        {"a\u0007b", "x.example.com", BAD_NAME, ""},
        {"a\u0085b", "x.example.com", "a b", "x.example.com"},
        {"S", "[::1]:25565", "S", "[::1]:25565"},
        {"S", "my_server.local", "S", "my_server.local"},
        {"S", "play.example.com:99999", "S", "play.example.com:99999"},
        {"S", ":99999", "S", ":99999"},
        {"S", ok_255, "S", ok_255},
        {"S", ok_255 + "/", "S", ok_255},
        {"S", "a" + ok_255, BAD_LIST_ADDRESS, ""},
        {"S", "///", BAD_LIST_ADDRESS, ""},
        {"S", "", BAD_LIST_ADDRESS, ""},
        {"S", "minecraft://", "S", "minecraft:"},  // the slashes go before the prefix is looked for
        {"S", "minecraft://minecraft://a", BAD_LIST_ADDRESS, ""},
        {"S", "play .example.com", BAD_LIST_ADDRESS, ""},
        {"S", "caf\u00e9.com", BAD_LIST_ADDRESS, ""},
        {"S", "a/b", BAD_LIST_ADDRESS, ""},
        {"S", "-a.com", BAD_LIST_ADDRESS, ""},
        {"", "a/b", BAD_NAME, ""},
    };
    for (const auto& c : cases) {
        // Several cases share x.example.com, and without a fresh start the second would be refused
        // as a duplicate. It also lets a refusal prove that it wrote nothing.
        fs::remove(list_file());
        const auto answer = add(c.name, c.address);
        // An empty stored address marks a case that must be refused.
        if (c.stored_address.empty()) {
            EXPECT_EQ(testkit::refusal(answer), c.stored_name) << c.name << " / " << c.address;
            EXPECT_FALSE(fs::exists(list_file()));
            continue;
        }
        ASSERT_TRUE(answer.has_value()) << c.name << " / " << c.address << ": " << answer.error();
        // Read back from the file, so the stored values are checked and not only the answer, which
        // is compared with them below.
        const auto list = serverlist::load_custom();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].name, c.stored_name);
        EXPECT_EQ(list[0].address, c.stored_address);
        EXPECT_EQ(list[0].added, s.now_ms());
        EXPECT_EQ(*answer, Json(list));
    }
    // Each accepted case started from no file, so the count is 1. The refused cases after the last
    // accepted one added no line behind it.
    EXPECT_EQ(log_lines().back(), "Added a server (1 in the list)");
}

TEST(CustomServers, DuplicatesAndTheLimit) {
    // Saved by hand with capitals, which adding would have lowered. The comparison must therefore
    // ignore case on the stored side as well as on the typed one.
    serverlist::save_custom({{"Hand", "Play.Example.com", 1}});
    EXPECT_EQ(testkit::refusal(add("Other", "play.example.com")), "That server is already in your list.");
    EXPECT_EQ(testkit::refusal(add("Other", "PLAY.example.com")), "That server is already in your list.");
    EXPECT_EQ(serverlist::load_custom()[0].name, "Hand");

    // 29 entries leave room for exactly one: the next add makes 30 and the one after it is
    // refused.
    write_list(29);
    ASSERT_TRUE(add("Last", "last.example.com").has_value());
    EXPECT_EQ(serverlist::load_custom().size(), 30u);
    EXPECT_EQ(log_lines().back(), "Added a server (30 in the list)");
    EXPECT_EQ(testkit::refusal(add("More", "more.example.com")), "You can add up to 30 servers. Remove one first.");
    // The list is full here, yet the duplicate's sentence comes back, so that check runs before
    // the limit's.
    EXPECT_EQ(testkit::refusal(add("Dup", "S0.example.com")), "That server is already in your list.");

    // A hand-made list longer than the limit is read and written back whole.
    write_list(33);
    // Removing an address that isn't there still rewrites the file, which would show if saving cut
    // the list to 30.
    ASSERT_TRUE(testkit::call("servers_custom_remove", {{"address", "nothing"}}).has_value());
    EXPECT_EQ(serverlist::load_custom().size(), 33u);
}

TEST(CustomServers, Remove) {
    const auto remove = [](const std::string& address) {
        return testkit::call("servers_custom_remove", {{"address", address}});
    };
    // Nothing to remove on a fresh folder still writes the list.
    EXPECT_EQ(remove("x"), commands::Answer(Json::array()));
    EXPECT_EQ(testkit::read_file(list_file()), "{\n  \"servers\": []\n}");

    serverlist::save_custom({{"A", "play.example.com", 1}, {"B", "other.example.com", 2}, {"C", "PLAY.example.com", 3}});
    EXPECT_EQ(remove("minecraft://play.example.com"), commands::Answer(Json(serverlist::load_custom())));
    EXPECT_EQ(serverlist::load_custom().size(), 3u);
    // Here outer whitespace and case are ignored, and each match goes: A and C differ only in
    // capitals, so both are removed and B stays.
    EXPECT_EQ(remove(" \tPlay.Example.com  "),
              commands::Answer(Json::parse(R"([{"name":"B","address":"other.example.com","added":2}])")));
    EXPECT_EQ(serverlist::load_custom().size(), 1u);
}

TEST(CustomServers, ReadingIsLenient) {
    // Unknown fields are passed over and a missing "added" reads as 0. The next add then writes
    // that 0 into the file.
    testkit::write_file(list_file(), R"({"servers":[{"name":"A","address":"a.example.com","extra":1}],"v":2})");
    const auto list = serverlist::load_custom();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].added, 0);
    ASSERT_TRUE(add("B", "b.example.com").has_value());
    EXPECT_NE(testkit::read_file(list_file()).find("\"added\": 0"), std::string::npos);

    // One entry without a name empties the whole list rather than being skipped alone.
    for (const std::string text : {"", "[]", "{\"servers\":[{\"address\":\"a\"}]}", "{\"servers\":{}}", "nope"}) {
        testkit::write_file(list_file(), text);
        EXPECT_TRUE(serverlist::load_custom().empty()) << text;
    }
    testkit::write_file(list_file(), "{}");
    EXPECT_TRUE(serverlist::load_custom().empty());
    // Covers the unreadable texts above as well: loading by itself sets nothing aside. That
    // happens when an add is about to replace such a file.
    EXPECT_FALSE(fs::exists(paths::data_dir() / "servers.json.broken"));
}

TEST(CustomServers, AFreshFolderMakesNoFile) {
    EXPECT_EQ(testkit::call("servers_custom"), commands::Answer(Json::array()));
    // Reading the list must not create it, unlike removing, which writes even when there is
    // nothing to remove.
    EXPECT_FALSE(fs::exists(list_file()));
}

TEST(CustomServers, ABrokenFileIsKeptAside) {
    // An entry without an address makes the list unreadable. The add goes ahead with an empty
    // list, so the old bytes have to survive under the other name or they would be lost.
    const std::string old = R"({"servers":[{"name":"A"}]})";
    testkit::write_file(list_file(), old);
    const auto answer = add("New", "new.example.com");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->size(), 1u);
    EXPECT_EQ(testkit::read_file(paths::data_dir() / "servers.json.broken"), old);
    EXPECT_EQ(serverlist::load_custom().size(), 1u);
}

TEST(CustomServers, AFailedSaveIsReported) {
    testkit::write_file(paths::data_dir(), "");  // a file where the data folder belongs
    // The name and address are both good, so the only thing left to fail is the write.
    EXPECT_EQ(testkit::refusal(add("A", "a.example.com")), "Couldn't save your servers.");
    // Nothing matches here, but removal saves regardless and so meets the same failure.
    EXPECT_EQ(testkit::refusal(testkit::call("servers_custom_remove", {{"address", "a"}})), "Couldn't save your servers.");
}

TEST(CustomServers, ConcurrentAddsAllStay) {
    std::vector<std::thread> threads;
    // Twenty different addresses stay below the limit and can't be duplicates, so each add has to
    // succeed. Reading, changing and saving must happen as one step, or two threads could start
    // from the same list and one entry would be overwritten.
    for (int i = 0; i < 20; ++i)
        threads.emplace_back([i] { serverlist::servers_custom_add("S", fmt::format("s{}.example.com", i)); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(serverlist::load_custom().size(), 20u);
}

TEST(CustomServers, AddRefusesBadAddressesBeforeReading) {
    // Unreadable on purpose: an add that got as far as the file would move these bytes aside.
    // Finding them unchanged at the end shows that the address was checked first.
    testkit::write_file(list_file(), "broken");
    for (const auto& address : worldkit::refused_addresses())
        EXPECT_EQ(testkit::refusal(add("S", address)), BAD_LIST_ADDRESS)
            << address;
    EXPECT_EQ(testkit::read_file(list_file()), "broken");
}

// ---------------------------------------------------------------------------------------------

TEST(ServerStatusText, ChatTextAndCleanMotd) {
    // The two steps are run as a pair: chat_text gathers the text from the nested parts, starting
    // at depth 0, and clean_motd then removes colour codes and tidies the lines.
    const auto motd = [](const Json& description) {
        std::string out;
        serverlist::chat_text(description, out, 0);
        return serverlist::clean_motd(out);
    };
    Json deep = "deep";
    // 17 arrays around the text are one too many and give nothing, while the 16 below still give
    // "ok".
    for (int i = 0; i < 17; ++i) deep = Json::array({deep});
    Json sixteen = "ok";
    for (int i = 0; i < 16; ++i) sixteen = Json::array({sixteen});
    // A § goes together with the whole character after it, even a two-byte é, and a lone one at
    // the end goes too. Blank lines are dropped before the first two are kept, so "one" and "two
    // words" stay and "three" doesn't. A text is preferred to a translate key, keys are
    // case-sensitive, and numbers, booleans and nulls add nothing.
    const std::pair<Json, std::string> cases[] = {
        {"\u00a76My \u00a7lServer", "My Server"},
        {"Trailing\u00a7", "Trailing"},
        {"\u00a7\u00e9x", "x"},
        {"one\ntwo\nthree", "one\ntwo"},
        {"\n  \none \r\n\n \t\ntwo  words\n\nthree\n", "one\ntwo words"},
        {" a \u3000 b ", "a b"},
        {Json::parse(R"({"text":"","extra":[{"text":"Hello"},{"translate":"key.x"}]})"), "Hellokey.x"},
        {Json::parse(R"({"text":"A","translate":"ignored","extra":"B"})"), "AB"},
        {Json::parse(R"({"translate":5,"extra":[1,true,null,"C"]})"), "C"},
        {Json::parse(R"({"Text":"no"})"), ""},
        {Json::parse(R"([{"text":1.5},"x",2])"), "x"},
        {deep, ""},
        {sixteen, "ok"},
        {42, ""},
    };
    for (const auto& [description, text] : cases) EXPECT_EQ(motd(description), text) << description.dump();
}

TEST(ServerStatusText, FromStatus) {
    // The fixed ping of 12 has to come through untouched in each result below.
    const auto status = [](std::string_view text) { return serverlist::from_status(jsonutil::parse(text), 12); };
    // Having answered at all makes a server reachable, even when the answer isn't an object. The
    // other fields just stay empty.
    EXPECT_EQ(status("[1]"), (ServerStatus{true, {}, {}, 12u, {}, {}, {}}));
    EXPECT_EQ(status("null"), (ServerStatus{true, {}, {}, 12u, {}, {}, {}}));
    // Too large a count is held at 4294967295, the most 32 bits can carry, while a negative one is
    // treated as not given.
    EXPECT_EQ(status(R"({"players":{"online":5000000000,"max":-1}})"), (ServerStatus{true, 4294967295u, {}, 12u, {}, {}, {}}));
    // Only whole JSON numbers count: 1.0 is a floating-point value and "20" is a string.
    EXPECT_EQ(status(R"({"players":{"online":1.0,"max":"20"}})"), (ServerStatus{true, {}, {}, 12u, {}, {}, {}}));
    // Zero players is a real value and stays 0, while a description with nothing left after
    // cleaning becomes empty rather than a blank text.
    EXPECT_EQ(status(R"({"players":{"online":0,"max":20},"description":{"text":" \u00a7a "},"version":{"name":"\u00a7cPaper 1.21"}})"),
              (ServerStatus{true, 0u, 20u, 12u, {}, {}, "Paper 1.21"}));
    // Line breaks inside the icon's data are taken out, joining AB and CD.
    EXPECT_EQ(status(R"({"favicon":"data:image/png;base64,AB\nCD","version":{"name":" "}})"),
              (ServerStatus{true, {}, {}, 12u, {}, "data:image/png;base64,ABCD", {}}));
    EXPECT_EQ(status(R"({"favicon":"data:image/png;base64,"})").icon, std::nullopt);
    // Empty fields are written as null, not left out, so the page finds the same keys in each
    // answer.
    EXPECT_EQ(Json(status("{}")).dump(),
              R"({"reachable":true,"online":null,"max":null,"ping":12,"motd":null,"icon":null,"version":null})");
}

TEST(ServerStatusText, McsrvstatAnswers) {
    worldkit::Services s;
    s.answer(fake::Reply::json(Json::parse(R"({"online":true,"players":{"online":7,"max":50},
        "motd":{"clean":["  Hello  ", 3, "", "World", "Third"]},"icon":"data:image/png;base64,Q\nQ","version":"\u00a7aPaper 1.21"})")));
    // Of the five motd entries, the number and the empty text are skipped, then the first two left
    // are trimmed and joined, so "Third" is dropped. The ping stays empty, as this service's
    // answer doesn't measure one.
    EXPECT_EQ(serverlist::mcsrvstat_status("a.example.com"),
              (ServerStatus{true, 7u, 50u, {}, "Hello\nWorld", "data:image/png;base64,QQ", "Paper 1.21"}));
    // Only a true boolean counts as online. The string "true" doesn't, and an offline answer loses
    // its player count as well.
    for (const std::string answer : {R"({"online":false,"players":{"online":1}})", R"({"online":"true"})", "{}", "[]"}) {
        s.answer(fake::Reply::json(Json::parse(answer)));
        EXPECT_EQ(serverlist::mcsrvstat_status("a.example.com"), ServerStatus{}) << answer;
    }
    s.answer(fake::Reply::json(Json::parse(R"({"online":true,"motd":{"clean":"x"},"version":5})")));
    EXPECT_EQ(serverlist::mcsrvstat_status("a.example.com"), (ServerStatus{true, {}, {}, {}, {}, {}, {}}));
    EXPECT_EQ(s.targets().back(), "/3/a.example.com");
    // The address goes into the path as given.
    for (const std::string address : {"Play.Example.com:25565", "[::1]:25565", "my_server.local"}) {
        // Capitals, brackets and the port's colon are neither lowered nor escaped, and the icon
        // request has to build the same path.
        serverlist::mcsrvstat_status(address);
        EXPECT_EQ(s.targets().back(), "/3/" + address);
        servers::mcsrvstat_icon(address);
        EXPECT_EQ(s.targets().back(), "/3/" + address);
    }
}

TEST(ServerStatusCommand, RefusesBadAddresses) {
    worldkit::Services s;
    for (const auto& address : worldkit::refused_addresses())
        EXPECT_EQ(testkit::refusal(testkit::call("server_status", {{"host", address}})),
                  "That server address doesn't look right.")
            << address;
    // The refusal comes before the fallback is asked, so a bad address never ends up in a
    // request's path.
    EXPECT_EQ(s.mcsrvstat.count(), 0u);
}

TEST(ServerStatusCommand, PingsAndCachesFor25Seconds) {
    worldkit::Services s;
    testkit::FakeClock clock;
    GameReply reply;
    reply.status = R"({"players":{"online":3,"max":20},"description":"\u00a76My \u00a7lServer","version":{"name":"1.21.4"},
        "favicon":"data:image/png;base64,IC\nON"})";
    GameServer game(reply);
    const std::string port = std::to_string(game.port());
    // Built once, yet the later advances take effect through it, so it has to carry the clock and
    // not a single reading. The limit here is 1.2 seconds.
    const serverlist::StatusOptions options{SHORT * 4, clock.now()};

    // Spaces and capitals are there to test the cache's key: the lowercase calls below must find
    // this same entry.
    const ServerStatus first = serverlist::server_status(" LocalHost:" + port + " ", options);
    EXPECT_TRUE(first.reachable);
    EXPECT_EQ(first.online, 3u);
    EXPECT_EQ(first.max, 20u);
    // Only its presence is checked, since the ping is measured in real time and differs from run
    // to run.
    ASSERT_TRUE(first.ping.has_value());
    EXPECT_EQ(first.motd, "My Server");
    EXPECT_EQ(first.version, "1.21.4");
    EXPECT_EQ(first.icon, "data:image/png;base64,ICON");
    // The icon it learnt is the icon command's answer too.
    EXPECT_EQ(servers::read_cache("localhost:" + port)->icon, "data:image/png;base64,ICON");

    // At 24.999 seconds the answer still comes from the cache and the connection count stays 1.
    // One millisecond more makes exactly 25 seconds, which is already too old, so the server is
    // asked again.
    clock.advance(24s + 999ms);
    EXPECT_EQ(serverlist::server_status("localhost:" + port, options), first);
    EXPECT_EQ(game.connections(), 1u);
    clock.advance(1ms);
    serverlist::server_status("localhost:" + port, options);
    EXPECT_EQ(game.connections(), 2u);
    EXPECT_EQ(s.mcsrvstat.count(), 0u);
    EXPECT_TRUE(log_lines().empty());
}

TEST(ServerStatusCommand, FallsBackToMcsrvstat) {
    worldkit::Services s;
    testkit::FakeClock clock;
    const serverlist::StatusOptions options{SHORT, clock.now()};
    // Nothing listens on this port, so the ping is refused at once instead of using up its limit.
    // The capitals show that the log and the request keep the address as typed.
    const std::string host = "LocalHost:" + std::to_string(worldkit::closed_port());

    // Offline: unreachable, and only the ping's line in the log.
    s.answer(fake::Reply::json({{"online", false}}));
    EXPECT_EQ(serverlist::server_status(host, options), ServerStatus{});
    EXPECT_EQ(s.targets(), std::vector<std::string>{"/3/" + host});
    EXPECT_EQ(log_lines(), std::vector<std::string>{"Status ping " + host + ": Connection refused (os error 111)"});

    // The unreachable answer is cached.
    EXPECT_EQ(serverlist::server_status(host, options), ServerStatus{});
    // Still one request after two calls: a failure is cached like a success, so a dead server
    // isn't asked again at each look.
    EXPECT_EQ(s.mcsrvstat.count(), 1u);

    clock.advance(25s);
    // A failing service gives the same unreachable answer as an offline server, and differs only
    // in leaving a log line.
    s.answer(fake::Reply::status_only(503));
    EXPECT_EQ(Json(serverlist::server_status(host, options)).dump(),
              R"({"reachable":false,"online":null,"max":null,"ping":null,"motd":null,"icon":null,"version":null})");
    EXPECT_EQ(log_lines().back(),
              "mcsrvstat status " + host + ": " + s.mcsrvstat.url() + "/3/" + host + " answered 503 Service Unavailable");
    // One ping line from the first round, then a ping line and a service line from this one. The
    // cached call between them added none.
    EXPECT_EQ(log_lines().size(), 3u);

    clock.advance(25s);
    s.answer(fake::Reply::json({{"online", true}, {"players", {{"online", 2}, {"max", 10}}}}));
    EXPECT_EQ(serverlist::server_status(host, options), (ServerStatus{true, 2u, 10u, {}, {}, {}, {}}));
}

TEST(ServerStatusCommand, AStatusTooDeepGoesToTheFallback) {
    worldkit::Services s;
    s.answer(fake::Reply::json({{"online", true}, {"icon", "data:image/png;base64,API"}}));
    GameReply reply;
    // Nested 100000 levels deep, so the reply must be turned down by the parser's limit and not
    // exhaust the stack.
    reply.status = testkit::nested_json(100000);
    GameServer game(reply);
    const std::string host = "127.0.0.1:" + std::to_string(game.port());
    const auto status = serverlist::server_status(host, {2s, testkit::FakeClock().now()});
    EXPECT_TRUE(status.reachable);
    // The server did answer the connection, but an empty ping shows that the whole result was
    // taken from the fallback.
    EXPECT_EQ(status.ping, std::nullopt);
    EXPECT_EQ(s.mcsrvstat.count(), 1u);
    // An icon learnt through the fallback is kept for the icon command too, just as one from a
    // ping is.
    EXPECT_EQ(servers::read_cache(host)->icon, "data:image/png;base64,API");
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_TRUE(log_lines()[0].starts_with("Status ping " + host + ": ")) << log_lines()[0];
}

TEST(ServerStatusCommand, ASilentServerMeetsTheRealLimit) {
    worldkit::Services s;
    s.answer(fake::Reply::json({{"online", true}}));
    GameReply silent;
    silent.silent = true;
    GameServer game(silent);
    const auto started = std::chrono::steady_clock::now();
    // Called as a command, without options, so the built-in limit and the real clock apply.
    const auto answer = testkit::call("server_status", {{"host", "127.0.0.1:" + std::to_string(game.port())}});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["reachable"], true);
    // The lower bound shows that the ping was given its full time, and the upper one leaves 3
    // seconds for the fallback and a slow machine.
    EXPECT_GE(took, 5s);
    EXPECT_LT(took, 8s);
    EXPECT_EQ(log_lines().at(0), "Status ping 127.0.0.1:" + std::to_string(game.port()) + ": timed out");
}

}  // namespace
