/*
 * Exercises the JSON fetchers, the shared client and the transfer group over loopback connections
 * to fake servers. A test scripts replies by method and path, makes a call, then checks the result
 * or failure text against the requests the server recorded. The waits between attempts are real,
 * so timing is checked from both sides: a lower bound shows that a wait or limit took effect, an
 * upper bound that no longer one did. The read time-out and the proxy variable outlive a call, so
 * the tests that change them put them back before they end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "core/jsonutil.hpp"
#include "net/net.hpp"
#include "net/net_client.hpp"
#include "support/calls.hpp"
#include "support/fake_server.hpp"
#include "support/testkit.hpp"

namespace {

using namespace std::chrono_literals;
using fake::Reply;
using Clock = std::chrono::steady_clock;

// Only name is required. A body of {"count": 1} therefore fails to parse, while {"name":
// "vouched"} reads with count left at 0; the parsing tests rely on both.
struct Thing {
    std::string name;
    int count = 0;
    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("name", &Thing::name, jsonutil::Rule::required),
                                                    jsonutil::field("count", &Thing::count));
};

// The failure's own message, and its whole cause chain.
struct Failure {
    std::string what;
    std::string chain;
};
// Turns an exception into text that can be compared. A call that wrongly succeeds yields "no
// failure", which matches none of the expected sentences, so the comparison fails and shows why.
// Something thrown that isn't a std::exception passes through.
template <typename F>
Failure failure_of(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return {e.what(), errors::chain(e)};
    }
    return {"no failure", ""};
}

// The client's read time-out for one test.
struct ReadTimeout {
    // The setting is made through a hook and stays after the test unless undone. The destructor
    // goes back to net::READ_TIMEOUT rather than to the value found here, so two of these can't be
    // nested: the inner one's end would also end the outer one's limit.
    explicit ReadTimeout(std::chrono::milliseconds t) { net::test_hooks::set_read_timeout(t); }
    ReadTimeout(const ReadTimeout&) = delete;
    ~ReadTimeout() { net::test_hooks::set_read_timeout(net::READ_TIMEOUT); }
};

// Time from a to b by the stamps on the recorded requests, cut to whole milliseconds. The later
// request goes second, or the result is negative. It spans the first answer as well as the wait,
// so a lower bound on it is exact while an upper bound needs some room.
std::chrono::milliseconds gap(const fake::Request& a, const fake::Request& b) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(b.at - a.at);
}

// A 404 isn't worth repeating: the one recorded request shows that the retries used for 5xx and
// 429 don't apply to it. The sentence must carry the address, the number and the reason phrase.
TEST(GetJson, ClientErrorsAreFinalAndNamed) {
    fake::Server s;
    s.on("GET", "/missing", Reply::text("nope", 404));
    const auto url = s.url_of("/missing");
    EXPECT_EQ(failure_of([&] { net::get_json<Thing>(url); }).what, url + " answered 404 Not Found");
    EXPECT_EQ(s.count("/missing"), 1u);
}

TEST(GetJson, ServerErrorsAreTriedThreeTimesWithGrowingWaits) {
    // 429 is a client error by number, yet it is retried like the 5xx ones. 599 has no standard
    // reason phrase, so it shows what the message says in place of one.
    const std::pair<int, std::string> cases[] = {
        {503, "503 Service Unavailable"}, {599, "599 <unknown status code>"}, {429, "429 Too Many Requests"}};
    for (const auto& [status, text] : cases) {
        // A server for each status keeps the request counts apart, so 3 means three attempts for
        // this status alone.
        fake::Server s;
        s.on("GET", "/busy", Reply::status_only(status));
        const auto url = s.url_of("/busy");
        EXPECT_EQ(failure_of([&] { net::get_json<Thing>(url); }).what, url + " answered " + text);
        const auto reqs = s.requests("/busy");
        // Stops the test here on a wrong count, since the lines below index up to reqs[2].
        ASSERT_EQ(reqs.size(), 3u) << status;
        // The waits are 600 ms and then 1,200 ms. The upper bounds stay under the next doubling,
        // 1,200 ms and 2,400 ms, so a schedule that starts one step too late fails even though it
        // passes the lower bounds.
        EXPECT_GE(gap(reqs[0], reqs[1]), 600ms);
        EXPECT_LT(gap(reqs[0], reqs[1]), 1180ms);  // below a doubled step, with room for a loaded machine
        EXPECT_GE(gap(reqs[1], reqs[2]), 1200ms);
        EXPECT_LT(gap(reqs[1], reqs[2]), 2350ms);
    }
}

TEST(GetJson, ServerErrorThenSuccessReadsTheRecord) {
    fake::Server s;
    // A list of replies is handed out one per request: the first attempt gets the 500, the second
    // the record.
    s.on("GET", "/flaky", std::vector<Reply>{Reply::status_only(500), Reply::json({{"name", "ok"}, {"count", 3}})});
    const auto t = net::get_json<Thing>(s.url_of("/flaky"));
    EXPECT_EQ(t.name, "ok");
    EXPECT_EQ(t.count, 3);
    const auto reqs = s.requests("/flaky");
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_GE(gap(reqs[0], reqs[1]), 600ms);
    EXPECT_LT(gap(reqs[0], reqs[1]), 1150ms) << "the first wait, not the second";

    // Json accepts a document of any shape, so the required-key rule of Thing has no part here.
    s.on("GET", "/plain", Reply::json({{"any", {1, 2}}}));
    EXPECT_EQ(net::get_json<Json>(s.url_of("/plain"))["any"][1], 2) << "a plain value has no required keys";
}

TEST(GetJson, ABodyThatIsntTheRecordFailsAtOnceInEveryFetcher) {
    // The fetchers take different arguments, so each is wrapped to take just the address.
    // get_json_within is allowed 3 attempts on purpose: a single recorded request then proves that
    // a parsing failure is final, not that the attempts ran out.
    const std::pair<std::string, std::function<void(const std::string&)>> fetchers[] = {
        {"get_json", [](const std::string& u) { net::get_json<Thing>(u); }},
        {"get_json_within", [](const std::string& u) { net::get_json_within<Thing>(u, 5s, 3); }},
        {"get_json_saved true", [](const std::string& u) { net::get_json_saved<Thing>(u, true); }},
        {"get_json_saved false", [](const std::string& u) { net::get_json_saved<Thing>(u, false); }},
    };
    // Four ways to be unreadable: no JSON, the required name missing, a repeated key, and nesting
    // far deeper than the reader allows. The last must end in an ordinary error and not exhaust
    // the stack.
    const std::string bodies[] = {"not json at all", R"({"count": 1})", R"({"name": "a", "name": "b"})",
                                  testkit::nested_json(100'000)};
    for (const auto& [name, fetch] : fetchers) {
        for (const auto& body : bodies) {
            fake::Server s;
            s.on("GET", "/bad", Reply::text(body));
            const auto url = s.url_of("/bad");
            const auto f = failure_of([&] { fetch(url); });
            EXPECT_EQ(f.what, "Unexpected answer from " + url) << name << ": " << body;
            // With no cause attached the chain would be the message alone, so a difference means
            // the parser's own error was kept.
            EXPECT_NE(f.chain, f.what) << "the parsing error is attached";
            EXPECT_EQ(s.count("/bad"), 1u) << name << ": " << body;
        }
    }
}

TEST(GetJsonSha1, ReadsOnlyTheBytesItWasVouchedFor) {
    fake::Server s;
    const std::string body = R"({"name": "vouched"})";
    s.on("GET", "/doc", Reply::text(body));
    s.on("GET", "/other", Reply::text(R"({"count": 1})"));
    const auto url = s.url_of("/doc");
    std::string upper = testkit::sha1(body);
    // A digest in capitals must match too, so the comparison has to ignore case. The inner cast is
    // there because std::toupper is undefined for negative values other than EOF, and char may be
    // signed.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(net::get_json_sha1<Thing>(url, upper).name, "vouched");

    EXPECT_EQ(failure_of([&] { net::get_json_sha1<Thing>(url, testkit::sha1("other bytes")); }).what,
              "Unexpected answer from " + url + ": checksum mismatch");
    // One request came from the successful read above and one from the mismatch; a retry would
    // make it 3.
    EXPECT_EQ(s.count("/doc"), 2u) << "a mismatch isn't fetched again";

    const auto other = s.url_of("/other");
    // Here the checksum is right and the record is wrong. The message must lack the "checksum
    // mismatch" ending, and the cause must name the missing field.
    const auto unreadable = failure_of([&] { net::get_json_sha1<Thing>(other, testkit::sha1(R"({"count": 1})")); });
    EXPECT_EQ(unreadable.what, "Unexpected answer from " + other);
    EXPECT_NE(unreadable.chain.find("name"), std::string::npos) << unreadable.chain;
}

TEST(GetJson, TenRedirectsAreFollowedAndAnEleventhFails) {
    fake::Server s;
    // Each hop points to the one below it, odd numbers with 301 and even ones with 302, until
    // /hop/0 answers. Asking for /hop/10 thus takes exactly 10 redirects and /hop/11 takes 11.
    // substr(5) drops "/hop/" and leaves the number.
    s.on_prefix("GET", "/hop/", [](const fake::Request& r) {
        const int k = std::stoi(r.path.substr(5));
        if (k == 0) return Reply::json({{"name", "arrived"}});
        return Reply::redirect("/hop/" + std::to_string(k - 1), k % 2 ? 301 : 302);
    });
    EXPECT_EQ(net::get_json<Thing>(s.url_of("/hop/10")).name, "arrived");
    const auto url = s.url_of("/hop/11");
    // One attempt is enough here; get_json would walk the whole chain three times with its waits
    // between.
    const auto f = failure_of([&] { net::get_json_within<Thing>(url, 5s, 1); });
    EXPECT_EQ(f.what, "Couldn't reach " + url);
    EXPECT_NE(f.chain.find("redirect"), std::string::npos) << f.chain;
}

TEST(GetJson, UnreachableAndMalformedAddressesFailAfterAllAttempts) {
    std::string closed;
    {
        // The server lives only for this block. Its address is kept and its port is given up,
        // which leaves an address where this test has nothing listening.
        fake::Server gone;
        closed = gone.url_of("/x");
    }
    // The unclosed bracket makes an address that can't be parsed, and file: is a scheme the client
    // must refuse instead of reading the local file. Both are reported and retried just like a
    // refused connection.
    for (const std::string& url : {closed, std::string("http://[::1"), std::string("file:///etc/passwd")}) {
        const auto t0 = Clock::now();
        EXPECT_EQ(failure_of([&] { net::get_json<Json>(url); }).what, "Couldn't reach " + url);
        // Three attempts have two waits between them, 600 ms + 1,200 ms = 1,800 ms, and these
        // failures take next to no time themselves.
        EXPECT_GE(Clock::now() - t0, 1800ms) << url;
        // a fourth attempt would wait 1.8 s more; the rest is room for a loaded machine
        EXPECT_LT(Clock::now() - t0, 3500ms) << url;
    }
}

// The page tells a failure that never got an answer by its code, whatever the sentence says.
TEST(GetJson, ACommandWhoseFetchGetsNoAnswerSaysSoByItsCode) {
    fake::Server s;
    s.on("GET", "/broken", Reply::status_only(500));
    std::string closed;
    {
        fake::Server gone;
        closed = gone.url_of("/x");
    }
    commands::Table table;
    table.task("fetch", [](const commands::Args& a) -> Json {
        return net::get_json_within<Json>(a.required<std::string>("url"), 5s, 1);
    });
    // Both fetches fail and give the user the same sentence; only the code tells them apart. The
    // closed port gave no answer and gets "unreachable", whereas a 500 is an answer and leaves the
    // code empty.
    const std::pair<std::string, std::string> cases[] = {{closed, "unreachable"}, {s.url_of("/broken"), ""}};
    for (const auto& [url, code] : cases) {
        const auto answer = testkit::call(table, "fetch", {{"url", url}});
        // Both halves are needed before the lines below may read the error: there has to be an
        // answer, and it has to be a failure.
        ASSERT_TRUE(answer && !answer->has_value()) << url;
        EXPECT_EQ(std::pair(answer->error(), answer->code),
                  std::pair(std::string("Something went wrong. The launcher log has the details."), code))
            << url;
    }
}

TEST(GetJsonSaved, WithASavedCopyASlowServerGetsOneShortTry) {
    fake::Server s;
    // The answer comes only after 6 s, so a call that ends between 3.9 s and 5.8 s was ended by
    // the client's own limit. The single request shows that no second try followed.
    s.on("GET", "/slow", Reply::json({{"name", "late"}}).delay(6s));
    const auto url = s.url_of("/slow");
    const auto t0 = Clock::now();
    EXPECT_EQ(failure_of([&] { net::get_json_saved<Thing>(url, true); }).what, "Couldn't reach " + url);
    EXPECT_GE(Clock::now() - t0, 3900ms);
    EXPECT_LT(Clock::now() - t0, 5800ms);  // ended before the answer, with room for a loaded machine
    EXPECT_EQ(s.count("/slow"), 1u);
}

TEST(GetJsonWithin, AttemptsAndBrokenBodies) {
    fake::Server s;
    s.on("GET", "/busy", Reply::status_only(503));
    const auto busy = s.url_of("/busy");
    EXPECT_EQ(failure_of([&] { net::get_json_within<Thing>(busy, 5s, 0); }).what,
              busy + " answered 503 Service Unavailable");
    EXPECT_EQ(s.count("/busy"), 1u) << "0 attempts count as one";

    const std::string whole = Json{{"name", std::string(5000, 'x')}}.dump();
    // The first reply breaks off after 100 of its 5,011 bytes, the second is whole. A name of
    // 5,000 characters shows that the second attempt started afresh and didn't append to the piece
    // it already had.
    s.on("GET", "/cut", std::vector<Reply>{Reply::bytes(whole).cut(100), Reply::bytes(whole)});
    EXPECT_EQ(net::get_json_within<Thing>(s.url_of("/cut"), 5s, 2).name.size(), 5000u);
    const auto reqs = s.requests("/cut");
    ASSERT_EQ(reqs.size(), 2u) << "the cut body is retried";
    EXPECT_GE(gap(reqs[0], reqs[1]), 400ms);

    s.on("GET", "/cut-once", std::vector<Reply>{Reply::bytes(whole).cut(100), Reply::bytes(whole)});
    // With a single attempt the broken body becomes the final failure. The wording differs from
    // "Couldn't reach" because the server did answer.
    const auto once = s.url_of("/cut-once");
    EXPECT_EQ(failure_of([&] { net::get_json_within<Thing>(once, 5s, 1); }).what,
              "Couldn't read the answer from " + once);
    s.on("GET", "/cut-plain", std::vector<Reply>{Reply::bytes(whole).cut(100), Reply::bytes(whole)});
    const auto plain = s.url_of("/cut-plain");
    // The second reply is whole and would have succeeded, so the failure and the count of 1
    // together show that get_json gave up on the first.
    EXPECT_EQ(failure_of([&] { net::get_json<Thing>(plain); }).what, "Unexpected answer from " + plain);
    EXPECT_EQ(s.count("/cut-plain"), 1u) << "get_json doesn't retry a broken body";
}

TEST(GetJsonWithin, TheLimitCoversTheWholeBody) {
    fake::Server s;
    const std::string body = Json{{"name", std::string(20, 'x')}}.dump();
    // The body is 31 bytes, which makes 8 pieces of up to 4 bytes, and 8 x 300 ms gives the 2.4 s.
    s.on("GET", "/trickle", Reply::bytes(body).slow(4, 300ms));  // about 2.4 s in all
    const auto url = s.url_of("/trickle");
    const auto t0 = Clock::now();
    // Data keeps arriving, so a limit on silence alone might let this pass. The 300 ms count for
    // the body as a whole and start again for the second attempt.
    EXPECT_EQ(failure_of([&] { net::get_json_within<Thing>(url, 300ms, 2); }).what,
              "Couldn't read the answer from " + url);
    EXPECT_LT(Clock::now() - t0, 3s);  // two whole bodies would take about 5 s
    EXPECT_EQ(s.count("/trickle"), 2u);
    EXPECT_EQ(net::get_json<Thing>(url).name.size(), 20u) << "without a limit it arrives";
}

TEST(Client, TheReadTimeOutRestartsWithEveryPiece) {
    const ReadTimeout read_timeout(400ms);
    fake::Server s;
    const std::string body = Json{{"name", "steady"}}.dump();
    // The 17 bytes go out as 9 pieces, about 1,350 ms in all, but no pause is longer than 150 ms.
    // It arrives only if the 400 ms are counted from the latest piece and not from the start.
    s.on("GET", "/steady", Reply::bytes(body).slow(2, 150ms));  // well over 400 ms in all
    EXPECT_EQ(net::get_json<Thing>(s.url_of("/steady")).name, "steady");

    // A pause of 700 ms is over the limit. The answer had already begun, so get_json calls it an
    // unexpected answer; /late below is silent from the start and counts as not reached.
    s.on("GET", "/stalls", Reply::bytes(body).slow(8, 700ms));
    const auto stalls = s.url_of("/stalls");
    EXPECT_EQ(failure_of([&] { net::get_json<Thing>(stalls); }).what, "Unexpected answer from " + stalls);

    s.on("GET", "/late", Reply::bytes(body).delay(700ms));
    const auto late = s.url_of("/late");
    EXPECT_EQ(failure_of([&] { net::get_json_within<Thing>(late, 5s, 1); }).what, "Couldn't reach " + late);
}

TEST(Client, SendsItsOwnHeadersKeepsNoCookiesAndReusesConnections) {
    fake::Server s;
    s.on("GET", "/a", Reply::json({{"name", "a"}}).header("Set-Cookie", "session=abc"));
    net::get_json<Thing>(s.url_of("/a"));
    // Joining at once keeps the two requests in order and leaves the first connection idle when
    // the second request starts, so it can be reused. The second request would also carry the
    // cookie if the client kept any.
    std::thread([&] { net::get_json<Thing>(s.url_of("/a")); }).join();
    const auto reqs = s.requests("/a");
    ASSERT_EQ(reqs.size(), 2u);
    const auto agent = reqs[0].header("User-Agent");
    EXPECT_NE(agent.find("quarven-launcher"), std::string::npos) << agent;
    EXPECT_NE(agent.find("0.4.0"), std::string::npos) << agent;
    EXPECT_EQ(reqs[0].header("Accept"), "*/*");
    // An absent header reads as an empty string, here and in the checks for Cookie, Expect and
    // X-Once.
    EXPECT_EQ(reqs[0].header("Accept-Encoding"), "");
    EXPECT_EQ(reqs[1].header("Cookie"), "");
    // The port is the client's end of the connection, so equal ports mean the same connection.
    EXPECT_EQ(reqs[0].remote_port, reqs[1].remote_port) << "another thread reused the connection";
}

