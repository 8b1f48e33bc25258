/*
 * Decodes in two steps with libpng's simplified API: the header alone is read first, so its size
 * can be checked before the pixel buffer is allocated, and the pixels then follow straight into
 * that buffer.
 */
#include "shell/image.hpp"

#include <png.h>

#include <mutex>

namespace shell {
namespace {
std::mutex DECODING;
}  // namespace

std::optional<Image> decode_png(std::string_view bytes) {
    const std::lock_guard one_at_a_time(DECODING);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        png_image_free(&image);
        return std::nullopt;
    }
    // Multiplied in 64 bits, since the product of two 32-bit sides could wrap round and pass.
    if (std::uint64_t{image.width} * image.height > MAX_IMAGE_PIXELS) {
        png_image_free(&image);
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    Image out;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(std::size_t{image.width} * image.height * 4);
    const bool done = png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) != 0;
    png_image_free(&image);  // harmless when the read already freed it
    if (!done) return std::nullopt;
    return out;
}

}  // namespace shell
