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
    table.task("picks_installed", commands::Arg<std::string>{"mc"}, [](const std::string& mc) {
        try {
            return tasks::run([mc] { return installed(mc); }).get();
        } catch (const std::exception&) {
            return std::set<std::string>{};  // the page then takes nothing as installed
        }
    });
});
}  // namespace

}  // namespace picks
