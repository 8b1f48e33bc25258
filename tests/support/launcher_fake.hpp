// Loopback fakes of the launcher service and of the player key pairs the Minecraft services
// hand out, for signed requests.
//
// Certificates adds "/player/certificates" to a SignIn fake: each player (by the profile the
// fake answers) gets an RSA key pair made with the openssl command, and a signature of the key
// of the fake's own making that the launcher-service fake later checks.
//
// LauncherService verifies every signed body as the real service does: the RSA signature over
// the exact signed text with the "key" it carries, the time of signing against its clock, the
// signing context of the path and the key handed out for that player; and it accepts on the
// "/v1/me" paths and "/v1/feedback" only the bearer tokens it issued. Usage heartbeats
// ("/v1/presence") are taken without a look.
#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_server.hpp"
#include "support/signin_fake.hpp"

namespace fake {

// One RSA key pair in the PEM forms the services use, made once per test program.
struct PlayerKey {
    std::string pkcs8_pem;   // "BEGIN PRIVATE KEY"
    std::string pkcs1_pem;   // "BEGIN RSA PRIVATE KEY"
    std::string public_pem;  // "BEGIN PUBLIC KEY" (SubjectPublicKeyInfo)
    std::string public_der;
};
// The n-th key pair of this test program; made on first use.
const PlayerKey& player_key(std::size_t n);

// Whether `signature` is the RSASSA-PKCS1-v1_5 SHA-256 signature of `text` by the
// SubjectPublicKeyInfo `public_der`.
bool rsa_verifies(std::string_view public_der, std::string_view text, std::string_view signature);

// "2030-01-01T00:00:00.000000Z": the form the Minecraft services write times in.
std::string rfc3339(std::chrono::system_clock::time_point t);

class Certificates {
public:
    enum class Form { pkcs8, pkcs1, pkcs8_crlf, pkcs1_indented };

    explicit Certificates(SignIn& signin);
    // The route again, after a test replaced it.
    void answer_as_usual();

    // Knobs of the answer (set before the requests).
    void set_form(Form form);
    // "expiresAt" as given; by default 48 hours after the wall clock's time of the request.
    void set_expires_at(std::optional<std::string> expires_at);

    // Whether this key and key signature were handed out for the player (dashed or not).
    bool handed_out(const std::string& player, const std::string& key_base64, const std::string& key_sig) const;
    // Every "publicKeySignatureV2" handed out.
    std::vector<std::string> signatures() const;
    std::size_t requests() const { return signin_.minecraft.count("/player/certificates"); }

private:
    SignIn& signin_;
    mutable std::mutex m_;
    Form form_ = Form::pkcs8;
    std::optional<std::string> expires_at_;
    std::map<std::string, std::size_t> players_;  // plain profile id -> key number
    std::set<std::tuple<std::string, std::string, std::string>> handed_;
};

class LauncherService {
public:
    // Checks keys against `certificates` when given.
    explicit LauncherService(const Certificates* certificates = nullptr);
    ~LauncherService();
    LauncherService(const LauncherService&) = delete;
    LauncherService& operator=(const LauncherService&) = delete;

    Server server{"127.0.0.8"};

    // The default routes again, after a test replaced some.
    void answer_as_usual();

    // A verified signed body: the player's dashed UUID and the whole body.
    struct Signed {
        std::string uuid;
        Json body;
    };
    using SignedHandler = std::function<Reply(const Signed&)>;
    // The further values a path's signed text carries, read from its body.
    using Extras = std::function<std::vector<std::string>(const Json&)>;
    // A POST route whose body must be signed with `context`; a body that fails the checks is
    // refused with 403 and a "reason" (one with "clock" for a time more than 5 minutes off).
    void on_signed(const std::string& path, const std::string& context, SignedHandler handler, Extras extras = {});

    // Knobs of the default answers.
    void skew(std::chrono::milliseconds offset);  // the service's clock against the wall clock
    void set_token_expires(std::optional<Json> expires);  // the session answer's "expires"; none leaves it out
    void session_delay(Ms delay);                         // before the session answer's head
    // The backup of a player (dashed UUID): "/v1/config/meta" and "/v1/config/load" answer it.
    void set_backup(const std::string& uuid, std::string config, Json saved, Json source);
    // The text of GET "/v1/me/backup" and its Content-Type.
    void set_data_backup(std::string body, std::string content_type = "application/json");

    // Tokens issued by "/v1/launcher/session", and whether one is still accepted.
    std::vector<std::string> tokens() const;
    bool accepts(const std::string& token) const;
    std::size_t session_requests() const { return server.count("/v1/launcher/session"); }
    // What a POST under "/v1/me" stored for a player at a path.
    std::optional<Json> stored(const std::string& uuid, const std::string& path) const;

    // The heartbeats and the feedback reports that arrived, in order.
    std::vector<Request> heartbeats() const { return server.requests("/v1/presence"); }
    std::vector<Request> reports() const { return server.requests("/v1/feedback"); }

    // The player of a request's bearer token, or nothing.
    std::optional<std::string> bearer_player(const Request& r) const;

private:
    std::optional<Signed> verify(const Request& r, const std::string& context, const Extras& extras, Reply& refusal) const;
    Reply me_route(const Request& r);
    std::chrono::system_clock::time_point now() const;

    const Certificates* certificates_;
    mutable std::mutex m_;
    std::chrono::milliseconds skew_{0};
    std::optional<Json> token_expires_;
    Ms session_delay_{0};
    bool expires_default_ = true;
    struct Issued {
        std::string uuid;
        bool revoked = false;
    };
    std::map<std::string, Issued> tokens_;
    std::vector<std::string> token_order_;
    struct Backup {
        std::string config;
        Json saved, source;
    };
    std::map<std::string, Backup> backups_;
    std::map<std::string, std::map<std::string, Json>> data_;  // uuid -> path -> body
    std::string data_backup_ = R"({"settings":{}})";
    std::string data_backup_type_ = "application/json";
};

}  // namespace fake
