// The extra instances beside each version's main instance: their list and labels, and
// creating, renaming and deleting them.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonutil_fields.hpp"

namespace commands {
class Table;
}

namespace instances {

// One extra instance as the interface lists it; an absent loader is written as null.
struct InstanceEntry {
    std::string id;
    std::string mc;
    std::string name;
    std::optional<std::string> loader;
    std::optional<std::string> loaderVersion;
    bool quarven = false;
    bool installed = false;

    bool operator==(const InstanceEntry&) const = default;
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &InstanceEntry::id), jsonutil::field("mc", &InstanceEntry::mc),
        jsonutil::field("name", &InstanceEntry::name), jsonutil::field("loader", &InstanceEntry::loader),
        jsonutil::field("loaderVersion", &InstanceEntry::loaderVersion),
        jsonutil::field("quarven", &InstanceEntry::quarven), jsonutil::field("installed", &InstanceEntry::installed));

    // From the instance's record and its ".quarven-installed" marker. Never fails.
    static InstanceEntry of(std::string_view id);
};

// Every extra instance but the one a pack import is filling and those whose folder holds
// ".quarven-importing" as a regular file (an import that never finished): newest version first, then by
// the lower-cased name, else in folder order. Blocking; never fails.
std::vector<InstanceEntry> list_extras();

// Absent for a version's main instance (no "@"); otherwise the record's name when it holds
// more than white space, else the text after the first "@".
std::optional<std::string> name_of(std::string_view id);
// The id itself for a main instance; "{version} · {name}" otherwise. Never fails.
std::string label(std::string_view id);
// Throws UserError unless id names an existing extra instance's folder.
void extra(std::string_view id);

// Removes every instance folder holding ".quarven-importing" (the start-up step "unfinished
// imports"): nothing shows or resumes them once the run that made them is gone. Links are
// removed as links. Never fails.
void sweep_unfinished_imports();

// The name trimmed of white space: 1 to 32 characters, none a control character. Throws
// UserError.
std::string clean_name(std::string_view name);
inline constexpr std::size_t MAX_NAME = 32;
// "{mc}@{slug}" of the name (numbered from -2 when taken) whose folder this call created, so
// no other call gets it: the caller owns the folder and removes it when it goes no further.
// Throws UserError.
std::string free_id(std::string_view mc, std::string_view name);
// Copies source/part (a file, links followed, or a folder's regular files, links never
// followed) to target/part. Nothing at source/part is no error. Throws std::system_error.
void copy_part(const std::filesystem::path& source, const std::filesystem::path& target, std::string_view part);
// Called with each source file before copy_part copies it; a throw fails the copy as a file
// system error would. Set by tests only (as root, no file is unreadable).
inline std::function<void(const std::filesystem::path&)> COPY_FAULT;

// instances_list, instance_create, instance_rename, instance_delete.
void register_commands(commands::Table& table);

}  // namespace instances
