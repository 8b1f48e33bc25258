// The instance record: reading, writing and the changes made under its file's lock.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/timing.hpp"
#include "instance/mods.hpp"
#include "instance/mods_record.hpp"

namespace mods {
namespace {

namespace fs = std::filesystem;

fs::path record_file(std::string_view mc) {
    return paths::instance_dir(mc) / "instance.json";
}

}  // namespace

// Walks the list and keeps an entry when `known` has it and `kept` doesn't yet. With known {a, b},
// the list {b, x, b, a} gives {b, a}.
std::vector<std::string> clean_list(const std::vector<std::string>& list, std::span<const std::string_view> known) {
    std::vector<std::string> kept;
    for (const std::string& entry : list) {
        if (std::find(known.begin(), known.end(), entry) == known.end()) continue;
        if (std::find(kept.begin(), kept.end(), entry) != kept.end()) continue;
        kept.push_back(entry);
    }
    return kept;
}

Json instance_value(const Instance& record) {
    return Json(record);
}

std::string instance_text(const Instance& record) {
    return jsonutil::pretty(instance_value(record));
}

std::string instance_compact(const Instance& record) {
    // The -1 puts everything on one line. With the replace handler, bytes that aren't valid UTF-8
    // become the replacement character instead of making dump throw.
    return instance_value(record).dump(-1, ' ', false, Json::error_handler_t::replace);
}

Instance instance_from_text(std::string_view text) {
    // The parser would pass over a byte-order mark, which is not whitespace.
    if (text.starts_with("\xEF\xBB\xBF")) throw jsonutil::ReadError("expected value at line 1 column 1");
    return instance_from_value(jsonutil::parse_strict(text));
}

Instance instance_from_value(const Json& value) {
    return jsonutil::read<Instance>(value);
}

Instance get_instance(std::string_view mc) {
    Instance record;
    try {
        const auto text = files::read_regular(record_file(mc), files::RECORD_MAX);
        if (!text) return record;
        record = instance_from_text(*text);
    } catch (const std::exception&) {
        // A fresh default, so nothing half-read gets out. update_instance then applies its change
        // to this default, and save_instance sets the unreadable file aside.
        return Instance{};
    }
    // "optimizations" isn't filtered here, but in set_instance_mods when it is chosen. Slugs
    // dropped here also leave the file at the next update_instance, which saves what this
    // returned.
    record.shaders = clean_list(record.shaders, SHADER_SLUGS);
    record.resourcePacks = clean_list(record.resourcePacks, RESOURCE_PACK_SLUGS);
    record.mods = clean_list(record.mods, EXTRA_MOD_SLUGS);
    return record;
}

void save_instance(std::string_view mc, const Instance& record) {
    const fs::path file = record_file(mc);
    fs::create_directories(file.parent_path());
    // Must come before the write, which replaces the file. The test uses the same reader as
    // get_instance, so both agree on what counts as broken.
    files::keep_broken(file, files::RECORD_MAX, [](std::string_view text) { return jsonutil::parses(text, instance_from_text); });
    files::write_atomic(file, instance_text(record));
}

void update_instance(std::string_view mc, const std::function<void(Instance&)>& change) {
    // get_instance and save_instance take no lock of their own, so the read has to be inside this
    // one too. If `change` throws, nothing is saved.
    files::locked(record_file(mc), [&] {
        Instance record = get_instance(mc);
        change(record);
        save_instance(mc, record);
    });
}

void add_playtime(std::string_view mc, std::uint64_t seconds) {
    try {
        update_instance(mc, [&](Instance& record) {
            // Caps the sum instead of letting it wrap: 5 below the maximum, adding 10 leaves room
            // for 5 and ends at the maximum, where a plain sum would end at 4.
            const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - record.playSeconds;
            record.playSeconds += std::min(seconds, room);
            record.lastPlayed = timing::now_ms();
        });
    } catch (const std::exception& e) {
        paths::log(fmt::format("Couldn't save the playtime: {}", errors::reason(e)));
    }
}

}  // namespace mods
