// Pictures the shell hands to the desktop: 8-bit RGBA pixels with their size, and the PNG
// decoder that makes them. No GTK here, so the back end can decode without a window.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace shell {

// Rows top to bottom, 4 bytes a pixel (red, green, blue, alpha; alpha not premultiplied).
struct Image {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A header claiming more pixels than this is refused before anything is decoded: a little over
// an 8K screenshot (7680x4320), 128 MiB of RGBA, so a tiny crafted file can't ask for more.
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = std::uint64_t{1} << 25;
// A screenshot file larger than this is not read: an 8K one is a few tens of MiB.
inline constexpr std::uint64_t MAX_SCREENSHOT_BYTES = std::uint64_t{64} << 20;

// The picture of a PNG file's bytes (any PNG colour type and depth, converted to 8-bit
// RGBA); nothing when the bytes aren't a PNG that decodes or claim too many pixels. One
// decode runs at a time in the process, so pictures asked for together never hold their
// pixels together.
std::optional<Image> decode_png(std::string_view bytes);

}  // namespace shell
