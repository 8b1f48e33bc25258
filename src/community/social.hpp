// The community features of the launcher service: friends, invites, presence, chat and
// cosmetics. Every changing request is signed with the player's Minecraft key pair and goes out through one function,
// signed_post; the answers are passed on to the page, or turned into one sentence for the user.
// The only state kept here is the switch that lets friends see the player's server.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonutil_fields.hpp"

namespace social {

struct Friend {
    std::string uuid;
    std::string name;
    bool online = false;
    std::optional<std::string> server;
    std::optional<std::string> mc;
    bool supporter = false;
    bool vip = false;
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("uuid", &Friend::uuid), jsonutil::field("name", &Friend::name),
        jsonutil::field("online", &Friend::online), jsonutil::field("server", &Friend::server),
        jsonutil::field("mc", &Friend::mc), jsonutil::field("supporter", &Friend::supporter),
        jsonutil::field("vip", &Friend::vip));
    bool operator==(const Friend&) const = default;
};

struct ServerInvite {
    std::string uuid;
    std::string name;
    std::string address;
    std::string mc;
    std::string server;
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("uuid", &ServerInvite::uuid), jsonutil::field("name", &ServerInvite::name),
        jsonutil::field("address", &ServerInvite::address), jsonutil::field("mc", &ServerInvite::mc),
        jsonutil::field("server", &ServerInvite::server));
    bool operator==(const ServerInvite&) const = default;
};

struct FriendLists {
    std::vector<Friend> friends;
    std::vector<Friend> incoming;
    std::vector<Friend> outgoing;
    std::vector<ServerInvite> invites;
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("friends", &FriendLists::friends), jsonutil::field("incoming", &FriendLists::incoming),
        jsonutil::field("outgoing", &FriendLists::outgoing), jsonutil::field("invites", &FriendLists::invites));
    bool operator==(const FriendLists&) const = default;
};

struct FriendRequestResult {
    std::string status;
    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("status", &FriendRequestResult::status));
};

struct BuyResult {
    std::int64_t credits = 0;
    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("credits", &BuyResult::credits));
};

struct BuySetResult {
    std::int64_t credits = 0;
    std::vector<std::string> unlocked;
    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("credits", &BuySetResult::credits),
                                                    jsonutil::field("unlocked", &BuySetResult::unlocked));
};

struct EquipResult {
    std::optional<std::string> equipped;
    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("equipped", &EquipResult::equipped));
};

struct SocialSettings {
    bool shareServer = true;
    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("shareServer", &SocialSettings::shareServer));
};

// Signs a body for `context` and `extras`, adds `fields` to it (a field replaces a signed member
// of the same name) and posts it to the launcher service's `path`. The answer of a 200 whose
// "ok" isn't false; anything else throws UserError with the user's sentence. `label` names the
// request in log lines. Blocking. (`fields` is a cloud::SortedJson, keys in order.)
Json signed_post(nlohmann::json fields, std::string_view label, std::string_view path, std::string_view context,
                 const std::vector<std::string>& extras);

// The sentence for a failed answer; some cases also write a log line.
std::string refused(std::string_view label, std::uint16_t status, const Json& answer);

// A cosmetic item or set id, trimmed; throws UserError "Unknown item." for anything but up to
// 48 ASCII letters, digits, "-" and "_".
std::string clean_id(std::string_view text);

// The anonymous key of a player (by dashed UUID): SHA-256 of the build's salt and the
// lower-cased text, in hexadecimal.
std::string user_hash(std::string_view text);

// Whether friends may see the server the player is on (social.json); true when unreadable.
bool load_settings();
// Stores the switch. Throws UserError.
SocialSettings set_share_server(bool value);

// The player's friends, requests and invites, as the service has them. Throws UserError.
FriendLists friends_sync();
// The lists of a friends answer; what isn't there, or isn't a list, is empty.
FriendLists lists(const Json& answer);
std::vector<Friend> friend_list(const Json& array);

// A presence text: trimmed, and empty unless it has 1 to `limit` bytes of ASCII letters,
// digits and "-.:[]_".
std::string clean_presence(std::string_view text, std::size_t limit);

// The signed-in player's wardrobe, as the service sends it (a plain GET keyed by user_hash).
// Throws UserError.
Json cosmetics_get();
BuyResult cosmetics_buy(std::string_view item);
BuySetResult cosmetics_buy_set(std::string_view set);
EquipResult cosmetics_equip(std::string_view slot, std::string_view id);

// The parts of a purchase or wear answer the launcher keeps.
std::int64_t credits_of(const Json& answer);
std::vector<std::string> unlocked_of(const Json& answer);
std::optional<std::string> equipped_of(const Json& answer, const std::string& sent);

}  // namespace social
