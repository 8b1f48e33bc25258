/*
 * Answers the player_skin command with a skin from the cache, Mojang or an avatar service.
 * player_skin turns the text into a key, tries the cached file, then waits for a permit from Slots
 * and asks from_mojang, which goes from name to UUID to profile to texture. A failure thrown there
 * leads to the old copy or to from_services, while an empty result means no such player or skin
 * and removes the cached file. BLOCKED_UNTIL is shared by the lookups: a 429 in mojang_json sets
 * it, and from_mojang reads it before its first request.
 */
#include "account/heads.hpp"

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <stdexcept>

#include "core/base64.hpp"
#include "core/commands.hpp"
#include "core/endpoints.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/timing.hpp"
#include "net/net_client.hpp"

namespace heads {

// Starts at 0, a time long past, so nothing is blocked until a 429 arrives. Atomic because several
// lookups may read and write it at once without a lock.
std::atomic<std::int64_t> BLOCKED_UNTIL{0};

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds MOJANG_LIMIT = 8s;
constexpr std::chrono::milliseconds SKIN_LIMIT = 10s;
// Eight bytes, none of them zero, so the view built from the literal covers the whole signature.
constexpr std::string_view PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";
constexpr const char* LIMITED = "Mojang is limiting requests";
constexpr const char* NOT_A_SKIN = "not a skin";

// Whole seconds, the unit of BLOCKED_UNTIL. A 429 in second 1000 stores 1060, and as from_mojang
// tests with "less than", a lookup in second 1060 goes out again.
std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(timing::wall_now().time_since_epoch()).count();
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_uuid(std::string_view s) {
    return s.size() == 32 && std::all_of(s.begin(), s.end(), is_hex);
}

// A cached or downloaded file that may be a skin texture.
bool is_png(std::string_view bytes) {
    return bytes.size() >= MIN_SKIN_BYTES && bytes.starts_with(PNG_SIGNATURE);
}

std::runtime_error status_error(const std::string& url, int status) {
    return std::runtime_error(fmt::format("{} answered {}", url, net::status_text(status)));
}

struct Got {
    int status = 0;
    bool too_long = false;  // the transfer was ended past max_bytes
};

// One GET within `limit` (the whole request), no header of its own. The body goes to `body`,
// read only below status 400 and no further than max_bytes. Throws the client's TransferError.
Got get(const std::string& url, std::chrono::milliseconds limit, std::size_t max_bytes, std::string& body) {
    Got got;
    net::client().send(
        net::Request{.url = url, .limit = limit},
        [&](const net::Head& head) {
            got.status = head.status;
            // Returning false stops at the head, so the body of an error isn't read; the status is
            // already kept for the caller.
            return head.status < 400;
        },
        [&](std::string_view piece) {
            // Tested before appending, so body never grows past max_bytes: with 100 allowed and 90
            // held, a piece of 10 still fits, while one of 11 is dropped whole and ends the
            // transfer.
            got.too_long = body.size() + piece.size() > max_bytes;
            if (!got.too_long) body.append(piece);
            return !got.too_long;
        });
    return got;
}

using jsonutil::find_member;

// "textures" / "SKIN" / "url" of the decoded textures property.
std::optional<std::string> texture_address(const Json& textures) {
    const Json* at = &textures;
    // Each key is looked up in the node found by the one before, and a missing level returns
    // before the null pointer is used.
    for (const char* key : {"textures", "SKIN", "url"})
        if (!(at = find_member(*at, key))) return std::nullopt;
    if (!at->is_string()) return std::nullopt;
    return at->get<std::string>();
}

// Holds one permit while it lives, so every way out of player_skin after it, by return or throw,
// gives the permit back. A copy would release the same permit twice, so copying is deleted.
class Permit {
public:
    explicit Permit(Slots& slots) : slots_(slots) { slots_.acquire(); }
    ~Permit() { slots_.release(); }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;

private:
    Slots& slots_;
};

}  // namespace

// Tickets keep the order of arrival. With 4 permits and 5 callers, tickets 0 to 3 pass and leave
// serving_ at 4 and free_ at 0; the caller with ticket 4 sees its turn but waits for a release,
// and waiting() gives 5 - 4 = 1.
void Slots::acquire() {
    std::unique_lock lock(m_);
    const std::uint64_t ticket = next_ticket_++;
    cv_.wait(lock, [&] { return serving_ == ticket && free_ > 0; });
    ++serving_;
    --free_;
    cv_.notify_all();  // the next in line may find a permit too
}

