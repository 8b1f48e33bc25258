/*
 * Plays a whole sign-in chain on four loopback servers, where each step hands out a token that the
 * next one checks. Handlers read the form or JSON body, look the presented token up with issued()
 * and answer with a new one from issue(): device or refresh, then ms, xbl, xsts and mc. The
 * tokens, profile, queued replies and knobs are shared between the handlers and the test under m_.
 * That mutex isn't recursive, so code holding it must not call issue(), issued(), profile() or
 * bearer_ok(). Gates let a test hold requests at a known point.
 */
#include "support/signin_fake.hpp"

#include <cstdlib>
#include <random>

#include <fmt/format.h>

#include "core/base64.hpp"

namespace fake {
namespace {

// In the same order as servers[] in answer_as_usual, which pairs the two by index.
const char* const OVERRIDES[] = {"QUARVEN_URL_MICROSOFT_LOGIN", "QUARVEN_URL_XBOX_USER_AUTH", "QUARVEN_URL_XBOX_XSTS",
                                 "QUARVEN_URL_MINECRAFT_SERVICES"};

// The URL alphabet without padding, as JSON Web Tokens use it: the bytes FB FF encode to "+/8="
// and come out as "-_8".
std::string base64url(std::string_view bytes) {
    std::string s = base64::encode(bytes);
    while (!s.empty() && s.back() == '=') s.pop_back();
    for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return s;
}

// "a%20b+c" gives "a b c". A percent sign with fewer than two characters after it is copied as it
// stands.
std::string form_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') out += ' ';
        else if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else out += s[i];
    }
    return out;
}

