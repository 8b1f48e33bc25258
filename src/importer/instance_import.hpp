// Importing between game folders, item by item. Server lists: the entries of a servers.dat
// keyed by address, and how many servers one list adds to another. The path guards every copy
// into a game folder goes through.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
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

// --- Paths and names

// One of inside's refusals: "refusing the path {}", "{} leads out of the game folder" or
// "{} is a link".
class Refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// root / rel, with the missing folders above it made. `root` is canonical. `rel` may hold
// repeated "/" and inner "." parts; each other part must be a plain name. Folders reached
// through a link are accepted only when the link stays under root, and the final entry may
// not be a link. Nothing is made outside root: each folder on the way is tested before the next
// one is made. Throws Refused, or std::system_error when a folder can't be made or resolved.
// Folders made before a refusal stay.
std::filesystem::path inside(const std::filesystem::path& root, std::string_view rel);

// The regular files (false) and folders (true) of a folder, links not followed, sorted by their
// full lower-case forms (stable). Names that aren't UTF-8, begin with "." or aren't plain names
// are left out, and so are links and special files. A folder that is missing, a link or
// unreadable gives nothing.
std::vector<std::pair<std::string, bool>> entries(const std::filesystem::path& folder);

// A mod id for comparing: ASCII lower case, every "-" and "_" removed.
std::string norm_id(std::string_view id);
// Whether the text, in ASCII lower case, ends with the (lower-case) suffix.
bool ends_with(std::string_view text, std::string_view suffix);

}  // namespace instance_import
