/*
 * Decodes through zlib in a loop: input is read only when the previous chunk is used up, and
 * output goes to the sink as it appears. The streaming form thus works from two fixed buffers,
 * whatever the stream's length. The in-memory form runs the same loop over a view that shrinks as
 * it is read.
 */
#include "core/gzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace gzip {
namespace {

constexpr std::size_t CHUNK = 64 * 1024;

struct Stream {
    z_stream z{};
    Stream() {
        // Adding 16 makes zlib accept a gzip wrapper only, not a zlib or raw one.
        if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw Error("couldn't start the gzip decoder");
    }
    ~Stream() { inflateEnd(&z); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
};

}  // namespace

void inflate(const Source& read, const Sink& take, std::uint64_t cap) {
    Stream s;
    z_stream& z = s.z;
    std::vector<char> input(CHUNK);
    std::vector<char> output(CHUNK);
    std::uint64_t produced = 0;
    int rc = Z_OK;
    while (produced < cap) {
        if (z.avail_in == 0) {
            const std::size_t n = read(input.data(), input.size());
            if (n == 0) break;  // the member stops short
            z.next_in = reinterpret_cast<Bytef*>(input.data());
            z.avail_in = static_cast<uInt>(n);
        }
        // Shrinks the last piece to fit: with a cap of 100000 and 65536 bytes out, room is 34464.
        const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, cap - produced));
        z.next_out = reinterpret_cast<Bytef*>(output.data());
        z.avail_out = static_cast<uInt>(room);
        rc = ::inflate(&z, Z_NO_FLUSH);
        const std::size_t n = room - z.avail_out;
        produced += n;
        if (n > 0) take(std::string_view(output.data(), n));
        if (rc != Z_OK) break;
    }
    // Reaching the cap succeeds even mid-member; input that runs out first leaves rc at Z_OK and
    // throws.
    if (rc == Z_STREAM_END || produced >= cap) return;
    throw Error(z.msg ? z.msg : "unexpected end of gzip data");
}

std::string inflate(std::string_view compressed, std::size_t cap) {
    std::string out;
    inflate(
        [&compressed](char* buffer, std::size_t size) {
            const std::size_t n = std::min(size, compressed.size());
            std::memcpy(buffer, compressed.data(), n);
            compressed.remove_prefix(n);
            return n;
        },
        [&out](std::string_view piece) { out.append(piece); }, cap);
    return out;
}

}  // namespace gzip
