// Microsoft accounts and Minecraft sessions: the sign-in chain through Xbox Live, XSTS and the
// Minecraft services, the stored accounts (accounts.json, with their refresh tokens in the
// Secret Service), and the session of the active account that every signed-in action uses.
//
// Secrets stay where they belong: refresh tokens only in the Secret Service; Microsoft and
// Minecraft access tokens, Xbox tickets and sessions only in memory. No log line, error or
// file holds a token or the body of a request or answer, and a request carrying one goes
// only to a secure address (endpoints::secure_address) and follows no redirect to another host.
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
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonutil.hpp"
#include "core/tasks.hpp"
#include "core/timing.hpp"

namespace auth {

// ---------------------------------------------------------------------------------------------
// Records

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

// The token answer of Microsoft's identity platform.
struct TokenResp {
    std::string access_token;
    std::optional<std::string> refresh_token;
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("access_token", &TokenResp::access_token, jsonutil::Rule::required),
        jsonutil::field("refresh_token", &TokenResp::refresh_token));
};

// A refusal of Microsoft's identity platform.
struct OAuthError {
    std::string error;
    std::optional<std::string> error_description;
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("error", &OAuthError::error, jsonutil::Rule::required),
        jsonutil::field("error_description", &OAuthError::error_description));
};

// One stored account.
struct AccountEntry {
    std::string id;    // the Minecraft profile id
    std::string name;  // the player name at the last sign-in or refresh
    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("id", &AccountEntry::id, jsonutil::Rule::required),
                         jsonutil::field("name", &AccountEntry::name, jsonutil::Rule::required));
    bool operator==(const AccountEntry&) const = default;
};

// The content of accounts.json.
struct AccountList {
    std::optional<std::string> active;  // the id of a listed account
    std::vector<AccountEntry> accounts; // in the order they were first added
    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("active", &AccountList::active),
                                                    jsonutil::field("accounts", &AccountList::accounts));
    bool operator==(const AccountList&) const = default;
};

// ---------------------------------------------------------------------------------------------
// The sign-in chain. Failures are errors::UserError with the sentence for the user.

inline constexpr std::string_view NETWORK_SENTENCE =
    "Couldn't reach the sign-in servers. Check your internet connection.";
inline constexpr std::string_view NOT_SIGNED_IN = "You're not signed in.";
inline constexpr std::string_view SCOPE = "XboxLive.signin offline_access";

// The OAuth client id: the environment's QUARVEN_MS_CLIENT_ID when set, else the build's.
std::string client_id();

using StepReport = std::function<void(std::string_view step)>;

// Xbox Live user token, XSTS token, Minecraft login and profile, each sent once. `step` hears
// "xbox", "minecraft" and "profile" as the chain passes them. Blocking; touches no file.
Session minecraft_login(const std::string& ms_access_token, const StepReport& step);

// The first two steps of the chain: the user hash and the XSTS token.
struct XboxTokens {
    std::string uhs;
    std::string xsts_token;
};
XboxTokens xbox_chain(const std::string& ms_access_token);

// The sentence for an XSTS "XErr" code.
std::string xsts_error(std::uint64_t xerr);
// The "xuid" of a JSON Web Token's payload, or "0".
std::string xuid_from_jwt(std::string_view jwt);
// The profile in a Minecraft profile answer: the first "ACTIVE" skin and cape.
Profile profile_from_json(const Json& j);

// ---------------------------------------------------------------------------------------------
// Stored accounts and their refresh tokens. None of these fails to its caller: failures are
// logged, or count as nothing stored.

// "microsoft-refresh-token:<id>", and the entry of the single-account storage before it.
std::string token_entry(std::string_view id);
inline constexpr std::string_view LEGACY_ENTRY = "microsoft-refresh-token";

AccountList load_accounts();  // empty on any failure
void save_accounts(const AccountList& list);
// One load-change-save of accounts.json at a time, so concurrent changes keep each other;
// answers the list as saved. Nothing may be locked or fetched inside `change`.
AccountList change_accounts(const std::function<void(AccountList&)>& change);

// Records a signed-in account: stores the token, adds or renames the entry (keeping its
// place) and makes it active. A profile without an id is not recorded at all.
void adopt_account(const Profile& profile, const std::optional<std::string>& refresh_token);

void store_refresh_token(std::string_view id, std::string_view token);
std::optional<std::string> load_refresh_token(std::string_view id);  // an empty one is none
void forget_refresh_token(std::string_view id);
std::optional<std::string> load_legacy_token();
void forget_legacy_token();  // the entry and account.json
// Whether a token is there for the active account (with none active: the legacy token).
bool has_stored_token();
// Moves the account of the single-account storage into accounts.json while there is none.
void migrate_legacy();

