// Microsoft accounts and Minecraft sessions: the sign-in chain through Xbox Live, XSTS and the
// Minecraft services, the stored accounts (accounts.json, with their refresh tokens in the
// Secret Service), and the session of the active account that every signed-in action uses.
//
// Secrets stay where they belong: refresh tokens only in the Secret Service; Microsoft and
// Minecraft access tokens, Xbox tickets and sessions only in memory. No log line, error or
// file holds a token or the body of a request or answer, and a request carrying one goes
// only to a secure address (endpoints::secure_address) and follows no redirect to another host.
//
// The session of the active account: auth_session.hpp; the device-code sign-in: auth_device.hpp.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/auth_session.hpp"
#include "core/jsonutil_fields.hpp"

namespace auth {

// ---------------------------------------------------------------------------------------------
// Records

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
// place) and makes it active. A profile without an id is not recorded at all. Answers why
// accounts.json couldn't be saved (logged), or nothing; only a sign-in tells the player.
std::exception_ptr adopt_account(const Profile& profile, const std::optional<std::string>& refresh_token);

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
// The silent sign-in inside ensure_session, and its one request to the identity platform.
Session refresh_session();
TokenResp ms_refresh(const std::string& refresh_token);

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

}  // namespace auth
