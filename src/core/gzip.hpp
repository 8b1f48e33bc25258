// The first gzip member of a stream inflated up to a cap, so a small file can't make its
// reader fill memory without bound.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace gzip {

// Why the bytes didn't inflate, in the decoder's words.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Fills up to `size` bytes of `buffer` with compressed input; 0 at its end.
using Source = std::function<std::size_t(char* buffer, std::size_t size)>;
// Takes the next piece of output.
using Sink = std::function<void(std::string_view piece)>;

// Inflates the first gzip member `read` gives, handing the output to `take`, until the member
// ends or `cap` bytes came out: output that reaches the cap is cut there without an error, and
// what follows the member is never read. Throws Error when the member is damaged or ends
// early; what `read` and `take` throw passes through.
void inflate(const Source& read, const Sink& take, std::uint64_t cap);

// The same over bytes in memory, answering the output.
std::string inflate(std::string_view compressed, std::size_t cap);

}  // namespace gzip
