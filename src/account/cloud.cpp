// Signed requests to the launcher service.
#include "account/cloud.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <array>
#include <chrono>

#include "core/base64.hpp"
#include "core/endpoints.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "core/timing.hpp"
#include "net/net_client.hpp"

namespace cloud {
namespace {

constexpr std::int64_t KEY_MARGIN_MS = 3'600'000;
constexpr std::string_view MINECRAFT_UNREACHABLE = "Couldn't reach Minecraft's servers. Check your internet connection.";
constexpr std::string_view BAD_KEY = "Minecraft sent an unexpected account key.";

[[noreturn]] void fail(std::string_view sentence) {
    throw errors::UserError(std::string(sentence));
}

using Key = std::shared_ptr<evp_pkey_st>;

Key own(EVP_PKEY* key) {
    return Key(key, EVP_PKEY_free);
}

// A PKCS#8 private key, else a PKCS#1 RSA one; only RSA keys sign here.
Key read_private_key(const std::string& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    const long size = static_cast<long>(der.size());
    Key key;
    if (PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, size)) {
        key = own(EVP_PKCS82PKEY(info));
        PKCS8_PRIV_KEY_INFO_free(info);
    }
    if (!key) {
        p = reinterpret_cast<const unsigned char*>(der.data());
        key = own(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, size));
    }
    ERR_clear_error();  // what the first reading left
    if (!key || !EVP_PKEY_is_a(key.get(), "RSA")) return nullptr;
    return key;
}

// RSASSA-PKCS1-v1_5 with SHA-256.
std::string sign(const Key& key, std::string_view text) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* pctx = nullptr;
    std::size_t size = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
        throw std::runtime_error("RSA signing failed to start");
    std::string out(size, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
        throw std::runtime_error("RSA signing failed");
    out.resize(size);
    return out;
}

using detail::text_member;

KeyPair read_key_pair(const Json& answer, const std::string& player) {
    const Json* pair = jsonutil::find_member(&answer, "keyPair");
    KeyPair out;
    out.player = player;
    const std::string* private_pem = text_member(pair, "privateKey");
    if (!private_pem) fail(BAD_KEY);
    const std::optional<std::string> private_der = pem_der(*private_pem);
    if (private_der) out.private_key = read_private_key(*private_der);
    if (!out.private_key) fail(BAD_KEY);
    const std::string* public_pem = text_member(pair, "publicKey");
    std::optional<std::string> public_der = public_pem ? pem_der(*public_pem) : std::nullopt;
    if (!public_der) fail(BAD_KEY);
    out.public_key = std::move(*public_der);
    const std::string* signature = text_member(&answer, "publicKeySignatureV2");
    if (!signature) fail(BAD_KEY);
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
        parsed = jsonutil::parse(answer.body.value());
    } catch (const std::exception&) {
        fail("Minecraft sent an unexpected answer.");
    }
    return read_key_pair(parsed, session.profile.id);
}

