/*
 * Runs the cloud client against fake Minecraft and Quarven servers: first the text helpers, then
 * the signing of request bodies, then the backup commands that send such bodies. Signing takes the
 * player's uuid from the session and a key pair from the cache or from player/certificates; the
 * keys arrive as PEM text and go out as base64 of their DER bytes. The key cache and the pause
 * after a failed key request outlast a single call, so a test empties the caches or moves the
 * clock before it expects a new request. Failures come back as sentences, which are compared word
 * for word.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "account/service_kit.hpp"
#include "core/base64.hpp"
#include "core/platform.hpp"
#include "support/calls.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using authkit::sentence_of;
using fake::Reply;

constexpr const char* BAD_KEY = "Minecraft sent an unexpected account key.";
// Expected when the key request is answered with an error status, such as 401 or 503. A JSON
// answer with a missing or unreadable part gives BAD_KEY instead, so the two sentences tell a
// refusal from a malformed answer.
constexpr const char* NO_KEY = "Minecraft didn't hand out the account key the Quarven website needs. Try again later.";
// The tables below expect the Linux wording from website_error and from the commands, so they hold
// only where the platform's own facts are the Linux ones. The Mac wording is checked apart, from
// macos_facts.
constexpr const char* LINUX_CLOCK = "Your computer's clock is off. Fix the time in your system settings, then try again.";
constexpr const char* NOT_VERIFIED = "The Quarven website couldn't verify your account. Try again later.";
constexpr const char* NO_BACKUP =
    "You don't have a Cloud Backup yet. Turn on the Cloud Backup module in Quarven first.";
// Also the answer when the config isn't text or the reply isn't JSON at all, not just when nothing
// is in it.
constexpr const char* EMPTY_BACKUP = "The Quarven website sent an empty backup.";
constexpr const char* NOT_A_VERSION = "That doesn't look like a Minecraft version.";

// Turns an answer into text that can be compared. A command that succeeds by mistake yields "no
// failure", so the mismatch is readable and error() isn't called on an answer that holds a value.
std::string sentence(const commands::Answer& a) {
    return a ? "no failure" : a.error();
}

// ---------------------------------------------------------------------------------------------
// Text helpers

TEST(CloudText, DashedUuid) {
    // Dashes are dropped wherever they stand, capitals become small letters, and exactly 32 hex
    // digits must remain. The row ending in \xc3\xa9 has 30 digits and one two-byte character: 32
    // bytes in all, so a check of the length alone would let it through.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"5c1b2a3d4e5f60718293a4b5c6d7e8f9", "5c1b2a3d-4e5f-6071-8293-a4b5c6d7e8f9"},
        {"5C1B2A3D4E5F60718293A4B5C6D7E8F9", "5c1b2a3d-4e5f-6071-8293-a4b5c6d7e8f9"},
        {"5c1b2a3d-4e5f-6071-8293-a4b5c6d7e8f9", "5c1b2a3d-4e5f-6071-8293-a4b5c6d7e8f9"},
        {"5c-1b2a3d4e5f60718293a4b5c6d7e8f9--", "5c1b2a3d-4e5f-6071-8293-a4b5c6d7e8f9"},
        {"5c1b2a3d4e5f60718293a4b5c6d7e8f", std::nullopt},    // 31
        {"5c1b2a3d4e5f60718293a4b5c6d7e8f90", std::nullopt},  // 33
        {"5c1b2a3d4e5f60718293a4b5c6d7e8fg", std::nullopt},
        {"5c1b2a3d4e5f6071 8293a4b5c6d7e8f9", std::nullopt},
        {"5c1b2a3d4e5f60718293a4b5c6d7e8\xc3\xa9", std::nullopt},
        {"", std::nullopt},
    };
    // The input is streamed after the check so that a failure names its row.
    for (const auto& [in, out] : cases) EXPECT_EQ(cloud::dashed_uuid(in), out) << in;
}

TEST(CloudText, ParseMillis) {
    // Midnight UTC on 1 January 2030: 60 years with 15 leap days are 21,915 days, times 86,400,000
    // ms.
    constexpr std::int64_t Y2030 = 1'893'456'000'000;
    // An offset is subtracted to get UTC: 01:00 at +01:00 is midnight, and 19:30 at -04:30 is
    // 24:00, the same instant. Fractions are added to the whole second even before 1970, so
    // 23:59:59.999 on the last day of 1969 is -1000 + 999 = -1. Zero is a valid result and differs
    // from nullopt. A doubled Z is accepted, while an offset without its colon, a bare dot, hour
    // 24 and a leading space are refused.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"2030-01-01T00:00:00Z", Y2030},
        {"2030-01-01T01:00:00+01:00", Y2030},
        {"2029-12-31T19:30:00-04:30", Y2030},
        {"2030-01-01T00:00:00.000000Z", Y2030},
        {"2030-01-01T00:00:00", Y2030},  // no offset: UTC
        {"2030-01-01T00:00:00ZZ", Y2030},
        {"2030-01-01T00:00:00.999999999Z", Y2030 + 999},  // cut, not rounded
        {"2030-01-01T00:00:00.5", Y2030 + 500},
        {"2030-01-01t00:00:00.123z", Y2030 + 123},
        {"1970-01-01T00:00:00Z", 0},
        {"1969-12-31T23:59:59.999Z", -1},
        {"2024-02-29T00:00:00Z", 1'709'164'800'000},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2030-13-01T00:00:00Z", std::nullopt},
        {"2030-01-01T24:00:00Z", std::nullopt},
        {"2030-01-01T00:00:00.Z", std::nullopt},
        {"2030-01-01T00:00:00+0100", std::nullopt},
        {"2030-01-01 00:00:00", std::nullopt},  // no offset needs the "T"
        {"2030-01-01", std::nullopt},
        {" 2030-01-01T00:00:00Z", std::nullopt},
        {"soon", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(cloud::parse_millis(in), out) << in;
}

TEST(CloudText, PemDer) {
    // AAEC decodes to the bytes 0, 1, 2 and Aw== to 3. The expected strings are built with an
    // explicit length of 4, since a plain literal would end at its first zero byte. White space is
    // dropped wherever it stands, Unicode spaces included, but padding must be exact. Armor lines
    // with nothing between them give an empty string, not nullopt.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"-----BEGIN X-----\nAAEC\nAw==\n-----END X-----\n", std::string("\x00\x01\x02\x03", 4)},
        {"-----BEGIN X-----\r\nAAEC\r\nAw==\r\n-----END X-----\r\n", std::string("\x00\x01\x02\x03", 4)},
        {"  -----BEGIN X-----\n  AAEC\n\tAw==\n   -----END X-----", std::string("\x00\x01\x02\x03", 4)},
        {"AA EC A\xe2\x80\x83w==", std::string("\x00\x01\x02\x03", 4)},  // an em space inside
        {"-----BEGIN X-----\nAAECAw=\n-----END X-----", std::nullopt},   // bad padding
        {"-----BEGIN X-----\nAAECAw\n-----END X-----", std::nullopt},    // none
        {"-----BEGIN X-----\nAAE*Aw==\n-----END X-----", std::nullopt},
        {"-----BEGIN X-----\n-----END X-----", std::string()},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(cloud::pem_der(in), out) << in;
}

TEST(CloudText, WebsiteError) {
    // Only a 403 looks at the reason. The word must appear in small letters: "clock skew too
    // large" gives the clock sentence, "Clock is off" doesn't. A missing reason, one that isn't
    // text and a body that isn't JSON are all treated as not verified. The 429 and 500 rows carry
    // the word as well, to show that the status decides first.
    const std::tuple<int, Json, std::string, std::string> cases[] = {
        {403, {{"reason", "clock skew too large"}}, LINUX_CLOCK, "clock skew too large"},
        {403, {{"reason", "Clock is off"}}, NOT_VERIFIED, "Clock is off"},
        {403, Json::object(), NOT_VERIFIED, "not verified"},
        {403, {{"reason", 5}}, NOT_VERIFIED, "not verified"},
        {403, nullptr, NOT_VERIFIED, "not verified"},  // the body wasn't JSON
        {429, {{"reason", "clock"}}, "Too many requests. Wait a minute and try again.", ""},
        {500, {{"reason", "clock"}}, "The Quarven website answered with an error (500).", ""},
        {401, nullptr, "The Quarven website answered with an error (401).", ""},
    };
    for (const auto& [status, answer, said, logged] : cases) {
        // The log keeps growing over the rows, so its length before the call marks where this
        // row's own text starts.
        const std::string before = authkit::log_text();
        EXPECT_EQ(cloud::website_error(status, answer), said) << status << answer.dump();
        const std::string added = authkit::log_text().substr(before.size());
        if (logged.empty()) {
            EXPECT_EQ(added, "");
        } else {
            // The entry begins with a part that ends in "]", so just its tail is compared. The
            // website's reason goes to the log, while the player sees the general sentence.
            EXPECT_TRUE(added.ends_with("] Quarven website refused a signed request: " + logged + "\n")) << added;
        }
    }
    EXPECT_EQ(platform::macos_facts().clock_off, "Your Mac's clock is off. Fix the time in System Settings, then try again.");
}

// ---------------------------------------------------------------------------------------------
// Signed bodies

TEST(CloudSigning, TheBodyCarriesASignatureOfTheExactText) {
    servicekit::Fixture f;
    // 48 hours are 172,800,000 ms, which still fits an int, so the product can't overflow before
    // it is added.
    const std::int64_t expires = servicekit::START_MS + 48 * 3600 * 1000;  // the fake's default
    // Two rounds with one key pair: without extras the signed text ends at the time, with them it
    // goes on with ":a:b".
    for (const std::vector<std::string>& extras : {std::vector<std::string>{}, std::vector<std::string>{"a", "b"}}) {
        const cloud::SortedJson body = cloud::signed_body_with("quarven-test-v1", extras);
        // The signature covers this exact text, joined by colons: purpose, dashed uuid, time in
        // milliseconds, then the extras. The time must equal the body's ts, so the clock has to
        // stand still between signing and this line.
        const std::string expected_text = fmt::format("quarven-test-v1:{}:{}{}", f.uuid(), f.now_ms(), extras.empty() ? "" : ":a:b");
        const std::string key = fake::player_key(0).public_der;
        EXPECT_TRUE(fake::rsa_verifies(key, expected_text, base64::decode(body["sig"].get<std::string>()).value())) << expected_text;
        // An RSA signature is as long as the key's modulus: 256 bytes for 2048 bits.
        EXPECT_EQ(base64::decode(body["sig"].get<std::string>())->size(), 256u);
        // The exact compact bytes, keys in byte order; the extras aren't in the body.
        const Json& cert = body["cert"];
        ASSERT_TRUE(cert["expiresAt"].is_number_integer());
        EXPECT_EQ(cert["expiresAt"].get<std::int64_t>(), expires);
        // Doubled braces are fmt's escape for single ones. Comparing the whole dump pins the key
        // order (cert, sig, ts, uuid), the lack of spaces, and the fact that the extras are signed
        // but not sent.
        EXPECT_EQ(body.dump(), fmt::format(R"({{"cert":{{"expiresAt":{},"key":"{}","keySig":"{}"}},"sig":"{}","ts":{},"uuid":"{}"}})",
                                           expires, base64::encode(key),
                                           f.certificates.signatures().at(0), body["sig"].get<std::string>(), f.now_ms(), f.uuid()));
        // The body goes out as those bytes.
        f.service.server.on("POST", "/v1/echo", Reply::json({{"seen", true}}, 202));
        const auto posted = cloud::post("/v1/echo", body);
        EXPECT_EQ(posted.status, 202);
        EXPECT_EQ(posted.value, (Json{{"seen", true}}));
        // The second round sends to the same path, so the newest request is the one to compare.
        const auto sent = f.service.server.requests("/v1/echo").back();
        EXPECT_EQ(sent.body, body.dump());
        EXPECT_EQ(sent.header("Content-Type"), "application/json");
        // Moves the time on so that the second round must carry a new ts and a new signature; a
        // body kept from the first round would fail there.
        f.advance(1234ms);
    }
    // Both rounds used one fetched pair, as the clock moved far less than the two days it lasts.
    EXPECT_EQ(f.key_requests(), 1u);
    const auto request = f.fake.minecraft.requests("/player/certificates").at(0);
    EXPECT_EQ(request.body, "");
    EXPECT_EQ(request.header("Content-Length"), "0");
}

TEST(CloudSigning, EveryFormOfTheKeysIsRead) {
    const fake::Certificates::Form forms[] = {fake::Certificates::Form::pkcs8, fake::Certificates::Form::pkcs1,
                                              fake::Certificates::Form::pkcs8_crlf, fake::Certificates::Form::pkcs1_indented};
    servicekit::Fixture f;
    for (const auto form : forms) {
        // Without this the pair of the first form would be reused and the later forms would never
        // be read; the count of 4 below confirms one fetch for each form.
        servicekit::Fixture::empty_caches();
        f.certificates.set_form(form);
        const auto body = cloud::signed_body_with("quarven-test-v1", {});
        EXPECT_TRUE(fake::rsa_verifies(fake::player_key(0).public_der, fmt::format("quarven-test-v1:{}:{}", f.uuid(), f.now_ms()),
                                       base64::decode(body["sig"].get<std::string>()).value()))
            << static_cast<int>(form);
        // The certificate holds the key's DER bytes, so line endings, indentation and the PEM form
        // leave no trace in it.
        EXPECT_EQ(body["cert"]["key"], base64::encode(fake::player_key(0).public_der));
    }
    EXPECT_EQ(f.key_requests(), 4u);
}

TEST(CloudSigning, TheKeyPairIsKeptUntilAnHourBeforeItRunsOut) {
    servicekit::Fixture f;
    // One millisecond more than an hour is left, so the pair is still good and the second call
    // sends no request.
    f.certificates.set_expires_at(fake::rfc3339(timing::wall_now() + 1h + 1ms));
    cloud::signed_body_with("quarven-test-v1", {});
    cloud::signed_body_with("quarven-test-v1", {});
    EXPECT_EQ(f.key_requests(), 1u);

    servicekit::Fixture::empty_caches();
    // With exactly an hour left the pair is already too old to keep. It still signs the call that
    // fetched it, but both calls have to fetch: 1 + 2 = 3 requests.
    f.certificates.set_expires_at(fake::rfc3339(timing::wall_now() + 1h));
    cloud::signed_body_with("quarven-test-v1", {});
    cloud::signed_body_with("quarven-test-v1", {});
    EXPECT_EQ(f.key_requests(), 3u);
}

// The cache holds one pair and knows whose it is. Switching players makes the next signing fetch,
// and the new pair replaces the old one only once the fetch has succeeded.
TEST(CloudSigning, AnotherPlayerGetsItsOwnPairAndAFailedFetchKeepsTheOldOne) {
    servicekit::Fixture f;
    const auto first = cloud::signed_body_with("quarven-test-v1", {});
    f.switch_player("0f0e0d0c0b0a09080706050403020100", "Second");
    const auto second = cloud::signed_body_with("quarven-test-v1", {});
    EXPECT_EQ(f.key_requests(), 2u);
    EXPECT_EQ(second["uuid"], "0f0e0d0c-0b0a-0908-0706-050403020100");
    EXPECT_EQ(second["cert"]["key"], base64::encode(fake::player_key(1).public_der));
    EXPECT_NE(second["cert"]["key"], first["cert"]["key"]);

    // The cache holds the second player's pair; a failed fetch for the first leaves it there.
    f.switch_player("5c1b2a3d4e5f60718293a4b5c6d7e8f9", "Quarvenaut");
    f.fake.minecraft.on("POST", "/player/certificates", Reply::status_only(503));
    EXPECT_EQ(sentence_of([] { cloud::signed_body_with("quarven-test-v1", {}); }), NO_KEY);
    f.certificates.answer_as_usual();
    f.switch_player("0f0e0d0c0b0a09080706050403020100", "Second");
    // Served from the cache: the count stays at 3, and the third request was the refused one. The
    // failure just before doesn't block a player whose pair is at hand.
    EXPECT_EQ(cloud::signed_body_with("quarven-test-v1", {})["cert"]["key"], second["cert"]["key"]);
    EXPECT_EQ(f.key_requests(), 3u);
}

TEST(CloudSigning, RefusedAndUnreadableKeyAnswers) {
    servicekit::Fixture f;
    const auto sign = [] { cloud::signed_body_with("quarven-test-v1", {}); };
    f.fake.minecraft.on("POST", "/player/certificates", Reply::json({{"error", "UNAUTHORIZED"}}, 401));
    EXPECT_EQ(sentence_of(sign), NO_KEY);
    EXPECT_NE(authkit::log_text().find("] player/certificates answered 401 Unauthorized\n"), std::string::npos);

    // A failed request starts a pause that would repeat its sentence, so the caches are emptied
    // before each new answer is tried.
    servicekit::Fixture::empty_caches();
    f.fake.minecraft.on("POST", "/player/certificates", Reply::text("<html>"));
    EXPECT_EQ(sentence_of(sign), "Minecraft sent an unexpected answer.");

    // A good answer with one part missing or unreadable at a time.
    const fake::PlayerKey& key = fake::player_key(0);
    // Complete and readable as it stands, which the last signing with it proves. Every answer in
    // the list below differs from it in one place, so a failure points to that one part.
    const Json base = {{"keyPair", {{"privateKey", key.pkcs8_pem}, {"publicKey", key.public_pem}}},
                       {"publicKeySignatureV2", "c2ln"},
                       {"expiresAt", "2031-01-01T00:00:00Z"}};
    std::vector<Json> broken;
    for (const char* drop : {"privateKey", "publicKey"}) {
        Json b = base;
        b["keyPair"].erase(drop);
        // push_back copies, so b can be changed further: first the part is absent, then a number,
        // then a PEM text whose padding is one sign short.
        broken.push_back(b);
        b["keyPair"][drop] = 7;
        broken.push_back(b);
        b["keyPair"][drop] = "-----BEGIN KEY-----\nAAECAw=\n-----END KEY-----";
        broken.push_back(b);
    }
    for (const char* drop : {"publicKeySignatureV2", "expiresAt"}) {
        Json b = base;
        b.erase(drop);
        broken.push_back(b);
        b[drop] = 7;
        broken.push_back(b);
    }
    Json b = base;
    b["expiresAt"] = "next year";
    broken.push_back(b);
    b = base;
    b["keyPair"]["privateKey"] = key.public_pem;  // bytes, but no private key
    broken.push_back(b);
    b = base;
    // The parent itself has the wrong type, so looking up the keys inside it must end in the same
    // sentence and not in a JSON type error.
    b["keyPair"] = "x";
    broken.push_back(b);
    for (const Json& answer : broken) {
        servicekit::Fixture::empty_caches();
        f.fake.minecraft.on("POST", "/player/certificates", Reply::json(answer));
        // Answers hold whole PEM keys, so the message is cut to 300 characters.
        EXPECT_EQ(sentence_of(sign), BAD_KEY) << answer.dump().substr(0, 300);
    }
    servicekit::Fixture::empty_caches();
    f.fake.minecraft.on("POST", "/player/certificates", Reply::json(base));
    EXPECT_NO_THROW(sign());

    // The session is fetched while the fake servers still answer. With the address changed first,
    // the sentence below could come from the sign-in and not from the key request.
    const auth::Session session = auth::ensure_session();
    servicekit::Fixture::empty_caches();
    ::setenv("QUARVEN_URL_MINECRAFT_SERVICES", "http://127.0.0.1:1", 1);
    // No answer at all has a sentence of its own, apart from a refusal and from an unreadable
    // answer.
    EXPECT_EQ(sentence_of([&] { cloud::key_pair(session, 0); }), "Couldn't reach Minecraft's servers. Check your internet connection.");
}

// Every page and poll signs: a failing key request isn't asked again by each of them. Its
// sentence comes back without a request until a pause is over, twice as long after each
// failure in a row up to ten minutes; the player's own retry asks at once.
TEST(CloudSigning, AFailedKeyRequestWaitsAGrowingPauseUnlessThePlayerRetries) {
    servicekit::Fixture f;
    const auto sign = [] { cloud::signed_body_with("quarven-test-v1", {}); };
    f.fake.minecraft.on("POST", "/player/certificates", Reply::status_only(503));
    EXPECT_EQ(sentence_of(sign), NO_KEY);
    // Milliseconds to move on, then the total of requests expected. The rows test both sides of
    // each pause: after 14,999 ms the count is still 1, and 1 ms later, at 15,000, it becomes 2.
    // That failure doubles the pause to 30,000.
    const std::pair<std::int64_t, std::size_t> steps[] = {
        {0, 1},      {14'999, 1}, {1, 2},    // 15 s
        {29'999, 2}, {1, 3},                 // 30 s
        {59'999, 3}, {1, 4},                 // 60 s
        {119'999, 4}, {1, 5},                // 2 minutes
    };
    for (const auto& [ms, requests] : steps) {
        f.advance(std::chrono::milliseconds(ms));
        EXPECT_EQ(sentence_of(sign), NO_KEY);
        EXPECT_EQ(f.key_requests(), requests) << "after " << ms << " ms more";
    }

    // "Try again": at once, and the pause goes on growing.
    EXPECT_EQ(testkit::call("account_key_retry"), commands::Answer(Json(nullptr)));
    EXPECT_EQ(sentence_of(sign), NO_KEY);
    EXPECT_EQ(sentence_of(sign), NO_KEY);
    EXPECT_EQ(f.key_requests(), 6u);
    // Six failures in a row make the pause 15 s times 2 to the fifth, or 480 s, which this hour
    // covers: request 7. The next doubling would be 960 s but is cut to 600, so ten minutes more
    // are enough for request 8.
    for (int i = 0; i < 6; ++i) f.advance(std::chrono::minutes(10));  // never longer than ten minutes
    EXPECT_EQ(sentence_of(sign), NO_KEY);
    f.advance(std::chrono::minutes(10));
    EXPECT_EQ(sentence_of(sign), NO_KEY);
    EXPECT_EQ(f.key_requests(), 8u);

    // Mojang answers again: the player's retry gets the pair, and the pause is forgotten.
    f.certificates.answer_as_usual();
    // A working server isn't noticed during the pause; the kept sentence comes back and no request
    // is sent.
    EXPECT_EQ(sentence_of(sign), NO_KEY);
    cloud::retry_key_now();
    EXPECT_NO_THROW(sign());
    EXPECT_EQ(f.key_requests(), 9u);
    {
        // Drops the pair by hand and leaves the rest of the key cache alone, unlike empty_caches.
        // The braces release the lock before the next signing turns to the same cache.
        auto& keys = cloud::key_cache();
        std::lock_guard lock(keys.lock);
        keys.pair.reset();  // the pair runs out
    }
    f.fake.minecraft.on("POST", "/player/certificates", Reply::status_only(503));
    EXPECT_EQ(sentence_of(sign), NO_KEY);
    // Request 10 failed just above. Had the success not cleared the count of failures, the pause
    // would still be ten minutes long and the first length wouldn't be enough for request 11.
    f.advance(std::chrono::milliseconds(cloud::KEY_PAUSE_FIRST_MS));
    EXPECT_EQ(sentence_of(sign), NO_KEY);
    EXPECT_EQ(f.key_requests(), 11u) << "the pause starts over at its first length";
}

TEST(CloudSigning, AnAccountWithoutAProfileCantSign) {
    servicekit::Fixture f;
    Json profile = f.fake.profile();
    profile["id"] = "";
    f.fake.set_profile(profile);
    EXPECT_EQ(sentence_of([] { cloud::signed_body_with("quarven-test-v1", {}); }), "This account has no Minecraft profile.");
    // The profile is checked before the keys, so no request is spent on a signature that can't be
    // made.
    EXPECT_EQ(f.key_requests(), 0u);
}

TEST(CloudSigning, PostWithoutAnAnswerAndWithOneThatIsntJson) {
    servicekit::Fixture f;
    f.service.server.on("POST", "/v1/plain", Reply::text("fine", 403));
    // An error status isn't a failure of post itself: it hands back the status, with null for a
    // body that isn't JSON, and leaves the wording to its caller. It throws when no answer comes.
    const auto posted = cloud::post("/v1/plain", cloud::SortedJson::object());
    EXPECT_EQ(posted.status, 403);
    EXPECT_TRUE(posted.value.is_null());
    ::setenv("QUARVEN_URL_LAUNCHER_SERVICE", "http://127.0.0.1:1", 1);
    EXPECT_EQ(sentence_of([] { cloud::post("/v1/plain", cloud::SortedJson::object()); }), cloud::UNREACHABLE);
    // Signed bodies go only to secure addresses.
    ::setenv("QUARVEN_URL_LAUNCHER_SERVICE", "http://10.11.12.13:1", 1);
    EXPECT_EQ(sentence_of([] { cloud::post("/v1/plain", cloud::SortedJson::object()); }), cloud::UNREACHABLE);
}

// ---------------------------------------------------------------------------------------------
// Cloud backup

TEST(CloudBackup, Info) {
    servicekit::Fixture f;
    // The fake starts without a backup. Comparing dumped text also pins that absent values are
    // sent as null and not left out.
    EXPECT_EQ(testkit::call("cloud_backup_info").value().dump(), R"({"exists":false,"saved":null,"source":null})");

    f.service.set_backup(f.uuid(), "{}", 1'700'000'000'000, "client");
    EXPECT_EQ(testkit::call("cloud_backup_info").value().dump(), R"({"exists":true,"saved":1700000000000,"source":"client"})");

    // Only a plain false means there is no backup: a missing exists, 0 and null all count as true.
    // The saved time must be an integer that fits 64 signed bits, so 9223372036854775807 passes
    // while one more, a floating 1.5e12 and a quoted number become null. A source that isn't text
    // becomes null too.
    const std::pair<Json, std::string> answers[] = {
        {Json::object(), R"({"exists":true,"saved":null,"source":null})"},
        {{{"exists", false}, {"saved", 5}, {"source", "x"}}, R"({"exists":false,"saved":5,"source":"x"})"},
        {{{"exists", 0}, {"saved", 1.5e12}, {"source", 3}}, R"({"exists":true,"saved":null,"source":null})"},
        {{{"exists", nullptr}, {"saved", -42}}, R"({"exists":true,"saved":-42,"source":null})"},
        {{{"saved", 9223372036854775807ull}}, R"({"exists":true,"saved":9223372036854775807,"source":null})"},
        {{{"saved", 9223372036854775808ull}}, R"({"exists":true,"saved":null,"source":null})"},
        {{{"saved", "1700000000000"}}, R"({"exists":true,"saved":null,"source":null})"},
    };
    for (const auto& [answer, info] : answers) {
        f.service.on_signed("/v1/config/meta", "quarven-config-meta-v1", [answer](const auto&) { return Reply::json(answer); });
        EXPECT_EQ(testkit::call("cloud_backup_info").value().dump(), info) << answer.dump();
    }
    // Replaces the signed handler with a fixed reply. The 403 and the 502 take the same way
    // through website_error as in the table further up.
    f.service.server.on("POST", "/v1/config/meta", Reply::json({{"reason", "clock skew"}}, 403));
    EXPECT_EQ(sentence(testkit::call("cloud_backup_info")), LINUX_CLOCK);
    f.service.server.on("POST", "/v1/config/meta", Reply::status_only(502));
    EXPECT_EQ(sentence(testkit::call("cloud_backup_info")), "The Quarven website answered with an error (502).");
}

TEST(CloudBackup, PullWritesTheSettingsAndKeepsTheOldOnes) {
    servicekit::Fixture f;
    const fs::path config = paths::instance_dir("1.21.4") / "config";
    // The odd spacing and the final newline show that the config is written as the text it is, not
    // parsed and dumped again.
    f.service.set_backup(f.uuid(), "{\"hud\": true}\n", 1, "client");

    // No instance folder yet: it is made, and there is nothing to keep.
    ASSERT_TRUE(testkit::call("cloud_backup_pull", {{"mc", "1.21.4"}}).has_value());
    EXPECT_EQ(testkit::read_file(config / "quarven.json"), "{\"hud\": true}\n");
    EXPECT_FALSE(fs::exists(config / "quarven.json.before-sync"));
    EXPECT_NE(authkit::log_text().find("] Cloud Backup loaded into 1.21.4\n"), std::string::npos);

    // The old file is copied first; a link to it still holds the old bytes afterwards.
    testkit::write_file(config / "quarven.json", "old settings");
    testkit::write_file(config / "quarven.json.before-sync", "older settings");
    // A hard link shares the file's data. Writing into quarven.json in place would change "held"
    // as well; it keeps the old bytes only if a new file takes the name.
    ASSERT_EQ(::link((config / "quarven.json").c_str(), (config / "held").c_str()), 0);
    f.service.set_backup(f.uuid(), "", 2, "client");
    ASSERT_TRUE(testkit::call("cloud_backup_pull", {{"mc", "1.21.4"}}).has_value());
    EXPECT_EQ(testkit::read_file(config / "quarven.json"), "");
    // One earlier version is kept: "older settings" has been overwritten by the file that was in
    // use.
    EXPECT_EQ(testkit::read_file(config / "quarven.json.before-sync"), "old settings");
    EXPECT_EQ(testkit::read_file(config / "held"), "old settings");

    // A named instance's folder.
    ASSERT_TRUE(testkit::call("cloud_backup_pull", {{"mc", "1.20.1@my-pack"}}).has_value());
    // The whole key, with the @ and the name behind it, is the folder's name under instances.
    EXPECT_TRUE(fs::is_regular_file(paths::data_dir() / "instances" / "1.20.1@my-pack" / "config" / "quarven.json"));
}

TEST(CloudBackup, PullRefusals) {
    servicekit::Fixture f;
    EXPECT_EQ(sentence(testkit::call("cloud_backup_pull", {{"mc", "1.21.4"}})), NO_BACKUP);

    f.service.on_signed("/v1/config/load", "quarven-config-load-v1",
                        [](const auto&) { return Reply::json({{"config", {{"hud", true}}}}); });
    EXPECT_EQ(sentence(testkit::call("cloud_backup_pull", {{"mc", "1.21.4"}})), EMPTY_BACKUP);
    f.service.on_signed("/v1/config/load", "quarven-config-load-v1", [](const auto&) { return Reply::text("config"); });
    EXPECT_EQ(sentence(testkit::call("cloud_backup_pull", {{"mc", "1.21.4"}})), EMPTY_BACKUP);
    f.service.server.on("POST", "/v1/config/load", Reply::status_only(429));
    EXPECT_EQ(sentence(testkit::call("cloud_backup_pull", {{"mc", "1.21.4"}})), "Too many requests. Wait a minute and try again.");
    // None of the refusals above may leave a settings file behind.
    EXPECT_FALSE(fs::exists(paths::instance_dir("1.21.4") / "config" / "quarven.json"));

    // Keys that would lead out of instances/ are refused before anything is asked.
    f.service.server.reset_counters();
    const std::size_t keys_before = f.key_requests();
    for (const char* mc : {"..", ".", "", "../x", "1.21/../..", "a b"})
        EXPECT_EQ(sentence(testkit::call("cloud_backup_pull", {{"mc", mc}})), NOT_A_VERSION) << mc;
    EXPECT_EQ(f.service.server.count(), 0u);
    EXPECT_EQ(f.key_requests(), keys_before);
    // Where two of the keys would have led: ".." from instances/ gives the data folder's own
    // config, and "." gives instances/config.
    EXPECT_FALSE(fs::exists(paths::data_dir() / "config"));
    EXPECT_FALSE(fs::exists(paths::data_dir() / "instances" / "config"));
}

TEST(CloudBackup, FilesThatCantBeWritten) {
    servicekit::Fixture f;
    f.service.set_backup(f.uuid(), "new settings", 1, "client");
    const fs::path folder = paths::instance_dir("1.21.4");
    const auto pull = [] { return sentence(testkit::call("cloud_backup_pull", {{"mc", "1.21.4"}})); };

    // A regular file at the folder's path makes creating the folder fail, which is the first of
    // the three steps: folder, copy, write.
    testkit::write_file(folder / "config", "a file where the folder belongs");
    EXPECT_EQ(pull(), "Couldn't create the config folder.");
    fs::remove(folder / "config");

    testkit::write_file(folder / "config" / "quarven.json", "old settings");
    // A folder with something in it stands where the copy should go. The pull has to stop there,
    // before it replaces settings it couldn't keep, so the old text is still in place.
    fs::create_directories(folder / "config" / "quarven.json.before-sync" / "x");
    EXPECT_EQ(pull(), "Couldn't keep a copy of your current Quarven settings.");
    EXPECT_EQ(testkit::read_file(folder / "config" / "quarven.json"), "old settings");

    fs::remove_all(folder / "config");
    // The target itself is a folder, so the write fails. A folder isn't settings worth keeping
    // either, so no copy is left.
    fs::create_directories(folder / "config" / "quarven.json" / "x");
    EXPECT_EQ(pull(), "Couldn't write the Quarven settings.");
    EXPECT_FALSE(fs::exists(folder / "config" / "quarven.json.before-sync"));
}

}  // namespace
