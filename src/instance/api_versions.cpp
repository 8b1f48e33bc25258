/*
 * Answers the version screen's request by joining the service's version list with the user's extra
 * instances. The first is required and its failure reaches the user; the second is optional.
 */
#include "instance/api_versions.hpp"

#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"

namespace instances {

VersionList list_versions() {
    api::Latest latest_list;
    try {
        latest_list = api::latest();
    } catch (const std::exception& e) {
        // The cause goes only to the log; the user gets the fixed message.
        paths::log(fmt::format("list_versions: {}", errors::chain(e)));
        throw errors::UserError(std::string(LIST_UNAVAILABLE));
    }
    VersionList list{{api::RECOMMENDED.begin(), api::RECOMMENDED.end()}, latest_list.version,
                     api::version_entries(latest_list.assets), {}};
    try {
        // get() waits for the task and rethrows its exception here, so the catch covers both
        // starting and running it.
        list.instances = tasks::run([] { return list_extras(); }).get();
    } catch (...) {
        list.instances.clear();  // the versions still show
    }
    return list;
}

namespace {
const commands::Registration REG_API_VERSIONS([](commands::Table& table) {
    table.task("list_versions", commands::page::api("listVersions"), [] { return list_versions(); });
});
}  // namespace

}  // namespace instances
