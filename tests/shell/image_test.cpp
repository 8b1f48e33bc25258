#include <gtest/gtest.h>

#include "shell/image.hpp"
#include "support/png_writer.hpp"

namespace {

std::string png_of(const std::string& header, std::string_view rows) {
    return std::string(pngw::SIGNATURE) + header + pngw::idat(rows) + pngw::iend();
}

// What decoding gave: the size and pixels, or "refused".
std::string decoded(std::string_view bytes) {
    const auto image = shell::decode_png(bytes);
    if (!image) return "refused";
    std::string out = fmt::format("{}x{}", image->width, image->height);
    for (const auto b : image->rgba) out += fmt::format(" {}", b);
    return out;
}

TEST(DecodePng, GivesRgbaOrRefuses) {
    const std::string real = pngw::rgba(2, 1, {1, 2, 3, 4, 250, 251, 252, 253});
    std::string bad_crc = real;
    bad_crc[8 + 8 + 13] ^= 1;  // the IHDR's CRC
    const std::pair<std::string, std::string> cases[] = {
        {real, "2x1 1 2 3 4 250 251 252 253"},
        // Grey, 8 bits: widened to RGBA, opaque.
        {png_of(pngw::ihdr(2, 1, 8, 0), std::string("\0\x10\x80", 3)), "2x1 16 16 16 255 128 128 128 255"},
        {real.substr(0, real.size() - 20), "refused"},  // cut inside the picture data
        {bad_crc, "refused"},
        {png_of(pngw::ihdr(2, 1), std::string(3, '\0')), "refused"},  // too few pixels
        {"", "refused"},
        {std::string("\xff\xd8\xff\xe0", 4) + std::string(60, 'j'), "refused"},
        // Headers claiming more than 2^28 pixels are refused before any pixel memory is taken.
        {png_of(pngw::ihdr(60000, 60000), std::string(64, '\0')), "refused"},
        {png_of(pngw::ihdr(16385, 16384), std::string(64, '\0')), "refused"},
    };
    for (const auto& [bytes, want] : cases) EXPECT_EQ(decoded(bytes), want) << testing::PrintToString(bytes.substr(0, 40));
}

}  // namespace
