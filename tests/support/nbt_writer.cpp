/*
 * Builds NBT as a growing string of big-endian bytes. Wider integers are split in halves down to
 * single bytes, and each named tag starts with the same type and name head before its payload.
 * Nesting and counts aren't tracked: the caller closes each compound with end() and writes as many
 * list elements as announced. The finished bytes can then be packed by gzip, and servers_dat puts
 * the pieces together for a whole file.
 */
#include "support/nbt_writer.hpp"

#include <zlib.h>

#include <bit>
#include <stdexcept>

namespace nbtw {

Writer& Writer::u8(std::uint8_t v) {
    out_.push_back(static_cast<char>(v));
    return *this;
}
// High byte first: 0x1234 is written as 12 34.
Writer& Writer::u16(std::uint16_t v) { return u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v)); }
Writer& Writer::u32(std::uint32_t v) {
    return u16(static_cast<std::uint16_t>(v >> 16)).u16(static_cast<std::uint16_t>(v));
}
Writer& Writer::u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v >> 32)).u32(static_cast<std::uint32_t>(v)); }
Writer& Writer::raw(std::string_view bytes) {
    out_.append(bytes);
    return *this;
}
// The length counts bytes, not characters, and has to fit in 16 bits (at most 65535).
Writer& Writer::str(std::string_view s) { return u16(static_cast<std::uint16_t>(s.size())).raw(s); }
Writer& Writer::head(Tag type, std::string_view name) { return u8(type).str(name); }
// The bits are kept as they are, not converted to an integer: 1.0f is written as 3F 80 00 00.
Writer& Writer::flt(std::string_view name, float v) { return head(FLOAT, name).u32(std::bit_cast<std::uint32_t>(v)); }
Writer& Writer::dbl(std::string_view name, double v) { return head(DOUBLE, name).u64(std::bit_cast<std::uint64_t>(v)); }
Writer& Writer::byte_array(std::string_view name, std::string_view bytes) {
    return head(BYTE_ARRAY, name).u32(static_cast<std::uint32_t>(bytes.size())).raw(bytes);
}
Writer& Writer::int_array(std::string_view name, const std::vector<std::int32_t>& v) {
    head(INT_ARRAY, name).u32(static_cast<std::uint32_t>(v.size()));
    for (const auto x : v) u32(static_cast<std::uint32_t>(x));
    return *this;
}
Writer& Writer::long_array(std::string_view name, const std::vector<std::int64_t>& v) {
    head(LONG_ARRAY, name).u32(static_cast<std::uint32_t>(v.size()));
    for (const auto x : v) u64(static_cast<std::uint64_t>(x));
    return *this;
}
// The count is written as given, even when negative: -1 becomes FF FF FF FF.
Writer& Writer::list(std::string_view name, Tag element, std::int32_t count) {
    return head(LIST, name).u8(element).u32(static_cast<std::uint32_t>(count));
}

std::string gzip(std::string_view bytes) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // Room for the worst case, so that a single deflate call can finish the stream.
    std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    // Checked only after deflateEnd, so the stream's memory is released on failure too.
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

std::string servers_dat(const std::vector<Server>& servers) {
    Writer w;
    w.compound("").list("servers", COMPOUND, static_cast<std::int32_t>(servers.size()));
    // List elements have no type byte or name: each compound begins with its first member and ends
    // with its own END byte.
    for (const Server& s : servers) {
        w.string("name", s.name).string("ip", s.ip);
        if (s.icon) w.string("icon", *s.icon);
        if (s.hidden) w.byte("hidden", *s.hidden);
        if (s.acceptTextures) w.byte("acceptTextures", *s.acceptTextures);
        w.end();
    }
    return w.end().bytes();
}

}  // namespace nbtw
