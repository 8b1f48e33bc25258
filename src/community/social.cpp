/*
 * Posts the signed requests of the community commands and holds the helpers they share.
 * signed_post merges a request's fields into a signed body and returns the service's answer, or
 * throws the sentence that refused picks from the status and the given reason. The sharing switch
 * lives in social.json alone and is read from there on each call, so no copy in memory can go
 * stale.
 */
#include "community/social.hpp"

#include <filesystem>
#include <system_error>

#include "account/cloud.hpp"
#include "build_settings.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "net/net_hash.hpp"

namespace social {
namespace {

constexpr std::string_view SOCIAL_FILE = "social.json";
constexpr std::size_t ID_MAX = 48;

std::filesystem::path social_file() {
    return paths::data_dir() / SOCIAL_FILE;
}

bool social_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Colons and brackets let a port or an IPv6 address through, as in "[::1]:25565".
bool social_presence_char(char c) {
    return social_id_char(c) || c == '.' || c == ':' || c == '[' || c == ']';
}

bool social_has_any(std::string_view text, std::initializer_list<std::string_view> words) {
    for (const auto word : words)
        if (text.find(word) != std::string_view::npos) return true;
    return false;
}

}  // namespace

Json signed_post(cloud::SortedJson fields, std::string_view label, std::string_view path, std::string_view context,
                 const std::vector<std::string>& extras) {
    cloud::SortedJson body = cloud::signed_body_with(context, extras);
    // The fields join after signing, so the signature covers a value only when the caller also
    // lists it in extras.
    if (body.is_object() && fields.is_object())
        for (auto& [key, value] : fields.items()) body[key] = std::move(value);
    const cloud::Posted posted = cloud::post(path, body);
    if (posted.status == 200) {
        // A 200 fails only on a boolean false in "ok"; a missing "ok" or one of another type
        // counts as success.
        const Json* ok = jsonutil::find_member(&posted.value, "ok");
        if (!(ok && ok->is_boolean() && !ok->get<bool>())) return posted.value;
    }
    // A status outside 16 bits becomes 0, which refused treats as a server that is down. A bare
    // cast would wrap instead: 65736 would turn into 200.
    const auto status = static_cast<std::uint16_t>(posted.status < 0 || posted.status > 0xffff ? 0 : posted.status);
    throw errors::UserError(refused(label, status, posted.value));
}

std::string refused(std::string_view label, std::uint16_t status, const Json& answer) {
    const std::string* given = cloud::detail::text_member(&answer, "reason");
    const std::string reason = given ? std::string(text::trim_unicode(*given)) : std::string();
    if (status == 0 || status >= 500) {
        paths::log(fmt::format("{}: the Quarven website answered {}", label, status));
        return "The Quarven server is down right now. Try again later.";
    }
    // A 403 has two meanings here: without a reason, or with one about the signature, it gets the
    // general website sentence; with another reason it falls through and that reason is shown.
    if (status == 403 &&
        (reason.empty() ||
         social_has_any(text::ascii_lower(reason), {"certificate", "signature", "clock", "not verified", "replay"})))
        return cloud::website_error(403, answer);
    if (status == 429) return cloud::website_error(429, answer);
    if (reason.empty()) return fmt::format("The Quarven website answered with an error ({}).", status);
    paths::log(fmt::format("{} refused ({}): {}", label, status, reason));
    std::string sentence = reason;
    // The reason isn't empty at this point, so its first character exists. "already owned" becomes
    // "Already owned."
    if (static_cast<unsigned char>(sentence[0]) < 0x80 && sentence[0] >= 'a' && sentence[0] <= 'z')
        sentence[0] = static_cast<char>(sentence[0] - 'a' + 'A');
    if (!sentence.ends_with('.') && !sentence.ends_with('!') && !sentence.ends_with('?')) sentence += '.';
    return sentence;
}

// An empty text passes: the buying functions refuse it themselves, while cosmetics_equip uses it
// to take an item off.
std::string clean_id(std::string_view text) {
    const std::string_view id = text::trim_unicode(text);
    if (id.size() > ID_MAX) throw errors::UserError("Unknown item.");
    for (const char c : id)
        if (!social_id_char(c)) throw errors::UserError("Unknown item.");
    return std::string(id);
}

std::string user_hash(std::string_view text) {
    net::Hasher hasher(net::HashKind::Sha256);
    // Salt first, then text: swapping the two updates would change the hash of every player.
    hasher.update(QUARVEN_USER_HASH_SALT);
    hasher.update(text::ascii_lower(text));
    return hasher.finish().value();
}

bool load_settings() {
    const auto text = files::read_regular(social_file(), files::RECORD_MAX);
    if (!text) return true;
    const auto read = jsonutil::parse_as<SocialSettings>(*text);
    return read ? read->shareServer : true;
}

SocialSettings set_share_server(bool value) {
    const SocialSettings settings{value};
    const std::string bytes = jsonutil::pretty(Json(settings));
    std::error_code ec;
    std::filesystem::create_directories(paths::make_data_dir(), ec);
    if (ec) throw errors::UserError("Couldn't create the data folder.");
    // Whole or not at all: a cut file would read as sharing on.
    try {
        files::write_atomic(social_file(), bytes);
    } catch (const std::exception& e) {
        paths::log_quiet(fmt::format("social.json not written: {}", errors::reason(e)));
        throw errors::UserError("Couldn't save the settings.");
    }
    return settings;
}

std::string clean_presence(std::string_view text, std::size_t limit) {
    const std::string_view trimmed = text::trim_unicode(text);
    if (trimmed.empty() || trimmed.size() > limit) return {};
    // One character outside the set empties the whole text instead of being dropped: "my server"
    // gives "" because of the space.
    for (const char c : trimmed)
        if (!social_presence_char(c)) return {};
    return std::string(trimmed);
}

}  // namespace social
