/*
 * Two scripted services work together here. Certificates puts a route on the sign-in fake that
 * hands out real RSA key pairs and records each one with its player. LauncherService has its own
 * server, whose signed routes check a request's signature with the key in its body and, when given
 * a Certificates, that this key was handed to that player. A session request that passes yields a
 * token, which the /v1/me routes then ask for as a bearer. In both classes a mutex guards the
 * state that route handlers and the test share.
 */
#include "support/launcher_fake.hpp"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <ctime>
#include <deque>
#include <random>

#include "core/base64.hpp"
#include "core/timing.hpp"
#include "support/testkit.hpp"

namespace fake {
namespace {

const char* const OVERRIDE = "QUARVEN_URL_LAUNCHER_SERVICE";
constexpr auto ALLOWED_SKEW = std::chrono::minutes(5);

void run_openssl(const std::string& args) {
    const std::string cmd = "openssl " + args + " 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

// Drops the BEGIN and END lines and the line breaks, which leaves the DER bytes in base64. A last
// line without a newline still counts: its end is then the size of the text.
std::string base64_body(const std::string& pem) {
    std::string body;
    std::size_t at = 0;
    while (at < pem.size()) {
        auto end = pem.find('\n', at);
        if (end == std::string::npos) end = pem.size();
        const std::string line = pem.substr(at, end - at);
        if (!line.starts_with("-----")) body += line;
        at = end + 1;
    }
    return body;
}

// Writes one RSA key in three forms, PKCS#8, PKCS#1 and public, and reads them back. The file
// names are fixed, so two calls must not overlap; player_key() sees to that by holding its lock
// during the call.
PlayerKey make_key() {
    const auto dir = testkit::temp_root() / "player-keys";
    std::filesystem::create_directories(dir);
    const auto q = [&](const char* name) { return "'" + (dir / name).string() + "'"; };
    run_openssl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + q("k8.pem"));
    run_openssl("pkey -in " + q("k8.pem") + " -traditional -out " + q("k1.pem"));
    run_openssl("pkey -in " + q("k8.pem") + " -pubout -out " + q("pub.pem"));
    PlayerKey key{testkit::read_file(dir / "k8.pem"), testkit::read_file(dir / "k1.pem"), testkit::read_file(dir / "pub.pem"), {}};
    std::filesystem::remove_all(dir);
    key.public_der = base64::decode(base64_body(key.public_pem)).value();
    return key;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text. Turning "\n" into "\r\n" would otherwise find
    // the same newline again and never end.
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
    return s;
}

// Every line of a PEM text moved in by blanks and a tab.
std::string indented(const std::string& pem) {
    std::string out;
    std::size_t at = 0;
    while (at < pem.size()) {
        auto end = pem.find('\n', at);
        if (end == std::string::npos) end = pem.size();
        out += "  \t" + pem.substr(at, end - at) + "\n";
        at = end + 1;
    }
    return out;
}

// Ids with and without dashes, in either case, come out the same, so they can be compared as text.
// The cast to unsigned char is needed because tolower is undefined for negative values.
std::string plain_id(std::string id) {
    std::erase(id, '-');
    for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return id;
}

// A body that doesn't parse becomes null, which fails the callers' is_object() checks and so ends
// in a 400 instead of an exception in the handler.
Json body_json(const Request& r) {
    try {
        return Json::parse(r.body);
    } catch (const std::exception&) {
        return nullptr;
    }
}

Reply refuse(int status, const std::string& reason) {
    return Reply::json({{"reason", reason}}, status);
}

}  // namespace

// Keys are made on first demand and kept until the program ends, because generating one is slow.
// Asking for n = 2 first makes keys 0, 1 and 2.
const PlayerKey& player_key(std::size_t n) {
    static std::mutex m;
    static std::deque<PlayerKey> keys;  // references stay valid as it grows
    std::lock_guard lock(m);
    while (keys.size() <= n) keys.push_back(make_key());
    return keys[n];
}

bool rsa_verifies(std::string_view public_der, std::string_view text, std::string_view signature) {
    const auto* p = reinterpret_cast<const unsigned char*>(public_der.data());
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(public_der.size())),
                                                            EVP_PKEY_free);
    // d2i_PUBKEY moves p past what it read, so this also turns down a key with extra bytes after
    // it.
    if (!key || p != reinterpret_cast<const unsigned char*>(public_der.data() + public_der.size())) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* pctx = nullptr;
    // pctx belongs to ctx and is freed with it. The padding has to be set between the init and the
    // verify call.
    if (EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1)
        return false;
    // Only 1 means a match; a mismatch gives 0 and other errors may give a negative value, so the
    // result can't be used as a truth value.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