// ---------------------------------------------------------------------------------------------
// The session of the active account.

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

// The silent sign-in inside ensure_session, and its one request to the identity platform.
Session refresh_session();
TokenResp ms_refresh(const std::string& refresh_token);

// ---------------------------------------------------------------------------------------------
// Device-code sign-in

// Advanced by every start and cancel of a sign-in, by a sign-out and by a switch of accounts;
// a sign-in whose generation is no longer the current value falls silent.
extern std::atomic<std::uint64_t> FLOW_GEN;

// The identity platform's device-code answer.
struct DeviceCodeResp {
    std::string device_code;  // what the poll sends; never shown or logged
    std::string user_code;
    std::string verification_uri;
    std::uint64_t expires_in = 0;         // seconds
    std::optional<std::uint64_t> interval;  // seconds between polls
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("device_code", &DeviceCodeResp::device_code, jsonutil::Rule::required),
        jsonutil::field("user_code", &DeviceCodeResp::user_code, jsonutil::Rule::required),
        jsonutil::field("verification_uri", &DeviceCodeResp::verification_uri, jsonutil::Rule::required),
        jsonutil::field("expires_in", &DeviceCodeResp::expires_in, jsonutil::Rule::required),
        jsonutil::field("interval", &DeviceCodeResp::interval));
};

// The answer of auth_start.
struct DeviceCode {
    std::string userCode;
    std::string verificationUri;
    std::uint64_t expiresIn = 0;
    std::uint64_t interval = 0;  // as the poll uses it
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("userCode", &DeviceCode::userCode), jsonutil::field("verificationUri", &DeviceCode::verificationUri),
        jsonutil::field("expiresIn", &DeviceCode::expiresIn), jsonutil::field("interval", &DeviceCode::interval));
};

// The payload of "auth://step": "microsoft", "xbox", "minecraft" or "profile".
struct AuthStep {
    std::string step;
    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("step", &AuthStep::step));
};

// The payload of "auth://done".
struct AuthDone {
    bool ok = false;
    std::optional<Profile> profile;
    std::optional<std::string> error;
    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("ok", &AuthDone::ok), jsonutil::field("profile", &AuthDone::profile),
                         jsonutil::field("error", &AuthDone::error));
};

// How the poll waits between requests: `sleep` waits the time unless `exit` is raised first
// (false then). The real one sleeps on tasks::exiting(), so a sign-in never holds up the exit.
using PollSleep = std::function<bool(const tasks::Cancel& exit, timing::Steady::duration wait)>;
struct PollWaits {
    PollSleep sleep;
    tasks::Cancel exit;
};

// One running sign-in, as auth_start hands it to its poll task.
struct DeviceFlow {
    std::uint64_t generation = 0;
    std::string client_id;
    std::string device_code;
    std::uint64_t interval = 0;    // seconds, at least 1
    std::uint64_t expires_in = 0;  // seconds
};

// A sign-in the user approved: the session and the refresh token that came with it.
struct SignedIn {
    Session session;
    std::optional<std::string> refresh_token;
};

// Asks for a device code, opens the verification page in the browser (https addresses
// only), starts the poll task and answers the code. Fails with the user's sentence, having
// changed nothing.
DeviceCode auth_start();

// Polls the token endpoint until the user approved (then runs the sign-in chain, reporting
// its steps), the code expired or was refused (the user's sentence is thrown), or the flow
// was overtaken or the program exits (nothing).
std::optional<SignedIn> poll_device_code(const DeviceFlow& flow, const PollWaits& waits);
// The poll task: polls, then stores the account, caches the session and emits "auth://done"
// while the flow is still current.
void run_device_flow(const DeviceFlow& flow, const PollWaits& waits);

// ---------------------------------------------------------------------------------------------
// Account commands

// The answer of auth_status and account_switch.
struct AuthStatus {
    bool configured = true;
    bool loggedIn = false;
    std::optional<Profile> profile;
    std::optional<std::string> error;
    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("configured", &AuthStatus::configured),
                         jsonutil::field("loggedIn", &AuthStatus::loggedIn),
                         jsonutil::field("profile", &AuthStatus::profile), jsonutil::field("error", &AuthStatus::error));
};

AuthStatus auth_status();
AuthStatus account_switch(const std::string& id);
// Removes an account, its token and its cached session; the first remaining account becomes
// active when the removed one was (or none was). Answers the list as saved.
AccountList account_remove(const std::string& id);
void auth_logout();

namespace test_hooks {
// The clock of session lifetimes.
void set_clock(timing::Now now);
// The waits of the poll tasks that start from now on; empty restores the real ones.
void set_poll_waits(std::optional<PollWaits> waits);
// How many poll tasks are running.
int running_flows();
}

}  // namespace auth
