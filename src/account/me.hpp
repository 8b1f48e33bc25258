// The user's own data on the launcher service, under "/v1/me": the launcher-service session
// token (obtained with a signed request, kept in memory only), requests with it as a bearer
// token, and the commands the page's account screens use.
//
// The token never reaches the log, an error, a file or the page, and travels only to secure
// addresses.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/jsonutil_fwd.hpp"

namespace me {

struct Token {
    std::string player;  // the session's profile id, as it holds it
    std::string token;   // never empty
    std::int64_t expires = 0;  // ms since the Unix epoch
};

// The one token, for one player. Taken before auth::session_lock and cloud::key_cache.
struct TokenCache {
    std::mutex lock;
    std::optional<Token> token;
};
TokenCache& token_cache();

// The cached token for the current player while more than 60 s are left, else a new one
// (always a new one when forced). Throws UserError. Blocking.
std::string token(bool force);
// token(false), or nothing on any failure.
std::optional<std::string> optional_token();
void forget_token();

// GET (no body) or POST (a body) of a "/v1/me" path with the token; a 401 is tried once more
// with a new token. The answer as JSON, or in text mode as a JSON string of its text. Throws
// UserError. Blocking.
Json request(std::string_view path, const std::optional<Json>& body, bool text);

// The path when it is a plain "/v1/me" path; else throws UserError.
std::string clean_path(std::string_view path);
// The sentence for a refusal of the service.
std::string refused(int status, const Json& answer);
// Its code (errors::codes), empty for a refusal the page needn't tell apart. The service sends
// no code of its own: its refusals of a look or a showcase differ only in their words.
std::string_view refusal_code(int status, const Json& answer);

// The backup's file in the Downloads (else Desktop) folder; answers its name.
std::string download_backup();

}  // namespace me
