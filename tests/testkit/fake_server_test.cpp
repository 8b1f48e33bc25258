/*
 * Runs the scripted HTTP server against a real httplib client and checks both sides: the answers
 * the client gets and what the server records about the requests. Each test scripts routes on a
 * server of its own, sends requests, then reads counts, recorded requests or the number in flight.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <thread>

#include "support/fake_server.hpp"

namespace {

using namespace std::chrono_literals;
using fake::Reply;

// Makes a new client for each call, so threads can call this in parallel without sharing a
// connection. The result is empty when the transfer fails and may only be dereferenced after a
// complete answer.
httplib::Result get(const fake::Server& s, const std::string& path) {
    httplib::Client c(s.host(), s.port());
    c.set_read_timeout(5, 0);
    return c.Get(path);
}

TEST(FakeServer, ScriptedSequencesCountsAndQueries) {
    fake::Server s;
    s.on("GET", "/v1/thing", std::vector<Reply>{Reply::status_only(503), Reply::json({{"ok", true}})});
    EXPECT_EQ(get(s, "/v1/thing")->status, 503);
    EXPECT_EQ(get(s, "/v1/thing?x=1")->body, R"({"ok":true})");
    EXPECT_EQ(get(s, "/v1/thing")->status, 200) << "the last reply repeats";
    EXPECT_EQ(get(s, "/elsewhere")->status, 404);
    EXPECT_EQ(s.count("/v1/thing"), 3u);
    // Index 1 is the second request: records keep arrival order and are filed by path, without the
    // query.
    EXPECT_EQ(s.requests("/v1/thing")[1].query.at("x"), "1");
    EXPECT_EQ(s.requests("/v1/thing")[1].target, "/v1/thing?x=1");
    EXPECT_EQ(s.count(), 4u);

    // "/files/" has 7 characters, so "/files/a/b.txt" leaves "a/b.txt".
    s.on_prefix("GET", "/files/", [](const fake::Request& r) { return Reply::text(r.path.substr(7)); });
    EXPECT_EQ(get(s, "/files/a/b.txt")->body, "a/b.txt");

    s.on("POST", "/v1/thing", [](const fake::Request& r) { return Reply::text("got " + r.body); });
    httplib::Client c(s.host(), s.port());
    EXPECT_EQ(c.Post("/v1/thing", R"({"a":1})", "application/json")->body, R"(got {"a":1})");
    EXPECT_EQ(s.requests("/v1/thing").back().body, R"({"a":1})");
}

TEST(FakeServer, DelaysRedirectsAndCutBodies) {
    fake::Server s;
    s.on("GET", "/slow", Reply::text("late").delay(150ms));
    s.on("GET", "/moved", Reply::redirect("/slow", 301));
    s.on("GET", "/cut", Reply::bytes(std::string(1000, 'x')).cut(100));
    s.on("GET", "/trickle", Reply::bytes("abcdef").slow(2, 30ms));

    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(get(s, "/slow")->body, "late");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms);

    const auto moved = get(s, "/moved");
    // httplib follows no redirect unless told to, so the 301 itself arrives here.
    EXPECT_EQ(moved->status, 301);
    EXPECT_EQ(moved->get_header_value("Location"), "/slow");

    EXPECT_FALSE(get(s, "/cut")) << "a body cut short is an error for the client";
    EXPECT_EQ(get(s, "/trickle")->body, "abcdef");
}

TEST(FakeServer, MeasuresConcurrencyAndListensOnOtherLoopbackAddresses) {
    fake::Server s("127.0.0.2");
    EXPECT_EQ(s.url(), "http://127.0.0.2:" + std::to_string(s.port()));
    EXPECT_EQ(s.url("a.test"), "http://a.test:" + std::to_string(s.port()));
    s.on("GET", "/wait", Reply::text("x").delay(200ms));
    std::vector<std::thread> clients;
    // The 200 ms delay must outlast the start of all six threads, or the requests would not
    // overlap and the peak would stay below 6.
    for (int i = 0; i < 6; ++i) clients.emplace_back([&] { EXPECT_EQ(get(s, "/wait")->status, 200); });
    for (auto& t : clients) t.join();
    EXPECT_EQ(s.max_in_flight(), 6);
    // The server counts a request done once its answer has left, which can be just after the
    // client has read it.
    for (int i = 0; i < 100 && s.in_flight() != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(s.in_flight(), 0);
}

}  // namespace
