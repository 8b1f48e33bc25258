#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <deque>
#include <fstream>

#include "core/base64.hpp"
#include "core/commands.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "shell/bridge.hpp"
#include "shell/local_files.hpp"
#include "support/testkit.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A task command that answers only once the test lets it go, or after 5 s.
tasks::Cancel RELEASE_WAITERS;
void fill(commands::Table& t) {
    t.task("bridge_test_wait", [](const commands::Args&) {
        RELEASE_WAITERS.sleep(5s);
        return Json("waited");
    });
    t.task("bridge_test_echo", [](const commands::Args& args) { return args.raw(); });
}
const commands::Registration REG_BRIDGE_TEST(fill);

// A call may hold a million values and nest 64 levels deep, no more.
constexpr std::size_t BRIDGE_CALL_VALUES = 1'000'000;
constexpr std::size_t BRIDGE_CALL_DEPTH = 64;

// A plain client socket to the bridge, for requests that a well-behaved client wouldn't make.
class Raw {
public:
    explicit Raw(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("couldn't connect to the bridge");
    }
    ~Raw() { ::close(fd_); }
    Raw(const Raw&) = delete;

    bool send(std::string_view bytes) const {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Reads until `until` shows up in what came, the bridge closes, or `limit` passes.
    // Answers what came; closed() tells whether the bridge closed.
    std::string read(std::string_view until, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!closed_ && (until.empty() || got_.find(until) == std::string::npos)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left <= 0ms) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) closed_ = true;
            else got_.append(buf, static_cast<std::size_t>(n));
        }
        return got_;
    }
    bool closed() const { return closed_; }
    // Reads until the bridge closes or `limit` passes, keeping only the first line of what came.
    std::string drain(std::chrono::milliseconds limit) {
        const std::string head = read("\r\n", limit);
        const auto end = std::chrono::steady_clock::now() + limit;
        char buf[65536];
        while (!closed_ && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0 && ::recv(fd_, buf, sizeof buf, 0) <= 0) closed_ = true;
        }
        return closed_ ? head.substr(0, head.find("\r\n")) : "not closed";
    }

private:
    int fd_;
    std::string got_;
    bool closed_ = false;
};

std::size_t open_files() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

std::string encode(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

struct BridgeTest : ::testing::Test {
    shell::ShellContext ctx = shell::build_shell_context();
    shell::Bridge bridge{ctx};
    std::string address = bridge.start();
    httplib::Client client{"127.0.0.1", bridge.port()};
    std::string host = fmt::format("127.0.0.1:{}", bridge.port());

    httplib::Result get(const std::string& path, httplib::Headers headers = {}) {
        return client.Get(path.c_str(), headers);
    }
    httplib::Result invoke(const Json& body, httplib::Headers headers) {
        return client.Post("/invoke", headers, body.dump(), "application/json");
    }
    httplib::Headers with_token() const { return {{"X-Quarven-Token", bridge.token()}}; }
    Json answer(const std::string& cmd, Json args = Json::object()) {
        auto res = invoke({{"cmd", cmd}, {"args", std::move(args)}}, with_token());
        if (!res || res->status != 200) return Json("no answer");
        return jsonutil::parse(res->body);
    }
};

TEST_F(BridgeTest, TheAddressCarriesTheTokenAndOnlyItOpensThePage) {
    EXPECT_EQ(address, fmt::format("http://127.0.0.1:{}/?token={}", bridge.port(), bridge.token()));
    EXPECT_EQ(bridge.token().size(), 64u);
    EXPECT_NE(bridge.token(), shell::random_token());

    EXPECT_EQ(get("/")->status, 403);
    EXPECT_EQ(get("/?token=" + std::string(64, '0'))->status, 403);
    EXPECT_EQ(get("/?token=" + bridge.token().substr(1))->status, 403);

    auto page = get("/?token=" + bridge.token());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<div id=\"app\"></div>"), std::string::npos);
    EXPECT_EQ(page->get_header_value("Content-Security-Policy"), ctx.security.contentSecurityPolicy);
    EXPECT_FALSE(page->has_header("Access-Control-Allow-Origin"));
    const std::string cookie = page->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);

    // The page's own files come with the cookie the page got.
    std::string icon;
    for (const auto& f : ctx.files.files)
        if (f.key.starts_with("/assets/icon-")) icon = std::string(f.key);
    EXPECT_EQ(get(icon)->status, 403);
    auto png = get(icon, {{"Cookie", "quarven_token=" + bridge.token()}});
    EXPECT_EQ(png->status, 200);
    EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(get(icon, {{"Cookie", "quarven_token=nope"}})->status, 403);
}

