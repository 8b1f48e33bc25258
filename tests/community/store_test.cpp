#include <gtest/gtest.h>

#include "community/community_kit.hpp"
#include "community/store.hpp"
#include "core/endpoints.hpp"
#include "support/log_lines.hpp"
#include "support/recording_opener.hpp"

namespace {

using fake::Reply;
using namespace communitykit;

constexpr const char* STORE_UNEXPECTED = "The Quarven website sent an unexpected answer.";
constexpr const char* STORE_BAD_PACK = "That credit pack doesn't look right.";

struct StoreFixture : CommunityFixture {
    testkit::RecordingOpener opener;
};

TEST(Store, TheOfferIsPassedOnAndAMissingStoreIsTheOfflineOffer) {
    StoreFixture f;
    const auto online = testkit::call("store_get");
    ASSERT_TRUE(online) << online.error();
    EXPECT_EQ((*online)["online"], true);
    EXPECT_EQ(f.service.server.requests("/v1/store").back().header("Authorization"), "");
    for (const int status : {404, 405}) {
        f.service.server.on("GET", "/v1/store", Reply::json({{"error", "no store"}}, status));
        const auto answer = testkit::call("store_get");
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->dump(), R"({"currency":"EUR","online":false,"packages":[]})") << status;
    }
    f.service.server.on("GET", "/v1/store", Reply::json({{"error", "busy"}}, 503));
    EXPECT_EQ(testkit::refusal(testkit::call("store_get")), DOWN);
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "Store: /v1/store answered 503"), 1u);
    f.service.server.on("GET", "/v1/store", Reply::json(Json::array()));
    EXPECT_EQ(testkit::refusal(testkit::call("store_get")), STORE_UNEXPECTED);
    f.service.server.on("GET", "/v1/store", Reply::json({{"reason", "closed for stock-taking"}}, 400));
    EXPECT_EQ(testkit::refusal(testkit::call("store_get")), "Closed for stock-taking.");
}

TEST(Store, APackageIdIsTrimmedAndPlainOrNothingIsSent) {
    StoreFixture f;
    const std::vector<std::pair<std::string, std::string>> ids = {
        {" credits_500 ", "credits_500"}, {"\u00a0vip-1\t", "vip-1"}, {std::string(64, 'p'), std::string(64, 'p')},
        {std::string(65, 'p'), ""},       {"   ", ""},              {"", ""},
        {"a.b", ""},                      {"a b", ""},              {"caf\u00e9", ""}};
    for (const auto& [given, sent] : ids) {
        const std::size_t before = f.service.server.count("/v1/store/checkout");
        const auto answer = testkit::call("store_checkout", {{"packageId", given}});
        if (sent.empty()) {
            EXPECT_EQ(testkit::refusal(answer), STORE_BAD_PACK) << given;
            EXPECT_EQ(f.service.server.count("/v1/store/checkout"), before) << given;
            continue;
        }
        ASSERT_TRUE(answer) << given << ": " << answer.error();
        const auto request = f.service.server.requests("/v1/store/checkout").back();
        EXPECT_EQ(request.body, Json({{"packageId", sent}}).dump()) << given;
        EXPECT_EQ(request.header("X-Quarven"), "1");
        EXPECT_EQ(*answer, "https://checkout.tebex.io/checkout/" + sent);
    }
    EXPECT_EQ(f.opener.take().size(), 3u);
}

