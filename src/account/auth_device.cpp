// Device-code sign-in: the user approves the sign-in in the browser while a task polls the
// identity platform's token endpoint, then the sign-in chain runs and the account is stored.
#include <limits>

#include "account/auth.hpp"
#include "account/auth_device.hpp"
#include "account/auth_internal.hpp"
#include "core/commands.hpp"
#include "core/endpoints.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "net/net_client.hpp"
#include "shell/opener.hpp"
#include "shell/events.hpp"

namespace auth {

// Runs a sign-in in two halves. auth_start fetches a device code, opens the verification page and
// returns the code to its caller, while a spawned task goes through run_device_flow and
// poll_device_code until tokens arrive or the flow ends. This counter is what ties a flow to the
// present: auth_start takes a new value from it, and the task compares its own value after a wait,
// before a step event and again under the session lock before it stores the account. A flow that
// finds another value there stops without storing anything.
std::atomic<std::uint64_t> FLOW_GEN{0};

namespace {

constexpr std::string_view DEVICE_CODE_PATH = "/consumers/oauth2/v2.0/devicecode";
constexpr std::string_view TOKEN_PATH = "/consumers/oauth2/v2.0/token";
constexpr std::string_view DEVICE_GRANT = "urn:ietf:params:oauth:grant-type:device_code";
constexpr std::string_view EXPIRED = "The sign-in code expired. Start again.";
constexpr std::string_view UNEXPECTED = "Microsoft sent an unexpected answer.";
constexpr std::uint64_t DEFAULT_INTERVAL_S = 5;
constexpr std::uint64_t SLOW_DOWN_S = 5;
constexpr std::uint64_t MAX_S = std::numeric_limits<std::uint64_t>::max();
// The longest single wait: far beyond any code's life, and far from the clock's end.
constexpr std::uint64_t LONGEST_WAIT_S = 100ULL * 365 * 24 * 3600;

std::mutex WAITS_LOCK;
// Guarded by WAITS_LOCK, as tests may set it while a flow starts.
std::optional<PollWaits> TEST_WAITS;
std::atomic<int> RUNNING_FLOWS{0};

// Returns a copy made under the lock, so set_poll_waits can't swap the function a running flow is
// using.
PollWaits poll_waits() {
    std::lock_guard lock(WAITS_LOCK);
    if (TEST_WAITS) return *TEST_WAITS;
    return {[](const tasks::Cancel& exit, timing::Steady::duration wait) { return exit.sleep(wait); },
            tasks::exiting()};
}

[[noreturn]] void device_fail(std::string_view sentence) {
    throw errors::UserError(std::string(sentence));
}

// The body of an answer read strictly as T; nothing when it isn't one.
template <typename T>
std::optional<T> read_body(const detail::Answer& a) {
    // A missing body and a malformed one give the same empty result; the caller picks the sentence
    // from the status.
    if (!a.body) return std::nullopt;
    try {
        return jsonutil::read<T>(jsonutil::parse_strict(*a.body));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

net::Request post_form(std::string_view path, std::string body) {
    return {.method = "POST",
            .url = endpoints::url(endpoints::MICROSOFT_LOGIN, path),
            .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
            .body = std::move(body)};
}

// Only a web address goes to the browser: the text came from the network.
bool https_address(std::string_view uri) {
    if (!text::starts_with_ci(uri, "https://")) return false;
    // Read as unsigned char: as signed ones, the bytes of non-ASCII characters would be negative
    // and count as control characters.
    for (const unsigned char c : uri)
        if (c <= 0x20 || c == 0x7f) return false;
    const std::string_view rest = uri.substr(8);
    return !rest.empty() && rest.find_first_of("/?#") != 0;
}

void open_browser(const std::string& uri) {
    // Stays empty when the page opened. A failure is only logged, because auth_start still returns
    // the address and the code to enter by hand.
    std::string why;
    if (!https_address(uri)) why = "not an https address";
    else if (!shell::opener().open_url(uri)) why = "xdg-open couldn't hand it to a browser";
    if (!why.empty()) paths::log(fmt::format("Couldn't open the browser: {}", why));
}

// An optional text as a debug form shows it: Some("text") with quotes and backslashes escaped
// (and control characters, so the log keeps one line per entry), or None.
std::string debug_form(const std::optional<std::string>& text) {
    if (!text) return "None";
    std::string out = "Some(\"";
    for (const char c : *text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", static_cast<int>(c));
            else out += c;
        }
    }
    return out + "\")";
}

const shell::Event<AuthStep> AUTH_STEP{"auth://step", commands::page::events("authStep")};
const shell::Event<AuthDone> AUTH_DONE{"auth://done", commands::page::events("authDone")};

template <typename T>
void emit_quietly(const shell::Event<T>& event, const T& payload) {
    try {
        event.emit(payload);
    } catch (const std::exception&) {
        // The page may be gone; the sign-in goes on without it.
    }
}

// The answer can be outdated a moment later, since FLOW_GEN may advance at any time. That is why
// run_device_flow asks again once it holds the session lock.
bool current(std::uint64_t generation) {
    return FLOW_GEN.load() == generation;
}

}  // namespace

DeviceCode auth_start() {
    // The last argument asks for the body of a refusal too; the error name in it chooses between
    // the two sentences below.
    const auto answer = detail::send(
        post_form(DEVICE_CODE_PATH, detail::form({{"client_id", client_id()}, {"scope", SCOPE}})), true);
    if (!answer.ok()) {
        const auto refusal = read_body<OAuthError>(answer);
        if (refusal && (refusal->error == "invalid_client" || refusal->error == "unauthorized_client"))
            device_fail("Microsoft didn't accept the launcher's sign-in right now. Try again later.");
        device_fail("Microsoft couldn't start the sign-in. Try again in a moment.");
    }
    auto code = read_body<DeviceCodeResp>(answer);
    if (!code) device_fail(UNEXPECTED);

    // Only device_code is moved out, so the other fields of `code` can still be read below. A
    // missing interval becomes 5 seconds and an interval of 0 becomes 1, so the poll can't loop
    // without a pause.
    DeviceFlow flow{.client_id = client_id(),
                    .device_code = std::move(code->device_code),
                    .interval = code->interval ? std::max<std::uint64_t>(*code->interval, 1) : DEFAULT_INTERVAL_S,
                    .expires_in = code->expires_in};
    // Advanced only once the code has been read, so a failed start leaves an earlier flow current.
    // fetch_add gives the old value: with the counter at 4 it stores 5, and the + 1 makes this
    // flow's generation 5 as well.
    flow.generation = FLOW_GEN.fetch_add(1) + 1;
    open_browser(code->verification_uri);

    DeviceCode out{code->user_code, code->verification_uri, code->expires_in, flow.interval};
    ++RUNNING_FLOWS;  // counted from here, so a test never sees a started flow as ended
    // poll_waits() runs here, in the capture, and not in the task, so the waits set at the time of
    // this call hold for the whole flow.
    tasks::spawn([flow = std::move(flow), waits = poll_waits()] {
        // The destructor lowers the count on each early return of run_device_flow, and also when
        // an exception unwinds past it.
        struct Done {
            ~Done() { --RUNNING_FLOWS; }
        } done;
        run_device_flow(flow, waits);
    });
    return out;
}

std::optional<SignedIn> poll_device_code(const DeviceFlow& flow, const PollWaits& waits) {
    // expires_in comes from the network; the saturating sum keeps a huge value from wrapping round
    // to a deadline in the past.
    const auto deadline = detail::add_saturating(detail::now(), flow.expires_in);
    // Also handed to the sign-in chain below. If the flow is overtaken while the chain runs, the
    // chain goes on but its steps are no longer sent to the page.
    const StepReport step = [generation = flow.generation](std::string_view name) {
        if (current(generation)) emit_quietly(AUTH_STEP, AuthStep{std::string(name)});
    };
    std::uint64_t interval = flow.interval;
    for (;;) {
        // The wait comes before the first request too. The cap matters because interval may be as
        // large as MAX_S, which doesn't fit the signed count of std::chrono::seconds.
        if (!waits.sleep(waits.exit, std::chrono::seconds(std::min(interval, LONGEST_WAIT_S)))) return std::nullopt;
        // A cancel made during the wait is noticed here, before another request goes out.
        if (!current(flow.generation)) return std::nullopt;
        // This also ends the loop when requests keep getting no answer, since those retries come
        // back through here.
        if (detail::now() > deadline) device_fail(EXPIRED);

        detail::Answer answer;
        try {
            answer = detail::send(post_form(TOKEN_PATH, detail::form({{"grant_type", DEVICE_GRANT},
                                                                      {"client_id", flow.client_id},
                                                                      {"device_code", flow.device_code}})),
                                  true);
        } catch (const errors::UserError&) {
            continue;  // no answer: try again until the code expires
        }
        if (answer.ok()) {
            const auto token = read_body<TokenResp>(answer);
            if (!token) device_fail(UNEXPECTED);
            step("microsoft");
            // Outside the try above, so a failure in the sign-in chain isn't polled again: it
            // leaves this function and becomes the flow's failure sentence.
            return SignedIn{minecraft_login(token->access_token, step), token->refresh_token};
        }
        // An unreadable refusal becomes "unknown", which matches none of the cases below and ends
        // in the general failure.
        const OAuthError refusal = read_body<OAuthError>(answer).value_or(OAuthError{"unknown", std::nullopt});
        if (refusal.error == "authorization_pending") continue;
        if (refusal.error == "slow_down") {
            // The longer interval stays for the rest of the flow: 5 becomes 10, then 15. The
            // comparison comes before the addition, so the sum stops at MAX_S instead of wrapping
            // to a short wait.
            interval = interval > MAX_S - SLOW_DOWN_S ? MAX_S : interval + SLOW_DOWN_S;
            continue;
        }
        if (refusal.error == "expired_token") device_fail(EXPIRED);
        if (refusal.error == "bad_verification_code") device_fail("Microsoft didn't recognise the sign-in code. Start again.");
        if (refusal.error == "authorization_declined") device_fail("The sign-in was declined.");
        paths::log(fmt::format("Token error: {} {}", refusal.error, debug_form(refusal.error_description)));
        device_fail("Microsoft sign-in failed. Try again.");
    }
}

void run_device_flow(const DeviceFlow& flow, const PollWaits& waits) {
    std::optional<SignedIn> signed_in;
    try {
        signed_in = poll_device_code(flow, waits);
    } catch (const errors::UserError& e) {
        // A newer flow may be on the page by now, and this one's failure would look like its own.
        if (!current(flow.generation)) return;
        paths::log(fmt::format("Sign-in failed: {}", e.what()));
        emit_quietly(AUTH_DONE, AuthDone{false, std::nullopt, e.what()});
        return;
    }
    if (!signed_in || !current(flow.generation)) return;
    {
        // A refresh in flight finishes first; a switch, removal or sign-out made meanwhile
        // overtook this flow.
        SessionSlot& slot = session_lock();
        std::lock_guard lock(slot.lock);
        if (!current(flow.generation)) return;
        // Unsaved, the account would be gone at the next start: the sign-in didn't work.
        if (const auto failure = adopt_account(signed_in->session.profile, signed_in->refresh_token)) {
            const std::string sentence = errors::disk_full(failure)
                                             ? errors::no_space("the account couldn't be saved.")
                                             : fmt::format("The account couldn't be saved: {}.", errors::shown(failure));
            paths::log(fmt::format("Sign-in failed: {}", sentence));
            emit_quietly(AUTH_DONE, AuthDone{false, std::nullopt, sentence});
            return;
        }
        // Cached after the account was stored and under the same lock, so ensure_session can't see
        // the new session before its account is saved.
        slot.session = signed_in->session;
    }
    // Sent after the lock is released, so a page that reacts by asking for the session doesn't
    // wait on this task.
    emit_quietly(AUTH_DONE, AuthDone{true, signed_in->session.profile, std::nullopt});
}

namespace test_hooks {

void set_poll_waits(std::optional<PollWaits> waits) {
    std::lock_guard lock(WAITS_LOCK);
    TEST_WAITS = std::move(waits);
}

int running_flows() {
    return RUNNING_FLOWS.load();
}

}  // namespace test_hooks

}  // namespace auth
