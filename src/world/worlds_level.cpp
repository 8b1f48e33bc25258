// The level.dat reader: one gzip member read through the kit's NBT reader by level.dat's own
// rules, then the few values the world list shows.
#include <limits>

#include "core/files.hpp"
#include "core/gzip.hpp"
#include "core/nbt.hpp"
#include "core/text.hpp"
#include "world/worlds.hpp"

namespace worlds {
namespace {

// The members the list shows, and the compounds on the way to them; nothing else is kept.
bool level_keeps(int depth, std::string_view name) {
    switch (depth) {
        case 1: return name == "Data";
        case 2: return name == "LevelName" || name == "LastPlayed" || name == "GameType" || name == "hardcore" ||
                       name == "Version";
        case 3: return name == "Name";
        default: return false;
    }
}

// Bounded by its depth and its inflated size alone, so no count of entries turns a sound world
// away: a negative count reads as none, and lists, arrays and members the list doesn't show
// are read past without being kept.
constexpr nbt::Options LEVEL_DAT{.depth = 64,
                                 .inflated = LEVEL_INFLATED,
                                 .values = std::numeric_limits<std::size_t>::max(),
                                 .memory = std::numeric_limits<std::size_t>::max(),
                                 .negative_as_zero = true,
                                 .bulk = false,
                                 .keep = level_keeps};

std::optional<std::string> mode_of(const nbt::Tag& data) {
    if (const nbt::Tag* h = data.get("hardcore")) {
        if (const auto v = h->integer(); v && *v != 0) return "hardcore";
    }
    const nbt::Tag* g = data.get("GameType");
    const auto v = g ? g->integer() : std::nullopt;
    if (!v) return std::nullopt;
    switch (*v) {
        case 0: return "survival";
        case 1: return "creative";
        case 2: return "adventure";
        case 3: return "spectator";
        default: return std::nullopt;
    }
}

// A String value as the game wrote it: Java's modified UTF-8, where a character beyond U+FFFF
// is two 3-byte surrogate halves.
std::optional<std::string> level_text(const nbt::Tag& tag) {
    const auto* s = std::get_if<nbt::String>(&tag.value);
    if (!s) return std::nullopt;
    return text::lossy_java_utf8(s->bytes);
}

// The reader's reasons, the ones about the file's shape naming level.dat.
[[noreturn]] void level_failed(const nbt::Error& e) {
    switch (e.fault()) {
        case nbt::Error::Fault::ends_early: throw LevelError("level.dat ends early");
        case nbt::Error::Fault::not_compound: throw LevelError("level.dat doesn't start with a compound");
        case nbt::Error::Fault::too_deep: throw LevelError("level.dat is nested too deeply");
        case nbt::Error::Fault::end_list: throw LevelError("unknown NBT tag 0");
        default: throw LevelError(e.what());
    }
}

}  // namespace

std::string inflate_level(std::string_view compressed) {
    try {
        return gzip::inflate(compressed, LEVEL_INFLATED);
    } catch (const gzip::Error& e) {
        throw LevelError(std::string("gzip: ") + e.what());
    }
}

LevelInfo parse_level(std::string_view plain) {
    nbt::Document doc;
    try {
        doc = nbt::parse(plain, LEVEL_DAT);
    } catch (const nbt::Error& e) {
        level_failed(e);
    }
    const nbt::Tag* data = doc.root.get("Data");
    if (!data) throw LevelError("no Data in level.dat");
    LevelInfo out;
    const auto* members = std::get_if<nbt::Compound>(&data->value);
    if (!members || members->empty()) return out;
    out.mode = mode_of(*data);
    if (const nbt::Tag* n = data->get("LevelName")) {
        if (const auto s = level_text(*n)) {
            const std::string_view trimmed = text::trim_unicode(*s);
            if (!trimmed.empty()) out.name = std::string(trimmed);
        }
    }
    if (const nbt::Tag* t = data->get("LastPlayed")) {
        if (const auto v = t->integer(); v && *v > 0) out.last_played = *v;
    }
    if (const nbt::Tag* version = data->get("Version")) {
        if (const nbt::Tag* name = version->get("Name")) out.version = level_text(*name);
    }
    return out;
}

LevelInfo read_level(const fs::path& world) {
    // Only a regular file is read (a FIFO there would hang the listing), and never one far
    // larger than what it may inflate to.
    const auto bytes = files::read_regular(world / "level.dat", 2 * LEVEL_INFLATED);
    if (!bytes) throw LevelError("level.dat isn't a readable file of a level's size");
    return parse_level(inflate_level(std::string_view(*bytes)));
}

}  // namespace worlds