TEST(Store, OnlyPlainHttpsLinksToTheProviderOrTheServiceAreOpened) {
    const std::string service = endpoints::host(endpoints::LAUNCHER_SERVICE);
    const std::string base = "https://checkout.tebex.io/";
    const std::vector<std::pair<std::string, bool>> links = {
        {"https://checkout.tebex.io/checkout/abc?x=1#y", true},
        {"https://CHECKOUT.TEBEX.IO/checkout/abc", true},
        {"https://tebex.io", true},
        {"https://" + service + "/store/thanks", true},
        {"https://checkout.tebex.io:8443/checkout", false},
        {"https://user@checkout.tebex.io/checkout", false},
        {"https://checkout.tebex.io/check out", false},
        {"https://checkout.tebex.io/check\u00a0out", false},
        {"https://checkout.tebex.io\\@evil.test/", false},
        {"https://checkout.tebex.io/a\tb", false},
        {"https://checkout.tebex.io/a\u0085b", false},
        {"http://checkout.tebex.io/checkout", false},
        {"HTTPS://checkout.tebex.io/checkout", false},
        {"https://eviltebex.io/checkout", false},
        {"https://tebex.io.evil.test/", false},
        {"https://shop." + service + "/", false},
        {"https://", false},
        {"", false},
        {base + std::string(2048 - base.size(), 'a'), true},
        {base + std::string(2049 - base.size(), 'a'), false},
    };
    for (const auto& [link, ok] : links) EXPECT_EQ(store::checkout_url_ok(link), ok) << link;
}

TEST(Store, ACheckoutRefusedOnceOpensTheLinkOnceWithAFreshToken) {
    StoreFixture f;
    const std::string link = "https://checkout.tebex.io/checkout/xyz";
    f.service.server.on("POST", "/v1/store/checkout",
                        {Reply::json({{"error", "expired"}}, 401), Reply::json({{"url", "  " + link + "\n"}})});
    const auto answer = testkit::call("store_checkout", {{"packageId", "vip"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, link);
    EXPECT_EQ(f.opener.take(), (testkit::RecordingOpener::Calls{{"open_url", link}}));
    EXPECT_EQ(f.service.session_requests(), 2u);
    const auto sent = f.service.server.requests("/v1/store/checkout");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer " + f.service.tokens().back());
    EXPECT_NE(sent[0].header("Authorization"), sent[1].header("Authorization"));

    f.service.server.on("POST", "/v1/store/checkout", Reply::json({{"error", "expired"}}, 401));
    EXPECT_EQ(testkit::refusal(testkit::call("store_checkout", {{"packageId", "vip"}})),
              "The Quarven website didn't accept the launcher's login. Try again in a moment.");
    EXPECT_TRUE(f.opener.take().empty());
}

TEST(Store, ARefusedOrBadLinkOpensNothingAndAFailedBrowserIsSaid) {
    StoreFixture f;
    f.service.server.on("POST", "/v1/store/checkout",
                        Reply::json({{"url", "https://checkout.tebex.io/c"}, {"error", "out of stock"}}));
    EXPECT_EQ(testkit::refusal(testkit::call("store_checkout", {{"packageId", "vip"}})), "Out of stock.");

    f.service.server.on("POST", "/v1/store/checkout", Reply::json({{"url", "https://tebex.io.evil.test/secret-session"}}));
    EXPECT_EQ(testkit::refusal(testkit::call("store_checkout", {{"packageId", "vip"}})), STORE_UNEXPECTED);
    const std::string log = testkit::log_text();
    EXPECT_EQ(testkit::count_of(log, "Store: the checkout link wasn't a Tebex or Quarven https link; not opened"), 1u);
    EXPECT_EQ(testkit::count_of(log, "secret-session"), 0u);

    f.service.server.on("POST", "/v1/store/checkout", Reply::json({{"ok", true}}));
    EXPECT_EQ(testkit::refusal(testkit::call("store_checkout", {{"packageId", "vip"}})), STORE_UNEXPECTED);
    EXPECT_TRUE(f.opener.take().empty());

    f.service.server.on("POST", "/v1/store/checkout", Reply::json({{"reason", "later"}}, 502));
    EXPECT_EQ(testkit::refusal(testkit::call("store_checkout", {{"packageId", "vip"}})), DOWN);
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "Store: checkout answered 502"), 1u);

    f.service.answer_as_usual();
    f.community.store_as_usual();
    f.opener.set_works(false);
    EXPECT_EQ(testkit::refusal(testkit::call("store_checkout", {{"packageId", "vip"}})),
              "Couldn't open your browser. Try again, or buy credits on the Quarven website.");
    EXPECT_EQ(f.opener.take().size(), 1u);
}

}  // namespace