TEST(Client, SendsAMultipartFormWithItsPartsInOrder) {
    fake::Server s;
    s.on("POST", "/form", Reply::status_only(204));
    s.on("PUT", "/form", Reply::status_only(204));
    std::string binary(1'500'000, '\0');  // large enough that libcurl would otherwise ask to continue
    // Multiplying by the odd number 7 runs through all 256 byte values in every 256 bytes, zeros
    // and line breaks included, so a body handled as text would come out changed.
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7);
    for (const std::string method : {"POST", "PUT"}) {
        int status = 0;
        net::Request r{.method = method, .url = s.url_of("/form")};
        // "z" before "a": the order sent is the order given, not the names' order.
        r.form = {{.name = "z", .bytes = "slim"}, {.name = "a", .file_name = "skin.png", .content_type = "image/png", .bytes = binary}};
        net::client().send(r, [&](const net::Head& h) {
            status = h.status;
            return true;
        });
        EXPECT_EQ(status, 204);
        // The server still holds the requests of the earlier round, so the latest one is taken.
        const auto got = s.requests("/form").back();
        EXPECT_EQ(got.method, method);
        EXPECT_TRUE(got.header("Content-Type").starts_with("multipart/form-data; boundary=")) << got.header("Content-Type");
        EXPECT_EQ(got.header("Expect"), "");
        ASSERT_EQ(got.parts.size(), 2u);
        EXPECT_EQ(got.parts[0].name, "z");
        EXPECT_EQ(got.parts[0].file_name, "");
        EXPECT_EQ(got.parts[0].bytes, "slim");
        EXPECT_EQ(got.parts[1].name, "a");
        EXPECT_EQ(got.parts[1].file_name, "skin.png");
        EXPECT_EQ(got.parts[1].content_type, "image/png");
        // Compared as a plain bool so that a failure doesn't print 1.5 MB of binary data twice.
        EXPECT_TRUE(got.parts[1].bytes == binary) << "the file's bytes changed on the way";
    }
}