TEST_F(BridgeTest, AForeignHostIsRefusedEvenWithTheToken) {
    for (const std::string& h : {"localhost:" + std::to_string(bridge.port()), std::string("evil.example"),
                                "127.0.0.1:" + std::to_string(bridge.port() + 1), std::string("127.0.0.1")}) {
        auto res = get("/?token=" + bridge.token(), {{"Host", h}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 403) << h;
        auto post = invoke({{"cmd", "get_settings"}}, {{"X-Quarven-Token", bridge.token()}, {"Host", h}});
        EXPECT_EQ(post->status, 403) << h;
    }
}

TEST_F(BridgeTest, CommandsNeedTheTokenHeaderNotJustTheCookie) {
    const Json call = {{"cmd", "get_settings"}, {"args", Json::object()}};
    EXPECT_EQ(invoke(call, {})->status, 403);
    EXPECT_EQ(invoke(call, {{"Cookie", "quarven_token=" + bridge.token()}})->status, 403);
    EXPECT_EQ(client.Options("/invoke")->status, 403);

    const Json settings = answer("get_settings");
    ASSERT_TRUE(settings.contains("ok")) << settings;
    EXPECT_EQ(settings["ok"]["memoryMb"], 4096);
    // The shell's refusals carry their codes beside the sentence.
    EXPECT_EQ(answer("no_such_command"), Json({{"error", "Command no_such_command not found"}, {"code", "unknown-command"}}));
    EXPECT_EQ(answer("plugin:process|exit"),
              Json({{"error", "Command plugin:process|exit not allowed by ACL"}, {"code", "not-allowed"}}));
    EXPECT_EQ(answer("plugin:clipboard-manager|write_text", {{"text", "x"}}),
              Json({{"error", "Command plugin:clipboard-manager|write_text not allowed by ACL"}, {"code", "not-allowed"}}));
    EXPECT_EQ(answer("plugin:app|version"), Json({{"ok", "0.7.32"}}));
    EXPECT_EQ(answer("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
              Json({{"error", "Not allowed to open the address file:///etc/passwd."}}));
    EXPECT_EQ(invoke(Json("get_settings"), with_token())->status, 400);
}

TEST_F(BridgeTest, ArgumentsNestedTooDeeplyAreAMalformedRequest) {
    const auto call = [&](std::size_t levels) {  // the whole request body nested `levels` deep
        const std::string body = R"({"cmd":"plugin:app|version","args":)" + testkit::nested_json(levels - 1) + "}";
        return client.Post("/invoke", with_token(), body, "application/json");
    };
    const auto deepest = call(BRIDGE_CALL_DEPTH);
    ASSERT_TRUE(deepest);
    EXPECT_EQ(deepest->body, R"({"ok":"0.7.32"})");
    for (const std::size_t levels : {BRIDGE_CALL_DEPTH + 1, std::size_t{100'000}}) {
        const auto res = call(levels);
        ASSERT_TRUE(res) << levels;
        EXPECT_EQ(res->status, 400) << levels;
        EXPECT_EQ(res->body, "Bad request");
    }
    EXPECT_TRUE(answer("get_settings").contains("ok"));
}

// A call of `command` whose arguments hold one list of `count` copies of the JSON `value`:
// with the call itself, its command, its arguments and the list, four values more.
std::string call_of(std::string_view command, std::size_t count, std::string_view value = "{}") {
    std::string body = fmt::format(R"({{"cmd":"{}","args":{{"x":[)", command);
    body.reserve(body.size() + (value.size() + 1) * count + 3);
    for (std::size_t i = 0; i < count; ++i) {
        if (i) body += ',';
        body += value;
    }
    return body + "]}}";
}

// This process's anonymous resident memory: what the heap holds from the system.
std::uint64_t resident_anon() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("RssAnon:")) return std::stoull(line.substr(8)) * 1024;
    return 0;
}

// 60 MiB of empty objects took 1.28 GiB to read and kept 1.1 GiB after the answer.
TEST_F(BridgeTest, ACallOfTooManyValuesIsRefusedBeforeItIsReadWhole) {
    const std::size_t most = BRIDGE_CALL_VALUES - 4;
    client.set_read_timeout(60s);
    for (const std::size_t objects : {most, most + 1}) {
        const auto res = client.Post("/invoke", with_token(), call_of("plugin:app|version", objects), "application/json");
        ASSERT_TRUE(res) << objects;
        EXPECT_EQ(res->status, objects == most ? 200 : 400) << objects;
        EXPECT_EQ(res->body, objects == most ? R"({"ok":"0.7.32"})" : "Bad request") << objects;
    }

    std::string huge = call_of("plugin:app|version", 20'000'000);
    ASSERT_GT(huge.size(), std::size_t{57} << 20);
    std::optional<httplib::Result> res;
    const std::uint64_t grew = testkit::peak_growth(
        [&] { res.emplace(client.Post("/invoke", with_token(), huge, "application/json")); });
    std::printf("a call of 20 million empty objects: peak memory grew %.1f MiB\n", grew / 1048576.0);
    ASSERT_TRUE(*res);
    EXPECT_EQ((*res)->status, 400);
    EXPECT_LT(grew, std::uint64_t{320} << 20);
}

// The largest calls the page makes: a skin of 2 MiB as Base64, and a server's settings of
// 2,000 entries, each in the shape of its command.
TEST_F(BridgeTest, ThePagesLargestCallsPassWhole) {
    const Json skin = {{"data", "data:image/png;base64," + base64::encode(std::string(2 << 20, 's'))},
                       {"name", "Skin"},
                       {"variant", "slim"}};
    Json props = Json::array();
    for (int i = 0; i < 2000; ++i)
        props.push_back({{"key", fmt::format("setting-{}", i)}, {"value", std::string(40, 'v')}, {"unreadableLine", i}});
    const Json settings = {{"id", "a-server"}, {"props", props}};
    for (const Json& args : {skin, settings}) EXPECT_EQ(answer("bridge_test_echo", args), Json({{"ok", args}}));
}

// What a call of many small values held, and the text of a large answer, go back to the
// system once the answer is out, not only to the process's heap. A suite of its own, so a
// process of its own: what other tests left in the heap can't hide what a call keeps.
struct BridgeMemory : BridgeTest {
    // Posts a call on a connection of its own and reads the answer to its end without keeping
    // it, so that no copy of a large answer stays in this process: the answer's status line.
    std::string call_unkept(const std::string& body) const {
        Raw raw(bridge.port());
        const std::string head = fmt::format(
            "POST /invoke HTTP/1.1\r\nHost: {}\r\nX-Quarven-Token: {}\r\nContent-Type: application/json\r\n"
            "Content-Length: {}\r\nConnection: close\r\n\r\n",
            host, bridge.token(), body.size());
        if (!raw.send(head) || !raw.send(body)) return "not sent";
        return raw.drain(60s);
    }
};
TEST_F(BridgeMemory, GoesBackOnceALargeCallIsAnswered) {
    const std::size_t most = BRIDGE_CALL_VALUES - 4;
    const std::pair<std::string_view, std::string> calls[] = {
        {"empty objects, a short answer", call_of("plugin:app|version", most)},
        {"strings, answered with themselves", call_of("bridge_test_echo", most, '"' + std::string(40, 's') + '"')},
    };
    ASSERT_TRUE(answer("get_settings").contains("ok"));
    for (const auto& [what, body] : calls) {
        const std::uint64_t before = resident_anon();
        std::string status;
        const std::uint64_t grew = testkit::peak_growth([&] { status = call_unkept(body); });
        ASSERT_EQ(status, "HTTP/1.1 200 OK") << what;
        // The call held far more than may stay.
        EXPECT_GT(grew, std::uint64_t{48} << 20) << what;
        std::uint64_t after = 0;
        const bool back = testkit::eventually([&] {
            after = resident_anon();
            return after < before + (std::uint64_t{8} << 20);
        }, 30s);
        EXPECT_TRUE(back) << what << ": resident memory still " << (after - before) / 1048576.0
                          << " MiB above what it was";
    }
}

TEST_F(BridgeTest, OnlyListenedEventsAreStreamedToThePage) {
    std::mutex m;
    std::string got;
    httplib::Client events("127.0.0.1", bridge.port());
    std::thread reader([&] {
        events.Get(("/events?token=" + bridge.token()).c_str(), [&](const char* data, size_t n) {
            std::lock_guard lock(m);
            got.append(data, n);
            return got.find("wanted") == std::string::npos;
        });
    });
    const auto id = answer("plugin:event|listen", {{"event", "test://wanted"}});
    ASSERT_TRUE(id.contains("ok")) << id;
    // Give the stream time to open; an event emitted before it opened would be missed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bridge.emit("test://unwanted", {{"n", 1}});
    bridge.emit("test://wanted", {{"n", 2}});
    reader.join();
    EXPECT_NE(got.find(R"(data: {"event":"test://wanted","payload":{"n":2}})"), std::string::npos) << got;
    EXPECT_EQ(got.find("unwanted"), std::string::npos);
}

TEST_F(BridgeTest, LocalImagesOnlyFromTheScope) {
    const auto shot = paths::data_dir() / "instances/1.21/screenshots/a.png";
    testkit::write_file(shot, std::string("\x89PNG\r\n\x1a\n", 8) + "pixels");
    testkit::write_file(paths::data_dir() / "config.png", std::string("\x89PNG\r\n\x1a\n", 8));
    const httplib::Headers cookie = {{"Cookie", "quarven_token=" + bridge.token()}};
    auto ok = get("/asset/" + encode(shot.string()), cookie);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body.substr(8), "pixels");
    auto refused = get("/asset/" + encode((paths::data_dir() / "config.png").string()), cookie);
    EXPECT_EQ(refused->status, 403);
    EXPECT_NE(refused->body.find("config.png"), std::string::npos);
    EXPECT_EQ(get("/asset/" + encode(shot.string()))->status, 403) << "no token";
}

// Another user who can write the screenshots folder swaps a screenshot for a link to a file of
// theirs (a PNG too, so only the link gives it away) and back, as fast as they can: the file
// served is always the one the checks looked at.
TEST_F(BridgeTest, ALocalImageSwappedForALinkNeverServesTheLinkedFile) {
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8);
    const auto shots = paths::data_dir() / "instances/1.21/screenshots";
    const auto outside = testkit::temp_root() / "secret.png";
    testkit::write_file(shots / "a.png", png + "the screenshot");
    testkit::write_file(outside, png + "someone else's secret");
    fs::create_symlink(outside, shots / "side");

    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> swaps{0};
    std::jthread swapper([&] {
        while (!stop) {
            if (::renameat2(AT_FDCWD, (shots / "a.png").c_str(), AT_FDCWD, (shots / "side").c_str(), RENAME_EXCHANGE) == 0)
                ++swaps;
        }
    });
    const httplib::Headers cookie = {{"Cookie", "quarven_token=" + bridge.token()}};
    const std::string target = "/asset/" + encode((shots / "a.png").string());
    int shown = 0, refused = 0, leaked = 0;
    for (int i = 0; i < 4000; ++i) {
        const auto res = get(target, cookie);
        ASSERT_TRUE(res) << i;
        if (res->body.find("secret") != std::string::npos) ++leaked;
        else if (res->status == 200 && res->body == png + "the screenshot") ++shown;
        else if (res->status == 403) ++refused;
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(leaked, 0) << shown << " shown, " << refused << " refused";
    // Both states were met, so the rounds did race the swaps.
    EXPECT_GT(shown, 0);
    EXPECT_GT(refused, 0);
    EXPECT_GT(swaps.load(), 4000u);
}

// A 1 GiB icon.png (a backup can hold one in a few KiB) was read whole and copied once more
// into the connection's buffer. Files past their kind's bound are refused on their size alone;
// a large screenshot within its bound goes out without a second whole copy.
TEST_F(BridgeTest, LocalImagesAreBoundedByTheirSizeBeforeTheyAreRead) {
    const httplib::Headers cookie = {{"Cookie", "quarven_token=" + bridge.token()}};
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8);
    const auto icon = paths::data_dir() / "instances/1.21/saves/World/icon.png";
    const auto small_icon = paths::data_dir() / "instances/1.21/saves/Small/icon.png";
    const auto shot = paths::data_dir() / "instances/1.21/screenshots/big.png";
    testkit::write_file(icon, png);
    fs::resize_file(icon, std::uint64_t{1} << 30);  // sparse: costs no disk
    testkit::write_file(small_icon, png + std::string(shell::MAX_ICON_FILE_BYTES - 8, 'i'));
    testkit::write_file(shot, png);
    fs::resize_file(shot, 48 << 20);

    struct Case {
        fs::path file;
        int status;
        std::uint64_t most_growth;
    };
    client.set_read_timeout(60s);  // the whole gigabyte, when it was read
    const Case cases[] = {
        {icon, 403, std::uint64_t{16} << 20},
        {small_icon, 200, std::uint64_t{16} << 20},
        {shot, 200, std::uint64_t{48 + 16} << 20},  // the file once
    };
    for (const auto& c : cases) {
        std::optional<httplib::Result> got;
        std::uint64_t received = 0;  // counted, not kept: only the bridge's memory is measured
        const auto t0 = std::chrono::steady_clock::now();
        const std::uint64_t grew = testkit::peak_growth([&] {
            got.emplace(client.Get(("/asset/" + encode(c.file.string())).c_str(), cookie, [&](const char*, std::size_t n) {
                received += n;
                return true;
            }));
        });
        const auto took = std::chrono::steady_clock::now() - t0;
        std::printf("/asset/ of %s (%ju bytes): peak memory grew %.1f MiB in %lld ms\n", c.file.filename().c_str(),
                    static_cast<std::uintmax_t>(fs::file_size(c.file)), grew / 1048576.0,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        ASSERT_TRUE(*got) << c.file;
        EXPECT_EQ((*got)->status, c.status) << c.file;
        if (c.status == 200) {
            EXPECT_EQ(received, fs::file_size(c.file)) << c.file;
        }
        EXPECT_LT(grew, c.most_growth) << c.file;
    }
}

TEST_F(BridgeTest, MalformedOrOversizedRequestsAreRefusedAndTheConnectionClosed) {
    const std::string head = "Host: " + host + "\r\nX-Quarven-Token: " + bridge.token() + "\r\n";
    const std::pair<std::string, std::string> cases[] = {
        {"GET\r\n\r\n", "HTTP/1.1 400 "},
        {"GET /?token=" + bridge.token() + " HTTP/2.0\r\n" + head + "\r\n", "HTTP/1.1 400 "},
        {"GET / HTTP/1.1\r\nno colon\r\n\r\n", "HTTP/1.1 400 "},
        {"GET /%zz HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
        {"GET / HTTP/1.1\r\nX-Big: " + std::string(40'000, 'a') + "\r\n\r\n", "HTTP/1.1 431 "},
        {"POST /invoke HTTP/1.1\r\n" + head + "Content-Length: 999999999999\r\n\r\n", "HTTP/1.1 413 "},
        {"POST /invoke HTTP/1.1\r\n" + head + "Content-Length: 12x\r\n\r\n", "HTTP/1.1 400 "},
        {"POST /invoke HTTP/1.1\r\n" + head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "HTTP/1.1 501 "},
        // Refused on its head: the body is never read, and the refusal still arrives whole.
        {"POST /invoke HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 100000\r\n\r\n" + std::string(100'000, 'x'), "HTTP/1.1 403 "},
    };
    for (const auto& [request, status] : cases) {
        Raw c(bridge.port());
        c.send(request);
        const std::string got = c.read({}, 3s);
        EXPECT_TRUE(got.starts_with(status)) << request.substr(0, 60) << " -> " << got.substr(0, 60);
        EXPECT_TRUE(c.closed()) << request.substr(0, 60);
    }

    // Two requests sent at once on one connection are answered in turn.
    std::string both;
    for (const char* cmd : {"plugin:app|version", "plugin:app|name"}) {
        const std::string call = Json{{"cmd", cmd}}.dump();
        both += fmt::format("POST /invoke HTTP/1.1\r\n{}Content-Length: {}\r\n\r\n{}", head, call.size(), call);
    }
    Raw c(bridge.port());
    c.send(both);
    const std::string got = c.read(R"({"ok":"Quarven Launcher"})", 3s);
    const auto first = got.find(R"({"ok":"0.7.32"})");
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 ")) << got;
    EXPECT_NE(first, std::string::npos) << got;
    EXPECT_LT(first, got.find(R"({"ok":"Quarven Launcher"})")) << got;
    EXPECT_FALSE(c.closed());
}

TEST_F(BridgeTest, SlowClientsManyStreamsAndLongCommandsDontStopThePage) {
    ASSERT_TRUE(answer("get_settings").contains("ok"));
    std::this_thread::sleep_for(100ms);  // the bridge's side of that call closes
    const std::size_t files_before = open_files();
    const std::string host_line = "Host: " + host + "\r\n";

    // Clients that send their request head one byte a second.
    std::vector<std::unique_ptr<Raw>> slow;
    for (int i = 0; i < 64; ++i) slow.push_back(std::make_unique<Raw>(bridge.port()));
    const auto attack = std::chrono::steady_clock::now();
    const tasks::Cancel stop_trickle;
    std::jthread trickle([&] {
        do {
            for (auto& c : slow) c->send("G");
        } while (stop_trickle.sleep(1s));
    });
    const std::shared_ptr<void> stop_on_exit(nullptr, [&](void*) { stop_trickle.cancel(); });

    // Event streams opened one after the other: each replaces the one before.
    std::vector<std::unique_ptr<Raw>> streams;
    for (int i = 0; i < 40; ++i) {
        streams.push_back(std::make_unique<Raw>(bridge.port()));
        streams.back()->send("GET /events?token=" + bridge.token() + " HTTP/1.1\r\n" + host_line + "\r\n");
        EXPECT_NE(streams.back()->read("\r\n\r\n", 2s).find("200"), std::string::npos) << i;
    }

    // Commands that take their time to answer.
    const Json wait = {{"cmd", "bridge_test_wait"}, {"args", Json::object()}};
    std::vector<std::unique_ptr<Raw>> waiting;
    for (int i = 0; i < 64; ++i) {
        waiting.push_back(std::make_unique<Raw>(bridge.port()));
        waiting.back()->send(fmt::format("POST /invoke HTTP/1.1\r\n{}X-Quarven-Token: {}\r\nContent-Type: application/json\r\n"
                                         "Content-Length: {}\r\n\r\n{}",
                                         host_line, bridge.token(), wait.dump().size(), wait.dump()));
    }
    std::this_thread::sleep_for(200ms);

    // The page still gets its answer at once.
    const auto asked = std::chrono::steady_clock::now();
    const Json settings = answer("get_settings");
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_TRUE(settings.contains("ok")) << settings;
    EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

    // Only the newest stream is still open, and it carries events.
    const auto listen = answer("plugin:event|listen", {{"event", "test://still"}});
    ASSERT_TRUE(listen.contains("ok")) << listen;
    bridge.emit("test://still", {{"n", 1}});
    EXPECT_NE(streams.back()->read("test://still", 2s).find(R"("payload":{"n":1})"), std::string::npos);
    EXPECT_FALSE(streams.back()->closed());
    for (std::size_t i = 0; i + 1 < streams.size(); ++i) {
        streams[i]->read({}, 1s);
        EXPECT_TRUE(streams[i]->closed()) << "stream " << i;
    }

    // The commands all answer once they are let go.
    RELEASE_WAITERS.cancel();
    for (auto& w : waiting) EXPECT_NE(w->read("\"waited\"", 2s).find(R"({"ok":"waited"})"), std::string::npos);

    // The slow clients were dropped within a few seconds.
    for (auto& c : slow) {
        c->read({}, 8s);
        EXPECT_TRUE(c->closed());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - attack, 8s);
    stop_trickle.cancel();
    trickle.join();

    // Once the clients have gone, nothing of theirs is left open.
    slow.clear();
    streams.clear();
    waiting.clear();
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (open_files() > files_before && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(open_files(), files_before);
}

// Another local user without the token connects, takes the 403 and keeps the socket open, from
// several threads, while the page calls get_settings every 0.2 s: one page client keeps its
// connection, another opens one per call, as a browser may do both.
TEST_F(BridgeTest, ThePageIsAnsweredWhileOthersHoldRefusedConnectionsOpen) {
    const std::string refused = "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    std::atomic<bool> stop{false};
    std::atomic<int> attacks{0};
    std::vector<std::jthread> attackers;
    for (int t = 0; t < 4; ++t)
        attackers.emplace_back([&] {
            std::deque<std::unique_ptr<Raw>> held;
            while (!stop) {
                try {
                    held.push_back(std::make_unique<Raw>(bridge.port()));
                } catch (const std::exception&) {
                    continue;  // the backlog is full for a moment
                }
                held.back()->send(refused);
                held.back()->read("403", 200ms);
                ++attacks;
                if (held.size() > 300) held.pop_front();  // the rest stay open
            }
        });
    std::this_thread::sleep_for(300ms);  // the flood is on before the page asks

    const auto call_every = [&](bool keep_alive, int& answered, int& asked) {
        httplib::Client page("127.0.0.1", bridge.port());
        page.set_keep_alive(keep_alive);
        page.set_connection_timeout(2s);
        page.set_read_timeout(2s);
        const Json body = {{"cmd", "get_settings"}, {"args", Json::object()}};
        for (int i = 0; i < 50; ++i) {
            const auto next = std::chrono::steady_clock::now() + 200ms;
            const auto res = page.Post("/invoke", with_token(), body.dump(), "application/json");
            ++asked;
            if (res && res->status == 200 && jsonutil::parse(res->body).contains("ok")) ++answered;
            std::this_thread::sleep_until(next);
        }
    };
    int kept_answered = 0, kept_asked = 0, fresh_answered = 0, fresh_asked = 0;
    {
        std::jthread kept([&] { call_every(true, kept_answered, kept_asked); });
        call_every(false, fresh_answered, fresh_asked);
    }
    stop = true;
    attackers.clear();
    const int answered = kept_answered + fresh_answered, asked = kept_asked + fresh_asked;
    std::printf("page calls answered during the flood: %d of %d (%.1f %%), kept connection %d of %d, new ones %d of %d; "
                "refused connections held: %d\n",
                answered, asked, 100.0 * answered / asked, kept_answered, kept_asked, fresh_answered, fresh_asked, attacks.load());
    EXPECT_GE(answered * 100, asked * 99);
    EXPECT_GT(attacks.load(), 1000) << "the flood ran";
}

}  // namespace