// The fraction always has six digits: 1,500,000 microseconds after the epoch gives
// 1970-01-01T00:00:01.500000Z.
std::string rfc3339(std::chrono::system_clock::time_point t) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    return fmt::format("{}.{:06}Z", date, micros % 1'000'000);
}

// ---------------------------------------------------------------------------------------------

Certificates::Certificates(SignIn& signin) : signin_(signin) {
    answer_as_usual();
}

void Certificates::answer_as_usual() {
    signin_.minecraft.on("POST", "/player/certificates", [this](const Request& r) {
        const std::string auth = r.header("Authorization");
        if (!auth.starts_with("Bearer ") || !signin_.issued("mc", auth.substr(7)))
            return Reply::json({{"path", "/player/certificates"}, {"error", "UNAUTHORIZED"}}, 401);
        const std::string player = plain_id(signin_.profile()["id"].get<std::string>());
        std::unique_lock lock(m_);
        // Players are numbered in the order they first ask: the first gets key 0, the second key
        // 1, and one who returns keeps the number already stored.
        const std::size_t n = players_.try_emplace(player, players_.size()).first->second;
        const Form form = form_;
        const std::string expires = expires_at_.value_or(rfc3339(timing::wall_now() + std::chrono::hours(48)));
        // player_key() may have to generate a key, so the lock is let go meanwhile; the form and
        // the expiry were copied under it.
        lock.unlock();
        const PlayerKey& key = player_key(n);
        std::string private_pem = form == Form::pkcs1 || form == Form::pkcs1_indented ? key.pkcs1_pem : key.pkcs8_pem;
        std::string public_pem = key.public_pem;
        if (form == Form::pkcs8_crlf) {
            private_pem = replace_all(private_pem, "\n", "\r\n");
            public_pem = replace_all(public_pem, "\n", "\r\n");
        } else if (form == Form::pkcs1_indented) {
            private_pem = indented(private_pem);
            public_pem = indented(public_pem);
        }
        const std::string key_base64 = base64::encode(key.public_der);
        // Ties the player to a piece of the key. The piece starts at character 40 because the
        // characters before it encode the key's type and size and are alike for all 2048-bit RSA
        // keys.
        const std::string key_sig = base64::encode(fmt::format("mojang-signed:{}:{}", player, key_base64.substr(40, 24)));
        lock.lock();
        // Recorded before the reply is returned, so a client that uses the certificate at once is
        // already known to handed_out().
        handed_.emplace(player, key_base64, key_sig);
        lock.unlock();
        return Reply::json({{"keyPair", {{"privateKey", private_pem}, {"publicKey", public_pem}}},
                            {"publicKeySignature", "djE="},
                            {"publicKeySignatureV2", key_sig},
                            {"expiresAt", expires},
                            {"refreshedAfter", rfc3339(timing::wall_now() + std::chrono::hours(40))}});
    });
}

void Certificates::set_form(Form form) {
    std::lock_guard lock(m_);
    form_ = form;
}

void Certificates::set_expires_at(std::optional<std::string> expires_at) {
    std::lock_guard lock(m_);
    expires_at_ = std::move(expires_at);
}

// The player may be given with or without dashes, but the key and its signature must match the
// handed-out base64 text exactly.
bool Certificates::handed_out(const std::string& player, const std::string& key_base64, const std::string& key_sig) const {
    std::lock_guard lock(m_);
    return handed_.contains({plain_id(player), key_base64, key_sig});
}

std::vector<std::string> Certificates::signatures() const {
    std::lock_guard lock(m_);
    std::vector<std::string> out;
    for (const auto& [player, key, sig] : handed_) out.push_back(sig);
    return out;
}

// ---------------------------------------------------------------------------------------------

LauncherService::LauncherService(const Certificates* certificates) : certificates_(certificates) {
    answer_as_usual();
}

// The environment variable belongs to the whole process, so two services alive at the same time
// would share this one setting.
LauncherService::~LauncherService() {
    ::unsetenv(OVERRIDE);
}

std::chrono::system_clock::time_point LauncherService::now() const {
    std::lock_guard lock(m_);
    return timing::wall_now() + skew_;
}