// A thread's requests go through one kept handle: nothing of a request may reach the next one,
// and a request sent from inside another's callback gets a handle of its own.
TEST(Client, ARequestCarriesNothingOfTheOneBeforeItOnItsThread) {
    fake::Server s;
    s.on("POST", "/post", Reply::json({{"name", "p"}}).header("Set-Cookie", "session=abc"));
    // An answer to HEAD carries no body, so these bytes must not arrive. If the HEAD mode stuck to
    // the handle, the GET requests after it would lose their bodies as well.
    s.on("HEAD", "/head-only", Reply::bytes("not sent"));
    s.on("GET", "/get", Reply::bytes("body"));
    s.on("GET", "/inner", Reply::bytes("inner"));
    // Gives the status and body as one string, for example "200 inner", so that one comparison
    // covers both. An answer without a body leaves the trailing space, as in "200 ".
    const auto send = [](net::Request r) {
        int status = 0;
        std::string body;
        net::client().send(
            r,
            [&](const net::Head& h) {
                status = h.status;
                return true;
            },
            [&](std::string_view piece) {
                body += piece;
                return true;
            });
        return std::to_string(status) + " " + body;
    };
    // A new thread has sent nothing before, so what its handle goes through is exactly the
    // sequence below: a POST with header, body and cookie, then a HEAD, then plain GETs.
    std::thread([&] {
        EXPECT_EQ(send({.method = "POST", .url = s.url_of("/post"), .headers = {{"X-Once", "1"}}, .body = "payload"}),
                  "200 {\"name\":\"p\"}");
        EXPECT_EQ(send({.method = "HEAD", .url = s.url_of("/head-only")}), "200 ");
        std::string inner;
        // The inner request runs while the outer one is still inside its callback. libcurl refuses
        // to run a handle from within its own transfer, which is why the inner request can't share
        // the outer one's.
        net::client().send({.url = s.url_of("/get")}, [&](const net::Head&) {
            inner = send({.url = s.url_of("/inner")});
            return true;
        });
        EXPECT_EQ(inner, "200 inner");
        // The same address again after the nested call: the thread's handle must still work and
        // deliver its body.
        EXPECT_EQ(send({.url = s.url_of("/get")}), "200 body");
    }).join();
    for (const char* path : {"/get", "/inner"}) {
        for (const auto& r : s.requests(path)) {
            EXPECT_EQ(r.method, "GET") << path;
            EXPECT_EQ(r.header("X-Once"), "") << path;
            EXPECT_EQ(r.header("Content-Type"), "") << path;
            EXPECT_EQ(r.header("Cookie"), "") << path;
            EXPECT_EQ(r.body, "") << path;
        }
    }
    EXPECT_EQ(s.requests("/get").size(), 2u);
    ASSERT_EQ(s.requests("/post").size(), 1u);
    EXPECT_EQ(s.requests("/post")[0].body, "payload");
    EXPECT_EQ(s.requests("/head-only")[0].method, "HEAD");
}