// Two decimal digits at s[at]; nothing otherwise.
std::optional<int> two_digits(std::string_view s, std::size_t at) {
    if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return std::nullopt;
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

unsigned days_in_month(int year, int month) {
    static constexpr std::array<unsigned, 12> DAYS{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : DAYS[static_cast<std::size_t>(month - 1)];
}

// "YYYY-MM-DD?hh:mm:ss" with an optional fraction; `separators` are the accepted letters
// between date and time. Sets `at` past what it read; the milliseconds since the epoch.
std::optional<std::int64_t> read_date_time(std::string_view s, std::size_t& at, std::string_view separators) {
    if (s.size() < 19) return std::nullopt;
    for (std::size_t i = 0; i < 4; ++i)
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
    const int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
    const auto month = two_digits(s, 5), day = two_digits(s, 8);
    const auto hour = two_digits(s, 11), minute = two_digits(s, 14), second = two_digits(s, 17);
    if (s[4] != '-' || s[7] != '-' || separators.find(s[10]) == std::string_view::npos || s[13] != ':' || s[16] != ':' ||
        !month || !day || !hour || !minute || !second)
        return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || static_cast<unsigned>(*day) > days_in_month(year, *month) || *hour > 23 ||
        *minute > 59 || *second > 60)
        return std::nullopt;
    at = 19;
    std::int64_t millis = 0;
    if (at < s.size() && s[at] == '.') {
        std::size_t digits = 0;
        for (++at; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at, ++digits)
            if (digits < 3) millis = millis * 10 + (s[at] - '0');
        if (digits == 0) return std::nullopt;
        for (; digits < 3; ++digits) millis *= 10;
    }
    const std::int64_t seconds = days_from_civil(year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 +
                                 *hour * 3600 + *minute * 60 + *second;
    return seconds * 1000 + millis;
}

}  // namespace

KeyCache& key_cache() {
    // Never destroyed: tasks may still sign while the process ends.
    static KeyCache* cache = new KeyCache();
    return *cache;
}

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

std::optional<std::int64_t> parse_millis(std::string_view s) {
    // RFC 3339: a date, a time and an offset.
    std::size_t at = 0;
    if (const auto local = read_date_time(s, at, "Tt ")) {
        const std::string_view offset = s.substr(at);
        if (offset == "Z" || offset == "z") return local;
        const auto hours = two_digits(offset, 1), minutes = two_digits(offset, 4);
        if (offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') && offset[3] == ':' && hours && minutes &&
            *hours <= 23 && *minutes <= 59) {
            const std::int64_t shift = (*hours * 60 + *minutes) * 60'000;
            return offset[0] == '+' ? *local - shift : *local + shift;
        }
    }
    // Otherwise a date and time without an offset, as UTC.
    while (s.ends_with('Z')) s.remove_suffix(1);
    at = 0;
    const auto plain = read_date_time(s, at, "T");
    if (!plain || at != s.size()) return std::nullopt;
    return plain;
}

std::optional<std::string> pem_der(std::string_view pem) {
    std::string body;
    while (!pem.empty()) {
        const auto newline = pem.find('\n');
        const std::string_view line = pem.substr(0, newline);
        pem = newline == std::string_view::npos ? std::string_view() : pem.substr(newline + 1);
        if (text::trim_unicode_start(line).starts_with("-----")) continue;
        for (std::size_t i = 0; i < line.size();) {
            const std::size_t start = i;
            if (!text::is_space(text::next_codepoint(line, i))) body.append(line.substr(start, i - start));
        }
    }
    return base64::decode(body);
}

KeyPair key_pair(const auth::Session& session, std::int64_t now_ms) {
    KeyCache& cache = key_cache();
    std::lock_guard lock(cache.lock);
    if (cache.pair && cache.pair->player == session.profile.id && cache.pair->expires_at > now_ms + KEY_MARGIN_MS)
        return *cache.pair;
    KeyPair fresh = fetch_key_pair(session);
    cache.pair = fresh;
    return fresh;
}

SortedJson signed_body_with(std::string_view context, const std::vector<std::string>& extras) {
    const auth::Session session = auth::ensure_session();
    const auto uuid = dashed_uuid(session.profile.id);
    if (!uuid) fail("This account has no Minecraft profile.");
    const KeyPair pair = key_pair(session, timing::now_ms());
    const std::int64_t ts = timing::now_ms();
    std::string text = fmt::format("{}:{}:{}", context, *uuid, ts);
    for (const auto& extra : extras) text += ":" + extra;
    return SortedJson{{"uuid", *uuid},
                      {"ts", ts},
                      {"sig", base64::encode(sign(pair.private_key, text))},
                      {"cert", {{"key", base64::encode(pair.public_key)}, {"keySig", pair.signature}, {"expiresAt", pair.expires_at}}}};
}

Posted post(std::string_view path, const SortedJson& body) {
    net::Request request{.method = "POST",
                         .url = endpoints::url(endpoints::LAUNCHER_SERVICE, path),
                         .headers = {{"Content-Type", "application/json"}},
                         .body = body.dump(-1, ' ', false, SortedJson::error_handler_t::replace)};
    const detail::Answer answer = detail::send(std::move(request), UNREACHABLE);
    return {answer.status, detail::json_or_null(answer)};
}

std::string website_error(int status, const Json& answer) {
    if (status == 403) {
        const std::string* given = text_member(&answer, "reason");
        const std::string reason = given ? *given : "not verified";
        paths::log(fmt::format("Quarven website refused a signed request: {}", reason));
        if (reason.find("clock") != std::string::npos) return std::string(platform::current().facts().clock_off);
        return "The Quarven website couldn't verify your account. Try again later.";
    }
    if (status == 429) return "Too many requests. Wait a minute and try again.";
    return fmt::format("The Quarven website answered with an error ({}).", status);
}

namespace detail {

using jsonutil::find_member;

Json json_or_null(const Answer& answer) {
    if (!answer.body) return nullptr;
    try {
        return jsonutil::parse(*answer.body);
    } catch (const std::exception&) {
        return nullptr;
    }
}

const std::string* text_member(const Json* j, const char* key) {
    const Json* v = find_member(j, key);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

std::optional<std::int64_t> int64_member(const Json* j, const char* key) {
    const Json* v = find_member(j, key);
    if (!v || !v->is_number_integer()) return std::nullopt;
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return v->get<std::int64_t>();
}

}  // namespace detail

}  // namespace cloud
