// An on/off setting kept as {"enabled": …} in a file of the data folder: on when the file is
// missing or unreadable, written whole or not at all.
#pragma once
#include <filesystem>
#include <string>
#include <system_error>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"

namespace switch_file {

template <typename Settings>
bool load(const std::filesystem::path& file) {
    const auto text = files::read_regular(file, files::RECORD_MAX);
    if (!text) return true;
    const auto read = jsonutil::parse_as<Settings>(*text);
    return read ? read->enabled : true;
}

// A cut file would read as "on" and turn the feature back on, so it goes through a temporary
// name. Throws UserError(failed) when it can't be written.
template <typename Settings>
void save(const std::filesystem::path& file, const Settings& settings, const std::string& failed) {
    const std::string bytes = jsonutil::pretty(Json(settings));
    std::error_code ec;
    std::filesystem::create_directories(paths::make_data_dir(), ec);
    if (ec) throw errors::UserError("Couldn't create the data folder.");
    try {
        files::write_atomic(file, bytes);
    } catch (const std::exception&) {
        throw errors::UserError(failed);
    }
}

}  // namespace switch_file