TEST(Client, TlsTrustsOnlyItsRootsAndNeverRedirectsDownToHttp) {
    const auto tls = fake::make_tls(testkit::temp_root() / "tls", {"secure.test"});
    fake::Server secure("127.0.0.1", tls);
    fake::Server plain;
    net::test_hooks::resolve("secure.test", secure.port(), "127.0.0.1");
    secure.on("GET", "/doc", Reply::json({{"name", "secret"}}));
    secure.on("GET", "/down", Reply::redirect(plain.url_of("/doc")));
    plain.on("GET", "/doc", Reply::json({{"name", "plain"}}));
    plain.on("GET", "/up", Reply::redirect(secure.url("secure.test") + "/doc"));

    const auto doc = secure.url("secure.test") + "/doc";
    // This has to run before trust_roots below, while the test's certificate authority is still
    // unknown to the client.
    const auto untrusted = failure_of([&] { net::get_json_within<Thing>(doc, 5s, 1); });
    EXPECT_EQ(untrusted.what, "Couldn't reach " + doc);
    EXPECT_NE(untrusted.chain.find("certificate"), std::string::npos) << untrusted.chain;

    net::test_hooks::trust_roots(tls.ca_pem);
    EXPECT_EQ(net::get_json<Thing>(doc).name, "secret");
    EXPECT_EQ(net::get_json<Thing>(plain.url_of("/up")).name, "secret") << "http up to https is fine";

    const auto down = secure.url("secure.test") + "/down";
    const auto refused = failure_of([&] { net::get_json_within<Thing>(down, 5s, 1); });
    EXPECT_EQ(refused.what, "Couldn't reach " + down);
    EXPECT_NE(refused.chain.find("https to http"), std::string::npos) << refused.chain;
    // The refusal must come before the plain server is asked. If the redirect were followed and
    // only then rejected, the request would already have gone out unencrypted.
    EXPECT_EQ(plain.count("/doc"), 0u);

    const auto by_address = secure.url() + "/doc";  // 127.0.0.1 is in the certificate, "localhost" isn't
    EXPECT_EQ(net::get_json<Thing>(by_address).name, "secret");
    // The root is trusted by now and the server is the same one, so what fails is the match
    // between the host name and the certificate.
    const auto localhost = secure.url("localhost") + "/doc";
    EXPECT_EQ(failure_of([&] { net::get_json_within<Thing>(localhost, 5s, 1); }).what, "Couldn't reach " + localhost);
}

