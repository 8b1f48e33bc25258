// Only in the end-to-end tests' build of the program: a command that makes the back end emit
// an event, so the tests can see it reach a listener of the page.
#include "core/commands.hpp"
#include "shell/shell.hpp"

namespace {

void fill(commands::Table& table) {
    table.task("e2e_emit", [](const commands::Args& args) {
        shell::emit(args.required<std::string>("event"), args.raw().value("payload", Json(nullptr)));
        return Json(nullptr);
    });
}

const commands::Registration REGISTRATION(fill);

}  // namespace
