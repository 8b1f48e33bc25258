// Planted for the batches' name check: a command registration not named after its file, which
// the check must name (the name two files of one namespace would both give it).
namespace cloud {
namespace {

void register_commands(commands::Table&) {}

const commands::Registration REG(register_commands);

}  // namespace
}  // namespace cloud
