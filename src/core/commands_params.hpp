// A command's declared arguments: each names its key and its type once, and reads itself from
// a call. A handler registered with them gets the values already read (core/commands.hpp):
//
//     const commands::Arg<std::string> MC{"mc"};
//     const commands::Opt<std::string> FOLDER{"folder"};
//     table.task("world_open", MC, FOLDER, [](const std::string& mc, std::optional<std::string> folder) {
//         world_open(mc, folder);
//     });
//
// The table keeps each command's keys and types and the shape of what its handler returns, so
// the build can write them for the page's tests: a key renamed on one side fails a test.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonutil_fwd.hpp"

namespace commands {

class Args;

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

// What the table keeps of a declared command, for the build's list.
struct Param {
    std::string_view key;
    bool required = true;
    Json (*shape)() = nullptr;  // the value's shape (core/jsonutil_shape.hpp)
};

struct Signature {
    std::vector<Param> params;
    Json (*answer)() = nullptr;  // the answer's shape; none for a command registered undeclared
};

}  // namespace commands
