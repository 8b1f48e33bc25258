// Writes PNG files for tests: the signature, an IHDR, one zlib-compressed IDAT and an IEND,
// each chunk with its real CRC. The pieces are public so broken or lying files can be built.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pngw {

inline constexpr std::string_view SIGNATURE{"\x89PNG\r\n\x1a\n", 8};

// A chunk: length, type, data and the CRC-32 of type and data.
std::string chunk(std::string_view type, std::string_view data);
// An IHDR chunk; 8-bit RGBA unless told otherwise.
std::string ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t depth = 8, std::uint8_t colour = 6);
// An IDAT chunk holding `rows` (each already led by its filter byte), zlib-compressed.
std::string idat(std::string_view rows);
std::string iend();

// A whole 8-bit RGBA PNG of these pixels (width * height * 4 bytes, rows top to bottom).
std::string rgba(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& pixels);

}  // namespace pngw
