#include "instance/picks_installed.hpp"

#include <exception>

#include "core/commands.hpp"
#include "core/tasks.hpp"
#include "instance/mods_managed.hpp"
#include "instance/packs.hpp"

namespace picks {

std::set<std::string> installed(std::string_view mc) {
    std::set<std::string> out = mods::installed_sources(mc);
    out.merge(packs::added_slugs(mc));
    return out;
}

namespace {
const commands::Registration PICKS_INSTALLED_COMMANDS([](commands::Table& table) {
    table.task("picks_installed", [](const commands::Args& args) {
        const auto mc = args.required<std::string>("mc");
        try {
            return Json(tasks::run([mc] { return installed(mc); }).get());
        } catch (const std::exception&) {
            return Json::array();  // the page then takes nothing as installed
        }
    });
});
}  // namespace

}  // namespace picks
