/*
 * Registers canned community, gallery and store answers on a launcher-service fake. Signed routes
 * come from one table: answer looks the path up, hands the service the signing context and a
 * function that reads the signed values from the body, and wraps the handler so that the verified
 * body is recorded first. The constructor installs the defaults, and a test may then replace the
 * answer of a single path. Gallery, store and wardrobe routes go straight to the server, so bodies
 * has nothing for them. One mutex guards the recorded bodies and the friend lists.
 */
#include "support/community_fake.hpp"

#include <openssl/evp.h>

#include <array>

namespace fake {
namespace {

// The extra of a body member: a text as it is, an integer in decimal, the SHA-256 of a chat
// message's text; anything else gives a value no signature was made over.
std::string community_extra(const Json& body, const std::string& key) {
    // "#text" is a marker, not a member name: it stands for the hash of the member "text", written
    // as 64 lower-case hex digits.
    if (key == "#text") {
        const Json& text = body.contains("text") ? body["text"] : Json();
        if (!text.is_string()) return "<no text>";
        const auto bytes = text.get<std::string>();
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned int size = 0;
        EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
        std::string hex;
        for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
        return hex;
    }
    // A missing member gives a marker text instead of an exception, so the request fails on its
    // signature and not inside the fake.
    if (!body.contains(key)) return "<missing " + key + ">";
    const Json& value = body[key];
    if (value.is_string()) return value.get<std::string>();
    // The JSON library doesn't count booleans or fractions as integers: 1 gives "1", but true and
    // 1.0 both fall through to the marker below.
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    return "<not a text or integer: " + key + ">";
}

Json community_body(const Request& r) {
    try {
        return Json::parse(r.body);
    } catch (const std::exception&) {
        // Null stands for a body that doesn't parse, so callers need only test is_object.
        return nullptr;
    }
}

Json community_empty_lists() {
    return {{"friends", Json::array()}, {"incoming", Json::array()}, {"outgoing", Json::array()}, {"invites", Json::array()}};
}

}  // namespace

// The order of the extras is part of the signed text, so swapping two names in a row makes
// correctly signed requests fail. Paths are compared whole, which keeps "/v1/cosmetics/equip"
// apart from the longer equip paths whatever the order of the rows.
const std::vector<Community::Route>& Community::routes() {
    static const std::vector<Route> table{
        {"/v1/friends/sync", "quarven-friends-v1", {}},
        {"/v1/friends/request", "quarven-friend-v1", {"name"}},
        {"/v1/friends/respond", "quarven-friend-respond-v1", {"action", "other"}},
        {"/v1/friends/invite", "quarven-invite-v1", {"target", "address"}},
        {"/v1/friends/invite/dismiss", "quarven-invite-dismiss-v1", {"from"}},
        {"/v1/friends/presence", "quarven-presence-v1", {"server", "mc"}},
        {"/v1/chat/sync", "quarven-chat-sync-v1", {"after"}},
        {"/v1/chat/history", "quarven-chat-history-v1", {"with", "before"}},
        {"/v1/chat/send", "quarven-chat-send-v1", {"to", "#text"}},
        {"/v1/chat/read", "quarven-chat-read-v1", {"with"}},
        {"/v1/chat/block", "quarven-chat-block-v1", {"other", "blocked"}},
        {"/v1/chat/report", "quarven-chat-report-v1", {"message"}},
        {"/v1/cosmetics/buy", "quarven-buy-v1", {"item"}},
        {"/v1/cosmetics/buy-set", "quarven-buy-set-v1", {"set"}},
        {"/v1/cosmetics/equip-hat", "quarven-hat-v1", {"hat"}},
        {"/v1/cosmetics/equip-accessory", "quarven-accessory-v1", {"accessory"}},
        {"/v1/cosmetics/equip-pet", "quarven-pet-v1", {"pet"}},
        {"/v1/cosmetics/equip-kill-effect", "quarven-killeffect-v1", {"killEffect"}},
        {"/v1/cosmetics/equip", "quarven-cape-v1", {"cape"}},
    };
    return table;
}

// The routes installed here capture this, so no request may reach them once the object is gone.
// The lists are filled before the routes that answer with them exist.
Community::Community(LauncherService& service) : service_(service), lists_(community_empty_lists()) {
    answer_as_usual();
}

void Community::answer(const std::string& path, LauncherService::SignedHandler handler) {
    for (const Route& route : routes()) {
        if (route.path != path) continue;
        service_.on_signed(
            path, route.context,
            [this, path, handler = std::move(handler)](const LauncherService::Signed& s) {
                {
                    // The lock covers only the recording and is released before the handler runs:
                    // the default friend-list handler takes the same mutex, and locking a
                    // std::mutex twice on one thread would deadlock.
                    std::lock_guard lock(m_);
                    bodies_[path].push_back(s.body);
                }
                return handler(s);
            },
            [extras = route.extras](const Json& body) {
                // Values follow the table's order, not the body's. For "/v1/friends/respond",
                // {"other":"Ann","action":"accept"} gives "accept", then "Ann".
                std::vector<std::string> out;
                for (const auto& key : extras) out.push_back(community_extra(body, key));
                return out;
            });
        return;
    }
    // A path outside the table is a mistake in the test, so it fails at setup and not later as an
    // unanswered request.
    throw std::logic_error("no community route " + path);
}

void Community::answer(const std::string& path, Reply reply) {
    answer(path, [reply](const LauncherService::Signed&) { return reply; });
}

void Community::set_lists(Json lists) {
    // The default handlers read the lists at each request, so a change shows in the next answer
    // without registering the routes again.
    std::lock_guard lock(m_);
    lists_ = std::move(lists);
}

std::vector<Json> Community::bodies(const std::string& path) const {
    std::lock_guard lock(m_);
    const auto it = bodies_.find(path);
    // Gives a copy made under the lock, so requests that arrive later don't alter it. A path with
    // no verified body gives an empty list.
    return it == bodies_.end() ? std::vector<Json>{} : it->second;
}

void Community::answer_as_usual() {
    const auto lists = [this](const LauncherService::Signed&) {
        std::lock_guard lock(m_);
        return Reply::json(lists_);
    };
    const Reply ok = Reply::json({{"ok", true}});
    answer("/v1/friends/sync", lists);
    answer("/v1/friends/request", ok);
    answer("/v1/friends/respond", lists);
    answer("/v1/friends/invite", ok);
    answer("/v1/friends/invite/dismiss", ok);
    answer("/v1/friends/presence", ok);
    answer("/v1/chat/sync", [](const LauncherService::Signed& s) {
        // Echoes the caller's position back, so the default chat never advances: after 7 answers
        // latest 7 and no messages.
        return Reply::json({{"latest", s.body["after"]},
                            {"unread", Json::object()},
                            {"blocked", Json::array()},
                            {"muted", nullptr},
                            {"messages", Json::array()}});
    });
    answer("/v1/chat/history", Reply::json({{"messages", Json::array()}}));
    answer("/v1/chat/send", [](const LauncherService::Signed& s) {
        return Reply::json({{"ok", true},
                            {"message", {{"id", 1}, {"with", s.body["to"]}, {"mine", true}, {"text", s.body["text"]}, {"sent", 0}}}});
    });
    answer("/v1/chat/read", ok);
    answer("/v1/chat/block", ok);
    answer("/v1/chat/report", ok);
    answer("/v1/cosmetics/buy", Reply::json({{"ok", true}, {"credits", 90}}));
    answer("/v1/cosmetics/buy-set", [](const LauncherService::Signed& s) {
        return Reply::json({{"ok", true}, {"credits", 40}, {"unlocked", {s.body["set"]}}});
    });
    for (const char* slot : {"hat", "accessory", "pet", "killEffect", "cape"}) {
        // Each slot is also the name of the body member, but two paths don't follow from it:
        // killEffect is spelled with hyphens and cape has no suffix.
        const std::string path = slot == std::string("cape")         ? "/v1/cosmetics/equip"
                                 : slot == std::string("killEffect") ? "/v1/cosmetics/equip-kill-effect"
                                                                     : std::string("/v1/cosmetics/equip-") + slot;
        // Capturing the bare pointer works because it points at a string literal, which outlives
        // the loop and the route.
        answer(path, [slot](const LauncherService::Signed& s) {
            const Json& id = s.body[slot];
            return Reply::json({{"ok", true}, {"equipped", id == "" ? Json() : id}});
        });
    }
    // The wardrobe is public to whoever asks by the player's hash.
    service_.server.on("GET", "/v1/cosmetics", [](const Request& r) {
        const auto user = r.query.find("user");
        // Checks only the length, 64 as for a SHA-256 in hex; other text of that length is
        // answered too.
        if (user == r.query.end() || user->second.size() != 64) return Reply::json({{"error", "unknown user"}}, 400);
        return Reply::json({{"credits", 100}, {"capes", Json::array()}, {"unlocked", Json::array()}});
    });
    gallery_as_usual();
    store_as_usual();
}

void Community::gallery_as_usual() {
    // The handlers capture this reference to the service instead of this, so they use nothing of
    // the Community object.
    LauncherService& service = service_;
    service.server.on_prefix("GET", "/v1/gallery", [](const Request&) {
        return Reply::json({{"items", Json::array()}, {"total", 0}});
    });
    // Serves both POST and DELETE, choosing by the last path segment. DELETE on
    // "/v1/gallery/5/like" gives the action "like" and answers 0 likes and liked false; POST there
    // answers 1 and true. The header is checked first, so a request lacking it gets 400 even when
    // its token is bad too.
    const auto change = [&service](const Request& r) {
        if (r.header("X-Quarven") != "1") return Reply::json({{"error", "missing X-Quarven header"}}, 400);
        const std::string action = r.path.substr(r.path.rfind('/') + 1);
        if (action == "like") {
            if (!service.bearer_player(r)) return Reply::json({{"error", "invalid token"}}, 401);
            return Reply::json({{"likes", r.method == "POST" ? 1 : 0}, {"liked", r.method == "POST"}});
        }
        // Past this point only a POST with an object body goes on. An unknown action therefore
        // gets 404 with such a body, but 400 without one.
        if (r.method != "POST" || !community_body(r).is_object()) return Reply::json({{"error", "bad request"}}, 400);
        if (action == "report") return Reply::json({{"ok", true}});
        if (action == "apply") return Reply::json({{"applies", 1}});
        if (action == "download") return Reply::json({{"downloads", 1}});
        return Reply::json({{"error", "not found"}}, 404);
    };
    service.server.on_prefix("POST", "/v1/gallery/", change);
    service.server.on_prefix("DELETE", "/v1/gallery/", change);
}

void Community::store_as_usual() {
    LauncherService& service = service_;
    service.server.on("GET", "/v1/store", Reply::json({{"currency", "EUR"}, {"online", true}, {"packages", Json::array({
        {{"id", "credits-500"}, {"name", "500 credits"}, {"credits", 500}, {"price", 4.99}, {"kind", "credits"}}})}}));
    service.server.on("POST", "/v1/store/checkout", [&service](const Request& r) {
        // The checks run in a fixed order, header, token, then package, so a request wrong in
        // several ways gets the status of the first. The package id isn't compared with the offer
        // above, so a test may check out an id the store doesn't list.
        if (r.header("X-Quarven") != "1") return Reply::json({{"error", "missing X-Quarven header"}}, 400);
        if (!service.bearer_player(r)) return Reply::json({{"error", "invalid token"}}, 401);
        const Json body = community_body(r);
        if (!body.is_object() || !body.contains("packageId")) return Reply::json({{"error", "no package"}}, 400);
        return Reply::json({{"url", "https://checkout.tebex.io/checkout/" + body["packageId"].get<std::string>()}});
    });
}

}  // namespace fake