// Splits at "&" first and decodes afterwards, so an encoded "%26" or "%3D" stays inside its value.
// A repeated name keeps its last value, and a name without "=" gets an empty one.
std::map<std::string, std::string> form_fields(std::string_view body) {
    std::map<std::string, std::string> out;
    while (!body.empty()) {
        const auto amp = body.find('&');
        const std::string_view pair = body.substr(0, amp);
        const auto eq = pair.find('=');
        out[form_decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : form_decode(pair.substr(eq + 1));
        // After the last pair the body becomes empty, which ends the loop; a trailing "&" ends it
        // the same way.
        body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    }
    return out;
}

// A body that doesn't parse becomes null, in which text_at finds nothing, so it is refused by the
// same checks as a missing field.
Json signin_body(const Request& r) {
    try {
        return Json::parse(r.body);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Follows the keys down from the root. A missing key, a level that isn't an object and a final
// value that isn't text all give an empty string, so callers need just one comparison.
std::string text_at(const Json& j, std::initializer_list<const char*> path) {
    const Json* at = &j;
    for (const char* key : path) {
        if (!at->is_object() || !at->contains(key)) return {};
        // Indexing a const document requires the key to exist, hence the contains check before it.
        at = &(*at)[key];
    }
    return at->is_string() ? at->get<std::string>() : std::string();
}

}  // namespace

SignIn::SignIn() {
    profile_ = {{"id", "5c1b2a3d4e5f60718293a4b5c6d7e8f9"},
                {"name", "Quarvenaut"},
                {"skins", Json::array({{{"id", "s1"}, {"state", "ACTIVE"}, {"url", "http://textures.test/skin/5c1b"},
                                        {"variant", "CLASSIC"}}})},
                {"capes", Json::array()}};
    // The profile is filled in first, because the routes registered here answer with it.
    answer_as_usual();
}

// Registers the routes and sets the overrides, and nothing more: issued tokens, the profile,
// queued device replies and the knobs stay as the test left them.
void SignIn::answer_as_usual() {
    const Server* servers[] = {&microsoft, &xbox_user, &xsts, &minecraft};
    for (std::size_t i = 0; i < std::size(OVERRIDES); ++i) ::setenv(OVERRIDES[i], servers[i]->url().c_str(), 1);

    microsoft.on("POST", "/consumers/oauth2/v2.0/devicecode", [this](const Request& r) {
        // Not const, because looking up a missing field with [] inserts an empty text, which then
        // fails the check.
        auto form = form_fields(r.body);
        if (form["client_id"].empty() || form["scope"] != "XboxLive.signin offline_access")
            return Reply::json({{"error", "invalid_request"}, {"error_description", "AADSTS900144: no client"}}, 400);
        const std::string device = issue("device");
        std::string user_code;
        {
            // issue() has released m_ by now, so it can be locked here to read the counter it
            // advanced. With nothing else issued, the first user code is "QRVN-0001".
            std::lock_guard lock(m_);
            user_code = fmt::format("QRVN-{:04}", next_);
        }
        return Reply::json({{"user_code", user_code}, {"device_code", device}, {"verification_uri", VERIFICATION_URI},
                            {"expires_in", 900}, {"interval", 5},
                            {"message", "To sign in, use a web browser to open the page " + std::string(VERIFICATION_URI) +
                                            " and enter the code " + user_code + " to authenticate."}});
    });
    microsoft.on("POST", "/consumers/oauth2/v2.0/token", [this](const Request& r) { return token_answer(r); });
    xbox_user.on("POST", "/user/authenticate", [this](const Request& r) {
        const Json j = signin_body(r);
        const std::string ticket = text_at(j, {"Properties", "RpsTicket"});
        // The ticket is "d=" followed by an ms token, so the token starts at index 2. The expected
        // site name is the address xbox_user listens on.
        if (!ticket.starts_with("d=") || !issued("ms", ticket.substr(2)) || text_at(j, {"Properties", "SiteName"}) != "127.0.0.3" ||
            text_at(j, {"RelyingParty"}) != "http://auth.xboxlive.com")
            return Reply::status_only(400);
        return Reply::json({{"IssueInstant", "2024-05-01T10:00:00.0000000Z"},
                            {"NotAfter", "2024-05-15T10:00:00.0000000Z"},
                            {"Token", issue("xbl")},
                            {"DisplayClaims", {{"xui", Json::array({{{"uhs", UHS}}})}}}});
    });
    xsts.on("POST", "/xsts/authorize", [this](const Request& r) {
        const Json j = signin_body(r);
        // Points into j, so it is valid only while j lives; null stands for a body without the
        // list.
        const Json* tokens = j.is_object() && j.contains("Properties") && j["Properties"].contains("UserTokens")
                                 ? &j["Properties"]["UserTokens"]
                                 : nullptr;
        // Exactly one user token is accepted, and it must be of kind "xbl". The relying party
        // names the address of the minecraft server, where the resulting token will be used.
        if (!tokens || !tokens->is_array() || tokens->size() != 1 || !(*tokens)[0].is_string() ||
            !issued("xbl", (*tokens)[0].get<std::string>()) || text_at(j, {"Properties", "SandboxId"}) != "RETAIL" ||
            text_at(j, {"RelyingParty"}) != "rp://127.0.0.5/")
            return Reply::status_only(400);
        return Reply::json({{"Token", issue("xsts")}, {"DisplayClaims", {{"xui", Json::array({{{"uhs", UHS}}})}}}});
    });
    minecraft.on("POST", "/authentication/login_with_xbox", [this](const Request& r) {
        const std::string identity = text_at(signin_body(r), {"identityToken"});
        // The prefix "XBL3.0 x=" is 9 characters long, so a semicolon at index 9 means an empty
        // user hash. In "XBL3.0 x=uhs-4021;xsts-..." it is at 17 and the token starts at 18.
        const auto semi = identity.find(';');
        if (!identity.starts_with("XBL3.0 x=") || semi == std::string::npos || semi == 9 ||
            !issued("xsts", identity.substr(semi + 1)))
            return Reply::json({{"path", "/authentication/login_with_xbox"}, {"errorMessage", "Invalid token"}}, 401);
        // Built before m_ is locked, since issue() locks it too and would deadlock below.
        Json answer = {{"username", "0c4b1b5a-0000-4000-8000-000000000000"}, {"roles", Json::array()},
                       {"access_token", issue("mc")}, {"token_type", "Bearer"}};
        std::lock_guard lock(m_);
        if (!expires_in_.is_null()) answer["expires_in"] = expires_in_;
        return Reply::json(answer);
    });
    minecraft.on("GET", "/minecraft/profile", [this](const Request& r) {
        // Waits before the token check, so a held request counts as arrived whatever it carries.
        wait_at(&SignIn::profile_gate_);
        if (!bearer_ok(r)) return unauthorized(r);
        return Reply::json(profile());
    });
    // The look of the player: each change answers 200 with the profile, as the service does.
    minecraft.on("DELETE", "/minecraft/profile/skins/active", [this](const Request& r) {
        // Checked before the lock is taken, as bearer_ok reaches m_ through issued(). The other
        // routes that change the profile keep this order.
        if (!bearer_ok(r)) return unauthorized(r);
        std::lock_guard lock(m_);
        // Replaces the whole list, so uploaded skins are gone after a reset, not just inactive.
        profile_["skins"] = Json::array({{{"id", "default"}, {"state", "ACTIVE"}, {"url", DEFAULT_SKIN}, {"variant", "CLASSIC"}}});
        return Reply::json(profile_);
    });
    minecraft.on("PUT", "/minecraft/profile/capes/active", [this](const Request& r) {
        if (!bearer_ok(r)) return unauthorized(r);
        const std::string id = text_at(signin_body(r), {"capeId"});
        std::lock_guard lock(m_);
        bool found = false;
        for (auto& cape : profile_["capes"]) {
            const bool chosen = cape.value("id", "") == id;
            cape["state"] = chosen ? "ACTIVE" : "INACTIVE";
            found |= chosen;
        }
        if (!found)
            return Reply::json({{"path", r.path}, {"errorMessage", "profile does not own cape " + id}}, 400);
        return Reply::json(profile_);
    });
    minecraft.on("DELETE", "/minecraft/profile/capes/active", [this](const Request& r) {
        if (!bearer_ok(r)) return unauthorized(r);
        std::lock_guard lock(m_);
        for (auto& cape : profile_["capes"]) cape["state"] = "INACTIVE";
        return Reply::json(profile_);
    });
    // An upload: the form's "variant", then the PNG in "file"; the new skin becomes active.
    minecraft.on("POST", "/minecraft/profile/skins", [this](const Request& r) {
        if (!bearer_ok(r)) return unauthorized(r);
        const auto& parts = r.parts;
        // The order of the parts matters as well as their names. Of the image only the first four
        // bytes are checked, so a test can upload a tiny body.
        if (parts.size() != 2 || parts[0].name != "variant" || parts[1].name != "file" ||
            (parts[0].bytes != "classic" && parts[0].bytes != "slim") || !parts[1].bytes.starts_with("\x89PNG"))
            return Reply::json({{"path", r.path}, {"errorMessage", "Could not validate the skin"}}, 400);
        std::lock_guard lock(m_);
        for (auto& skin : profile_["skins"]) skin["state"] = "INACTIVE";
        // Takes its number from the counter the tokens use, directly because m_ is already held:
        // after four tokens the id is "upload-5".
        const std::string id = fmt::format("upload-{}", ++next_);
        profile_["skins"].push_back({{"id", id}, {"state", "ACTIVE"}, {"url", "http://textures.test/skin/" + id},
                                     {"variant", parts[0].bytes == "slim" ? "SLIM" : "CLASSIC"}});
        return Reply::json(profile_);
    });
}

// "Bearer " is 7 characters long, so the token starts at index 7. Only "mc" tokens pass; one from
// an earlier step is refused.
bool SignIn::bearer_ok(const Request& r) const {
    const std::string auth = r.header("Authorization");
    return auth.starts_with("Bearer ") && issued("mc", auth.substr(7));
}

Reply SignIn::unauthorized(const Request& r) {
    return Reply::json({{"path", r.path}, {"error", "UNAUTHORIZED"}}, 401);
}

SignIn::~SignIn() {
    // Releases handlers still waiting in pass(), which would otherwise never return. The hold
    // functions create a gate where none exists, so a request that comes in late finds it open and
    // goes straight through.
    for (const auto& gate : {hold_refreshes(), hold_profiles()}) gate->open();
    for (const char* name : OVERRIDES) ::unsetenv(name);
}

// Serves both grants of the token endpoint. A device poll needs an issued device code and takes a
// queued reply if there is one; a refresh needs an issued refresh token. Whatever passes ends in
// the common success answer with a new ms token.
Reply SignIn::token_answer(const Request& r) {
    auto form = form_fields(r.body);
    const bool device = form["grant_type"] == DEVICE_GRANT;
    if (device) {
        if (form["client_id"].empty() || !issued("device", form["device_code"]))
            return Reply::json({{"error", "invalid_grant"}, {"error_description", "AADSTS70000: unknown code"}}, 400);
        std::lock_guard lock(m_);
        // With two replies queued, the first two polls get those and the third gets tokens. A poll
        // with an unknown code was refused above and uses up none.
        if (!device_answers_.empty()) {
            Reply next = std::move(device_answers_.front());
            device_answers_.pop_front();
            return next;
        }
    } else {
        // Before the grant is checked and without m_ held, so other routes keep working while
        // refreshes wait.
        wait_at(&SignIn::refresh_gate_);
        if (form["grant_type"] != "refresh_token" || form["client_id"].empty() ||
            form["scope"] != "XboxLive.signin offline_access" || !issued("refresh", form["refresh_token"]))
            return Reply::json({{"error", "invalid_grant"}, {"error_description", "AADSTS70000: bad grant"}}, 400);
    }
    Json answer = {{"token_type", "Bearer"}, {"scope", "XboxLive.signin offline_access"}, {"expires_in", 3600},
                   {"access_token", issue("ms")}};
    bool rotate;
    {
        std::lock_guard lock(m_);
        // A device sign-in gets a refresh token even when rotation is off, as the client has none
        // yet. The result is copied out so that issue() can lock m_ again.
        rotate = rotate_ || device;
    }
    // The previous refresh token remains in the issued set, so it is still accepted after a
    // rotation.
    if (rotate) answer["refresh_token"] = issue("refresh");
    return Reply::json(answer);
}

// Takes a pointer to the member, so one function serves both gates. The gate is copied under the
// lock and waited on after it: waiting with m_ held would block the other handlers and the test's
// own calls.
void SignIn::wait_at(const std::shared_ptr<Gate> SignIn::*gate) {
    std::shared_ptr<Gate> g;
    {
        std::lock_guard lock(m_);
        g = this->*gate;
    }
    // No gate means that nobody asked for a hold.
    if (g) g->pass();
}

// Replaces whatever was left of an earlier queue; an empty vector makes the next valid poll
// succeed.
void SignIn::set_device_answers(std::vector<Reply> replies) {
    std::lock_guard lock(m_);
    device_answers_.assign(std::make_move_iterator(replies.begin()), std::make_move_iterator(replies.end()));
}

// Repeated calls give the same gate, and a gate never closes again, so once it is opened later
// refreshes pass at once.
std::shared_ptr<Gate> SignIn::hold_refreshes() {
    std::lock_guard lock(m_);
    if (!refresh_gate_) refresh_gate_ = std::make_shared<Gate>();
    return refresh_gate_;
}

std::shared_ptr<Gate> SignIn::hold_profiles() {
    std::lock_guard lock(m_);
    if (!profile_gate_) profile_gate_ = std::make_shared<Gate>();
    return profile_gate_;
}

// The notification wakes a test waiting in arrived(), which shares the condition variable with the
// held requests. Each side rechecks its own condition, so waking both is harmless.
void Gate::pass() {
    std::unique_lock lock(m_);
    ++arrived_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
}

// Counts arrivals since the gate was made, including requests that have already gone through. If
// enough have come, it returns without waiting.
bool Gate::arrived(std::size_t n) const {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_ >= n; });
}

