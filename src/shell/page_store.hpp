// The page's own settings (its language, motion, the finished tour and the like), kept in the
// data folder rather than in the page's origin-bound storage: a browser tab gets a new origin
// with each run's port, so only the data folder keeps them across restarts, in both shells.
// One small record of text values by key, written whole and atomically.
#pragma once
#include <filesystem>
#include <map>
#include <string>

#include "core/jsonutil_fields.hpp"

namespace shell::page_store {

// data folder / page-settings.json
std::filesystem::path file();

// The record can't grow past this many bytes (a background picture the page keeps takes the most).
inline constexpr std::size_t MAX_BYTES = 8 << 20;

struct Loaded {
    std::map<std::string, std::string> values;
    bool saved = false;  // the record exists: the page's older storage was moved over before

    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("values", &Loaded::values), jsonutil::field("saved", &Loaded::saved));
};
// An unreadable record counts as saved and empty.
Loaded load();

// Applies changes, an object of key to text (set) or null (removed), in one write. Throws
// UserError for malformed changes or a record that would grow too large.
void save(const Json& changes);

}  // namespace shell::page_store
