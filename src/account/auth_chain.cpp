// The sign-in chain: a Microsoft access token becomes a Minecraft session.
#include "account/auth.hpp"
#include "account/auth_internal.hpp"
#include "core/base64.hpp"
#include "core/endpoints.hpp"
#include "core/jsonutil.hpp"
#include "core/text.hpp"
#include "net/net_client.hpp"

namespace auth {
namespace {

using SortedJson = nlohmann::json;  // request bodies go out with their keys in byte order

constexpr std::string_view XBOX_RELYING_PARTY = "http://auth.xboxlive.com";
constexpr std::string_view XBOX_WEBSITE = "https://www.xbox.com";
// One day (24 * 3600), used when the login answer has no usable "expires_in".
constexpr std::uint64_t DEFAULT_LIFETIME_S = 86400;

// Since this never returns, the code after a failed test may dereference the optional it has just
// checked.
[[noreturn]] void fail(std::string_view sentence, std::string_view code = {}) {
    throw errors::UserError(std::string(sentence), code);
}

// `accept` is set for the two Xbox requests and left out for the Minecraft login.
net::Request post_json(std::string url, const SortedJson& body, bool accept) {
    net::Request r{.method = "POST", .url = std::move(url), .headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
    if (accept) r.headers.emplace_back("Accept", "application/json");
    return r;
}

// The body as JSON; nothing when there is none or it isn't JSON.
std::optional<Json> json_of(const detail::Answer& a) {
    // detail::send leaves the body out when it wasn't asked for, broke off or was too long;
    // callers treat that like text that doesn't parse.
    if (!a.body) return std::nullopt;
    try {
        return jsonutil::parse(*a.body);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

using jsonutil::find_member;

std::optional<std::string> text_at(const Json* j, const char* key) {
    const Json* v = find_member(j, key);
    // A value of another type counts as missing: a number under `key` is not turned into text.
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// "DisplayClaims" / "xui" / first element / "uhs".
std::optional<std::string> user_hash(const Json& j) {
    const Json* xui = find_member(find_member(&j, "DisplayClaims"), "xui");
    // The emptiness test has to come before front(), which is undefined on an empty array.
    if (!xui || !xui->is_array() || xui->empty()) return std::nullopt;
    return text_at(&xui->front(), "uhs");
}

// The first element of `list` whose "state" is "ACTIVE", and its "url" when that is text.
std::optional<std::string> active_url(const Json* list) {
    if (!list || !list->is_array()) return std::nullopt;
    // With an "INACTIVE" item before an "ACTIVE" one, the second one's url is returned. An active
    // item without a url ends the search with nothing; later items are not tried.
    for (const Json& item : *list)
        if (text_at(&item, "state") == "ACTIVE") return text_at(&item, "url");
    return std::nullopt;
}

}  // namespace

std::string xsts_error(std::uint64_t xerr) {
    // The codes are above 2147483647, the largest signed 32-bit value, so they have to stay in a
    // 64-bit type. A code not listed here is put into the sentence as a number.
    switch (xerr) {
    case 2148916227: return "This Xbox account is banned.";
    case 2148916233:
        return fmt::format("This Microsoft account has no Xbox profile yet. Sign in once at {} to create one, then try again.",
                           XBOX_WEBSITE);
    case 2148916235: return "Xbox Live isn't available in your country or region.";
    case 2148916236:
    case 2148916237:
        return fmt::format("This account needs adult verification on {} before it can play.", XBOX_WEBSITE);
    case 2148916238: return "This is a child account. An adult has to add it to a Microsoft family group before it can play.";
    default: return fmt::format("Xbox Live refused the sign-in (error {}).", xerr);
    }
}

std::string xuid_from_jwt(std::string_view jwt) {
    const auto first = jwt.find('.');
    if (first == std::string_view::npos) return "0";
    std::string_view payload = jwt.substr(first + 1);
    // From "h.p.s" this leaves "p". Without a second dot, find gives npos and substr keeps the
    // whole rest.
    payload = payload.substr(0, payload.find('.'));
    while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
    const auto bytes = base64::decode_url(payload);
    if (!bytes) return "0";
    try {
        const Json claims = jsonutil::parse(*bytes);
        // A token without the claim, or with one that isn't text, gives "0", as does one that
        // can't be decoded; a session can thus be built without it.
        return text_at(&claims, "xuid").value_or("0");
    } catch (const std::exception&) {
        return "0";
    }
}

Profile profile_from_json(const Json& j) {
    Profile p;
    // A missing id becomes empty rather than an error; adopt_account doesn't record such a
    // profile.
    p.id = text_at(&j, "id").value_or("");
    p.name = text_at(&j, "name").value_or("");
    p.skinUrl = active_url(find_member(&j, "skins"));
    p.capeUrl = active_url(find_member(&j, "capes"));
    return p;
}

XboxTokens xbox_chain(const std::string& ms_access_token) {
    // Xbox Live user token.
    const SortedJson user_body = {
        {"Properties",
         {{"AuthMethod", "RPS"}, {"SiteName", endpoints::host(endpoints::XBOX_USER_AUTH)}, {"RpsTicket", "d=" + ms_access_token}}},
        {"RelyingParty", XBOX_RELYING_PARTY},
        {"TokenType", "JWT"}};
    // A refusal here is reported by its status alone, so its body isn't asked for.
    const auto user = detail::send(post_json(endpoints::url(endpoints::XBOX_USER_AUTH, "/user/authenticate"), user_body, true), false);
    if (!user.ok()) fail(fmt::format("Xbox Live sign-in failed ({}).", user.status));
    const auto user_json = json_of(user);
    if (!user_json) fail("Xbox Live sent an unexpected answer.");
    const auto user_token = text_at(&*user_json, "Token");
    if (!user_token) fail("Xbox Live sent no token.");
    const auto uhs = user_hash(*user_json);
    if (!uhs) fail("Xbox Live sent no user hash.");

    // XSTS token for the Minecraft services.
    const SortedJson xsts_body = {
        {"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", SortedJson::array({*user_token})}}},
        {"RelyingParty", fmt::format("rp://{}/", endpoints::host(endpoints::MINECRAFT_SERVICES))},
        {"TokenType", "JWT"}};
    // Unlike the request before, this one asks for the body of a refusal too, because "XErr" is
    // read from it.
    const auto xsts = detail::send(post_json(endpoints::url(endpoints::XBOX_XSTS, "/xsts/authorize"), xsts_body, true), true);
    // An unreadable body becomes null instead of failing at once, so a refusal is still reported
    // by its status and a success by its missing token.
    const Json xsts_json = json_of(xsts).value_or(Json());
    if (!xsts.ok()) {
        const Json* xerr = find_member(&xsts_json, "XErr");
        if (xerr && xerr->is_number_unsigned()) fail(xsts_error(xerr->get<std::uint64_t>()));
        fail(fmt::format("Xbox Live refused the sign-in ({}).", xsts.status));
    }
    auto xsts_token = text_at(&xsts_json, "Token");
    if (!xsts_token) fail("Xbox Live sent no XSTS token.");
    // The hash that came with the XSTS token is preferred; the one from the user token fills in
    // when this answer has none.
    return {user_hash(xsts_json).value_or(*uhs), std::move(*xsts_token)};
}

Session minecraft_login(const std::string& ms_access_token, const StepReport& step) {
    const XboxTokens xbox = xbox_chain(ms_access_token);
    step("xbox");

    // Minecraft access token.
    const SortedJson login_body = {{"identityToken", fmt::format("XBL3.0 x={};{}", xbox.uhs, xbox.xsts_token)}};
    // Hash "12" and token "ab" go out as "XBL3.0 x=12;ab". The refusal's body is asked for, as its
    // text is searched below.
    const auto login =
        detail::send(post_json(endpoints::url(endpoints::MINECRAFT_SERVICES, "/authentication/login_with_xbox"), login_body, false), true);
    if (!login.ok()) {
        const std::string said = login.body.value_or("");
        // Status 403 is enough whatever the body says; with another error status the phrase has to
        // be in the body. This comes before the 429 test, so the phrase wins there.
        if (login.status == 403 || said.find("Invalid app registration") != std::string::npos)
            fail("Your Microsoft account signed in fine, but Minecraft isn't letting Quarven Launcher sign players in yet. "
                 "Mojang is still approving the launcher, so please try again later.");
        if (login.status == 429) fail("Too many sign-in attempts. Wait a minute and try again.");
        fail(fmt::format("Minecraft sign-in failed ({}).", login.status));
    }
    const auto login_json = json_of(login);
    if (!login_json) fail("Minecraft sent an unexpected answer.");
    auto access_token = text_at(&*login_json, "access_token");
    if (!access_token) fail("Minecraft sent no access token.");
    const Json* expires_in = find_member(&*login_json, "expires_in");
    // A negative, fractional or textual "expires_in" also falls back to the default.
    const std::uint64_t lifetime =
        expires_in && expires_in->is_number_unsigned() ? expires_in->get<std::uint64_t>() : DEFAULT_LIFETIME_S;
    step("minecraft");

    // The profile; an account that owns no Minecraft profile yet gets a placeholder.
    net::Request profile_request{.url = endpoints::url(endpoints::MINECRAFT_SERVICES, "/minecraft/profile"),
                                 .headers = {{"Authorization", "Bearer " + *access_token}}};
    const auto answer = detail::send(std::move(profile_request), false);
    Profile profile;
    // Tested before ok(), which would make 404 a failure. The placeholder has a name but no id, so
    // the session can be used while adopt_account stores nothing for it.
    if (answer.status == 404) {
        profile.name = "Player";
    } else if (!answer.ok()) {
        fail(fmt::format("Couldn't load the Minecraft profile ({}).", answer.status));
    } else {
        const auto profile_json = json_of(answer);
        if (!profile_json) fail("Minecraft sent an unexpected profile.");
        profile = profile_from_json(*profile_json);
    }
    step("profile");

    Session s;
    // Has to be read before the next line moves the token away.
    s.xuid = xuid_from_jwt(*access_token);
    s.access_token = std::move(*access_token);
    s.profile = std::move(profile);
    s.expires_at = detail::add_saturating(detail::now(), lifetime);
    return s;
}

namespace detail {

timing::Steady::time_point add_saturating(timing::Steady::time_point t, std::uint64_t seconds) {
    using Tp = timing::Steady::time_point;
    // For a time before the epoch, max() - t would overflow, so such a time is counted as the
    // epoch.
    if (t.time_since_epoch().count() < 0) t = Tp{};
    // The cast cuts off fractions, so adding fewer seconds than `room` can't overflow. With 10.9 s
    // left, room is 10: adding 9 gives t + 9 s, adding 10 or more gives max().
    const auto room = std::chrono::duration_cast<std::chrono::seconds>(Tp::max() - t).count();
    // Compared as unsigned before the cast below, so a value too large for int64_t never reaches
    // it.
    if (seconds >= static_cast<std::uint64_t>(room)) return Tp::max();
    return t + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

Answer send(net::Request request, bool refusal_body, std::string_view no_answer) {
    // Checked before anything goes out, since the request may carry a token. Once a status has
    // arrived this function returns it, even an error status; it throws when there was no answer.
    if (!endpoints::secure_address(request.url)) fail(no_answer);
    request.same_origin = true;
    Answer a;
    std::string body;
    bool whole = true;
    try {
        net::client().send(
            request,
            [&](const net::Head& head) {
                a.status = head.status;
                a.headers = head.headers;
                return a.ok() || refusal_body;
            },
            [&](std::string_view piece) {
                // Tested before appending, so the buffer never grows past the limit. A piece that
                // would cross it clears `whole`, and the body is then dropped entirely, not cut
                // short.
                whole = body.size() + piece.size() <= net::MAX_JSON_BYTES;
                if (whole) body.append(piece);
                return whole;
            });
    } catch (const net::TransferError& e) {
        // With no answer at all the transfer's own code goes along with the sentence. Once a
        // status has arrived it is returned without a body, so the caller can still judge by it.
        if (!e.answered) fail(no_answer, e.code());
        return a;  // the head came, the body broke off
    } catch (const std::exception&) {
        fail(no_answer);
    }
    // An empty body that was asked for is present as an empty text; nothing means it wasn't asked
    // for or didn't come whole.
    if (whole && (a.ok() || refusal_body)) a.body = std::move(body);
    return a;
}

std::string form(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
    std::string out;
    // {"a", "1"}, {"b", "x&y"} becomes a=1&b= followed by the encoded x&y. Key and value are
    // encoded apart, so a separator inside a value can't start a new field.
    for (const auto& [key, value] : fields) {
        if (!out.empty()) out += '&';
        out += text::form_encode(key);
        out += '=';
        out += text::form_encode(value);
    }
    return out;
}

}  // namespace detail

}  // namespace auth
