/*
 * Stamps the UUID version and variant into sixteen random bytes, then spells each byte high nibble
 * first.
 */
#include "core/ids.hpp"

#include <openssl/rand.h>

#include <random>

namespace ids {

std::string uuid_v4_hex() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        std::random_device device;
        for (auto& b : bytes) b = static_cast<unsigned char>(device());
    }
    // Fixes the 13th digit at 4: 0xff becomes 0x4f.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    // Keeps the 17th digit within 8 to b: 0xff becomes 0xbf.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : bytes) {
        out += HEX[b >> 4];
        out += HEX[b & 0x0f];
    }
    return out;
}

}  // namespace ids
