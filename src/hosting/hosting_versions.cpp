// The game versions each server type offers, read from the type's own public list and kept
// for ten minutes.
#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/endpoints.hpp"
#include "core/errors.hpp"
#include "core/jsonutil_value.hpp"
#include "core/mcversion.hpp"
#include "core/paths.hpp"
#include "core/timing.hpp"
#include "hosting/hosting_install.hpp"
#include "loader/loaders_neoforge.hpp"
#include "net/net.hpp"

namespace hosting {

namespace {

struct VersionsEntry {
    std::chrono::steady_clock::time_point stored;
    std::vector<std::string> list;
};

// The lock guards the table and is held only to look up or store a list, not during a request.
// std::less<> lets the table be searched with a string_view without building a string.
struct VersionCache {
    std::mutex lock;
    std::map<std::string, VersionsEntry, std::less<>> table;
};

VersionCache& version_cache() {
    // Never deleted, so a thread still working while the program exits can't meet a destroyed
    // mutex or table.
    static auto* cache = new VersionCache();
    return *cache;
}

// Any name not listed falls through to NeoForge, here and in versions_taken, so the type must be
// checked beforehand, as versions does with check_loader.
std::string versions_source(std::string_view loader) {
    if (loader == "vanilla") return endpoints::url(endpoints::MOJANG_META, "/mc/game/version_manifest_v2.json");
    if (loader == "fabric") return endpoints::url(endpoints::FABRIC_META, "/v2/versions/game");
    if (loader == "paper") return endpoints::url(endpoints::PAPERMC, "/v3/projects/paper");
    if (loader == "purpur") return endpoints::url(endpoints::PURPUR, "/v2/purpur");
    return endpoints::url(endpoints::NEOFORGE_MAVEN, "/api/maven/versions/releases/net/neoforged/neoforge");
}

// Picks the version names out of each service's own answer shape. Entries of the wrong type are
// skipped, and a "versions" member that is absent or of the wrong type gives an empty list, not an
// error. Sorting and removing duplicates are left to the caller.
std::vector<std::string> versions_taken(std::string_view loader, const Json& answer) {
    std::vector<std::string> out;
    const auto text_of = [&](const Json& j) {
        if (j.is_string()) out.push_back(j.get<std::string>());
    };
    if (loader == "vanilla") {
        const Json* list = jsonutil::find_member(answer, "versions");
        if (list && list->is_array())
            for (const auto& v : *list) {
                const Json* type = jsonutil::find_member(v, "type");
                const Json* id = jsonutil::find_member(v, "id");
                if (type && *type == "release" && id) text_of(*id);
            }
    } else if (loader == "fabric") {
        if (answer.is_array())
            for (const auto& v : answer) {
                const Json* stable = jsonutil::find_member(v, "stable");
                const Json* version = jsonutil::find_member(v, "version");
                // The type is tested first because get<bool> throws on a value that isn't a
                // boolean.
                if (stable && stable->is_boolean() && stable->get<bool>() && version) text_of(*version);
            }
    } else if (loader == "paper") {
        // Here "versions" is an object of groups. For "1.21": ["1.21.1", "1.21"] the two array
        // entries are taken and the key itself is not.
        const Json* groups = jsonutil::find_member(answer, "versions");
        if (groups && groups->is_object())
            for (const auto& [key, group] : groups->items())
                if (group.is_array())
                    for (const auto& v : group) text_of(v);
    } else if (loader == "purpur") {
        const Json* list = jsonutil::find_member(answer, "versions");
        if (list && list->is_array())
            for (const auto& v : *list) text_of(v);
    } else {
        const Json* list = jsonutil::find_member(answer, "versions");
        // Many NeoForge versions can belong to one game version, and the set keeps each game
        // version once. Its text order doesn't matter, as versions sorts again.
        std::set<std::string> games;
        if (list && list->is_array())
            for (const auto& v : *list)
                if (v.is_string())
                    if (auto mc = loaders::neoforge_mc(v.get<std::string>())) games.insert(std::move(*mc));
        out.assign(games.begin(), games.end());
    }
    return out;
}

// Mojang's manifest orders the versions from now on, this list's first.
void remember_release_times(const Json& manifest) {
    std::vector<std::pair<std::string, std::string>> releases;
    const Json* list = jsonutil::find_member(manifest, "versions");
    if (list && list->is_array())
        for (const auto& v : *list) {
            const Json* id = jsonutil::find_member(v, "id");
            const Json* time = jsonutil::find_member(v, "releaseTime");
            if (!id || !id->is_string()) continue;
            // Unlike versions_taken, this keeps entries of every type, and one without a release
            // time goes in with an empty time.
            releases.emplace_back(id->get<std::string>(), time && time->is_string() ? time->get<std::string>() : "");
        }
    mcversion::remember(releases);
}

void register_versions_commands(commands::Table& table) {
    table.task("hosting_versions", commands::page::hosting_api("versions"), commands::Arg<std::string>{"loader"},
               [](const std::string& loader) { return versions(loader, timing::steady_now()); });
}

const commands::Registration REG_HOSTING_VERSIONS(register_versions_commands);

}  // namespace

std::vector<std::string> versions(std::string_view loader, const std::function<std::chrono::steady_clock::time_point()>& now) {
    check_loader(loader);
    auto& cache = version_cache();
    {
        const std::lock_guard hold(cache.lock);
        const auto it = cache.table.find(loader);
        // The list is copied out while the lock is held, so another thread replacing the entry
        // can't disturb it. An entry exactly VERSIONS_FRESH old already counts as stale.
        if (it != cache.table.end() && now() - it->second.stored < VERSIONS_FRESH) return it->second.list;
    }
    Json answer;
    try {
        // With no lock held, a slow service doesn't hold up other server types. Two callers may
        // both fetch the same list, and the later one to finish replaces the entry. A failure
        // stores nothing, so the next call asks again.
        answer = net::get_json<Json>(versions_source(loader));
    } catch (const std::exception& e) {
        paths::log(fmt::format("hosting_versions {}: {}", loader, errors::chain(e)));
        throw errors::UserError("Couldn't load the Minecraft versions for that server type. Check your internet connection.",
                                errors::code_of(e));
    }
    // Has to come before the sort, which uses the order this call updates.
    if (loader == "vanilla") remember_release_times(answer);
    auto list = versions_taken(loader, answer);
    std::erase_if(list, [](const std::string& v) { return !release_like(v); });
    std::ranges::stable_sort(list, [order = mcversion::order()](const std::string& a, const std::string& b) {
        return order->compare(a, b) > 0;
    });
    // std::unique removes only neighbouring duplicates, so it depends on the sort above having
    // brought equal versions together.
    list.erase(std::unique(list.begin(), list.end()), list.end());
    {
        // The clock is read again here, so the entry's age counts from the end of the request, not
        // its start.
        const std::lock_guard hold(cache.lock);
        cache.table.insert_or_assign(std::string(loader), VersionsEntry{now(), list});
    }
    return list;
}

void test_hooks::clear_versions() {
    auto& cache = version_cache();
    const std::lock_guard hold(cache.lock);
    cache.table.clear();
}

}  // namespace hosting
