/*
 * Checks how a player name or UUID becomes a skin texture, from the cleaned key through the cache
 * file to the servers. `Heads` points the service addresses at loopback fakes and fixes the wall
 * clock, so cache ages and the pause after a 429 can be tested to the second. A lookup uses a
 * current copy first, then Mojang; when Mojang fails it falls back to a stale copy, then to the
 * two avatar services in turn. A definite "no skin" ends the search and deletes the copy. The
 * environment, clock and `BLOCKED_UNTIL` are process-wide, so the fixture resets them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>

#include "account/heads.hpp"
#include "core/base64.hpp"
#include "core/paths.hpp"
#include "core/timing.hpp"
#include "support/calls.hpp"
#include "support/fake_server.hpp"
#include "support/testkit.hpp"
#include "support/textures_fake.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::Reply;
using testkit::failure_of;

const std::string LOOKUP = "/minecraft/profile/lookup/name/";
const std::string PROFILE_PATH = "/session/minecraft/profile/";

// A texture: the PNG signature, then `fill` up to `size` bytes.
std::string head_png(std::size_t size, char fill = 'x') {
    // The signature is 8 bytes and is never cut: a smaller `size` still gives all 8.
    std::string out = "\x89PNG\r\n\x1a\n";
    out.resize(std::max(size, out.size()), fill);
    return out;
}

// 32 hex digits without dashes: 1 gives 26 zeros and then `abc001`. The letters give the
// upper-case test something to change.
std::string uuid_of(int n) {
    return fmt::format("{:032x}", 0xabc000 + n);
}

// A session-server profile whose textures property names `url` as the skin.
Json profile_with(const std::string& uuid, const std::string& url) {
    // The profile wraps JSON in JSON: this object is dumped, Base64-encoded and stored as the
    // string value of a property.
    const Json textures = {{"timestamp", 1}, {"textures", {{"SKIN", {{"url", url}}}}}};
    return {{"id", uuid}, {"name", "p"}, {"properties", Json::array({{{"name", "textures"}, {"value", base64::encode(textures.dump())}}})}};
}

// Mojang (the name lookup of the Minecraft services, the session server, the texture host)
// and both avatar services on loopback fakes, with the wall clock held at a fixed time.
struct Heads {
    fake::Server minecraft, session, avatar1, avatar2;
    fake::Textures textures;
    // Shared, because the clock function keeps its own reference, and atomic, because lookups on
    // several threads read it. It counts wall-clock ticks and starts at 1'700'000'000 seconds.
    std::shared_ptr<std::atomic<timing::Wall::rep>> now =
        std::make_shared<std::atomic<timing::Wall::rep>>(timing::Wall::time_point(1'700'000'000s).time_since_epoch().count());

    Heads() {
        ::setenv("QUARVEN_URL_MINECRAFT_SERVICES", minecraft.url().c_str(), 1);
        ::setenv("QUARVEN_URL_MOJANG_SESSION", session.url().c_str(), 1);
        ::setenv("QUARVEN_URL_SKIN_SERVICE_1", avatar1.url().c_str(), 1);
        ::setenv("QUARVEN_URL_SKIN_SERVICE_2", avatar2.url().c_str(), 1);
        timing::set_wall_clock([now = now] { return timing::Wall::time_point(timing::Wall::duration(now->load())); });
        // A block left by another test would keep Mojang from being asked at all.
        heads::BLOCKED_UNTIL = 0;
    }
    ~Heads() {
        timing::set_wall_clock({});
        heads::BLOCKED_UNTIL = 0;
        for (const char* name : {"QUARVEN_URL_MINECRAFT_SERVICES", "QUARVEN_URL_MOJANG_SESSION", "QUARVEN_URL_SKIN_SERVICE_1",
                                 "QUARVEN_URL_SKIN_SERVICE_2"})
            ::unsetenv(name);
    }

    timing::Wall::time_point wall() const { return timing::Wall::time_point(timing::Wall::duration(now->load())); }
    // The argument is converted to the clock's own duration first, so `count()` is in the same
    // ticks as `now`.
    void advance(timing::Wall::duration d) { *now += d.count(); }

    // A player Mojang knows, with a skin on the texture host.
    void player(const std::string& name, const std::string& uuid, const std::string& skin) {
        // Three answers are chained: the name gives the UUID, the UUID gives the profile, and the
        // profile holds the address `textures.add` returned.
        minecraft.on("GET", LOOKUP + name, Reply::json({{"id", uuid}, {"name", name}}));
        session.on("GET", PROFILE_PATH + uuid, Reply::json(profile_with(uuid, textures.add(uuid, skin))));
    }
    // A cached texture of the given age.
    fs::path cached(const std::string& key, const std::string& bytes, timing::Wall::duration old) {
        const fs::path file = heads::cache_file(key);
        testkit::write_file(file, bytes);
        // The age is measured from the fixed clock, not the real one, and converted to the file
        // clock, whose epoch may differ. A negative age gives a time in the future.
        fs::last_write_time(file, std::chrono::file_clock::from_sys(wall() - old));
        return file;
    }
    // Leaves out the avatar services, so a test can show that Mojang wasn't asked while a fallback
    // was.
    std::size_t mojang_requests() const { return minecraft.count() + session.count() + textures.server().count(); }
};

std::optional<std::string> skin(std::string_view id) {
    return heads::player_skin(id);
}

TEST(Heads, CleanIdMakesOnePlayerKey) {
    // Outer white space goes, Unicode spaces included, dashes are dropped and letters lowered.
    // What remains must be 1 to 16 letters, digits or underscores, or exactly 32 hex digits. So
    // `jeb-_` becomes `jeb_`, while 17 or 31 times `a` and 32 times `g` fail.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"Notch", "notch"},
        {"  NOTCH\t\n", "notch"},
        {"\u00a0notch\u3000", "notch"},
        {"jeb-_", "jeb_"},
        {"-a-", "a"},
        {"069A79F4-44E9-4726-A5BE-FCA90E38AAF5", "069a79f444e94726a5befca90e38aaf5"},
        {"0123456789abcdef", "0123456789abcdef"},
        {std::string(16, 'Z'), std::string(16, 'z')},
        {std::string(32, 'F'), std::string(32, 'f')},
        {"a b", std::nullopt},
        {std::string(17, 'a'), std::nullopt},
        {std::string(32, 'g'), std::nullopt},
        {std::string(31, 'a'), std::nullopt},
        {"", std::nullopt},
        {" \t ", std::nullopt},
        {"--", std::nullopt},
        {"caf\u00e9", std::nullopt},
        {"a.b", std::nullopt},
        {"../x", std::nullopt},
    };
    for (const auto& [text, key] : cases) EXPECT_EQ(heads::clean_id(text), key) << text;
    // The key goes into the file name unchanged, so refusing `../x` above also keeps the path
    // inside `heads`.
    EXPECT_EQ(heads::cache_file("notch"), paths::data_dir() / "heads" / "notch.png");
}

TEST(Heads, LooksUpThroughMojangAndKeepsTheTexture) {
    Heads h;
    const std::string uuid = uuid_of(1);
    const std::string texture = head_png(300);
    h.player("notch", uuid, texture);
    // ` Notch ` is cleaned to `notch`, then costs three requests: lookup, profile and texture. The
    // counts below check one of each.
    EXPECT_EQ(testkit::call("player_skin", {{"id", " Notch "}}), commands::Answer(Json(heads::data_url(texture))));
    EXPECT_EQ(heads::data_url("abc"), "data:image/png;base64,YWJj");
    EXPECT_EQ(h.minecraft.count(LOOKUP + "notch"), 1u);
    EXPECT_EQ(h.session.count(PROFILE_PATH + uuid), 1u);
    EXPECT_EQ(h.textures.server().count("/texture/" + uuid), 1u) << "the http:// address went out as https://";
    EXPECT_EQ(testkit::read_file(heads::cache_file("notch")), texture);
    // The lookup is public, so no account token may go along with it.
    for (const auto& r : h.minecraft.requests()) EXPECT_EQ(r.header("Authorization"), "");

    // The same player, named differently: the one file, no request.
    EXPECT_EQ(skin("NOTCH"), heads::data_url(texture));
    EXPECT_EQ(h.mojang_requests(), 3u);

    // A UUID goes straight to the session server, whatever its dashes and letter case.
    const std::string other = uuid_of(2);
    h.player("unused", other, head_png(400));
    std::string dashed = other;
    // Raises a to f and leaves digits alone. With a single dash added after eight digits the text
    // isn't a standard UUID form, yet it has to clean to the same key.
    std::transform(dashed.begin(), dashed.end(), dashed.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
    dashed.insert(8, "-");
    EXPECT_EQ(skin(dashed), heads::data_url(head_png(400)));
    EXPECT_EQ(h.minecraft.count(LOOKUP + "unused"), 0u);
    // The file is named after the cleaned UUID, not after the text that was passed in.
    EXPECT_TRUE(fs::exists(heads::cache_file(other)));

    EXPECT_EQ(testkit::call("player_skin", {{"id", "a b"}}), commands::Answer(std::unexpected("That isn't a player.")));
}

TEST(Heads, ACachedTextureIsCurrentForSixHours) {
    Heads h;
    const std::string fresh = head_png(100, 'n');
    h.player("alex", uuid_of(3), fresh);
    const std::string old = head_png(100, 'o');
    // The limit belongs to the stale side: 5 h 59 min is current, exactly 6 h is looked up again.
    // A file dated an hour ahead counts as current.
    const std::pair<timing::Wall::duration, bool> cases[] = {
        {5h + 59min, false}, {-1h, false}, {6h, true}, {30 * 24h, true}};
    for (const auto& [age, looked_up] : cases) {
        // Written again in each round because a lookup replaces the file with the fresh texture.
        const fs::path file = h.cached("alex", old, age);
        h.minecraft.reset_counters();
        EXPECT_EQ(skin("alex"), heads::data_url(looked_up ? fresh : old)) << age.count();
        EXPECT_EQ(h.minecraft.count(), looked_up ? 1u : 0u) << age.count();
        EXPECT_EQ(testkit::read_file(file), looked_up ? fresh : old) << age.count();
    }
    // A missing file has no age at all, which differs from an age of zero.
    EXPECT_EQ(heads::age(heads::cache_file("nobody")), std::nullopt);
}

TEST(Heads, FilesThatAreNoTexturesAreNeitherAnsweredNorStaleCopies) {
    Heads h;
    // Mojang fails throughout, so an answer can come only from the file or from an avatar service.
    h.minecraft.on_prefix("GET", LOOKUP, [](const fake::Request&) { return Reply::status_only(503); });
    const std::string fallback = head_png(64, 'f');
    h.avatar1.on("GET", "/skin/steve", Reply::bytes(fallback));
    // Right signature but too short, long enough but no signature, and empty. The files are one
    // minute old, so it is their content that rules them out, not their age.
    for (const std::string& bytes : {head_png(10), std::string(100, 'x'), std::string()}) {
        h.cached("steve", bytes, 1min);
        EXPECT_EQ(skin("steve"), heads::data_url(fallback));
        EXPECT_EQ(testkit::read_file(heads::cache_file("steve")), bytes) << "the services' answer isn't kept";
    }
    EXPECT_EQ(h.avatar1.count(), 3u);

    // A texture of 25 bytes counts, as a stale copy too.
    h.cached("steve", head_png(25), 7h);
    EXPECT_EQ(skin("steve"), heads::data_url(head_png(25)));
    EXPECT_EQ(h.avatar1.count(), 3u);
}

TEST(Heads, NoSuchPlayerOrNoUsableSkinAnswersNullAndForgetsTheCopy) {
    struct Case {
        const char* name;
        Reply lookup;
        std::optional<Json> profile;  // the session server's answer; nothing: 404
    };
    const std::string uuid = uuid_of(4);
    const auto at = [&](const std::string& url) { return profile_with(uuid, url); };
    // The first two rows end at the lookup, the others at the profile. `e30=` is valid Base64 for
    // `{}`, while `e30` lacks its padding. The address needs a scheme and a host below
    // `textures.test` in exactly that letter case, without a port. `evil.test?.textures.test`
    // merely ends that way as text, since its host is `evil.test`.
    const Case cases[] = {
        {"lookup 404", Reply::json({{"error", "NOT_FOUND"}}, 404), Json()},
        {"lookup 204", Reply::status_only(204), Json()},
        {"profile 404", Reply::json({{"id", uuid}}), std::nullopt},
        {"no textures property", Reply::json({{"id", uuid}}), Json{{"id", uuid}, {"properties", Json::array({{{"name", "x"}, {"value", "e30="}}})}}},
        {"properties not a list", Reply::json({{"id", uuid}}), Json{{"id", uuid}, {"properties", "textures"}}},
        {"value not Base64", Reply::json({{"id", uuid}}), Json{{"properties", Json::array({{{"name", "textures"}, {"value", "e30"}}})}}},
        {"foreign host", Reply::json({{"id", uuid}}), at("http://skins.elsewhere.test/texture/a")},
        {"bare domain", Reply::json({{"id", uuid}}), at("http://textures.test/texture/a")},
        {"a port", Reply::json({{"id", uuid}}), at("http://skins.textures.test:443/texture/a")},
        {"suffix as query", Reply::json({{"id", uuid}}), at("http://evil.test?.textures.test/texture/a")},
        {"suffix as fragment", Reply::json({{"id", uuid}}), at("https://evil.test#.textures.test")},
        {"no scheme", Reply::json({{"id", uuid}}), at("skins.textures.test/texture/a")},
        {"other letter case", Reply::json({{"id", uuid}}), at("http://skins.TEXTURES.test/texture/a")},
    };
    Heads h;
    // The texture server answers any path, and `evil.test` leads to it as well. An address wrongly
    // accepted would thus return a valid texture and raise the count checked at the end.
    h.textures.server().on_prefix("GET", "/", [](const fake::Request&) { return Reply::bytes(head_png(100)); });
    h.textures.route("evil.test");
    for (const auto& c : cases) {
        h.minecraft.on("GET", LOOKUP + "ghost", c.lookup);
        if (c.profile) h.session.on("GET", PROFILE_PATH + uuid, Reply::json(*c.profile));
        else h.session.on("GET", PROFILE_PATH + uuid, Reply::status_only(404));
        // Seven hours old, so that the lookup really happens. A server failure would have returned
        // this copy; a definite "no skin" has to delete it.
        const fs::path file = h.cached("ghost", head_png(50), 7h);
        EXPECT_EQ(skin("ghost"), std::nullopt) << c.name;
        EXPECT_FALSE(fs::exists(file)) << c.name;
    }
    EXPECT_EQ(testkit::call("player_skin", {{"id", "ghost"}}), commands::Answer(Json(nullptr)));
    EXPECT_EQ(h.textures.server().count(), 0u);
    // No skin is a complete answer, so the avatar services aren't asked for a second opinion.
    EXPECT_EQ(h.avatar1.count() + h.avatar2.count(), 0u);
}

TEST(Heads, SkinUrlTakesOnlyTheFirstTexturesProperty) {
    ::setenv("QUARVEN_URL_MOJANG_TEXTURES", "https://minecraft.net", 1);
    const auto value = [](const std::string& url) { return base64::encode(Json{{"textures", {{"SKIN", {{"url", url}}}}}}.dump()); };
    // The first `textures` property has a number as its value. That settles the result: the usable
    // second one isn't tried.
    const Json two = {{"properties", Json::array({{{"name", "textures"}, {"value", 5}},
                                                  {{"name", "textures"}, {"value", value("http://textures.minecraft.net/t/1")}}})}};
    EXPECT_EQ(heads::skin_url(two), std::nullopt);
    // Properties with other names are passed over, even one without a value.
    const Json real = {{"properties", Json::array({{{"name", "other"}}, {{"name", "textures"}, {"value", value("http://textures.minecraft.net/t/1")}}})}};
    EXPECT_EQ(heads::skin_url(real), "https://textures.minecraft.net/t/1");
    ::unsetenv("QUARVEN_URL_MOJANG_TEXTURES");
    EXPECT_EQ(heads::skin_url(real), "https://textures.minecraft.net/t/1") << "the default domain";
}

TEST(Heads, ATooManyRequestsAnswerKeepsMojangOutForAMinute) {
    Heads h;
    h.minecraft.on_prefix("GET", LOOKUP, [](const fake::Request&) { return Reply::status_only(429); });
    const std::string fallback = head_png(80, 'a');
    h.avatar1.on_prefix("GET", "/skin/", [&](const fake::Request&) { return Reply::bytes(fallback); });

    EXPECT_EQ(skin("first"), heads::data_url(fallback));
    EXPECT_EQ(h.minecraft.count(), 1u);
    EXPECT_FALSE(fs::exists(heads::cache_file("first"))) << "a service's texture isn't cached";
    // The start time plus 60 seconds, as whole seconds since the epoch.
    EXPECT_EQ(heads::BLOCKED_UNTIL.load(), 1'700'000'060);

    h.advance(59s);
    const std::string old = head_png(90, 'o');
    // However old, a stored copy comes before the avatar services while Mojang is blocked.
    h.cached("kept", old, 400 * 24h);
    EXPECT_EQ(skin("kept"), heads::data_url(old));
    EXPECT_EQ(skin("second"), heads::data_url(fallback));
    // A UUID skips the name lookup, but the block covers the session server as well.
    EXPECT_EQ(skin(uuid_of(5)), heads::data_url(fallback));
    EXPECT_EQ(h.mojang_requests(), 1u);
    // One each for `first`, `second` and the UUID; `kept` was answered from its file.
    EXPECT_EQ(h.avatar1.count(), 3u);
    EXPECT_EQ(heads::BLOCKED_UNTIL.load(), 1'700'000'060) << "calls inside the window don't extend it";

    // Now exactly 60 seconds after the 429: the block ends at `BLOCKED_UNTIL` itself, not one
    // second later.
    h.advance(1s);
    h.player("second", uuid_of(6), head_png(70));
    EXPECT_EQ(skin("second"), heads::data_url(head_png(70)));

    // The session server's 429 blocks too.
    h.session.on("GET", PROFILE_PATH + uuid_of(7), Reply::status_only(429));
    EXPECT_EQ(skin(uuid_of(7)), heads::data_url(fallback));
    // Counted from the moment of this 429, 60 seconds after the start: 60 + 60 = 120.
    EXPECT_EQ(heads::BLOCKED_UNTIL.load(), 1'700'000'120);
}

TEST(Heads, WhenEverythingFailsTheSecondServiceSpeaks) {
    Heads h;
    h.minecraft.on_prefix("GET", LOOKUP, [](const fake::Request&) { return Reply::status_only(500); });
    h.avatar1.on_prefix("GET", "/skin/", [](const fake::Request&) { return Reply::status_only(503); });
    h.avatar2.on("GET", "/skin/lost", Reply::status_only(502));
    // The error comes from the service asked last; the first one's 503 isn't mentioned.
    EXPECT_EQ(testkit::call("player_skin", {{"id", "lost"}}),
              commands::Answer(std::unexpected(h.avatar2.url_of("/skin/lost") + " answered 502 Bad Gateway")));
    h.avatar2.on("GET", "/skin/lost", Reply::text("<html>no</html>"));
    // A successful status isn't enough: the body has to be a texture too.
    EXPECT_EQ(testkit::call("player_skin", {{"id", "lost"}}), commands::Answer(std::unexpected("not a skin")));
    EXPECT_EQ(h.avatar1.count(), 2u);

    // The second one helps when the first doesn't.
    h.avatar2.on("GET", "/skin/lost", Reply::bytes(head_png(30)));
    EXPECT_EQ(skin("lost"), heads::data_url(head_png(30)));
}

TEST(Heads, TexturesAreAtMostTwoMebibytes) {
    Heads h;
    // Exactly at the limit, so the limit itself is still allowed.
    const std::string at_limit = head_png(heads::MAX_SKIN_BYTES, 'l');
    h.player("big", uuid_of(8), at_limit);
    EXPECT_EQ(skin("big"), heads::data_url(at_limit));

    // `get_skin` is called directly here, without the step that turns a profile's address into
    // https, so the test replaces the leading `http` itself.
    const auto https = [](std::string url) { return url.replace(0, 4, "https"); };
    EXPECT_EQ(failure_of([&] { heads::get_skin(https(h.textures.add("over", head_png(heads::MAX_SKIN_BYTES + 1)))); }), "not a skin");
    // 24 bytes is one too few; the stale-copy test shows that 25 is enough.
    EXPECT_EQ(failure_of([&] { heads::get_skin(https(h.textures.add("small", head_png(24)))); }), "not a skin");

    // An answer that never ends is cut off once it is too long, long before the time limit.
    Reply endless = Reply::bytes(head_png(64 << 10));
    // The answer never completes, so its size can't be judged at the end: the bytes must be
    // counted as they arrive.
    endless.endless = true;
    h.textures.server().on("GET", "/texture/endless", endless);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failure_of([&] { heads::get_skin(fmt::format("https://{}/texture/endless", fake::Textures::HOST)); }), "not a skin");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
}

TEST(Heads, ALookupIdThatIsNoUuidGoesNoFurther) {
    Heads h;
    // The id would become part of the session server's path, so it has to look like a UUID first.
    // A bad or missing id counts as a failed lookup, not as an unknown player, and the fallback is
    // asked.
    h.minecraft.on("GET", LOOKUP + "sneaky", Reply::json({{"id", "../x"}}));
    h.avatar1.on("GET", "/skin/sneaky", Reply::bytes(head_png(40)));
    EXPECT_EQ(skin("sneaky"), heads::data_url(head_png(40)));
    EXPECT_EQ(h.session.count(), 0u);
    h.minecraft.on("GET", LOOKUP + "sneaky", Reply::json({{"name", "sneaky"}}));
    EXPECT_EQ(skin("sneaky"), heads::data_url(head_png(40)));
    EXPECT_EQ(h.session.count(), 0u);
}

TEST(Heads, AtMostFourLookupsRunAndTheFifthWaitsItsTurn) {
    Heads h;
    for (int i = 0; i < 5; ++i) {
        const std::string name = fmt::format("p{}", i);
        h.player(name, uuid_of(10 + i), head_png(60));
        // Replaces the answer `player` has just set. The delay keeps the permits taken long enough
        // for all five calls to overlap.
        h.minecraft.on("GET", LOOKUP + name, Reply::json({{"id", uuid_of(10 + i)}}).delay(500ms));
    }
    std::vector<std::future<std::optional<std::string>>> calls;
    // `std::launch::async` gives each call its own thread; a deferred call would run only at
    // `get()`, one after another.
    for (int i = 0; i < 5; ++i) calls.push_back(std::async(std::launch::async, [i] { return skin(fmt::format("p{}", i)); }));
    for (auto& c : calls) EXPECT_EQ(c.get(), heads::data_url(head_png(60)));
    const auto by_time = [](const fake::Request& a, const fake::Request& b) { return a.at < b.at; };
    auto lookups = h.minecraft.requests();
    ASSERT_EQ(lookups.size(), 5u);
    std::sort(lookups.begin(), lookups.end(), by_time);
    // A lookup's texture request is its last: it answers after it, and only then lets go.
    const auto textures = h.textures.server().requests();
    ASSERT_EQ(textures.size(), 5u);
    // The fifth lookup can't arrive before some texture request has. Its own comes after it, so
    // the earliest belongs to a call that held one of the four permits.
    EXPECT_GE(lookups[4].at, std::min_element(textures.begin(), textures.end(), by_time)->at);
    // Exactly four: fewer would mean that the calls weren't running side by side.
    EXPECT_EQ(h.minecraft.max_in_flight(), 4);
}

TEST(Heads, PermitsGoInTheOrderAsked) {
    // Both permits are taken at once and the waiters never give theirs back, so each `release`
    // below lets exactly one of them through.
    heads::Slots slots(2);
    slots.acquire();
    slots.acquire();
    std::mutex m;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    // The next thread starts only when `waiting()` counts the one before, which makes the order of
    // asking equal to `i`.
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&, i] {
            slots.acquire();
            std::lock_guard lock(m);
            order.push_back(i);
        });
        while (slots.waiting() != static_cast<std::size_t>(i + 1)) std::this_thread::yield();
    }
    // Each release waits until its thread has recorded itself. Two threads let through together
    // could reach the mutex in either order and spoil the result.
    for (std::size_t i = 0; i < 4; ++i) {
        slots.release();
        while (true) {
            // Held for one check at a time, so the waiter can take the mutex and add its number
            // between two rounds.
            std::lock_guard lock(m);
            if (order.size() == i + 1) break;
        }
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
