// Friends, friend requests, server invites and the presence the player shares with friends.
#include <algorithm>

#include "account/auth_session.hpp"
#include "account/cloud.hpp"
#include "community/social.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/jsonutil.hpp"
#include "core/text.hpp"

namespace social {
namespace {

// Both limits are in bytes and apply after trimming; a longer text is sent as empty, not cut.
constexpr std::size_t FRIENDS_SERVER_MAX = 255;
constexpr std::size_t FRIENDS_MC_MAX = 32;
constexpr std::string_view FRIENDS_NOT_A_NAME =
    "That isn't a Minecraft name. Names have 3 to 16 letters, digits or underscores.";
constexpr std::string_view FRIENDS_UNKNOWN_PLAYER = "That player isn't known.";

[[noreturn]] void friends_fail(std::string_view sentence) {
    throw errors::UserError(std::string(sentence));
}

// The result refers into `answer`, which must outlive it, or to the static empty array. That array
// is static so that the reference stays valid after the return.
const Json& friends_array(const Json& answer, std::string_view key) {
    static const Json NONE = Json::array();
    const Json* found = jsonutil::find_member(&answer, key);
    return found && found->is_array() ? *found : NONE;
}

// Strict about the type: 1 or "true" counts as false, just like a missing member.
bool friends_flag(const Json& element, std::string_view key) {
    const Json* found = jsonutil::find_member(&element, key);
    return found && found->is_boolean() && found->get<bool>();
}

// A text member trimmed; none when missing, not a text or blank.
std::optional<std::string> friends_trimmed(const Json& element, const char* key) {
    const std::string* text = cloud::detail::text_member(&element, key);
    if (!text) return std::nullopt;
    const std::string_view trimmed = text::trim_unicode(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Unlike friends_trimmed, this keeps the text as sent, blanks included, and gives "" when there is
// none.
std::string friends_text(const Json& element, const char* key) {
    const std::string* text = cloud::detail::text_member(&element, key);
    return text ? *text : std::string();
}

// Only ASCII passes, so the size in bytes is also the number of characters.
bool friends_name_ok(std::string_view name) {
    return name.size() >= 3 && name.size() <= 16 && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
           });
}

FriendRequestResult friends_request(std::string_view given) {
    const std::string name(text::trim_unicode(given));
    // The name is checked before the session is asked for, so a mistyped one fails without any
    // account work.
    if (!friends_name_ok(name)) friends_fail(FRIENDS_NOT_A_NAME);
    const auth::Session session = auth::ensure_session();
    // Compared without regard to case, so "player1" is also recognised as Player1's own name.
    if (text::equal_ci(name, session.profile.name)) friends_fail("That's you. Pick someone else.");
    const Json answer = signed_post({{"name", name}, {"self", session.profile.name}}, "Friend request",
                                    "/v1/friends/request", "quarven-friend-v1", {name});
    const std::string* status = cloud::detail::text_member(&answer, "status");
    // An accepted request whose answer has no "status" text is reported as "sent".
    return {status ? *status : std::string("sent")};
}

FriendLists friends_respond(const std::string& action, std::string_view other) {
    // Both the action and the player are checked before signing, as both end up in the signed
    // extras.
    if (action != "accept" && action != "decline" && action != "remove") friends_fail("Unknown friend action.");
    const auto uuid = cloud::dashed_uuid(other);
    if (!uuid) friends_fail(FRIENDS_UNKNOWN_PLAYER);
    // The answer to this request already holds the new lists, so no separate sync follows.
    return lists(signed_post({{"action", action}, {"other", *uuid}}, "Friend answer", "/v1/friends/respond",
                             "quarven-friend-respond-v1", {action, *uuid}));
}

void friends_invite(const std::string& target, const std::string& address, const std::string& mc,
                    const std::string& server) {
    signed_post({{"target", target}, {"address", address}, {"mc", mc}, {"server", server}}, "Invite",
                "/v1/friends/invite", "quarven-invite-v1", {target, address});
}

FriendLists friends_invite_dismiss(const std::string& from) {
    // This answer isn't used, so the lists come from a second signed request. If the dismissal is
    // refused, signed_post throws and the sync never runs.
    signed_post({{"from", from}}, "Invite", "/v1/friends/invite/dismiss", "quarven-invite-dismiss-v1", {from});
    return friends_sync();
}

void friends_presence(std::string_view server_given, std::string_view mc_given) {
    // With sharing off the request still goes out, with an empty server and the version as usual.
    // The switch is read from disk each time, so a change counts from the next presence on.
    const std::string server = load_settings() ? clean_presence(server_given, FRIENDS_SERVER_MAX) : std::string();
    const std::string mc = clean_presence(mc_given, FRIENDS_MC_MAX);
    // The cleaned texts go into both the fields and the extras, so the signature covers exactly
    // what is sent.
    signed_post({{"server", server}, {"mc", mc}}, "Presence", "/v1/friends/presence", "quarven-presence-v1",
                {server, mc});
}

const commands::Arg<std::string> FRIENDS_NAME{"name"};
const commands::Arg<std::string> FRIENDS_MC{"mc"};
const commands::Arg<std::string> FRIENDS_SERVER{"server"};

void register_friends_commands(commands::Table& table) {
    table.task("friends_sync", commands::page::social_api("friendsSync"), [] { return friends_sync(); });
    table.task("friends_request", commands::page::social_api("friendsRequest"), FRIENDS_NAME,
               [](const std::string& name) { return friends_request(name); });
    table.task("friends_respond", commands::page::social_api("friendsRespond"), commands::Arg<std::string>{"action"},
               commands::Arg<std::string>{"other"},
               [](const std::string& action, const std::string& other) { return friends_respond(action, other); });
    // The arguments reach friends_invite by position, so the page's "name" becomes `target`. All
    // four are strings: a changed order would still compile and mix them up.
    table.task("friends_invite", commands::page::social_api("friendsInvite"), FRIENDS_NAME,
               commands::Arg<std::string>{"address"}, FRIENDS_MC, FRIENDS_SERVER,
               friends_invite);
    table.task("friends_invite_dismiss", commands::page::social_api("friendsInviteDismiss"),
               commands::Arg<std::string>{"from"}, friends_invite_dismiss);
    // Server comes before mc here, the reverse of friends_invite, to match the lambda's
    // parameters.
    table.task("friends_presence", commands::page::social_api("friendsPresence"), FRIENDS_SERVER, FRIENDS_MC,
               [](const std::string& server, const std::string& mc) { friends_presence(server, mc); });
    // Registered as immediate, unlike its neighbours: it reads one small local file and sends
    // nothing.
    table.immediate("social_settings", commands::page::social_api("socialSettings"),
                    [] { return SocialSettings{load_settings()}; });
    // The page gets back the stored value, and only after the file was written; a failed write
    // throws instead.
    table.task("social_set_share_server", commands::page::social_api("socialSetShareServer"),
               commands::Arg<bool>{"shareServer"}, set_share_server);
}

// Built at program start; without this object none of the friends commands would be registered.
const commands::Registration REG_SOCIAL_FRIENDS(register_friends_commands);

}  // namespace

FriendLists friends_sync() {
    // There are no fields to add, so the posted body is just the signed one.
    return lists(signed_post(cloud::SortedJson::object(), "Friends sync", "/v1/friends/sync", "quarven-friends-v1", {}));
}

std::vector<Friend> friend_list(const Json& array) {
    std::vector<Friend> out;
    if (!array.is_array()) return out;
    for (const Json& element : array) {
        const std::string* uuid = cloud::detail::text_member(&element, "uuid");
        // An entry without a uuid text is skipped and the rest are kept: of {"uuid":"a"} and
        // {"name":"b"} only the first stays. Order and duplicates are left as the service sent
        // them.
        if (!uuid) continue;
        out.push_back(Friend{.uuid = *uuid,
                             .name = friends_text(element, "name"),
                             .online = friends_flag(element, "online"),
                             .server = friends_trimmed(element, "server"),
                             .mc = friends_trimmed(element, "mc"),
                             .supporter = friends_flag(element, "supporter"),
                             .vip = friends_flag(element, "vip")});
    }
    return out;
}

FriendLists lists(const Json& answer) {
    // Each list is read on its own, so a missing or malformed "incoming" leaves the other lists
    // intact.
    FriendLists out{.friends = friend_list(friends_array(answer, "friends")),
                    .incoming = friend_list(friends_array(answer, "incoming")),
                    .outgoing = friend_list(friends_array(answer, "outgoing")),
                    .invites = {}};
    // Invites aren't filtered as friends are: one without a uuid stays in the list with an empty
    // text there.
    for (const Json& element : friends_array(answer, "invites"))
        out.invites.push_back(ServerInvite{.uuid = friends_text(element, "uuid"),
                                           .name = friends_text(element, "name"),
                                           .address = friends_text(element, "address"),
                                           .mc = friends_text(element, "mc"),
                                           .server = friends_text(element, "server")});
    return out;
}

}  // namespace social