TEST(Client, CancellingEndsWaitsAndTransfersAtOnce) {
    fake::Server s;
    s.on("GET", "/busy", Reply::status_only(503));
    s.on("GET", "/slow", Reply::json({{"name", "x"}}).delay(3s));
    net::client();  // built before the clock starts
    for (const auto* path : {"/busy", "/slow"}) {
        tasks::Cancel cancel;
        // After 200 ms /busy has had its first 503 and sits in the 600 ms wait, while /slow is
        // still waiting for its answer. One cancel thus covers both places where the client can
        // block.
        auto stop = std::thread([&] {
            std::this_thread::sleep_for(200ms);
            cancel.cancel();
        });
        const auto t0 = Clock::now();
        try {
            net::get_json<Thing>(s.url_of(path), cancel);
            ADD_FAILURE() << "no failure";
        } catch (const net::TransferError& e) {
            EXPECT_EQ(e.kind, net::TransferError::Kind::cancelled);
        }
        // Without cancelling, /busy waits 600 ms + 1,200 ms between attempts and /slow 3 s.
        EXPECT_LT(Clock::now() - t0, 1200ms) << path;
        // The thread refers to cancel, which ends with this round, so it must be finished first.
        stop.join();
    }
}

TEST(Client, HonoursAnUpperCaseHttpProxy) {
    fake::Server proxy;
    proxy.on_prefix("GET", "http://", [](const fake::Request&) { return Reply::json({{"name", "proxied"}}); });
    ::setenv("HTTP_PROXY", proxy.url().c_str(), 1);
    // Names under .invalid don't resolve, so this answer can only have come through the proxy.
    // libcurl by itself reads just the lower-case http_proxy, which leaves the capital form to the
    // client.
    EXPECT_EQ(net::get_json<Thing>("http://launcher.invalid/doc").name, "proxied");
    ::unsetenv("HTTP_PROXY");
    ASSERT_EQ(proxy.count(), 1u);
    EXPECT_EQ(proxy.requests()[0].target, "http://launcher.invalid/doc");
}

