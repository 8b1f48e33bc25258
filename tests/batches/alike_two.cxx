// Planted for the batches' name check: see alike_one.cxx.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

enum class Tone { Warm, Cold };

// An overload by parameter type, so it can share a scope with the one for Shade.
constexpr std::array<std::pair<Tone, std::string_view>, 2> json_texts(Tone) {
    return {{{Tone::Warm, "warm"}, {Tone::Cold, "cold"}}};
}

int helper() {
    // A brace in a literal opens no scope, here or in the string below.
    const char brace = '{';
    const std::string text = "} namespace { ";
    // The quote in 1'000 separates digits and starts no character literal.
    return brace + static_cast<int>(text.size()) + 1'000;
}

struct Crate {};

bool operator==(const Crate&, const Crate&) {
    return true;
}

}  // namespace

namespace two {
int helper() {
    return 2;
}
}  // namespace two

namespace shared {
const commands::Registration REG_ALIKE_TWO(register_commands);
}  // namespace shared

TEST_LIKE_MACRO(Suite, Name) {
    helper();
}