// Checks the shape first (400), then the signature, the key's owner and the time (403 each).
// refusal is filled whenever nothing is returned, and the caller sends it as it is.
std::optional<LauncherService::Signed> LauncherService::verify(const Request& r, const std::string& context,
                                                               const Extras& extras, Reply& refusal) const {
    const Json body = body_json(r);
    // A field that is missing or not a string reads as "" instead of throwing; the checks further
    // down decide what becomes of it.
    const auto text_at = [&](const Json& j, const char* key) -> std::string {
        return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
    };
    if (!body.is_object() || !body.contains("ts") || !body["ts"].is_number_integer() || !body.contains("cert") ||
        !body["cert"].is_object() || !body["cert"].contains("expiresAt") || !body["cert"]["expiresAt"].is_number_integer()) {
        refusal = Reply::json({{"error", "malformed signed body"}}, 400);
        return std::nullopt;
    }
    const Json& cert = body["cert"];
    const std::string uuid = text_at(body, "uuid"), key = text_at(cert, "key"), key_sig = text_at(cert, "keySig");
    const auto key_der = base64::decode(key);
    const auto sig = base64::decode(text_at(body, "sig"));
    const std::int64_t ts = body["ts"].get<std::int64_t>();
    // The signed text is context:uuid:ts, followed by a colon and a value for each extra. As the
    // context differs between routes, a signature made for config/meta doesn't verify on
    // config/load.
    std::string text = fmt::format("{}:{}:{}", context, uuid, ts);
    if (extras)
        for (const auto& extra : extras(body)) text += ":" + extra;
    if (!key_der || !sig || !rsa_verifies(*key_der, text, *sig)) {
        refusal = refuse(403, "signature does not verify");
        return std::nullopt;
    }
    // Without a Certificates this step is skipped, and it is enough that the key in the body
    // verifies the signature.
    if (certificates_ && !certificates_->handed_out(uuid, key, key_sig)) {
        refusal = refuse(403, "key not signed for this player");
        return std::nullopt;
    }
    const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(ts));
    // ts is in milliseconds. The smaller time is taken from the larger, so a clock that runs ahead
    // and one that lags are treated alike; a difference of exactly five minutes still passes.
    const auto off = at > now() ? at - now() : now() - at;
    if (off > ALLOWED_SKEW) {
        refusal = refuse(403, "request time out of range (check your clock)");
        return std::nullopt;
    }
    return Signed{uuid, body};
}

// The handler runs only for a request that passed verify(), so it can rely on the uuid and on the
// body being an object. Handler and extras are moved into the route, which keeps them for later
// requests.
void LauncherService::on_signed(const std::string& path, const std::string& context, SignedHandler handler, Extras extras) {
    server.on("POST", path, [this, context, handler = std::move(handler), extras = std::move(extras)](const Request& r) {
        Reply refusal;
        const auto is = verify(r, context, extras, refusal);
        return is ? handler(*is) : refusal;
    });
}

// An exact route set here replaces an earlier one for the same method and path, so calling this
// again ends a test's own scripting of these paths. Tokens, backups and stored data stay as they
// are.
void LauncherService::answer_as_usual() {
    ::setenv(OVERRIDE, server.url().c_str(), 1);
    on_signed("/v1/launcher/session", "quarven-launcher-session-v1", [this](const Signed& s) {
        static thread_local std::mt19937_64 rng{std::random_device{}()};
        // now() locks m_ itself, so the time is worked out before this handler takes the lock.
        const auto hour_later =
            std::chrono::duration_cast<std::chrono::milliseconds>((now() + std::chrono::hours(1)).time_since_epoch()).count();
        std::lock_guard lock(m_);
        // The number in front counts from 1, so the first token starts with lst-0001-, and sixteen
        // random hex digits follow.
        const std::string token = fmt::format("lst-{:04}-{:016x}", token_order_.size() + 1, rng());
        tokens_[token] = {s.uuid, false};
        token_order_.push_back(token);
        Json answer = {{"token", token}};
        // There are three cases: by default a time one hour ahead in milliseconds, after
        // set_token_expires() the given value unchanged whatever its JSON type, and after
        // set_token_expires(nullopt) no such field at all.
        if (expires_default_) {
            answer["expires"] = hour_later;
        } else if (token_expires_) {
            answer["expires"] = *token_expires_;
        }
        return Reply::json(answer).delay(session_delay_);
    });
    on_signed("/v1/config/meta", "quarven-config-meta-v1", [this](const Signed& s) {
        std::lock_guard lock(m_);
        // The uuid is looked up just as the request spelled it, so set_backup() must be given the
        // same spelling, dashes included.
        const auto it = backups_.find(s.uuid);
        if (it == backups_.end()) return Reply::json({{"error", "no backup"}}, 404);
        return Reply::json({{"exists", true}, {"saved", it->second.saved}, {"source", it->second.source}});
    });
    on_signed("/v1/config/load", "quarven-config-load-v1", [this](const Signed& s) {
        std::lock_guard lock(m_);
        const auto it = backups_.find(s.uuid);
        if (it == backups_.end()) return Reply::json({{"error", "no backup"}}, 404);
        return Reply::json({{"config", it->second.config}});
    });
    // Heartbeats are taken as they come; feedback needs the launcher's header and, when it
    // carries a bearer token, one the fake issued.
    server.on("POST", "/v1/presence", Reply::status_only(204));
    server.on("POST", "/v1/feedback", [this](const Request& r) {
        if (r.header("X-Quarven") != "1") return Reply::json({{"error", "missing X-Quarven header"}}, 400);
        if (!r.header("Authorization").empty() && !bearer_player(r)) return Reply::json({{"error", "invalid token"}}, 401);
        if (!body_json(r).is_object()) return Reply::json({{"error", "body must be an object"}}, 400);
        return Reply::json({{"id", fmt::format("fb-{}", server.count("/v1/feedback"))}});
    });
    server.on_prefix("GET", "/v1/me", [this](const Request& r) { return me_route(r); });
    server.on_prefix("POST", "/v1/me", [this](const Request& r) { return me_route(r); });
}