TEST(Client, RefusesJsonTooLargeToHold) {
    fake::Server s;
    // The body is one byte over the limit, yet only its first 10 bytes are sent. It is built
    // inside the handler, so the memory is used only while the request is answered.
    s.on("GET", "/huge", [](const fake::Request&) { return Reply::bytes(std::string(net::MAX_JSON_BYTES + 1, ' ')).cut(10); });
    const auto url = s.url_of("/huge");
    EXPECT_EQ(failure_of([&] { net::get_json<Json>(url); }).what, "Unexpected answer from " + url);
    EXPECT_EQ(s.count("/huge"), 1u);
}

TEST(Client, ManyThreadsShareTheClient) {
    fake::Server a, b("127.0.0.2");
    a.on("GET", "/x", Reply::json({{"name", "a"}}));
    b.on("GET", "/x", Reply::json({{"name", "b"}}).slow(4, 1ms));
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < 32; ++t)
        threads.emplace_back([&, t] {
            // t + i alternates between the two servers, so each thread keeps switching hosts and
            // can't just hold on to one connection. Both names are one character long, so the size
            // check fits either answer.
            for (int i = 0; i < 25; ++i)
                if (net::get_json<Thing>((t + i) % 2 ? a.url_of("/x") : b.url_of("/x")).name.size() == 1) ++ok;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(ok.load(), 32 * 25);
    std::set<int> ports;
    for (const auto& r : a.requests()) ports.insert(r.remote_port);
    // Server a gets 400 of the 800 requests: 12 from each of the 16 even threads and 13 from each
    // of the 16 odd ones. Without reuse they would come from far more than 40 ports.
    EXPECT_LE(ports.size(), 40u) << "connections are reused";
}

TEST(TransferGroup, DrivesSeveralRequestsOnOneThreadAndEndsEachOnItsOwn) {
    // Wide margins: the slow answer must never meet the read limit on a loaded machine.
    const ReadTimeout read_timeout(1200ms);
    fake::Server s;
    s.on("GET", "/slow", Reply::text("slow body").delay(300ms));
    s.on("GET", "/fast", Reply::text("fast body"));
    // Five pieces of 2 bytes with 2.5 s between them: the pause is over the 1,200 ms read limit,
    // so this answer starts and is then cut off.
    s.on("GET", "/stalls", Reply::text("0123456789").slow(2, 2500ms));
    s.on("GET", "/held", Reply::text("never").delay(1s));

    struct Seen {
        std::string body;
        int status = 0;
        bool ended = false;
        std::optional<net::TransferError::Kind> kind;  // nothing: it went through
        bool answered = false;
        std::thread::id on;
    };
    // The callbacks keep references into this map. Adding to a std::map doesn't move its entries,
    // so those references survive later calls of add.
    std::map<std::string, Seen> seen;
    std::vector<std::string> order;
    tasks::Cancel held;
    net::TransferGroup group;
    const auto add = [&](const std::string& path, net::Headers headers = {}, tasks::Cancel cancel = tasks::exiting()) {
        auto& x = seen[path];
        group.add({.url = s.url_of(path), .headers = std::move(headers), .cancel = cancel},
                  [&x](const net::Head& h) {
                      x.status = h.status;
                      return true;
                  },
                  [&x](std::string_view piece) {
                      x.body += piece;
                      return true;
                  },
                  [&, path](std::exception_ptr why) {
                      // Runs once the request is over, for whatever reason. A null pointer means
                      // it went through; otherwise the exception is thrown again here so that its
                      // kind and answered flag can be recorded.
                      auto& y = seen[path];
                      y.ended = true;
                      y.on = std::this_thread::get_id();
                      order.push_back(path);
                      if (!why) return;
                      try {
                          std::rethrow_exception(why);
                      } catch (const net::TransferError& e) {
                          y.kind = e.kind;
                          y.answered = e.answered;
                      }
                  });
    };
    const auto t0 = Clock::now();
    for (const char* path : {"/slow", "/fast", "/stalls"}) add(path, {{"X-First", "1"}});
    add("/held", {}, held);
    EXPECT_EQ(group.size(), 4u);
    // /held would answer after 1 s, so cancelling at 150 ms ends it first. The cancel comes from
    // another thread, while its ending must still be told on the thread that calls run.
    auto stop = std::thread([&] {
        std::this_thread::sleep_for(150ms);
        held.cancel();
    });
    while (group.size() > 0) group.run(50ms);
    stop.join();
    const auto took = Clock::now() - t0;

    EXPECT_EQ(seen["/fast"].body, "fast body");
    EXPECT_EQ(seen["/slow"].body, "slow body");
    EXPECT_EQ(seen["/slow"].status, 200);
    EXPECT_FALSE(seen["/fast"].kind.has_value());
    EXPECT_FALSE(seen["/slow"].kind.has_value());
    EXPECT_EQ(seen["/held"].kind, net::TransferError::Kind::cancelled);
    EXPECT_EQ(seen["/stalls"].kind, net::TransferError::Kind::timed_out);
    EXPECT_TRUE(seen["/stalls"].answered);
    // Position in the order of endings. A path that never ended gives order.size().
    const auto place = [&](const std::string& path) { return std::ranges::find(order, path) - order.begin(); };
    EXPECT_LT(place("/fast"), place("/slow"));
    EXPECT_LT(place("/slow"), place("/stalls"));
    for (const auto& [path, x] : seen) EXPECT_EQ(x.on, std::this_thread::get_id()) << path;
    EXPECT_LT(took, 2300ms) << "the stalled answer ends at the read limit, not with its last piece";
    // Together: one after the other, /stalls would have been asked for once /slow had answered.
    EXPECT_LT(gap(s.requests("/slow").at(0), s.requests("/stalls").at(0)), 250ms);

    // A handle kept from an ended request carries nothing of it.
    add("/fast");
    while (group.size() > 0) group.run(50ms);
    const auto fast = s.requests("/fast");
    ASSERT_EQ(fast.size(), 2u);
    EXPECT_EQ(fast[0].header("X-First"), "1");
    EXPECT_EQ(fast[1].header("X-First"), "");
}

TEST(TransferGroup, AWakeEndsTheWaitAndARequestLeftRunningIsNeverTold) {
    fake::Server s;
    s.on("GET", "/held", Reply::text("late").delay(1500ms));
    // Declared outside the block because the callback refers to it and it is read after the group
    // is gone.
    bool told = false;
    {
        net::TransferGroup group;
        group.add({.url = s.url_of("/held")}, [](const net::Head&) { return true; }, {},
                  [&](std::exception_ptr) { told = true; });
        auto waker = std::thread([&] {
            std::this_thread::sleep_for(150ms);
            group.wake();
        });
        const auto t0 = Clock::now();
        // The server stays silent for 1.5 s, so a return within 1 s can only be due to the wake at
        // 150 ms. The request itself isn't ended by it, as the size of 1 shows.
        group.run(5s);
        EXPECT_LT(Clock::now() - t0, 1s);
        waker.join();
        EXPECT_EQ(group.size(), 1u);
    }
    EXPECT_FALSE(told);
}

}  // namespace