void Gate::open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
}

// The counter makes a token unique and shows its place in the order, as in "xbl-0003-" plus 16 hex
// digits. The generator is per thread, so it needs no lock of its own.
std::string SignIn::issue(const std::string& kind) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::lock_guard lock(m_);
    const unsigned n = ++next_;
    std::string token = fmt::format("{}-{:04}-{:016x}", kind, n, rng());
    // The plain token goes in as the nonce, which makes each payload different. The third part is
    // the same token encoded, not a computed signature, so a client can decode the claims but not
    // verify them.
    if (kind == "mc") {
        const Json claims = {{"xuid", XUID}, {"nonce", token}};
        token = base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(claims.dump()) + "." + base64url(token);
    }
    // Kept by kind, so that a token of one step fails at another, and in order_ for tests that
    // search for leaks.
    issued_[kind].insert(token);
    order_.push_back(token);
    return token;
}

bool SignIn::issued(const std::string& kind, const std::string& token) const {
    std::lock_guard lock(m_);
    // Uses find because [] would insert the kind and can't be called on a const map.
    const auto it = issued_.find(kind);
    return it != issued_.end() && it->second.contains(token);
}

std::vector<std::string> SignIn::issued() const {
    std::lock_guard lock(m_);
    return order_;
}

std::string SignIn::seed_refresh() {
    return issue("refresh");
}

void SignIn::set_profile(Json profile) {
    std::lock_guard lock(m_);
    profile_ = std::move(profile);
}

void SignIn::set_expires_in(Json expires_in) {
    std::lock_guard lock(m_);
    expires_in_ = std::move(expires_in);
}

void SignIn::set_rotate(bool rotate) {
    std::lock_guard lock(m_);
    rotate_ = rotate;
}

// Returns a copy, as a reference would be read after the lock is gone.
Json SignIn::profile() const {
    std::lock_guard lock(m_);
    return profile_;
}

}  // namespace fake
