#include <gtest/gtest.h>

#include <cstdlib>

#include "app/netcheck.hpp"
#include "support/calls.hpp"
#include "support/fake_server.hpp"
#include "support/round_trip.hpp"

namespace {

using namespace std::chrono_literals;
using fake::Reply;
using Clock = std::chrono::steady_clock;

// The launcher service and the two public probes (Modrinth, Mojang's metadata host).
struct Services {
    fake::Server service, modrinth, mojang{"127.0.0.2"};

    Services() {
        ::setenv("QUARVEN_URL_LAUNCHER_SERVICE", service.url().c_str(), 1);
        ::setenv("QUARVEN_URL_MODRINTH", modrinth.url().c_str(), 1);
        ::setenv("QUARVEN_URL_MOJANG_META", mojang.url().c_str(), 1);
        modrinth.on("HEAD", "/", Reply::status_only(200));
        mojang.on("HEAD", "/", Reply::status_only(200));
    }
    std::size_t probes() const { return modrinth.count() + mojang.count(); }
};

TEST(ConnectionCheck, AnyAnswerOtherThan5xxIsOnlineWithoutProbes) {
    Services s;
    s.service.on("GET", "/v1/latest", Reply::text("no such thing", 404));
    EXPECT_EQ(Json(netcheck::check()), "online");
    EXPECT_EQ(s.service.count("/v1/latest"), 1u);
    EXPECT_EQ(s.probes(), 0u);
}

TEST(ConnectionCheck, AServiceThatFailsIsDownWhenAProbeAnswers) {
    Services s;
    s.service.on("GET", "/v1/latest", Reply::status_only(503));
    s.modrinth.on("HEAD", "/", Reply::status_only(500));  // any answer counts
    ::setenv("QUARVEN_URL_MOJANG_META", "http://127.0.0.1:1", 1);
    EXPECT_EQ(Json(netcheck::check()), "down");
    EXPECT_EQ(s.modrinth.requests("/").at(0).method, "HEAD");
}

TEST(ConnectionCheck, NothingAnsweringIsOffline) {
    std::string closed[3];
    {
        Services gone;
        closed[0] = gone.service.url(), closed[1] = gone.modrinth.url(), closed[2] = gone.mojang.url();
    }
    ::setenv("QUARVEN_URL_LAUNCHER_SERVICE", closed[0].c_str(), 1);
    ::setenv("QUARVEN_URL_MODRINTH", closed[1].c_str(), 1);
    ::setenv("QUARVEN_URL_MOJANG_META", closed[2].c_str(), 1);
    ASSERT_NE(commands::global().find("connection_check"), nullptr);
    EXPECT_EQ(testkit::call("connection_check"), "offline");
}

TEST(ConnectionCheck, ASlowServiceIsGivenUpAfterFiveSecondsAndTheProbesRunTogether) {
    Services s;
    s.service.on("GET", "/v1/latest", Reply::json(Json::object()).delay(6s));
    s.modrinth.on("HEAD", "/", Reply::status_only(200).delay(3s));
    s.mojang.on("HEAD", "/", Reply::status_only(200).delay(3s));
    const auto t0 = Clock::now();
    EXPECT_EQ(Json(netcheck::check()), "down");
    const auto took = Clock::now() - t0;
    EXPECT_GE(took, 7900ms);
    EXPECT_LT(took, 9500ms) << "the two probes run at the same time";
    EXPECT_EQ(s.probes(), 2u);
}

TEST(ConnectionRecord, EachStateComesBackByteIdentical) {
    for (const std::string_view text : {R"("online")", R"("offline")", R"("down")"})
        EXPECT_EQ(testkit::rewritten<netcheck::Connection>(text), text);
}

}  // namespace
