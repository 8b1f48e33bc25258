// The session of the active account, which every signed-in action uses (auth.hpp has the
// sign-in chain and the stored accounts). A session lives only in memory.
//
// Locks that are held across requests, taken only in this order: me::token_cache, then
// auth::session_lock, then cloud::key_cache. The accounts-file lock (change_accounts) is
// taken under any of them and takes nothing itself.
//
// Every change of the stored accounts (a refresh, a device-code sign-in, a switch, a removal,
// a sign-out) makes its accounts.json, Secret Service and cache changes while holding
// auth::session_lock, so a refresh in flight can't undo a change made meanwhile. Only a
// refresh sends requests under it; the others may wait for one.
#pragma once
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/jsonutil_fields.hpp"
#include "core/timing.hpp"

namespace auth {

// The player's Minecraft profile; id is empty for an account without one.
struct Profile {
    std::string id;
    std::string name;
    std::optional<std::string> skinUrl;
    std::optional<std::string> capeUrl;
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &Profile::id), jsonutil::field("name", &Profile::name),
        jsonutil::field("skinUrl", &Profile::skinUrl), jsonutil::field("capeUrl", &Profile::capeUrl));
    bool operator==(const Profile&) const = default;
};

// A signed-in Minecraft session. Never written anywhere.
struct Session {
    std::string access_token;       // the Minecraft access token, sent as a bearer token
    Profile profile;
    std::string xuid;               // "0" when the token doesn't tell
    timing::Steady::time_point expires_at;
};

inline constexpr std::string_view NOT_SIGNED_IN = "You're not signed in.";

inline constexpr auto VALIDITY_MARGIN = std::chrono::seconds(600);

// The cached session. Only ensure_session sends requests while holding it; the account
// changes hold it for their file and Secret Service work too, nothing else.
struct SessionSlot {
    std::mutex lock;
    std::optional<Session> session;
};
SessionSlot& session_lock();

// A copy of the cached session while it belongs to the active account and has more than 600
// seconds left; otherwise a new one signed in with the stored refresh token. Fails with the
// user's sentence ("You're not signed in." when no token is stored). Blocking.
Session ensure_session();
// The same, for the skin and cape operations.
Session ensure_online_session();
// Whether the session's profile is the active account of accounts.json ("" when none).
bool is_active_session(const Session& session);
// Applies `change` to the cached profile, if a session is cached.
void update_profile(const std::function<void(Profile&)>& change);

namespace test_hooks {
// The clock of session lifetimes.
void set_clock(timing::Now now);
}

}  // namespace auth
