/*
 * Runs the sign-in chain against fakes: a Microsoft token buys an Xbox user token, that an XSTS
 * token, that a Minecraft token, and with it the profile is read. The tests fix which sentence
 * each failure gives, which requests go out, and how expiry, player id and profile are taken from
 * the answers. Each step is reported once it is done, so the recorded steps tell how far a failed
 * run got. Expiry can be compared exactly because the session clock is set by the fixture and
 * moves only when a test advances it.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "account/auth.hpp"
#include "account/auth_kit.hpp"
#include "core/base64.hpp"
#include "core/jsonutil.hpp"

namespace {

using namespace std::chrono_literals;
using fake::Reply;
using Steps = std::vector<std::string>;

constexpr const char* NETWORK = "Couldn't reach the sign-in servers. Check your internet connection.";
// Shared by two refusals of the Minecraft login: a 403, and a 400 whose text speaks of an invalid
// app registration.
constexpr const char* APPROVING =
    "Your Microsoft account signed in fine, but Minecraft isn't letting Quarven Launcher sign players in yet. "
    "Mojang is still approving the launcher, so please try again later.";

// Holds either a sentence or a session; the steps are filled in both cases.
struct Outcome {
    std::string sentence;  // "" on success
    Steps steps;
    std::optional<auth::Session> session;
};

// Only user errors become a sentence. Any other exception escapes and fails the test, so a raw
// internal error can't pass for a proper refusal.
Outcome run_chain(fake::SignIn& fake) {
    Outcome out;
    try {
        // Steps are stored as the chain reports them, so those reached before a throw are kept.
        // Each is copied into a string, as the view need not outlive the callback.
        out.session = auth::minecraft_login(fake.issue("ms"), [&](std::string_view s) { out.steps.emplace_back(s); });
    } catch (const errors::UserError& e) {
        out.sentence = e.what();
    }
    return out;
}

// Tokens carry their kind as a prefix, except that the Minecraft one is a JWT and is recognised by
// its dot. For "mc" the first token with any dot therefore wins. Without a match the result is
// empty, which makes the comparisons using it fail.
std::string first_issued(const fake::SignIn& fake, const std::string& kind) {
    for (const auto& t : fake.issued())
        if (t.starts_with(kind + "-") || (kind == "mc" && t.find('.') != std::string::npos)) return t;
    return {};
}

// One row per way the chain can end, with the sentence and the steps reported before it.
TEST(SignInChain, EveryRefusalHasItsSentence) {
    authkit::Fixture f;
    // An address nobody answers at: the server that held the port is destroyed with the inner
    // block.
    std::string closed;
    {
        fake::Server gone("127.0.0.3");
        closed = gone.url();
    }
    // These helpers return the arranging function for a row. The body or reply is captured by
    // value because that function runs later, after the helper's argument is gone.
    const auto xsts_refusal = [](Json body) {
        return [body](fake::SignIn& s) { s.xsts.on("POST", "/xsts/authorize", Reply::json(body, 401)); };
    };
    const auto on_user = [](Reply r) { return [r](fake::SignIn& s) { s.xbox_user.on("POST", "/user/authenticate", r); }; };
    const auto on_login = [](Reply r) {
        return [r](fake::SignIn& s) { s.minecraft.on("POST", "/authentication/login_with_xbox", r); };
    };
    const auto on_profile = [](Reply r) { return [r](fake::SignIn& s) { s.minecraft.on("GET", "/minecraft/profile", r); }; };
    // "xbox" is reported after both Xbox calls, so a failure at XSTS still shows no step at all,
    // and a failed Minecraft login shows just "xbox".
    const Steps none, xbox{"xbox"}, minecraft{"xbox", "minecraft"};
    struct Row {
        std::string name;
        std::function<void(fake::SignIn&)> arrange;
        std::string sentence;
        Steps steps;
    };
    // A known XErr number picks its own sentence and an unknown positive one is quoted, as with
    // 2148916239. A code given as text or below zero is ignored, and the HTTP status 401 is shown
    // instead. The body's wording matters at status 400 but not at 500, where "Invalid app" gives
    // the plain failure. A profile answered with 404 isn't a failure: the chain finishes and
    // reports all three steps.
    const Row rows[] = {
        {"xbl unreachable", [&](fake::SignIn&) { ::setenv("QUARVEN_URL_XBOX_USER_AUTH", closed.c_str(), 1); }, NETWORK, none},
        {"xbl 503", on_user(Reply::json({{"Token", "t"}}, 503)), "Xbox Live sign-in failed (503).", none},
        {"xbl not json", on_user(Reply::text("<html>")), "Xbox Live sent an unexpected answer.", none},
        {"xbl no token", on_user(Reply::json({{"DisplayClaims", {{"xui", Json::array({{{"uhs", "u"}}})}}}})),
         "Xbox Live sent no token.", none},
        {"xbl token not text", on_user(Reply::json({{"Token", 5}})), "Xbox Live sent no token.", none},
        {"xbl no claims", on_user(Reply::json({{"Token", "t"}})), "Xbox Live sent no user hash.", none},
        {"xbl empty xui", on_user(Reply::json({{"Token", "t"}, {"DisplayClaims", {{"xui", Json::array()}}}})),
         "Xbox Live sent no user hash.", none},
        {"xbl uhs not text", on_user(Reply::json({{"Token", "t"}, {"DisplayClaims", {{"xui", Json::array({{{"uhs", 1}}})}}}})),
         "Xbox Live sent no user hash.", none},
        {"xsts banned", xsts_refusal({{"XErr", 2148916227u}}), "This Xbox account is banned.", none},
        {"xsts no profile", xsts_refusal({{"XErr", 2148916233u}}),
         "This Microsoft account has no Xbox profile yet. Sign in once at https://www.xbox.com to create one, then try again.",
         none},
        {"xsts region", xsts_refusal({{"XErr", 2148916235u}}), "Xbox Live isn't available in your country or region.", none},
        {"xsts adult 36", xsts_refusal({{"XErr", 2148916236u}}),
         "This account needs adult verification on https://www.xbox.com before it can play.", none},
        {"xsts adult 37", xsts_refusal({{"XErr", 2148916237u}}),
         "This account needs adult verification on https://www.xbox.com before it can play.", none},
        {"xsts child", xsts_refusal({{"XErr", 2148916238u}, {"Message", ""}}),
         "This is a child account. An adult has to add it to a Microsoft family group before it can play.", none},
        {"xsts other code", xsts_refusal({{"XErr", 2148916239u}}), "Xbox Live refused the sign-in (error 2148916239).", none},
        {"xsts code as text", xsts_refusal({{"XErr", "2148916238"}}), "Xbox Live refused the sign-in (401).", none},
        {"xsts negative code", xsts_refusal({{"XErr", -2146233088}}), "Xbox Live refused the sign-in (401).", none},
        {"xsts not json",
         [](fake::SignIn& s) { s.xsts.on("POST", "/xsts/authorize", Reply::text("Unauthorized", 401)); },
         "Xbox Live refused the sign-in (401).", none},
        {"xsts no token",
         [](fake::SignIn& s) {
             // Answers with success but without a token, so the missing field has to be noticed by
             // itself and not through the status.
             s.xsts.on("POST", "/xsts/authorize", Reply::json({{"DisplayClaims", {{"xui", Json::array({{{"uhs", "u"}}})}}}}));
         },
         "Xbox Live sent no XSTS token.", none},
        {"login unregistered app", on_login(Reply::text("{\"errorMessage\":\"Invalid app registration, see ...\"}", 400)),
         APPROVING, xbox},
        {"login 403", on_login(Reply::json(Json::object(), 403)), APPROVING, xbox},
        {"login 429", on_login(Reply::status_only(429)), "Too many sign-in attempts. Wait a minute and try again.", xbox},
        {"login 500", on_login(Reply::text("Invalid app", 500)), "Minecraft sign-in failed (500).", xbox},
        {"login not json", on_login(Reply::text("ok")), "Minecraft sent an unexpected answer.", xbox},
        {"login no access token", on_login(Reply::json({{"expires_in", 86400}})), "Minecraft sent no access token.", xbox},
        {"profile 500", on_profile(Reply::status_only(500)), "Couldn't load the Minecraft profile (500).", minecraft},
        {"profile not json", on_profile(Reply::text("{\"id\":")), "Minecraft sent an unexpected profile.", minecraft},
        {"profile missing", on_profile(Reply::json({{"error", "NOT_FOUND"}}, 404)), "", {"xbox", "minecraft", "profile"}},
    };
    for (const auto& row : rows) {
        // The rows share one set of fakes. Without this, a refusal arranged for one row would
        // still stand in the next and end the chain too early.
        f.fake.answer_as_usual();
        row.arrange(f.fake);
        const Outcome out = run_chain(f.fake);
        EXPECT_EQ(out.sentence, row.sentence) << row.name;
        EXPECT_EQ(out.steps, row.steps) << row.name;
        // An empty sentence marks the row that succeeds: an account without a game profile still
        // gets a session, with an empty id and the name "Player".
        if (row.sentence.empty()) {
            ASSERT_TRUE(out.session) << row.name;
            EXPECT_EQ(Json(out.session->profile).dump(), R"({"id":"","name":"Player","skinUrl":null,"capeUrl":null})");
        }
    }
}

TEST(SignInChain, TheRequestsGoOutAsTheServicesExpectThem) {
    authkit::Fixture f;
    const std::string ms = f.fake.issue("ms");
    Steps steps;
    const auto s = auth::minecraft_login(ms, [&](std::string_view step) { steps.emplace_back(step); });
    EXPECT_EQ(steps, (Steps{"xbox", "minecraft", "profile"}));

    const auto user = f.fake.xbox_user.requests("/user/authenticate");
    ASSERT_EQ(user.size(), 1u);
    // Compared as raw text, which pins the key order and the "d=" in front of the Microsoft token
    // as well as the values.
    EXPECT_EQ(user[0].body, R"({"Properties":{"AuthMethod":"RPS","RpsTicket":"d=)" + ms +
                                R"(","SiteName":"127.0.0.3"},"RelyingParty":"http://auth.xboxlive.com","TokenType":"JWT"})");
    EXPECT_EQ(user[0].header("Accept"), "application/json");
    EXPECT_EQ(user[0].header("Content-Type"), "application/json");

    const auto xsts = f.fake.xsts.requests("/xsts/authorize");
    ASSERT_EQ(xsts.size(), 1u);
    // The Xbox user token from the first answer must travel on inside a list, even though there is
    // just one.
    EXPECT_EQ(xsts[0].body, R"({"Properties":{"SandboxId":"RETAIL","UserTokens":[")" + first_issued(f.fake, "xbl") +
                                R"("]},"RelyingParty":"rp://127.0.0.5/","TokenType":"JWT"})");
    EXPECT_EQ(xsts[0].header("Accept"), "application/json");

    const auto login = f.fake.minecraft.requests("/authentication/login_with_xbox");
    ASSERT_EQ(login.size(), 1u);
    // Joins the user hash and the XSTS token with a semicolon. Swapping the two, or sending the
    // Xbox user token here, would show at once.
    EXPECT_EQ(login[0].body, R"({"identityToken":"XBL3.0 x=uhs-4021;)" + first_issued(f.fake, "xsts") + R"("})");
    // Unlike the two Xbox calls, this one must not ask for JSON through its Accept header.
    EXPECT_NE(login[0].header("Accept"), "application/json");

    const auto profile = f.fake.minecraft.requests("/minecraft/profile");
    ASSERT_EQ(profile.size(), 1u);
    EXPECT_EQ(profile[0].method, "GET");
    // The profile is fetched with the very token the session keeps, so a session never holds a
    // token other than the one that was tried.
    EXPECT_EQ(profile[0].header("Authorization"), "Bearer " + s.access_token);

    EXPECT_EQ(s.access_token, first_issued(f.fake, "mc"));
    EXPECT_EQ(s.xuid, fake::SignIn::XUID);
    EXPECT_EQ(Json(s.profile).dump(),
              R"({"id":"5c1b2a3d4e5f60718293a4b5c6d7e8f9","name":"Quarvenaut","skinUrl":"http://textures.test/skin/5c1b","capeUrl":null})");
    // The clock hasn't been advanced and stands at zero, so a lifetime of 86400 seconds ends at
    // exactly that point.
    EXPECT_EQ(s.expires_at, timing::Steady::time_point(86400s));
}

TEST(SignInChain, AnXstsAnswerWithoutItsOwnUserHashUsesTheFirst) {
    authkit::Fixture f;
    // The hash appears only in the user answer, and the XSTS answer below holds nothing but a
    // token. The login must then fall back to "first-hash"; in the usual case the XSTS answer
    // brings a hash of its own.
    f.fake.xbox_user.on("POST", "/user/authenticate", [&](const fake::Request&) {
        return Reply::json({{"Token", f.fake.issue("xbl")}, {"DisplayClaims", {{"xui", Json::array({{{"uhs", "first-hash"}}})}}}});
    });
    f.fake.xsts.on("POST", "/xsts/authorize", [&](const fake::Request&) { return Reply::json({{"Token", f.fake.issue("xsts")}}); });
    const Outcome out = run_chain(f.fake);
    EXPECT_EQ(out.sentence, "");
    const auto login = f.fake.minecraft.requests("/authentication/login_with_xbox");
    ASSERT_EQ(login.size(), 1u);
    EXPECT_TRUE(login[0].body.starts_with(R"({"identityToken":"XBL3.0 x=first-hash;xsts-)")) << login[0].body;
}

// A lifetime that isn't a whole number of seconds from 0 up counts as a day; a huge one
// ends at the end of the clock rather than wrapping round.
TEST(SignInChain, TokenLifetimes) {
    authkit::Fixture f;
    // Moves the clock off zero, so an expiry counted from the clock's start would differ from one
    // counted from now.
    f.clock.advance(1000s);
    const timing::Steady::time_point now(1000s);
    // 3600 gives 4600 s on the clock, and 0 gives 1000 s, a session that has expired as soon as it
    // begins. 9,300,000,000 seconds are 9.3e18 nanoseconds, just above the 9.22e18 a signed 64-bit
    // count can hold, so it must stop at the maximum; the largest unsigned value doesn't even fit
    // as signed seconds.
    const std::pair<Json, timing::Steady::time_point> cases[] = {
        {nullptr, now + 86400s},
        {"x", now + 86400s},
        {-1, now + 86400s},
        {1.5, now + 86400s},
        {0, now},
        {3600, now + 3600s},
        {std::numeric_limits<std::uint64_t>::max(), timing::Steady::time_point::max()},
        {std::uint64_t{9'300'000'000}, timing::Steady::time_point::max()},
    };
    for (const auto& [expires_in, expires_at] : cases) {
        f.fake.set_expires_in(expires_in);
        const Outcome out = run_chain(f.fake);
        ASSERT_TRUE(out.session) << expires_in.dump() << ": " << out.sentence;
        EXPECT_EQ(out.session->expires_at, expires_at) << expires_in.dump();
    }
}

// Turns standard Base64 into the form JWTs use: "+" and "/" become "-" and "_", and the padding
// goes unless asked for. "a" encodes as "YQ==" and comes out as "YQ".
std::string b64url(std::string_view payload, bool padded = false) {
    std::string p = base64::encode(payload);
    if (!padded)
        while (p.ends_with('=')) p.pop_back();
    for (char& c : p) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return p;
}

// Header and signature are the same for every payload, which works because reading the xuid
// doesn't verify the signature.
std::string jwt_with(std::string_view payload, bool padded = false) {
    return "eyJhbGciOiJIUzI1NiJ9." + b64url(payload, padded) + ".c2ln";
}

TEST(SignInChain, XuidFromTheTokenPayload) {
    const std::string with_xuid = R"({"xuid":"2535400000000001","aud":"x"})";
    // The payload is what follows the first dot, up to the next dot or the end, so a token with
    // one dot still works. Padding is tolerated: {"xuid":"12"} has 13 bytes and so ends in two "="
    // signs. "0" stands for every failure, including an xuid given as a number instead of text.
    const std::pair<std::string, std::string> cases[] = {
        {jwt_with(with_xuid), "2535400000000001"},
        {"no-dots-at-all", "0"},
        {"eyJhbGciOiJIUzI1NiJ9." + b64url(with_xuid), "2535400000000001"},  // one "."
        {jwt_with(R"({"xuid":"12"})", true), "12"},  // "=" padding
        {"h.e30!.s", "0"},                         // not Base64
        {"h.e30+Lw.s", "0"},                       // the standard alphabet
        {jwt_with(R"({"xuid":2535400000000001})"), "0"},
        {jwt_with(R"({"sub":"x"})"), "0"},
        {jwt_with("not json"), "0"},
        {"h..s", "0"},
    };
    for (const auto& [jwt, xuid] : cases) EXPECT_EQ(auth::xuid_from_jwt(jwt), xuid) << jwt;
}

TEST(SignInChain, ProfileFromTheAnswer) {
    // Wraps a skins value in an otherwise complete profile, so those rows differ in nothing else.
    const auto skins = [](Json list) { return Json{{"id", "i"}, {"name", "N"}, {"skins", list}}; };
    // The first entry marked ACTIVE decides, in exactly that spelling. If its URL isn't text the
    // result is null, and a later active entry isn't tried, as the "later" row shows. Wrong types
    // never throw: a numeric id becomes empty text, and an answer that is no object at all gives
    // an empty profile. The name stays empty here; "Player" appears only when the service answers
    // 404.
    const std::pair<Json, std::string> cases[] = {
        {skins(Json::array({{{"state", "INACTIVE"}, {"url", "a"}}, {{"state", "ACTIVE"}, {"url", "b"}}})),
         R"({"id":"i","name":"N","skinUrl":"b","capeUrl":null})"},
        {skins(Json::array({{{"state", "ACTIVE"}, {"url", 5}}, {{"state", "ACTIVE"}, {"url", "later"}}})),
         R"({"id":"i","name":"N","skinUrl":null,"capeUrl":null})"},
        {skins(Json::array({{{"state", "active"}, {"url", "a"}}})), R"({"id":"i","name":"N","skinUrl":null,"capeUrl":null})"},
        {skins("not a list"), R"({"id":"i","name":"N","skinUrl":null,"capeUrl":null})"},
        {{{"id", 7}, {"capes", Json::array({{{"state", "INACTIVE"}, {"url", "c1"}}, {{"state", "ACTIVE"}, {"url", "c2"}}})}},
         R"({"id":"","name":"","skinUrl":null,"capeUrl":"c2"})"},
        {{{"capes", Json::array({{{"state", "INACTIVE"}, {"url", "c1"}}})}}, R"({"id":"","name":"","skinUrl":null,"capeUrl":null})"},
        {Json::array({1}), R"({"id":"","name":"","skinUrl":null,"capeUrl":null})"},
    };
    for (const auto& [answer, profile] : cases) EXPECT_EQ(Json(auth::profile_from_json(answer)).dump(), profile) << answer.dump();
}

}  // namespace