void Slots::release() {
    {
        std::lock_guard lock(m_);
        ++free_;
    }
    // Wakes all waiters, because only the one whose ticket is being served can go on. A single
    // wake-up could reach another caller, which would sleep again and leave the permit idle.
    cv_.notify_all();
}

std::size_t Slots::waiting() const {
    std::lock_guard lock(m_);
    return static_cast<std::size_t>(next_ticket_ - serving_);
}

Slots& slots() {
    static Slots* s = new Slots(LOOKUP_PERMITS);  // never destroyed: tasks may hold it at exit
    return *s;
}

// " Ab-Cd_1 " becomes "abcd_1", and a dashed UUID of 36 characters becomes its 32 digits, so
// different spellings share one cached file. The allowed characters leave out slashes and dots,
// which lets cache_file use the key as a file name.
std::optional<std::string> clean_id(std::string_view text) {
    std::string key;
    for (const char c : text::trim_unicode(text))
        if (c != '-') key += c;
    key = text::ascii_lower(key);
    if (is_uuid(key)) return key;
    const bool name = !key.empty() && key.size() <= 16 && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
    if (name) return key;
    return std::nullopt;
}

std::filesystem::path cache_file(std::string_view key) {
    return paths::data_dir() / "heads" / fmt::format("{}.png", key);
}

std::optional<std::chrono::system_clock::duration> age(const std::filesystem::path& path) {
    const auto st = files::stat(path);
    if (!st) return std::nullopt;
    const auto since = timing::wall_now() - st->modified;
    return since.count() < 0 ? std::chrono::system_clock::duration::zero() : since;
}

std::string data_url(std::string_view bytes) {
    return "data:image/png;base64," + base64::encode(bytes);
}

