// Signed requests to the launcher service.
#include "account/cloud.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <array>
#include <chrono>

#include "core/base64.hpp"
#include "core/commands.hpp"
#include "core/endpoints.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "core/timing.hpp"
#include "net/net_client.hpp"

namespace cloud {
namespace {

// Builds request bodies signed with the player's Minecraft key and posts them to the launcher
// service. signed_body_with gets the session first, then the key pair, then signs; post sends a
// body, and website_error words a refusal for the user. key_pair keeps the pair and the last
// failure in one KeyCache and holds its lock across the fetch, so callers that arrive together
// don't each fetch. After a failed fetch it repeats the stored sentence until a growing pause is
// over or retry_key_now asks for another try.
constexpr std::int64_t KEY_MARGIN_MS = 3'600'000;
constexpr std::string_view MINECRAFT_UNREACHABLE = "Couldn't reach Minecraft's servers. Check your internet connection.";
constexpr std::string_view BAD_KEY = "Minecraft sent an unexpected account key.";

[[noreturn]] void fail(std::string_view sentence) {
    throw errors::UserError(std::string(sentence));
}

using Key = std::shared_ptr<evp_pkey_st>;

// Takes ownership. A null key is fine too: the result tests as empty, and EVP_PKEY_free accepts
// null.
Key own(EVP_PKEY* key) {
    return Key(key, EVP_PKEY_free);
}

// A PKCS#8 private key, else a PKCS#1 RSA one; only RSA keys sign here.
Key read_private_key(const std::string& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    const long size = static_cast<long>(der.size());
    Key key;
    if (PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, size)) {
        // The new key doesn't take over `info`, which is therefore freed separately.
        key = own(EVP_PKCS82PKEY(info));
        PKCS8_PRIV_KEY_INFO_free(info);
    }
    if (!key) {
        // The first reading moves p past what it consumed, so the second one must start again from
        // the beginning.
        p = reinterpret_cast<const unsigned char*>(der.data());
        key = own(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, size));
    }
    ERR_clear_error();  // what the first reading left
    // PKCS#8 can hold other kinds of key, for which the RSA padding set in sign would fail.
    if (!key || !EVP_PKEY_is_a(key.get(), "RSA")) return nullptr;
    return key;
}

// RSASSA-PKCS1-v1_5 with SHA-256.
std::string sign(const Key& key, std::string_view text) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Set by EVP_DigestSignInit and owned by ctx, so it isn't freed here.
    EVP_PKEY_CTX* pctx = nullptr;
    std::size_t size = 0;
    // With a null output, EVP_DigestSign only reports how much room the signature may need.
    if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
        throw std::runtime_error("RSA signing failed to start");
    std::string out(size, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
        throw std::runtime_error("RSA signing failed");
    // The second call sets size to the length actually written; a 2048-bit key gives 256 bytes.
    out.resize(size);
    return out;
}

using detail::text_member;

KeyPair read_key_pair(const Json& answer, const std::string& player) {
    const Json* pair = jsonutil::find_member(&answer, "keyPair");
    KeyPair out;
    // Recorded so that key_pair can tell this pair from one of another account.
    out.player = player;
    const std::string* private_pem = text_member(pair, "privateKey");
    if (!private_pem) fail(BAD_KEY);
    const std::optional<std::string> private_der = pem_der(*private_pem);
    // Undecodable PEM text leaves private_key empty, so the check below covers it together with an
    // unreadable key.
    if (private_der) out.private_key = read_private_key(*private_der);
    if (!out.private_key) fail(BAD_KEY);
    const std::string* public_pem = text_member(pair, "publicKey");
    std::optional<std::string> public_der = public_pem ? pem_der(*public_pem) : std::nullopt;
    if (!public_der) fail(BAD_KEY);
    out.public_key = std::move(*public_der);
    const std::string* signature = text_member(&answer, "publicKeySignatureV2");
    if (!signature) fail(BAD_KEY);
    // Kept as the text received; signed_body_with sends it on unchanged as "keySig".
    out.signature = *signature;
    const std::string* expires = text_member(&answer, "expiresAt");
    const auto expires_ms = expires ? parse_millis(*expires) : std::nullopt;
    if (!expires_ms) fail(BAD_KEY);
    out.expires_at = *expires_ms;
    return out;
}

