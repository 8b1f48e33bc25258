// The session of the active account: kept while it has life left, else signed in again
// silently with the stored refresh token.
#include <cstdlib>

#include "account/auth.hpp"
#include "account/auth_internal.hpp"
#include "account/auth_session.hpp"
#include "build_settings.hpp"
#include "core/endpoints.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "net/net_client.hpp"

namespace auth {
namespace {

// Hands out the active account's session, from memory or by signing in again. ensure_session holds
// the slot's lock over both the check and the refresh, so callers that arrive during a successful
// refresh wait and then share its session. refresh_session takes the stored token through
// ms_refresh, minecraft_login and adopt_account; it neither locks nor fills the slot, which is
// left to ensure_session. Lifetimes are measured with detail::now, whose clock can be replaced
// under CLOCK_LOCK.
std::mutex CLOCK_LOCK;
// Returns a reference to the shared clock, so callers hold CLOCK_LOCK while they use it.
timing::Now& clock_fn() {
    static timing::Now* now = new timing::Now(timing::steady_now());
    return *now;
}

}  // namespace

std::string client_id() {
    const char* over = std::getenv("QUARVEN_MS_CLIENT_ID");
    // A variable that is set but empty counts as unset.
    return over && *over ? over : QUARVEN_MS_CLIENT_ID;
}

SessionSlot& session_lock() {
    // Never destroyed: tasks may still ask for a session while the process ends.
    static SessionSlot* slot = new SessionSlot();
    return *slot;
}

bool is_active_session(const Session& session) {
    return load_accounts().active.value_or("") == session.profile.id;
}

Session ensure_session() {
    SessionSlot& slot = session_lock();
    std::lock_guard lock(slot.lock);
    // The active account is read anew, so a session left from another account isn't reused. With
    // exactly 600 seconds left the session is replaced, with 601 it is returned.
    if (slot.session && is_active_session(*slot.session) && slot.session->expires_at > detail::now() + VALIDITY_MARGIN)
        return *slot.session;
    try {
        Session fresh = refresh_session();
        slot.session = fresh;
        return fresh;
    } catch (const errors::UserError& e) {
        paths::log(fmt::format("Session refresh failed: {}", e.what()));
        // With a token still stored, the user sees the real cause, such as a lost connection;
        // without one, that they aren't signed in.
        if (has_stored_token()) throw;
        throw errors::UserError(std::string(NOT_SIGNED_IN));
    }
}

Session ensure_online_session() {
    return ensure_session();
}

void update_profile(const std::function<void(Profile&)>& change) {
    SessionSlot& slot = session_lock();
    std::lock_guard lock(slot.lock);
    // Runs under the slot's lock, which isn't recursive: `change` must not ask for a session
    // itself.
    if (slot.session) change(slot.session->profile);
}

Session refresh_session() {
    const AccountList list = load_accounts();
    const bool legacy = !list.active;
    const std::optional<std::string> sent = legacy ? load_legacy_token() : load_refresh_token(*list.active);
    if (!sent) throw errors::UserError(std::string(NOT_SIGNED_IN));

    const TokenResp answer = ms_refresh(*sent);
    // The old token may be spent already: keep the rotated one before anything else can fail.
    if (!legacy && answer.refresh_token) store_refresh_token(*list.active, *answer.refresh_token);
    Session session = minecraft_login(answer.access_token, [](std::string_view) {});
    // When the answer brings no new refresh token, the one just sent is passed on.
    adopt_account(session.profile, answer.refresh_token ? answer.refresh_token : sent);
    if (legacy && !session.profile.id.empty()) forget_legacy_token();
    return session;
}

TokenResp ms_refresh(const std::string& refresh_token) {
    net::Request request{.method = "POST",
                         .url = endpoints::url(endpoints::MICROSOFT_LOGIN, "/consumers/oauth2/v2.0/token"),
                         .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                         .body = detail::form({{"grant_type", "refresh_token"},
                                               {"client_id", client_id()},
                                               {"refresh_token", refresh_token},
                                               {"scope", SCOPE}})};
    const auto answer = detail::send(std::move(request), false);
    if (!answer.ok()) throw errors::UserError("Your Microsoft sign-in expired. Please sign in again.");
    try {
        // value() throws when the body is missing, so that case ends in the same sentence as
        // malformed JSON.
        return jsonutil::read<TokenResp>(jsonutil::parse_strict(answer.body.value()));
    } catch (const std::exception&) {
        throw errors::UserError("Microsoft sent an unexpected answer.");
    }
}

namespace detail {

timing::Steady::time_point now() {
    timing::Now now;
    {
        std::lock_guard lock(CLOCK_LOCK);
        now = clock_fn();
    }
    // Called after the lock is released; only the copy needs it.
    return now();
}

}  // namespace detail

namespace test_hooks {

void set_clock(timing::Now now) {
    std::lock_guard lock(CLOCK_LOCK);
    clock_fn() = std::move(now);
}

}  // namespace test_hooks

}  // namespace auth
