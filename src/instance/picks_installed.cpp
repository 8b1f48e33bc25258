/*
 * Joins the sources of an instance's managed content with the slugs of its pack record, and
 * registers the page command that asks for the set.
 */
#include "instance/picks_installed.hpp"

#include <exception>

#include "core/commands.hpp"
#include "core/tasks.hpp"
#include "instance/mods_managed.hpp"
#include "instance/packs.hpp"

namespace mods {

std::set<std::string> picks_installed(std::string_view mc) {
    std::set<std::string> out = installed_sources(mc);
    out.merge(packs::added_slugs(mc));
    return out;
}

namespace {
const commands::Registration REG_PICKS_INSTALLED([](commands::Table& table) {
    table.task("picks_installed", commands::page::api("picksInstalled"), commands::Arg<std::string>{"mc"},
               [](const std::string& mc) {
        try {
            // get() rethrows here what the task threw, which lets the catch below answer with an
            // empty set.
            return tasks::run([mc] { return picks_installed(mc); }).get();
        } catch (const std::exception&) {
            return std::set<std::string>{};  // the page then takes nothing as installed
        }
    });
});
}  // namespace

}  // namespace mods