KeyPair fetch_key_pair(const auth::Session& session) {
    net::Request request{.method = "POST",
                         .url = endpoints::url(endpoints::MINECRAFT_SERVICES, "/player/certificates"),
                         .headers = {{"Authorization", "Bearer " + session.access_token}, {"Content-Length", "0"}}};
    const detail::Answer answer = detail::send(std::move(request), MINECRAFT_UNREACHABLE);
    if (!answer.ok()) {
        paths::log(fmt::format("player/certificates answered {}", net::status_text(answer.status)));
        fail("Minecraft didn't hand out the account key the Quarven website needs. Try again later.");
    }
    Json parsed;
    try {
        // value() throws for a missing body, which is why it stands inside the try.
        parsed = jsonutil::parse(answer.body.value());
    } catch (const std::exception&) {
        fail("Minecraft sent an unexpected answer.");
    }
    return read_key_pair(parsed, session.profile.id);
}

}  // namespace

KeyCache& key_cache() {
    // Never destroyed: tasks may still sign while the process ends.
    static KeyCache* cache = new KeyCache();
    return *cache;
}

// Dashes are skipped wherever they stand and letters are lowered, so dashed and undashed ids give
// the same result. Exactly 32 hex digits must remain, split 8-4-4-4-12; the empty id of an account
// without a profile gives nothing.
std::optional<std::string> dashed_uuid(std::string_view text) {
    std::string hex;
    for (const char c : text) {
        if (c == '-') continue;
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (!((lower >= '0' && lower <= '9') || (lower >= 'a' && lower <= 'f'))) return std::nullopt;
        hex += lower;
    }
    if (hex.size() != 32) return std::nullopt;
    return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                       hex.substr(20));
}

std::optional<std::string> pem_der(std::string_view pem) {
    std::string body;
    while (!pem.empty()) {
        const auto newline = pem.find('\n');
        const std::string_view line = pem.substr(0, newline);
        pem = newline == std::string_view::npos ? std::string_view() : pem.substr(newline + 1);
        // The BEGIN and END lines are dropped without reading their label, so read_private_key has
        // to find out which key format it got.
        if (text::trim_unicode_start(line).starts_with("-----")) continue;
        for (std::size_t i = 0; i < line.size();) {
            const std::size_t start = i;
            // next_codepoint moves i past one character, so a character of several bytes is tested
            // and copied whole.
            if (!text::is_space(text::next_codepoint(line, i))) body.append(line.substr(start, i - start));
        }
    }
    return base64::decode(body);
}

// The caller gives the time, which serves both the expiry check and the pause. Throws the user's
// sentence when no pair can be had.
KeyPair key_pair(const auth::Session& session, std::int64_t now_ms) {
    KeyCache& cache = key_cache();
    std::lock_guard lock(cache.lock);
    // A pair must outlast now by more than an hour: one that expires in 59 minutes is fetched
    // anew, one with 61 minutes left is reused.
    if (cache.pair && cache.pair->player == session.profile.id && cache.pair->expires_at > now_ms + KEY_MARGIN_MS)
        return *cache.pair;
    // Every page and poll signs: a failing fetch is asked again after a pause, not by each of them.
    std::optional<KeyFailure>& failed = cache.failure;
    // The pause belongs to one player; after a switch of accounts the other player's key is asked
    // for at once.
    if (failed && failed->player != session.profile.id) failed.reset();
    // Reading the flag also clears it, so one retry request lets one call through the pause and
    // not all that follow.
    const bool asked = cache.retry_asked.exchange(false);
    // Thrown outside the try, so a call turned away here doesn't lengthen the pause.
    if (failed && now_ms < failed->retry_at && !asked) fail(failed->sentence);
    try {
        KeyPair fresh = fetch_key_pair(session);
        cache.pair = fresh;
        failed.reset();
        return fresh;
    } catch (const errors::UserError& e) {
        // Each further failure doubles the pause up to KEY_PAUSE_MOST_MS, also when the fetch was
        // a retry the player asked for. It is worked out before `failed` is overwritten, since it
        // needs the previous pause.
        const std::int64_t pause = failed ? std::min(failed->pause_ms * 2, KEY_PAUSE_MOST_MS) : KEY_PAUSE_FIRST_MS;
        failed = KeyFailure{session.profile.id, e.what(), now_ms + pause, pause};
        throw;
    }
}

