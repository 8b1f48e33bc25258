// Player heads: the skin texture of any player, by name or UUID, as a PNG data URL. Textures
// come from Mojang (name lookup, session-server profile, texture host) and are kept in
// heads/<player key>.png, current for 6 hours. At most 4 lookups run at once; after a 429 from
// Mojang no request goes there for 60 seconds, and lookups answer from a cached copy of any
// age or, with none, from two public avatar services.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/jsonutil_fields.hpp"

namespace commands {
class Table;
}

namespace heads {

inline constexpr std::chrono::seconds FRESH_FOR{21600};
inline constexpr std::chrono::seconds BLOCK_FOR{60};
inline constexpr std::size_t MIN_SKIN_BYTES = 25;
inline constexpr std::size_t MAX_SKIN_BYTES = 2097152;
inline constexpr std::size_t LOOKUP_PERMITS = 4;

// The answer of the name lookup; its "id" is the player's UUID (32 hexadecimal digits).
struct NameLookup {
    std::string id;
    static constexpr std::string_view NAME = "heads::NameLookup";
    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("id", &NameLookup::id, jsonutil::Rule::required));
};

// Unix time in whole seconds (of timing::wall_now) before which no request goes to Mojang.
extern std::atomic<std::int64_t> BLOCKED_UNTIL;

// A counting semaphore that hands out its permits in the order they were asked for.
class Slots {
public:
    explicit Slots(std::size_t permits) : free_(permits) {}
    void acquire();
    void release();
    std::size_t waiting() const;  // callers in acquire that have no permit yet

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::size_t free_;
    std::uint64_t next_ticket_ = 0;  // the ticket the next caller draws
    std::uint64_t serving_ = 0;      // the ticket whose turn it is
};

// The process's lookup permits (LOOKUP_PERMITS), made on first use.
Slots& slots();

// The player key of a text: white space trimmed at both ends, every "-" removed, ASCII
// letters lowered; then 32 hexadecimal digits (a UUID) or 1 to 16 of [a-z0-9_] (a name).
std::optional<std::string> clean_id(std::string_view text);

// data folder / heads / {key}.png; nothing is made.
std::filesystem::path cache_file(std::string_view key);

// The wall clock's time since the file was modified; 0 for a time in the future, nothing
// when the time can't be read.
std::optional<std::chrono::system_clock::duration> age(const std::filesystem::path& path);

// "data:image/png;base64,..."
std::string data_url(std::string_view bytes);

// The skin address of a session-server profile when it lies on a host under Mojang's
// texture domain; "http://" becomes "https://".
std::optional<std::string> skin_url(const Json& profile);

// GET with 8 s for everything; nothing for 204 and 404; a 429 blocks Mojang for 60 s and
// fails with "Mojang is limiting requests". Blocking.
std::optional<Json> mojang_json(const std::string& url);

// Downloads one skin texture (10 s in all): at least 25 bytes, a PNG signature, at most
// 2 MiB, else "not a skin" (the transfer ends as soon as it is too long). Blocking.
std::string get_skin(const std::string& url);

// The texture through Mojang; nothing when the player doesn't exist or has no usable skin.
std::optional<std::string> from_mojang(std::string_view key);

// The texture from the first avatar service that gives one; the second one's failure else.
std::string from_services(std::string_view key);

// The player's skin as a data URL; nothing when there is no such player or skin. Throws
// UserError: "That isn't a player.", or the second avatar service's message when nothing else
// helped. Blocking.
std::optional<std::string> player_skin(std::string_view id);

void register_commands(commands::Table& table);

}  // namespace heads
