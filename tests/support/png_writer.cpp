/*
 * Builds PNG files in memory as byte strings. Each pixel row gets a leading filter byte, the rows
 * are zlib-compressed together, and each piece is framed with its length and CRC before the pieces
 * are joined in file order. A pixel count that doesn't fit the size, or a failed compression,
 * throws.
 */
#include "support/png_writer.hpp"

#include <zlib.h>

#include <stdexcept>

namespace pngw {
namespace {

// Most significant byte first, as PNG stores its integers: 13 becomes 00 00 00 0d.
void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

}  // namespace

std::string chunk(std::string_view type, std::string_view data) {
    std::string out;
    // The length counts the data alone, not the type or the CRC: 13 for an IHDR.
    put32(out, static_cast<std::uint32_t>(data.size()));
    std::string body(type);
    body += data;
    out += body;
    put32(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    return out;
}

std::string ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colour) {
    std::string data;
    put32(data, width);
    put32(data, height);
    data += static_cast<char>(depth);
    data += static_cast<char>(colour);
    data += std::string(3, '\0');  // deflate, adaptive filtering, no interlace
    return chunk("IHDR", data);
}

std::string idat(std::string_view rows) {
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    std::string packed(size, '\0');
    if (compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
                 static_cast<uLong>(rows.size())) != Z_OK)
        throw std::runtime_error("compress");
    // compress has set size to the bytes it wrote; without the cut the chunk would also carry the
    // unused tail of the worst-case buffer.
    packed.resize(size);
    return chunk("IDAT", packed);
}

std::string iend() { return chunk("IEND", ""); }

std::string rgba(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& pixels) {
    const std::size_t stride = std::size_t{width} * 4;
    if (pixels.size() != stride * height) throw std::invalid_argument("pixels don't match the size");
    std::string rows;
    for (std::uint32_t y = 0; y < height; ++y) {
        rows += '\0';  // filter type None
        rows.append(reinterpret_cast<const char*>(pixels.data()) + y * stride, stride);
    }
    return std::string(SIGNATURE) + ihdr(width, height) + idat(rows) + iend();
}

}  // namespace pngw