// Sets the flag without taking the cache lock, so it doesn't wait for a fetch in progress. Nothing
// is fetched here; a later key_pair call that needs a new pair picks the flag up.
void retry_key_now() {
    key_cache().retry_asked = true;
}

namespace {
// The page's "Try again" on a load that failed: the player's own retry.
const commands::Registration REG_CLOUD([](commands::Table& table) {
    table.immediate("account_key_retry", commands::page::api("accountKeyRetry"), retry_key_now);
});
}  // namespace

SortedJson signed_body_with(std::string_view context, const std::vector<std::string>& extras) {
    // ensure_session has released its own lock by the time it returns, so the session lock isn't
    // held while key_pair may be fetching.
    const auth::Session session = auth::ensure_session();
    const auto uuid = dashed_uuid(session.profile.id);
    if (!uuid) fail("This account has no Minecraft profile.");
    const KeyPair pair = key_pair(session, timing::now_ms());
    // Read again after key_pair, which may have spent a while on a request, so the signed time is
    // that of the signing.
    const std::int64_t ts = timing::now_ms();
    // The order is part of what is signed: context "a" with extras "x" and "y" gives
    // "a:<uuid>:<ts>:x:y". The extras go into the signature but not into the returned body, while
    // uuid and ts are in both.
    std::string text = fmt::format("{}:{}:{}", context, *uuid, ts);
    for (const auto& extra : extras) text += ":" + extra;
    return SortedJson{{"uuid", *uuid},
                      {"ts", ts},
                      {"sig", base64::encode(sign(pair.private_key, text))},
                      {"cert", {{"key", base64::encode(pair.public_key)}, {"keySig", pair.signature}, {"expiresAt", pair.expires_at}}}};
}

Posted post(std::string_view path, const SortedJson& body) {
    // The replace handler puts a replacement character in place of invalid UTF-8, where the
    // default one would make dump throw.
    net::Request request{.method = "POST",
                         .url = endpoints::url(endpoints::LAUNCHER_SERVICE, path),
                         .headers = {{"Content-Type", "application/json"}},
                         .body = body.dump(-1, ' ', false, SortedJson::error_handler_t::replace)};
    const detail::Answer answer = detail::send(std::move(request), UNREACHABLE);
    // An error status is returned and not thrown; the caller looks at it and can pass both values
    // to website_error.
    return {answer.status, detail::json_or_null(answer)};
}

std::string website_error(int status, const Json& answer) {
    if (status == 403) {
        const std::string* given = text_member(&answer, "reason");
        const std::string reason = given ? *given : "not verified";
        paths::log(fmt::format("Quarven website refused a signed request: {}", reason));
        // A wrong system clock is something the user can put right, so it gets the platform's own
        // sentence.
        if (reason.find("clock") != std::string::npos) return std::string(platform::current().facts().clock_off);
        return "The Quarven website couldn't verify your account. Try again later.";
    }
    if (status == 429) return "Too many requests. Wait a minute and try again.";
    return fmt::format("The Quarven website answered with an error ({}).", status);
}

namespace detail {

using jsonutil::find_member;

// Null stands for a missing body as well as for one that isn't JSON, so callers need no try of
// their own.
Json json_or_null(const Answer& answer) {
    if (!answer.body) return nullptr;
    try {
        return jsonutil::parse(*answer.body);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// The result points into *j and is valid only as long as that value lives unchanged. A member of
// another type counts as absent.
const std::string* text_member(const Json* j, const char* key) {
    const Json* v = find_member(j, key);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

std::optional<std::int64_t> int64_member(const Json* j, const char* key) {
    const Json* v = find_member(j, key);
    if (!v || !v->is_number_integer()) return std::nullopt;
    // is_number_integer is also true for unsigned numbers. 9223372036854775808, one above
    // INT64_MAX, would turn negative in the conversion, so it is refused here.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return v->get<std::int64_t>();
}

}  // namespace detail

}  // namespace cloud
