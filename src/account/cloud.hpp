// Requests to the launcher service that prove which Minecraft player sends them: a short text
// signed with the player's key pair from the Minecraft services, the service's refusals as
// sentences, and the cloud backup of the client mod's settings built on them.
//
// The private key, the signatures and the signed bodies stay in memory: no log line, error,
// file or answer to the page holds them, and they travel only to secure addresses
// (endpoints::secure_address) without following a redirect to another host.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account/auth_internal.hpp"
#include "account/auth_session.hpp"
#include "core/timing.hpp"
#include "core/jsonutil_fields.hpp"
#include "core/jsonutil_value.hpp"
#include "net/net_client.hpp"

struct evp_pkey_st;  // OpenSSL's key

namespace cloud {

// Bodies built here keep their keys in byte order, as the service checks them.
using SortedJson = nlohmann::json;

// The player's key pair, copied whole whenever it leaves the cache.
struct KeyPair {
    std::string player;                        // the session's profile id, as it holds it
    std::shared_ptr<evp_pkey_st> private_key;  // RSA; never changed once read
    std::string public_key;                    // DER bytes of the PEM text, not parsed
    std::string signature;                     // Mojang's signature of the key, Base64 as sent
    std::int64_t expires_at = 0;               // ms since the Unix epoch
};

// A fetch of the pair that failed: until `retry_at` (ms since the Unix epoch) the player's
// signed requests get its sentence again without asking; every failure in a row doubles the
// pause, from KEY_PAUSE_FIRST_MS up to KEY_PAUSE_MOST_MS.
struct KeyFailure {
    std::string player;
    std::string sentence;
    std::int64_t retry_at = 0;
    std::int64_t pause_ms = 0;
};
inline constexpr std::int64_t KEY_PAUSE_FIRST_MS = 15'000;
inline constexpr std::int64_t KEY_PAUSE_MOST_MS = 600'000;

// The last player's pair. Always the innermost of the subsystem's locks: nothing else is
// locked while it is held.
struct KeyCache {
    std::mutex lock;
    std::optional<KeyPair> pair;
    std::optional<KeyFailure> failure;
    std::atomic<bool> retry_asked{false};  // the player asked again: the next fetch goes at once
};
KeyCache& key_cache();

// The player's own retry: the next signed request asks for the pair at once, pause or not.
void retry_key_now();

// {"cert": {"expiresAt", "key", "keySig"}, "sig", "ts", "uuid"}: the signature of
// "{context}:{dashed uuid}:{ms}" followed by ":{extra}" for each extra, made with the active
// session's key pair. Throws UserError. Blocking.
SortedJson signed_body_with(std::string_view context, const std::vector<std::string>& extras);

// The pair for the session, from the cache while it has more than an hour left after `now_ms`,
// else fetched from the Minecraft services (not again during the pause after a failed fetch).
// Throws UserError.
KeyPair key_pair(const auth::Session& session, std::int64_t now_ms);

struct Posted {
    int status = 0;
    Json value;  // null when the answer wasn't JSON
};
// POSTs the body to the launcher service's path once. Any status is an answer; no answer
// throws UserError. Blocking.
Posted post(std::string_view path, const SortedJson& body);

// The sentence for a refused signed request; a 403 also writes its reason to the log.
std::string website_error(int status, const Json& answer);

// The UUID in dashed lower-case form; nothing when the text isn't 32 hex digits (dashes aside).
std::optional<std::string> dashed_uuid(std::string_view text);
using timing::parse_millis;
// The bytes of a PEM text's Base64 body.
std::optional<std::string> pem_der(std::string_view pem);

inline constexpr std::string_view UNREACHABLE = "Couldn't reach the Quarven website. Check your internet connection.";

// ---------------------------------------------------------------------------------------------
// Cloud backup of the client mod's settings (config/quarven.json of an instance).

struct BackupInfo {
    bool exists = false;
    std::optional<std::int64_t> saved;
    std::optional<std::string> source;
    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("exists", &BackupInfo::exists),
                                                    jsonutil::field("saved", &BackupInfo::saved),
                                                    jsonutil::field("source", &BackupInfo::source));
    bool operator==(const BackupInfo&) const = default;
};

BackupInfo backup_info();
void backup_pull(std::string_view mc);

// ---------------------------------------------------------------------------------------------
// The one way this subsystem's launcher-service requests go out; for its clients that carry a
// secret (a signed body, a bearer token).
namespace detail {

using Answer = auth::detail::Answer;

// Sends `request` once, only to a secure address and without redirects to another host, the
// body read whatever the status. No answer (or an address that isn't secure) throws UserError
// with `no_answer`.
inline Answer send(net::Request request, std::string_view no_answer) {
    return auth::detail::send(std::move(request), true, no_answer);
}

// The answer's body as JSON, or null.
Json json_or_null(const Answer& answer);

// The value of `key` when j is an object that has it; the same when it is a string; when it is
// an integer within the signed 64-bit range.
const std::string* text_member(const Json* j, const char* key);
std::optional<std::int64_t> int64_member(const Json* j, const char* key);

}  // namespace detail

}  // namespace cloud