// A revoked token gives the same answer as one that was never issued: nothing.
std::optional<std::string> LauncherService::bearer_player(const Request& r) const {
    const std::string auth = r.header("Authorization");
    if (!auth.starts_with("Bearer ")) return std::nullopt;
    std::lock_guard lock(m_);
    const auto it = tokens_.find(auth.substr(7));
    if (it == tokens_.end() || it->second.revoked) return std::nullopt;
    return it->second.uuid;
}

Reply LauncherService::me_route(const Request& r) {
    // bearer_player() takes and releases m_ itself, so it has to be called before the locks
    // further down.
    const auto player = bearer_player(r);
    if (!player) return Reply::json({{"error", "invalid token"}}, 401);
    if (r.method == "POST") {
        if (r.header("X-Quarven") != "1") return Reply::json({{"error", "missing X-Quarven header"}}, 400);
        const Json body = body_json(r);
        if (!body.is_object()) return Reply::json({{"error", "body must be an object"}}, 400);
        std::lock_guard lock(m_);
        if (r.path == "/v1/me/delete-all") {
            // Besides the stored data, all of this player's tokens stop working, so the next
            // /v1/me request gets a 401 until a new session is made. Backups from set_backup() are
            // kept.
            data_.erase(*player);
            for (auto& [token, issued] : tokens_)
                if (issued.uuid == *player) issued.revoked = true;
            return Reply::json({{"deleted", true}});
        }
        // The key is the target with its query, so the same path with and without ?a=1 makes two
        // entries; a second POST to one target replaces the first body.
        data_[*player][r.target] = body;
        return Reply::json({{"ok", true}});
    }
    std::lock_guard lock(m_);
    if (r.path == "/v1/me/backup") {
        Reply reply = Reply::text(data_backup_);
        reply.content_type = data_backup_type_;
        return reply;
    }
    if (r.path == "/v1/me") return Reply::json({{"uuid", *player}});
    // For a player with nothing stored this adds an empty entry, and the search below then ends in
    // the 404.
    const auto& stored = data_[*player];
    const auto it = stored.find(r.target);
    if (it == stored.end()) return Reply::json({{"error", "not found"}}, 404);
    return Reply::json(it->second);
}

// Moves the clock that now() reports, and with it both the range of request times verify() accepts
// and the default expiry of new tokens. A positive offset puts the service ahead.
void LauncherService::skew(std::chrono::milliseconds offset) {
    std::lock_guard lock(m_);
    skew_ = offset;
}

void LauncherService::set_token_expires(std::optional<Json> expires) {
    std::lock_guard lock(m_);
    expires_default_ = false;
    token_expires_ = std::move(expires);
}

void LauncherService::session_delay(Ms delay) {
    std::lock_guard lock(m_);
    session_delay_ = delay;
}

void LauncherService::set_backup(const std::string& uuid, std::string config, Json saved, Json source) {
    std::lock_guard lock(m_);
    backups_[uuid] = {std::move(config), std::move(saved), std::move(source)};
}

void LauncherService::set_data_backup(std::string body, std::string content_type) {
    std::lock_guard lock(m_);
    data_backup_ = std::move(body);
    data_backup_type_ = std::move(content_type);
}

// Lists the tokens in the order they were issued, including those revoked since; accepts() tells
// the two apart.
std::vector<std::string> LauncherService::tokens() const {
    std::lock_guard lock(m_);
    return token_order_;
}

bool LauncherService::accepts(const std::string& token) const {
    std::lock_guard lock(m_);
    const auto it = tokens_.find(token);
    return it != tokens_.end() && !it->second.revoked;
}

// path must be the full target as it was posted, query included. Nothing comes back for an unknown
// player, an unknown target, or data removed by delete-all.
std::optional<Json> LauncherService::stored(const std::string& uuid, const std::string& path) const {
    std::lock_guard lock(m_);
    const auto player = data_.find(uuid);
    if (player == data_.end()) return std::nullopt;
    const auto it = player->second.find(path);
    if (it == player->second.end()) return std::nullopt;
    return std::optional<Json>(it->second);
}

}  // namespace fake
