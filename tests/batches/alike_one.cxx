// Planted for the batches' name check, beside alike_two.cxx: names that only look alike, which
// the check must pass.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#define PLANTED_TWICE(x) x  // a preprocessor line: { namespace {

namespace {

// One alias for one type, in both files.
using Strings = std::vector<std::string>;

enum class Shade { Light, Dark };

// A hook that templates find by the argument's type: each type has its own.
constexpr std::array<std::pair<Shade, std::string_view>, 2> json_texts(Shade) {
    return {{{Shade::Light, "light"}, {Shade::Dark, "dark"}}};
}

// A member named as alike_two.cxx's helper, and the helper in a string.
struct Box {
    int helper() const { return 1; }
};
const char* const one_text = R"(namespace { int helper() { return 1; } })";

bool operator==(const Box&, const Box&) {
    return true;
}

}  // namespace

namespace one {
int helper() {
    return 1;
}
}  // namespace one

// A command registration named after its file, as alike_two.cxx's is after its own.
namespace shared {
const commands::Registration REG_ALIKE_ONE(register_commands);
}  // namespace shared
