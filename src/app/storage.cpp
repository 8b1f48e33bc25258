/*
 * Adds up file lengths under the data folder and answers them to the page as one report. The scan
 * makes three passes: top-level entries into shared categories, instance folders one by one, then
 * the folders of the configured servers. All three rest on size_of, and the total is summed only
 * after they finish. Listing and size errors go into error codes and are skipped, so an unreadable
 * entry lowers a figure instead of ending the scan.
 */
#include "app/storage.hpp"

#include <algorithm>
#include <system_error>

#include "core/commands.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "hosting/hosting.hpp"
#include "instance/instances.hpp"

namespace storage {

namespace {

// The entries of a folder; nothing when it can't be listed, and unreadable entries skipped.
template <typename Fn>
void each_entry(const fs::path& folder, Fn&& fn) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) fn(*it);
}

// Returns a reference into u, so the caller adds straight to the chosen counter. A name not listed
// here falls to other, so a new top-level folder still reaches the total.
std::uint64_t& category(StorageUsage& u, const std::string& name) {
    if (name == "assets" || name == "versions" || name == "libraries") return u.game;
    if (name == "runtime") return u.java;
    if (name == "loader-installers" || name == "modpack-downloads") return u.downloads;
    return u.other;
}

InstanceUsage measure_instance(const fs::directory_entry& folder) {
    InstanceUsage u;
    u.id = text::path_text(folder.path().filename());
    u.name = instances::label(u.id);
    each_entry(folder.path(), [&](const fs::directory_entry& e) {
        const std::uint64_t size = size_of(e.path());
        const std::string name = e.path().filename().native();
        // Each entry counts in bytes whatever its name, so mods, worlds and packs are parts of
        // bytes and must not be added to it again.
        u.bytes += size;
        if (name == "mods") u.mods += size;
        else if (name == "saves") u.worlds += size;
        else if (name == "resourcepacks" || name == "shaderpacks" || name == "texturepacks") u.packs += size;
    });
    return u;
}

}  // namespace

std::uint64_t size_of(const fs::path& path) {
    std::uint64_t total = 0;
    // An explicit stack replaces recursion, so a deeply nested tree can't exhaust the thread's
    // call stack.
    std::vector<fs::path> stack{path};
    while (!stack.empty()) {
        const fs::path p = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        // symlink_status describes the link itself, which is neither a regular file nor a
        // directory. Following links could count a file twice or loop forever.
        const fs::file_status st = fs::symlink_status(p, ec);
        if (ec) continue;
        if (fs::is_regular_file(st)) {
            const auto size = fs::file_size(p, ec);
            if (!ec) total += size;
        } else if (fs::is_directory(st)) {
            each_entry(p, [&](const fs::directory_entry& e) { stack.push_back(e.path()); });
        }
    }
    return total;
}

StorageUsage scan() {
    StorageUsage u;
    const fs::path data = paths::data_dir();
    const fs::path instances_dir = data / "instances";
    const fs::path servers_dir = data / "hosted-servers";

    each_entry(data, [&](const fs::directory_entry& e) {
        // These two are measured item by item below; counting them here as well would put their
        // bytes into the total twice.
        if (e.path() == instances_dir || e.path() == servers_dir) return;
        category(u, e.path().filename().native()) += size_of(e.path());
    });

    each_entry(instances_dir, [&](const fs::directory_entry& e) {
        std::error_code ec;
        if (e.is_directory(ec)) u.instances.push_back(measure_instance(e));
    });

    // Servers come from their configurations, not from a folder listing, so a configured server
    // with nothing readable on disk still gets a row, with 0 bytes.
    for (const auto& config : hosting::all_configs())
        u.servers.push_back({config.id, config.name, size_of(hosting::server_dir(config.id))});

    std::stable_sort(u.instances.begin(), u.instances.end(),
                     [](const InstanceUsage& a, const InstanceUsage& b) { return a.bytes > b.bytes; });
    std::stable_sort(u.servers.begin(), u.servers.end(),
                     [](const ServerUsage& a, const ServerUsage& b) { return a.bytes > b.bytes; });

    u.total = u.game + u.java + u.downloads + u.other;
    for (const auto& i : u.instances) u.total += i.bytes;
    for (const auto& s : u.servers) u.total += s.bytes;
    return u;
}

void register_commands(commands::Table& table) {
    table.task("storage_usage", commands::page::api("storageUsage"), [] { return tasks::run(scan).get(); });
}

namespace {
const commands::Registration REG_STORAGE(register_commands);
}

}  // namespace storage
