// A command's declared arguments: each names its key and its type once, and reads itself from
// a call. A handler registered with them gets the values already read (core/commands.hpp):
//
//     const commands::Arg<std::string> MC{"mc"};
//     const commands::Opt<std::string> FOLDER{"folder"};
//     table.task("world_open", MC, FOLDER, [](const std::string& mc, std::optional<std::string> folder) {
//         world_open(mc, folder);
//     });
//
// The table keeps each command's keys and types, an Or's fallback and the shape of what its
// handler returns, so the build can write them and the page's command tables are generated
// from them. A command the page calls names its page operation first:
//
//     table.task("world_open", commands::page::instance_api("worldOpen"), MC, FOLDER, world_open);
//
// The page's op sends the keys in their declared order; an Or's fallback is what it sends
// when its caller leaves that argument out (Or<std::optional<T>>{key, std::nullopt}: null),
// and an Opt's key is then left out.
#pragma once
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/jsonutil_fwd.hpp"

namespace jsonutil {
struct Records;
}  // namespace jsonutil

namespace commands {

class Args;

// The page's tables of command operations and of event subscriptions.
enum class PageTable { api, social_api, instance_api, web_account_api, hosting_api, events, instance_events, hosting_events };
constexpr std::array<std::pair<PageTable, std::string_view>, 8> json_texts(PageTable) {
    return {{{PageTable::api, "api"},
             {PageTable::social_api, "socialApi"},
             {PageTable::instance_api, "instanceApi"},
             {PageTable::web_account_api, "webAccountApi"},
             {PageTable::hosting_api, "hostingApi"},
             {PageTable::events, "events"},
             {PageTable::instance_events, "instanceEvents"},
             {PageTable::hosting_events, "hostingEvents"}}};
}

// Where the page reaches a command (or hears an event): an entry of one of its tables. An op
// takes its arguments in the order the command reads them, or in `order` where the page's
// differs (every key, once).
struct PageEntry {
    PageTable table;
    std::string_view name;
    std::vector<std::string_view> order = {};
};

namespace page {
inline PageEntry api(std::string_view op, std::vector<std::string_view> order = {}) {
    return {PageTable::api, op, std::move(order)};
}
inline PageEntry social_api(std::string_view op, std::vector<std::string_view> order = {}) {
    return {PageTable::social_api, op, std::move(order)};
}
inline PageEntry instance_api(std::string_view op, std::vector<std::string_view> order = {}) {
    return {PageTable::instance_api, op, std::move(order)};
}
inline PageEntry web_account_api(std::string_view op, std::vector<std::string_view> order = {}) {
    return {PageTable::web_account_api, op, std::move(order)};
}
inline PageEntry hosting_api(std::string_view op, std::vector<std::string_view> order = {}) {
    return {PageTable::hosting_api, op, std::move(order)};
}
inline PageEntry events(std::string_view entry) { return {PageTable::events, entry}; }
inline PageEntry instance_events(std::string_view entry) { return {PageTable::instance_events, entry}; }
inline PageEntry hosting_events(std::string_view entry) { return {PageTable::hosting_events, entry}; }
}  // namespace page

// A key the call must carry, holding a T.
template <typename T>
struct Arg {
    std::string_view key;
    using Value = T;
    static constexpr bool REQUIRED = true;
    T read(const Args& args) const;
};

// A key the call may leave out or send as null: no value then.
template <typename T>
struct Opt {
    std::string_view key;
    using Value = std::optional<T>;
    static constexpr bool REQUIRED = false;
    std::optional<T> read(const Args& args) const;
};

// A key the call may leave out or send as null: `fallback` then.
template <typename T>
struct Or {
    std::string_view key;
    T fallback;
    using Value = T;
    static constexpr bool REQUIRED = false;
    T read(const Args& args) const;
};

// A type's shape, with the records it names collected into records when given
// (core/jsonutil_shape.hpp).
using ShapeOf = Json (*)(jsonutil::Records* records);

// What the table keeps of a declared command, for the build's list.
struct Param {
    std::string_view key;
    bool required = true;
    ShapeOf shape = nullptr;
    std::function<Json()> fallback;  // an Or's; empty for Arg and Opt
};

struct Signature {
    std::vector<Param> params;
    ShapeOf answer = nullptr;  // none for a command registered undeclared
    std::optional<PageEntry> page;
};

}  // namespace commands
