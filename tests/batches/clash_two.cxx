// Planted for the batches' name check: each file-local name of clash_one.cxx, declared again.
namespace cloud {
namespace {

// Another parameter type: in one batch, an overload that compiles, and that a call of
// clash_one.cxx with a literal would pick.
[[noreturn]] void fail(const char* sentence) {
    throw sentence;
}

using Row = int;

}  // namespace

constexpr int LIMIT = 4;

}  // namespace cloud

static int counter = 1;
