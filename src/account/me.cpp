// The launcher-service session token and the requests under "/v1/me".
#include "account/me.hpp"

#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "account/auth_session.hpp"
#include "account/cloud.hpp"
#include "core/commands.hpp"
#include "core/endpoints.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "core/timing.hpp"
#include "net/net_client.hpp"
#include "shell/opener.hpp"

namespace me {
namespace {

// A token must have more than this left to be used again: one that ends in exactly 60,000 ms is
// already replaced, so it doesn't run out on the way.
constexpr std::int64_t TOKEN_MARGIN_MS = 60'000;
constexpr std::int64_t TOKEN_DEFAULT_LIFE_MS = 3'600'000;
constexpr std::size_t MAX_POST_BYTES = 1'048'576;
constexpr std::string_view SAVE_FAILED = "Couldn't save the backup in your Downloads folder.";
constexpr std::string_view PATH_REFUSED = "Only Quarven user settings paths (/v1/me...) are allowed.";

// Never returns, which is why the cases of the switch in obtain_token that call it need no break,
// and why callers may use a value right after checking it.
[[noreturn]] void fail(std::string_view sentence, std::string_view code = {}) {
    throw errors::UserError(std::string(sentence), code);
}

// A new token into `slot`, asked for with a signed body; runs under the token lock.
std::string obtain_token(const auth::Session& session, std::int64_t now, std::optional<Token>& slot) {
    const cloud::Posted answer = cloud::post("/v1/launcher/session", cloud::signed_body_with("quarven-launcher-session-v1", {}));
    switch (answer.status) {
    case 200: {
        const std::string* token = cloud::detail::text_member(&answer.value, "token");
        if (!token || token->empty()) fail("The Quarven website sent an unexpected answer.");
        const auto expires = cloud::detail::int64_member(&answer.value, "expires");
        slot = Token{session.profile.id, *token, expires.value_or(now + TOKEN_DEFAULT_LIFE_MS)};
        return *token;
    }
    case 403:
    case 429: fail(cloud::website_error(answer.status, answer.value), refusal_code(answer.status, answer.value));
    case 404:
    case 405: fail("The Quarven website doesn't support this yet. Try again later.", errors::codes::UNSUPPORTED);
    default:
        paths::log(fmt::format("My Quarven session: the Quarven website answered {}", answer.status));
        fail(refused(answer.status, answer.value), refusal_code(answer.status, answer.value));
    }
}

// The "charset" parameter of the answer's Content-Type, when it names one by a plain name.
std::optional<std::string> charset_of(const net::Headers& headers) {
    for (const auto& [name, value] : headers) {
        if (!text::equal_ci(name, "content-type")) continue;
        std::string_view rest = value;
        while (!rest.empty()) {
            const auto semi = rest.find(';');
            std::string_view param = text::trim(rest.substr(0, semi));
            rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
            if (!text::starts_with_ci(param, "charset=")) continue;
            param.remove_prefix(8);
            if (param.size() >= 2 && param.front() == '"' && param.back() == '"') param = param.substr(1, param.size() - 2);
            // Only a name reaches iconv: no paths or conversion suffixes.
            if (param.empty() || param.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.:") !=
                                     std::string_view::npos)
                return std::nullopt;
            return std::string(param);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// The body as UTF-8: from the named character set, else read as UTF-8; what doesn't decode
// becomes U+FFFD.
std::string decode_text(std::string_view bytes, const std::optional<std::string>& charset) {
    const std::string lower = text::ascii_lower(charset.value_or("utf-8"));
    if (lower == "utf-8" || lower == "utf8") return text::lossy_utf8(bytes);
    const iconv_t cd = ::iconv_open("UTF-8", charset->c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return text::lossy_utf8(bytes);  // a set iconv doesn't know
    std::string out;
    char buffer[4096];
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    bool flushing = false;
    // Converts through a buffer of 4096 bytes that is emptied after each round. Once the input is
    // used up, one more kind of call with null input lets iconv write out what it still holds
    // back; a round that ends with E2BIG just goes again with the buffer free.
    while (true) {
        char* at = buffer;
        std::size_t room = sizeof buffer;
        const std::size_t done = flushing ? ::iconv(cd, nullptr, nullptr, &at, &room) : ::iconv(cd, &in, &in_left, &at, &room);
        // Appended before the result is looked at, because iconv may have converted part of the
        // input before it reports an error.
        out.append(buffer, static_cast<std::size_t>(at - buffer));
        if (done != static_cast<std::size_t>(-1)) {
            if (flushing) break;
            flushing = true;
        } else if ((errno == EILSEQ || errno == EINVAL) && !flushing && in_left > 0) {
            // One U+FFFD in UTF-8 for one skipped byte, then the conversion goes on: the bytes 61
            // FF 62 read as US-ASCII become "a", U+FFFD, "b". EINVAL, a character cut off at the
            // end, is handled the same way.
            out += "\xEF\xBF\xBD";
            ++in;
            --in_left;
        } else if (errno != E2BIG) {
            break;
        }
    }
    ::iconv_close(cd);
    return out;
}

// The day in UTC can differ from the player's own: at 01:00 on the 2nd in a zone two hours ahead,
// this still gives the 1st.
std::string utc_date() {
    const std::time_t now = std::chrono::system_clock::to_time_t(timing::wall_now());
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%d", &tm);
    return out;
}

// Defined above REG_ME because objects in one file are constructed in the order they stand, and
// register_commands uses this one.
const commands::Arg<std::string> ME_PATH{"path"};

// The answers are the service's JSON, passed through unread.
void register_commands(commands::Table& table) {
    table.task("me_get", commands::page::web_account_api("get"), ME_PATH,
               [](const std::string& path) { return request(path, std::nullopt, false); });
    table.task("me_post", commands::page::web_account_api("post"), ME_PATH, commands::Or<Json>{"body", Json::object()},
               [](const std::string& path, Json body) {
                   if (!body.is_object()) fail("That request doesn't look right.");
                   // Measures the compact text, with invalid UTF-8 replaced instead of making dump
                   // throw. Exactly 1,048,576 bytes still pass.
                   if (body.dump(-1, ' ', false, Json::error_handler_t::replace).size() > MAX_POST_BYTES)
                       fail("That's too big to send.");
                   Json answer = request(path, body, false);
                   // Reached only when the request succeeded, since request throws on a refusal;
                   // the next call then asks for a new token.
                   if (path == "/v1/me/delete-all") forget_token();
                   return answer;
               });
    table.task("me_download_backup", commands::page::web_account_api("downloadBackup"),
               [] { return download_backup(); });
}

const commands::Registration REG_ME(register_commands);

}  // namespace

TokenCache& token_cache() {
    // Never destroyed: tasks may still ask for a token while the process ends.
    static TokenCache* cache = new TokenCache();
    return *cache;
}

// The session is made ready before the lock is taken, but the lock stays held during the request
// for a token. Callers that arrive meanwhile wait and, unless forced, find the new token instead
// of asking for another. Signing takes the key cache's lock inside this one, so the two must not
// be taken the other way round.
std::string token(bool force) {
    const auth::Session session = auth::ensure_session();
    const std::int64_t now = timing::now_ms();
    TokenCache& cache = token_cache();
    std::lock_guard lock(cache.lock);
    // The player is compared as well, so after a change of account the former player's token isn't
    // sent for the new one.
    if (!force && cache.token && cache.token->player == session.profile.id && cache.token->expires > now + TOKEN_MARGIN_MS)
        return cache.token->token;
    cache.token.reset();  // a failed attempt leaves none
    return obtain_token(session, now, cache.token);
}

// For callers that can go on without a token: no session, a refusal and an unreachable service all
// look the same to them.
std::optional<std::string> optional_token() {
    try {
        return token(false);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void forget_token() {
    TokenCache& cache = token_cache();
    std::lock_guard lock(cache.lock);
    cache.token.reset();
}

// "/v1/me" has 6 characters, so the seventh, if there is one, must be a slash or a question mark:
// "/v1/me/backup" passes and "/v1/menu" doesn't. Percent signs and dots are accepted after the
// question mark only, as an encoded slash or dot in the path itself could lead elsewhere; ".." and
// "//" are refused in the query too.
std::string clean_path(std::string_view path) {
    static constexpr std::string_view ALLOWED = "%&-./=?_";
    const bool plain = path.size() >= 6 && path.size() <= 200 && path.starts_with("/v1/me") &&
                       (path.size() == 6 || path[6] == '/' || path[6] == '?') && path.find("..") == std::string_view::npos &&
                       path.find("//") == std::string_view::npos && std::count(path.begin(), path.end(), '?') <= 1 &&
                       std::all_of(path.begin(), path.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                  ALLOWED.find(c) != std::string_view::npos;
                       }) &&
                       path.substr(0, path.find('?')).find_first_of(".%") == std::string_view::npos;
    if (!plain) fail(PATH_REFUSED);
    return std::string(path);
}

// For a status below 500 other than 429 the service's own words come first: 400 with {"error":
// "name taken"} gives "Name taken.". "error" is read only when "reason" isn't a string, and words
// that are blank after trimming lead to the general sentences.
std::string refused(int status, const Json& answer) {
    if (status == 0 || status >= 500) return "The Quarven server is down right now. Try again later.";
    if (status == 429) return "Too many requests. Wait a minute and try again.";
    const std::string* given = cloud::detail::text_member(&answer, "reason");
    if (!given) given = cloud::detail::text_member(&answer, "error");
    std::string said(given ? text::trim_unicode(*given) : std::string_view());
    if (!said.empty()) {
        if (said[0] >= 'a' && said[0] <= 'z') said[0] = static_cast<char>(said[0] - 'a' + 'A');
        if (!said.ends_with('.') && !said.ends_with('!') && !said.ends_with('?')) said += '.';
        return said;
    }
    if (status == 404) return "Not found on the Quarven website.";
    return fmt::format("The Quarven website answered with an error ({}).", status);
}

std::string_view refusal_code(int status, const Json& answer) {
    namespace codes = errors::codes;
    // The words the service uses; the first match wins.
    static constexpr std::pair<std::string_view, std::string_view> WORDED[] = {
        {"keep your bio to", codes::BIO_TOO_LONG},
        {"links aren't allowed", codes::BIO_LINKS},
        {"keep your bio friendly", codes::BIO_UNFRIENDLY},
        {"that bio doesn't look right", codes::BIO_BAD},
        {"that banner doesn't look right", codes::BANNER_BAD},
        {"pick up to 3", codes::SHOWCASE_MAX},
        {"haven't unlocked", codes::SHOWCASE_LOCKED},
        {"too many requests", codes::SLOW_DOWN},
        {"slow down", codes::SLOW_DOWN},
        {"not found", codes::NOT_FOUND},
        {"no backup", codes::NOT_FOUND},
        {"doesn't support this yet", codes::UNSUPPORTED},
    };
    // Searches the finished sentence in lower case, so the words in the table must be lower case
    // as well. A 404 without a reason is matched through "not found" in the sentence that refused
    // makes up; a 404 with other wording gets its code from the status below.
    const std::string said = text::ascii_lower(refused(status, answer));
    for (const auto& [words, code] : WORDED)
        if (said.find(words) != std::string::npos) return code;
    if (status == 429) return codes::SLOW_DOWN;
    if (status == 404) return codes::NOT_FOUND;
    return {};
}

Json request(std::string_view path, const std::optional<Json>& body, bool text) {
    const std::string clean = clean_path(path);
    const std::string url = endpoints::url(endpoints::LAUNCHER_SERVICE, clean);
    // At most two rounds. A 401 in the first may just mean that the service dropped the token
    // early, so the second forces a new one. The request is built again each time because send
    // takes it over and the header needs the new token.
    for (int attempt = 0;; ++attempt) {
        net::Request r{.method = body ? "POST" : "GET", .url = url, .headers = {{"Authorization", "Bearer " + token(attempt == 1)}}};
        if (body) {
            r.headers.emplace_back("X-Quarven", "1");
            r.headers.emplace_back("Content-Type", "application/json");
            // Copied into SortedJson so that the keys go out in byte order, whatever order the
            // page gave them in.
            r.body = cloud::SortedJson(*body).dump(-1, ' ', false, cloud::SortedJson::error_handler_t::replace);
        }
        const cloud::detail::Answer answer = cloud::detail::send(std::move(r), cloud::UNREACHABLE);
        if (answer.status == 401 && attempt == 0) continue;
        if (answer.ok()) {
            if (!answer.body) fail(cloud::UNREACHABLE);
            // Returned as a JSON string without parsing, so download_backup can write the text as
            // the service laid it out.
            if (text) return Json(decode_text(*answer.body, charset_of(answer.headers)));
            try {
                return jsonutil::parse(*answer.body);
            } catch (const std::exception&) {
                fail("The Quarven website sent an answer the launcher couldn't read.");
            }
        }
        const Json value = cloud::detail::json_or_null(answer);
        // A fresh token was refused too; dropping it makes the next call start with a new one.
        if (answer.status == 401) {
            forget_token();
            fail("The Quarven website didn't accept the launcher's login. Try again in a moment.");
        }
        if (answer.status >= 500) paths::log(fmt::format("My Quarven: {} answered {}", clean, answer.status));
        fail(refused(answer.status, value), refusal_code(answer.status, value));
    }
}

std::string download_backup() {
    const Json backup = request("/v1/me/backup", std::nullopt, true);
    auto folder = platform::user_dir("DOWNLOAD", "Downloads");
    if (!folder) folder = platform::user_dir("DESKTOP", "Desktop");
    if (!folder) fail("Couldn't find your Downloads folder.");
    // Read once before the loop, so the numbered names keep the same date even if midnight passes.
    const std::string date = utc_date();
    for (unsigned n = 1;; ++n) {
        const std::string name =
            n == 1 ? fmt::format("quarven-backup-{}.json", date) : fmt::format("quarven-backup-{} ({}).json", date, n);
        const auto file = *folder / name;
        // Uses lstat so that a link counts as a taken name even when its target is gone. With the
        // first name taken, the next one tried ends in " (2).json".
        if (files::lstat(file)) continue;
        // Created new: a name taken meanwhile moves on to the next one.
        files::Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd.valid()) {
            if (errno == EEXIST) continue;
            fail(SAVE_FAILED);
        }
        // The result of close counts as well, because some file systems report a failed write only
        // then.
        if (files::write_all(fd.get(), backup.get_ref<const std::string&>()) != 0 || fd.close() != 0) {
            ::unlink(file.c_str());  // ours, and only part of it
            fail(SAVE_FAILED);
        }
        try {
            shell::opener().reveal(file);
        } catch (const std::exception&) {
            // Not shown: the file is saved all the same.
        }
        return name;
    }
}

}  // namespace me
