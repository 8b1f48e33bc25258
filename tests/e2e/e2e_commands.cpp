// Only in the end-to-end tests' build of the program: a command that makes the back end emit
// an event, so the tests can see it reach a listener of the page, and one that names the
// outside services of the endpoints table, so the tests know every one of them is faked.
#include "core/commands.hpp"
#include "core/endpoints.hpp"
#include "shell/shell.hpp"

namespace {

void fill(commands::Table& table) {
    table.task("e2e_emit", [](const commands::Args& args) {
        shell::emit(args.required<std::string>("event"), args.raw().value("payload", Json(nullptr)));
        return Json(nullptr);
    });
    table.task("e2e_endpoints", [](const commands::Args&) {
        Json names = Json::array();
        for (const auto& e : endpoints::all()) names.push_back(std::string(e.name));
        return names;
    });
}

const commands::Registration REG_E2E_COMMANDS(fill);

}  // namespace
