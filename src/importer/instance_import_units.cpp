/*
 * Turns a path picked for import into a sized Unit, estimates when a game folder was last played,
 * and reads small files whole with an exception for each way that can fail.
 */
#include <system_error>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"
#include "importer/instance_import.hpp"

namespace instance_import {

namespace fs = std::filesystem;

Unit Unit::make(Item item, fs::path source_path, fs::path rel_path, bool is_dir) {
    Unit unit{.item = item, .source_path = std::move(source_path), .rel_path = std::move(rel_path), .is_dir = is_dir};
    // The parameter was moved from above, so the size is taken through unit.source_path. When stat
    // finds nothing, size keeps its default.
    if (is_dir) unit.size = gamefiles::dir_size(unit.source_path);
    else if (const auto st = files::stat(unit.source_path)) unit.size = st->size;
    return unit;
}

std::string Unit::name() const {
    return text::path_text(rel_path.filename());
}

std::int64_t last_played(const fs::path& game_dir) {
    // The log is tried first and options.txt only when there is no regular latest.log; 0 means
    // neither exists.
    for (const fs::path& file : {game_dir / "logs" / "latest.log", game_dir / "options.txt"}) {
        if (files::is_regular(file)) return static_cast<std::int64_t>(gamefiles::modified_ms(file));
    }
    return 0;
}

std::string read_small(const fs::path& path) {
    files::Regular got = files::read_regular(path, MAX_SMALL_FILE, false);
    switch (got.stop) {
        case files::Regular::Stop::none: return std::move(got.bytes);
        case files::Regular::Stop::not_regular: throw std::runtime_error(fmt::format("{} isn't a file", path.string()));
        case files::Regular::Stop::too_big: throw std::runtime_error(fmt::format("{} is far too big", path.string()));
        case files::Regular::Stop::failed: break;
    }
    // Only Stop::failed gets here, carrying the system's own error code.
    throw std::system_error(got.error, std::generic_category(), path.string());
}

}  // namespace instance_import
