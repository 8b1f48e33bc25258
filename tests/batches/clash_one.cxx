// Planted for the batches' name check, beside clash_two.cxx, which declares each file-local
// name of this file again: the check must name both files for each.
#include <string_view>

namespace cloud {
namespace {

[[noreturn]] void fail(std::string_view sentence) {
    throw sentence;
}

struct Row {
    int id;
};

}  // namespace

constexpr int LIMIT = 3;

}  // namespace cloud

static int counter = 0;
