// Taking the game settings (options.txt) of another installation into an instance: the
// candidates (this launcher's other instances and other launchers' game folders), a summary of
// each, and the merge of the chosen options into the instance's own file.
#pragma once
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/jsonutil_fields.hpp"

namespace settingscopy {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The "key:value" options of an options.txt, in order: lines split at "\n" or "\r\n", the key
// before the first ":" and the value after it, both kept exactly. Lines without ":", and keys
// that are empty or hold a space, are no options. Works on bytes: text that isn't UTF-8 passes.
Pairs parse(std::string_view text);

// Options never copied.
inline constexpr std::string_view EXCLUDED[] = {"version", "lastServer", "tutorialStep", "resourcePacks",
                                                "incompatibleResourcePacks"};
inline bool excluded(std::string_view key) {
    return std::find(std::begin(EXCLUDED), std::end(EXCLUDED), key) != std::end(EXCLUDED);
}

// The target's lines in their order (line ends become "\n", a final one added) with every
// source option that isn't excluded and that `accept` takes either replacing the target's first
// line of its key or appended; a key given twice is copied twice. The version line goes first:
// the target's, the lower of the two with `lower_version` when both have one, else the source's.
// Answers the text and how many options were copied, unchanged ones included.
std::pair<std::string, std::uint32_t> merge_with(std::string_view target, std::string_view source,
                                                 const std::function<bool(std::string_view)>& accept,
                                                 bool lower_version);
// merge_with accepting every key, with the lower version.
std::pair<std::string, std::uint32_t> merge(std::string_view target, std::string_view source);

// One offered source as the interface lists it; all keys always present.
struct SettingsSource {
    std::string id;
    std::string kind;  // "quarven", or another launcher's kind
    std::string name;
    std::optional<std::string> mcVersion;
    std::int64_t modified = 0;  // options.txt's time in ms since the epoch; 0 when unknown
    std::optional<std::uint32_t> fov;       // in degrees
    std::optional<std::uint32_t> guiScale;
    std::uint32_t keys = 0;  // key bindings
    bool operator==(const SettingsSource&) const = default;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &SettingsSource::id), jsonutil::field("kind", &SettingsSource::kind),
        jsonutil::field("name", &SettingsSource::name), jsonutil::field("mcVersion", &SettingsSource::mcVersion),
        jsonutil::field("modified", &SettingsSource::modified), jsonutil::field("fov", &SettingsSource::fov),
        jsonutil::field("guiScale", &SettingsSource::guiScale), jsonutil::field("keys", &SettingsSource::keys));
};

struct SettingsSources {
    std::vector<SettingsSource> sources;
    bool targetHasSettings = false;

    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("sources", &SettingsSources::sources),
                                                    jsonutil::field("targetHasSettings", &SettingsSources::targetHasSettings));
};

// The summary of the options.txt at `path`; none when it can't be read as UTF-8 text or holds
// fewer than 5 options.
std::optional<SettingsSource> describe(std::string id, std::string kind, std::string name,
                                       std::optional<std::string> mc_version, const std::filesystem::path& path);

// The sources for instance mc with the paths of their options.txt: the other instances in
// folder order, then other launchers' folders, stably sorted newest first.
std::vector<std::pair<SettingsSource, std::filesystem::path>> sources(std::string_view mc);

// The commands' bodies. settings_copy answers how many options it copied. Both throw UserError.
SettingsSources settings_sources(std::string_view mc);
std::uint32_t settings_copy(std::string_view mc, std::string_view source);

}  // namespace settingscopy
