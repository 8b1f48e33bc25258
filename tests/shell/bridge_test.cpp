#include <gtest/gtest.h>

#include <httplib.h>

#include "core/paths.hpp"
#include "shell/bridge.hpp"
#include "support/testkit.hpp"

namespace {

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
    EXPECT_EQ(answer("no_such_command"), Json({{"error", "Command no_such_command not found"}}));
    EXPECT_EQ(answer("plugin:process|exit"), Json({{"error", "Command plugin:process|exit not allowed by ACL"}}));
    EXPECT_EQ(answer("plugin:clipboard-manager|write_text", {{"text", "x"}}),
              Json({{"error", "Command plugin:clipboard-manager|write_text not allowed by ACL"}}));
    EXPECT_EQ(answer("plugin:app|version"), Json({{"ok", "0.7.32"}}));
    EXPECT_EQ(answer("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
              Json({{"error", "Not allowed to open the address file:///etc/passwd."}}));
    EXPECT_EQ(invoke(Json("get_settings"), with_token())->status, 400);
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

}  // namespace
