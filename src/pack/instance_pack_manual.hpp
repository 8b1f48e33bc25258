// The files of an imported pack the user fetches by hand, and discarding an unfinished import.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonutil_fields.hpp"
#include "pack/instance_pack_rules.hpp"

namespace instance_pack {

using jsonutil::field;
using jsonutil::Rule;

// --- Hand downloads

// The answer of placing files by hand.
struct ManualPlaced {
    std::vector<std::string> placed;     // the entries' fileNames, in placing order
    std::vector<std::string> unmatched;  // the given files not used, by their names
    std::vector<ManualFile> left;        // still to fetch, missing ones left out
    bool operator==(const ManualPlaced&) const = default;
    static constexpr auto FIELDS =
        jsonutil::fields(field("placed", &ManualPlaced::placed), field("unmatched", &ManualPlaced::unmatched),
                         field("left", &ManualPlaced::left));
};

// mc's .quarven-manual.json.
std::filesystem::path manual_file(std::string_view mc);
// The list; empty when the file is missing or doesn't read. Never fails.
std::vector<ManualFile> load_manual(std::string_view mc);
// Writes the list, or deletes the file when no entry is left that isn't missing. A file that
// doesn't read is kept as .broken first. Throws std::system_error.
void save_manual(std::string_view mc, const std::vector<ManualFile>& list);
// Matches each file (a full path) to an entry by its SHA-1 and copies it into the instance,
// verified again as it is copied, then notes it; under mc's content run. Throws UserError.
// Blocking.
ManualPlaced place_manual(std::string_view mc, const std::vector<std::string>& paths);
// Deletes an instance whose import didn't finish, under its content run. Throws UserError.
// Blocking.
void discard(std::string_view mc);

}  // namespace instance_pack
