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

// A header claiming more pixels than this is refused before anything is decoded: 1 GiB of
// RGBA, so a crafted file can't ask for unbounded memory.
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = std::uint64_t{1} << 28;

// The picture of a PNG file's bytes (any PNG colour type and depth, converted to 8-bit
// RGBA); nothing when the bytes aren't a PNG that decodes or claim too many pixels.
std::optional<Image> decode_png(std::string_view bytes);

}  // namespace shell
