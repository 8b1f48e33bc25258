// An instance's own settings: the record in instance.json in its instance folder, the
// built-in slug lists that filter the content chosen for it, and the lock of a run that
// changes its content folders.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/commands.hpp"
#include "core/jsonutil.hpp"
#include "core/tasks.hpp"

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

// --- The built-in lists: Modrinth project slugs, the only ones a record keeps.

inline constexpr std::array<std::string_view, 8> OPTIMIZATION_SLUGS = {
    "sodium", "lithium", "ferrite-core", "entityculling", "immediatelyfast", "modernfix", "dynamic-fps", "krypton"};
// The first five of them are the recommended ones.
inline constexpr std::span<const std::string_view> RECOMMENDED_OPTIMIZATION_SLUGS =
    std::span(OPTIMIZATION_SLUGS).first<5>();

// A light shader pack beside Makeup's among the catalogue's shaders.
inline constexpr std::string_view SILDURS_VIBRANT_SLUG = "sildurs-vibrant-shaders";
inline constexpr std::array<std::string_view, 8> SHADER_SLUGS = {
    "makeup-ultra-fast-shaders", "solas-shader", "photon-shader", "complementary-reimagined",
    "bliss-shader", "rethinking-voxels", "pegasus", SILDURS_VIBRANT_SLUG};
inline constexpr std::array<std::string_view, 10> RESOURCE_PACK_SLUGS = {
    "enchant-icons-countxd", "enhanced-boss-bars", "even-better-enchants", "visual-armor-trims", "3d-crops",
    "animated-items", "crystal-pvp-lt3-essentials", "fast-better-grass", "new-glowing-ores",
    "bow-and-crossbow-charge-indicator"};
inline constexpr std::array<std::string_view, 6> EXTRA_MOD_SLUGS = {
    "simple-voice-chat", "mouse-tweaks", "lambdynamiclights", "visuality", "fallingleaves", "particle-rain"};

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

// --- Choices from the built-in lists (throw what save_instance throws)

// optimizations = the slugs of OPTIMIZATION_SLUGS among `slugs`; a list, never absent.
void set_instance_mods(std::string_view mc, const std::vector<std::string>& slugs);
// shaders and resourcePacks always; the extra mods only when `extra_mods` is given.
void set_instance_extras(std::string_view mc, const std::vector<std::string>& shaders,
                         const std::vector<std::string>& resource_packs,
                         const std::optional<std::vector<std::string>>& extra_mods);

// The five options replace the record's five fields, checked and tidied first; a key that
// isn't an installation key is refused. Throws UserError with the user's sentence; a refused
// call changes nothing.
void instance_set_options(std::string_view mc, const InstanceOptions& options);

// get_instance, instance_set_options, set_instance_mods, set_instance_extras.
void register_commands(commands::Table& table);

// --- One content run per instance folder

// Held for the whole of a run that changes an instance's mods/, resourcepacks/, shaderpacks/,
// .quarven-mods.json or .quarven-packs.json, network waits included. Keys that share a folder
// share it. Not recursive: the outermost operation takes it and hands it to what runs inside.
// Take it before any file's lock, and one instance's at a time.
class ContentRun {
public:
    ContentRun(ContentRun&& other) noexcept;
    ContentRun& operator=(ContentRun&& other) noexcept;
    ~ContentRun();
    ContentRun(const ContentRun&) = delete;
    ContentRun& operator=(const ContentRun&) = delete;

private:
    friend std::optional<ContentRun> content_run(std::string_view mc, const tasks::Cancel& cancel);
    explicit ContentRun(std::string folder) : folder_(std::move(folder)) {}
    void release() noexcept;
    std::string folder_;  // empty once released or moved from
};

// Waits until no other run holds mc's folder and takes it; nothing when `cancel` ends the wait.
std::optional<ContentRun> content_run(std::string_view mc, const tasks::Cancel& cancel);

}  // namespace mods
