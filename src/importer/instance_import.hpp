// Importing between game folders, item by item. Server lists: the entries of a servers.dat
// keyed by address, and how many servers one list adds to another.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "importer/nbt.hpp"

namespace instance_import {

// The servers of a servers.dat root, in list order, each with its address key: the address
// trimmed, ASCII lower-cased, one ":25565" and then every "." taken off its end. Hidden entries
// and entries without a text address are left out; repeated keys are kept.
std::vector<std::pair<std::string, nbt::Tag>> servers_in(const nbt::Tag& root);

struct ServerCount {
    std::uint32_t count = 0;    // distinct servers of the source
    std::uint32_t present = 0;  // how many of them the target already lists
    bool operator==(const ServerCount&) const = default;
};

// Counts the servers of the source servers.dat against the target's. A source that doesn't
// read counts 0 and 0; a target that doesn't read counts as one without servers.
ServerCount count_servers(std::string_view source, std::optional<std::string_view> target = std::nullopt);

}  // namespace instance_import
