// The level.dat reader: one gzip member, at most 16 MiB inflated, nesting at most 64 deep,
// and every count checked before anything is skipped, so no file can make it allocate from a
// count or run off the end.
#include "core/files.hpp"
#include "core/gzip.hpp"
#include "core/text.hpp"
#include "world/worlds.hpp"

namespace worlds {
namespace {

constexpr const char* ENDS_EARLY = "level.dat ends early";
constexpr const char* BAD_LENGTH = "bad array length";

enum Tag : std::uint8_t {
    END = 0, BYTE, SHORT, INT, LONG, FLOAT, DOUBLE, BYTE_ARRAY, STRING, LIST, COMPOUND, INT_ARRAY, LONG_ARRAY
};

std::optional<std::string> mode_of(const Nbt& data) {
    if (const Nbt* h = data.member("hardcore")) {
        if (const auto* v = std::get_if<std::int64_t>(&h->value); v && *v != 0) return "hardcore";
    }
    const Nbt* g = data.member("GameType");
    const auto* v = g ? std::get_if<std::int64_t>(&g->value) : nullptr;
    if (!v) return std::nullopt;
    switch (*v) {
        case 0: return "survival";
        case 1: return "creative";
        case 2: return "adventure";
        case 3: return "spectator";
        default: return std::nullopt;
    }
}

}  // namespace

const Nbt* Nbt::member(std::string_view name) const {
    const auto* members = std::get_if<Members>(&value);
    if (!members) return nullptr;
    for (const auto& [n, v] : *members)
        if (n == name) return &v;
    return nullptr;
}

std::string_view Reader::take(std::size_t n) {
    if (n > bytes_.size() - pos_) throw LevelError(ENDS_EARLY);
    const std::string_view out = bytes_.substr(pos_, n);
    pos_ += n;
    return out;
}

std::uint64_t Reader::number(std::size_t n) {
    std::uint64_t out = 0;
    for (const char c : take(n)) out = (out << 8) | static_cast<unsigned char>(c);
    return out;
}

// A signed 4-byte count (negative counts as 0), refused when its bytes, `unit` each, would
// exceed the whole inflated length.
std::size_t Reader::count(std::uint64_t unit) {
    const auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(number(4)));
    if (n <= 0) return 0;
    if (static_cast<std::uint64_t>(n) * unit > bytes_.size()) throw LevelError(BAD_LENGTH);
    return static_cast<std::size_t>(n);
}

std::string Reader::string() {
    const auto length = static_cast<std::size_t>(number(2));
    return text::lossy_utf8(take(length));
}

Nbt Reader::payload(std::uint8_t type, int depth) {
    if (depth > MAX_DEPTH) throw LevelError("level.dat is nested too deeply");
    switch (type) {
        case BYTE: return {static_cast<std::int64_t>(static_cast<std::int8_t>(number(1)))};
        case SHORT: return {static_cast<std::int64_t>(static_cast<std::int16_t>(number(2)))};
        case INT: return {static_cast<std::int64_t>(static_cast<std::int32_t>(number(4)))};
        case LONG: return {static_cast<std::int64_t>(number(8))};
        case FLOAT: take(4); return {};
        case DOUBLE: take(8); return {};
        case BYTE_ARRAY: take(count(1)); return {};
        case INT_ARRAY: take(count(4) * 4); return {};
        case LONG_ARRAY: take(count(8) * 8); return {};
        case STRING: return {string()};
        case LIST: {
            const auto element = static_cast<std::uint8_t>(number(1));
            const std::size_t n = count(1);
            for (std::size_t i = 0; i < n; ++i) payload(element, depth + 1);
            return {};
        }
        case COMPOUND: {
            Nbt::Members members;
            for (;;) {
                const auto tag = static_cast<std::uint8_t>(number(1));
                if (tag == END) return {std::move(members)};
                std::string name = string();
                members.emplace_back(std::move(name), payload(tag, depth + 1));
            }
        }
        default: throw LevelError("unknown NBT tag " + std::to_string(type));
    }
}

std::string inflate_level(std::string_view compressed) {
    try {
        return gzip::inflate(compressed, MAX_LEVEL_BYTES);
    } catch (const gzip::Error& e) {
        throw LevelError(std::string("gzip: ") + e.what());
    }
}

LevelInfo parse_level(std::string_view nbt) {
    if (nbt.empty()) throw LevelError(ENDS_EARLY);
    if (static_cast<unsigned char>(nbt[0]) != COMPOUND) throw LevelError("level.dat doesn't start with a compound");
    Reader reader(nbt, 1);
    reader.string();
    const Nbt root = reader.payload(COMPOUND, 0);
    const Nbt* data = root.member("Data");
    if (!data) throw LevelError("no Data in level.dat");
    LevelInfo out;
    const auto* members = std::get_if<Nbt::Members>(&data->value);
    if (!members || members->empty()) return out;
    out.mode = mode_of(*data);
    if (const Nbt* n = data->member("LevelName")) {
        if (const auto* s = std::get_if<std::string>(&n->value)) {
            const std::string_view trimmed = text::trim_unicode(*s);
            if (!trimmed.empty()) out.name = std::string(trimmed);
        }
    }
    if (const Nbt* t = data->member("LastPlayed")) {
        if (const auto* v = std::get_if<std::int64_t>(&t->value); v && *v > 0) out.last_played = *v;
    }
    if (const Nbt* version = data->member("Version")) {
        if (const Nbt* name = version->member("Name")) {
            if (const auto* s = std::get_if<std::string>(&name->value)) out.version = *s;
        }
    }
    return out;
}

LevelInfo read_level(const fs::path& world) {
    // Only a regular file is read (a FIFO there would hang the listing), and never one far
    // larger than what it may inflate to.
    const auto bytes = files::read_regular(world / "level.dat", 2 * MAX_LEVEL_BYTES);
    if (!bytes) throw LevelError("level.dat isn't a readable file of a level's size");
    return parse_level(inflate_level(std::string_view(*bytes)));
}

}  // namespace worlds
