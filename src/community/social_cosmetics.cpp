// Cosmetics: the wardrobe is read with a plain GET keyed by the player's anonymous hash;
// buying and wearing go out signed. The service owns the wardrobe: nothing is kept here.
#include <array>
#include <limits>

#include "account/auth_session.hpp"
#include "account/cloud.hpp"
#include "community/social.hpp"
#include "core/commands.hpp"
#include "core/endpoints.hpp"
#include "core/errors.hpp"
#include "core/jsonutil.hpp"
#include "net/net_client.hpp"

namespace social {
namespace {

struct CosmeticsSlot {
    std::string_view slot;  // also the request's one field
    std::string_view path;
    std::string_view context;
};

// The cape's path has no slot suffix: it was the first slot.
constexpr std::array<CosmeticsSlot, 5> COSMETICS_SLOTS{{
    {"hat", "/v1/cosmetics/equip-hat", "quarven-hat-v1"},
    {"accessory", "/v1/cosmetics/equip-accessory", "quarven-accessory-v1"},
    {"pet", "/v1/cosmetics/equip-pet", "quarven-pet-v1"},
    {"killEffect", "/v1/cosmetics/equip-kill-effect", "quarven-killeffect-v1"},
    {"cape", "/v1/cosmetics/equip", "quarven-cape-v1"},
}};

void register_cosmetics_commands(commands::Table& table) {
    // The wardrobe is the service's JSON, passed through unread.
    table.task("cosmetics_get", commands::page::social_api("cosmeticsGet"), [] { return cosmetics_get(); });
    table.task("cosmetics_buy", commands::page::social_api("cosmeticsBuy"), commands::Arg<std::string>{"item"},
               cosmetics_buy);
    table.task("cosmetics_buy_set", commands::page::social_api("cosmeticsBuySet"), commands::Arg<std::string>{"set"},
               cosmetics_buy_set);
    table.task("cosmetics_equip", commands::page::social_api("cosmeticsEquip"), commands::Arg<std::string>{"slot"},
               commands::Arg<std::string>{"id"},
               [](const std::string& slot, const std::string& id) { return cosmetics_equip(slot, id); });
}

const commands::Registration REG_SOCIAL_COSMETICS(register_cosmetics_commands);

}  // namespace

Json cosmetics_get() {
    const auth::Session session = auth::ensure_session();
    const auto uuid = cloud::dashed_uuid(session.profile.id);
    if (!uuid) throw errors::UserError("This account has no Minecraft profile.");
    // No token and no signature: the wardrobe is public to whoever knows the hash.
    net::Request request{.url = endpoints::url(endpoints::LAUNCHER_SERVICE, "/v1/cosmetics?user=" + user_hash(*uuid))};
    const cloud::detail::Answer answer = cloud::detail::send(std::move(request), cloud::UNREACHABLE);
    Json body = cloud::detail::json_or_null(answer);
    if (answer.status == 200 && body.is_object()) return body;
    throw errors::UserError(refused("Cosmetics", static_cast<std::uint16_t>(answer.status), body));
}

BuyResult cosmetics_buy(std::string_view item) {
    const std::string id = clean_id(item);
    if (id.empty()) throw errors::UserError("Unknown item.");
    const Json answer = signed_post({{"item", id}}, "Buying", "/v1/cosmetics/buy", "quarven-buy-v1", {id});
    return BuyResult{credits_of(answer)};
}

BuySetResult cosmetics_buy_set(std::string_view set) {
    const std::string id = clean_id(set);
    if (id.empty()) throw errors::UserError("Unknown set.");
    const Json answer = signed_post({{"set", id}}, "Buying a set", "/v1/cosmetics/buy-set", "quarven-buy-set-v1", {id});
    return BuySetResult{credits_of(answer), unlocked_of(answer)};
}

EquipResult cosmetics_equip(std::string_view slot, std::string_view id) {
    const std::string clean = clean_id(id);  // an empty id takes the slot's item off
    for (const CosmeticsSlot& row : COSMETICS_SLOTS) {
        if (row.slot != slot) continue;
        const Json answer = signed_post({{std::string(row.slot), clean}}, "Wearing", row.path, row.context, {clean});
        return EquipResult{equipped_of(answer, clean)};
    }
    throw errors::UserError("Unknown cosmetics slot.");
}

std::int64_t credits_of(const Json& answer) {
    const Json* credits = jsonutil::find_member(&answer, "credits");
    if (!credits) return 0;
    if (credits->is_number_integer() && !credits->is_number_unsigned()) return credits->get<std::int64_t>();
    if (credits->is_number_unsigned() && credits->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(credits->get<std::uint64_t>());
    return 0;
}

std::vector<std::string> unlocked_of(const Json& answer) {
    std::vector<std::string> out;
    const Json* unlocked = jsonutil::find_member(&answer, "unlocked");
    if (!unlocked || !unlocked->is_array()) return out;
    for (const Json& item : *unlocked)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

std::optional<std::string> equipped_of(const Json& answer, const std::string& sent) {
    const Json* equipped = jsonutil::find_member(&answer, "equipped");
    if (!equipped || equipped->is_null()) return std::nullopt;
    if (equipped->is_string() && !equipped->get<std::string>().empty()) return equipped->get<std::string>();
    // Whatever else the service sent, the slot now holds what was asked for.
    if (sent.empty()) return std::nullopt;
    return sent;
}

}  // namespace social
