// An instance's own settings: the record in instance.json in its instance folder, its written
// forms and readers, and the changes made under its file's lock. Stands on the kit alone, so
// whoever only reads or writes a record includes just this.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonutil_fields.hpp"

namespace mods {

struct Instance {
    std::optional<std::vector<std::string>> optimizations;
    std::vector<std::string> shaders;
    std::vector<std::string> resourcePacks;
    std::vector<std::string> mods;
    std::optional<std::string> name;
    std::optional<std::string> loader;
    std::optional<std::string> loaderVersion;
    bool quarven = false;
    std::optional<std::uint32_t> memoryMb;
    std::optional<std::string> jvmArgs;
    std::optional<std::string> javaPath;
    std::optional<std::string> notes;
    std::optional<std::string> icon;
    std::uint64_t playSeconds = 0;
    std::optional<std::int64_t> lastPlayed;

    // Strict: a wrong type anywhere (null for a list, "quarven" or "playSeconds" included)
    // makes the whole value unreadable; missing keys take the defaults above. Written in this
    // order, leaving out what is absent, false or 0 except "optimizations" and the lists.
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("optimizations", &Instance::optimizations),
        jsonutil::field("shaders", &Instance::shaders),
        jsonutil::field("resourcePacks", &Instance::resourcePacks),
        jsonutil::field("mods", &Instance::mods),
        jsonutil::field("name", &Instance::name, jsonutil::Rule::skip_none),
        jsonutil::field("loader", &Instance::loader, jsonutil::Rule::skip_none),
        jsonutil::field("loaderVersion", &Instance::loaderVersion, jsonutil::Rule::skip_none),
        jsonutil::field("quarven", &Instance::quarven, jsonutil::Rule::skip_zero),
        jsonutil::field("memoryMb", &Instance::memoryMb, jsonutil::Rule::skip_none),
        jsonutil::field("jvmArgs", &Instance::jvmArgs, jsonutil::Rule::skip_none),
        jsonutil::field("javaPath", &Instance::javaPath, jsonutil::Rule::skip_none),
        jsonutil::field("notes", &Instance::notes, jsonutil::Rule::skip_none),
        jsonutil::field("icon", &Instance::icon, jsonutil::Rule::skip_none),
        jsonutil::field("playSeconds", &Instance::playSeconds, jsonutil::Rule::skip_zero),
        jsonutil::field("lastPlayed", &Instance::lastPlayed, jsonutil::Rule::skip_none));
};

// The Java settings, notes and icon the interface sets together; missing and null are both
// absent, and absent clears the record's field.
struct InstanceOptions {
    static constexpr std::string_view NAME = "InstanceOptions";
    std::optional<std::uint32_t> memoryMb;
    std::optional<std::string> jvmArgs;
    std::optional<std::string> javaPath;
    std::optional<std::string> notes;
    std::optional<std::string> icon;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("memoryMb", &InstanceOptions::memoryMb),
        jsonutil::field("jvmArgs", &InstanceOptions::jvmArgs),
        jsonutil::field("javaPath", &InstanceOptions::javaPath),
        jsonutil::field("notes", &InstanceOptions::notes),
        jsonutil::field("icon", &InstanceOptions::icon));
};

// The entries of `list` equal (case counts) to one of `known`, each once, in list's order.
std::vector<std::string> clean_list(const std::vector<std::string>& list, std::span<const std::string_view> known);

// --- The record's written forms, all in field order with the same omissions

// instance.json's text: two-space indent, no newline after the closing brace.
std::string instance_text(const Instance& record);
// The same without whitespace, as the interface gets it.
std::string instance_compact(const Instance& record);
// The same as a JSON value, for files that embed a record.
Json instance_value(const Instance& record);

// --- Its readers, both strict (jsonutil::ReadError): no array form, no key twice.

// One JSON object and nothing but whitespace around it.
Instance instance_from_text(std::string_view text);
Instance instance_from_value(const Json& value);

// --- The record of an instance

// The record of key mc (any text; paths::instance_dir makes it a folder) with the three
// content lists filtered through their slug lists; the default record when instance.json is
// missing or unreadable. Never fails.
Instance get_instance(std::string_view mc);
// Writes the record as instance.json, making the folder. An existing file that doesn't read
// is kept as instance.json.broken first. Throws std::system_error.
void save_instance(std::string_view mc, const Instance& record);
// get_instance, change, save_instance as one step under instance.json's lock, so changes of
// one record made at the same time are all kept. Throws what save_instance throws.
void update_instance(std::string_view mc, const std::function<void(Instance&)>& change);
// Adds a game's play time (saturating) and dates it now; a failed save is logged, never thrown.
void add_playtime(std::string_view mc, std::uint64_t seconds);

}  // namespace mods
