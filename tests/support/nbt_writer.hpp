// Writes NBT for tests: all twelve tag kinds, named compounds, lists and arrays, big-endian,
// plain or as one gzip member. The raw pieces (type bytes, lengths, counts, bytes) are public
// so broken files can be built by hand.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nbtw {

enum Tag : std::uint8_t {
    END = 0, BYTE, SHORT, INT, LONG, FLOAT, DOUBLE, BYTE_ARRAY, STRING, LIST, COMPOUND, INT_ARRAY, LONG_ARRAY
};

class Writer {
public:
    // Raw big-endian pieces.
    Writer& u8(std::uint8_t v);
    Writer& u16(std::uint16_t v);
    Writer& u32(std::uint32_t v);
    Writer& u64(std::uint64_t v);
    Writer& raw(std::string_view bytes);
    // A 2-byte length and the bytes.
    Writer& str(std::string_view s);
    // A type byte and a name: the start of a named tag.
    Writer& head(Tag type, std::string_view name);

    // Named tags (a compound member, or the root).
    Writer& byte(std::string_view name, std::int8_t v) { return head(BYTE, name).u8(static_cast<std::uint8_t>(v)); }
    Writer& shrt(std::string_view name, std::int16_t v) { return head(SHORT, name).u16(static_cast<std::uint16_t>(v)); }
    Writer& int32(std::string_view name, std::int32_t v) { return head(INT, name).u32(static_cast<std::uint32_t>(v)); }
    Writer& int64(std::string_view name, std::int64_t v) { return head(LONG, name).u64(static_cast<std::uint64_t>(v)); }
    Writer& flt(std::string_view name, float v);
    Writer& dbl(std::string_view name, double v);
    Writer& string(std::string_view name, std::string_view v) { return head(STRING, name).str(v); }
    Writer& byte_array(std::string_view name, std::string_view bytes);
    Writer& int_array(std::string_view name, const std::vector<std::int32_t>& v);
    Writer& long_array(std::string_view name, const std::vector<std::int64_t>& v);
    // A compound's members follow until end().
    Writer& compound(std::string_view name) { return head(COMPOUND, name); }
    Writer& end() { return u8(END); }
    // A list's element type and count; the elements' payloads follow.
    Writer& list(std::string_view name, Tag element, std::int32_t count);

    const std::string& bytes() const { return out_; }

private:
    std::string out_;
};

// One gzip member holding the bytes.
std::string gzip(std::string_view bytes);

// One entry of a server list.
struct Server {
    std::string name;
    std::string ip;
    std::optional<std::string> icon;
    std::optional<std::int8_t> hidden;
    std::optional<std::int8_t> acceptTextures;
};
// A plain servers.dat as the game writes it: root name "", a list "servers" of compounds
// with "name", "ip", then "icon", "hidden" and "acceptTextures" where set.
std::string servers_dat(const std::vector<Server>& servers);

}  // namespace nbtw