// The first property named "textures" holds Base64 around a JSON text. A bad encoding, unreadable
// JSON or a missing member gives nothing rather than a failure, so the caller treats the player as
// having no usable skin.
std::optional<std::string> skin_url(const Json& profile) {
    const Json* properties = find_member(profile, "properties");
    if (!properties || !properties->is_array()) return std::nullopt;
    const Json* textures = nullptr;
    for (const Json& p : *properties) {
        const Json* name = find_member(p, "name");
        if (name && name->is_string() && name->get_ref<const std::string&>() == "textures") {
            textures = &p;
            break;
        }
    }
    const Json* value = textures ? find_member(*textures, "value") : nullptr;
    if (!value || !value->is_string()) return std::nullopt;
    const auto decoded = base64::decode(value->get_ref<const std::string&>());
    if (!decoded) return std::nullopt;
    std::optional<std::string> url;
    try {
        url = texture_address(jsonutil::parse(*decoded));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!url) return std::nullopt;

    const auto scheme = url->find("://");
    if (scheme == std::string::npos) return std::nullopt;
    std::string_view host = std::string_view(*url).substr(scheme + 3);
    host = host.substr(0, host.find("://"));
    host = host.substr(0, host.find('/'));
    // Only a plain host name: in "evil.test?.minecraft.net" the test below would see the
    // texture domain while the request went to evil.test.
    if (host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") != std::string_view::npos)
        return std::nullopt;
    // The added dot makes the match start at a label: for a domain example.net, "a.example.net"
    // passes and "badexample.net" doesn't.
    if (!host.ends_with("." + endpoints::host(endpoints::MOJANG_TEXTURES))) return std::nullopt;
    if (const auto plain = url->find("http://"); plain != std::string::npos) url->replace(plain, 7, "https://");
    return url;
}

std::optional<Json> mojang_json(const std::string& url) {
    std::string body;
    const Got got = get(url, MOJANG_LIMIT, net::MAX_JSON_BYTES, body);
    if (got.status == 204 || got.status == 404) return std::nullopt;
    // Has to come before the general test for 400 and above, which would throw without setting the
    // block.
    if (got.status == 429) {
        BLOCKED_UNTIL.store(unix_now() + BLOCK_FOR.count());
        throw std::runtime_error(LIMITED);
    }
    if (got.status >= 400) throw status_error(url, got.status);
    // The body was cut short in this case, so it is refused before the parser sees it.
    if (got.too_long) throw std::runtime_error(fmt::format("the answer of {} is larger than {} bytes", url, net::MAX_JSON_BYTES));
    return jsonutil::parse(body);
}

std::string get_skin(const std::string& url) {
    std::string body;
    const Got got = get(url, SKIN_LIMIT, MAX_SKIN_BYTES, body);
    if (got.status >= 400) throw status_error(url, got.status);
    if (got.too_long || !is_png(body)) throw std::runtime_error(NOT_A_SKIN);
    return body;
}

std::optional<std::string> from_mojang(std::string_view key) {
    if (unix_now() < BLOCKED_UNTIL.load()) throw std::runtime_error(LIMITED);
    std::string uuid(key);
    // A name has at most 16 characters and a UUID has 32, so the length tells them apart; a UUID
    // skips the name lookup and saves one request.
    if (!is_uuid(key)) {
        const auto found = mojang_json(endpoints::url(endpoints::MINECRAFT_SERVICES, fmt::format("/minecraft/profile/lookup/name/{}", key)));
        if (!found) return std::nullopt;
        uuid = jsonutil::read<NameLookup>(*found).id;
        // It becomes part of the next address: only the UUID it is meant to be.
        if (!is_uuid(uuid)) throw std::runtime_error("the name lookup answered an id that isn't a UUID");
    }
    const auto profile = mojang_json(endpoints::url(endpoints::MOJANG_SESSION, fmt::format("/session/minecraft/profile/{}", uuid)));
    if (!profile) return std::nullopt;
    const auto url = skin_url(*profile);
    if (!url) return std::nullopt;
    return get_skin(*url);
}

std::string from_services(std::string_view key) {
    // Keeps the latest failure beyond its catch block, so that it can be thrown again once both
    // services have failed.
    std::exception_ptr error = std::make_exception_ptr(std::runtime_error("no skin service answered"));
    for (const auto* service : {&endpoints::SKIN_SERVICE_1, &endpoints::SKIN_SERVICE_2}) {
        try {
            return get_skin(endpoints::url(*service, fmt::format("/skin/{}", key)));
        } catch (const std::exception&) {
            error = std::current_exception();
        }
    }
    std::rethrow_exception(error);
}

std::optional<std::string> player_skin(std::string_view id) {
    const auto key = clean_id(id);
    if (!key) throw errors::UserError("That isn't a player.");
    const auto file = cache_file(*key);

    std::optional<std::string> stale;
    // A file that is unreadable or doesn't look like a PNG counts as no cached copy at all. A good
    // one that is 6 hours old or more becomes the fallback in stale.
    if (auto bytes = files::read_regular(file, MAX_SKIN_BYTES); bytes && is_png(*bytes)) {
        const auto old = age(file);
        if (old && *old < FRESH_FOR) return data_url(*bytes);
        stale = std::move(bytes);
    }

    // Taken after the cache test, so a fresh copy is served without queueing. It is held until the
    // function returns, through the downloads and the write of the file.
    const Permit permit(slots());
    std::optional<std::string> found;
    try {
        found = from_mojang(*key);
    } catch (const std::exception&) {
        // Mojang's failure is never shown: a copy of any age, else the avatar services.
        if (stale) return data_url(*stale);
        try {
            return data_url(from_services(*key));
        } catch (const std::exception& e) {
            throw errors::UserError(e.what());
        }
    }
    std::error_code ec;
    if (!found) {
        std::filesystem::remove(file, ec);
        return std::nullopt;
    }
    // Whole or not at all: a torn file would be served by the next call.
    try {
        std::filesystem::create_directories(file.parent_path(), ec);
        files::write_atomic(file, *found);
    } catch (const std::exception&) {
    }
    return data_url(*found);
}

void register_commands(commands::Table& table) {
    table.task("player_skin", commands::page::api("playerSkin"), commands::Arg<std::string>{"id"},
               [](const std::string& id) { return player_skin(id); });
}

namespace {
const commands::Registration REG_HEADS(register_commands);
}

}  // namespace heads
