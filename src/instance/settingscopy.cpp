/*
 * Lists other installations' options.txt files as sources and merges a chosen one into an
 * instance's own file. sources scans the folders and describe sums up each file; settings_sources
 * hands out the summaries, and settings_copy scans again to find the path behind the id it is
 * given. Nothing is kept between the two commands, so the id is their only link. merge_with works
 * on text alone, and settings_copy does the reading, the backup and the write around it.
 */
#include "instance/settingscopy.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"
#include "game/options.hpp"
#include "importer/import.hpp"
#include "instance/instances.hpp"
#include "launch/state.hpp"

namespace settingscopy {
namespace {

namespace fs = std::filesystem;

// Split at "\n" or "\r\n"; a line end at the very end makes no further line.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The lines are views into text, which has to outlive them. Empty lines in the middle are
    // kept: "a\r\n\nb\n" gives "a", "" and "b".
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        if (nl == std::string_view::npos) {
            // The last line has no line end to strip, so a "\r" at its end stays part of it.
            lines.push_back(text);
            break;
        }
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// The data version of 1.13, from which key bindings are named ("key.keyboard.space").
constexpr std::uint32_t OLD_KEYS_BEFORE = 1519;

// Decimal digits with one optional leading "+", as an unsigned 32-bit number.
std::optional<std::uint32_t> read_u32(std::string_view text) {
    // from_chars takes no "+", so one is removed here. A second one then fails the digit test
    // below.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Requiring the end of the text refuses "12a", and the error covers numbers that don't fit,
    // such as 4294967296.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A finite decimal number: [+-] digits [. digits] [e [+-] digits], digits on at least one side
// of the point. Words such as "nan" or "inf", and values too large for a double, are none.
std::optional<double> read_decimal(std::string_view text) {
    // The form is checked by hand first, with i walking through the text, because from_chars alone
    // would also take "nan" and "inf" and would stop quietly at trailing text.
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i - from;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    // "5." and ".5" pass with one digit each; "-" and "." have none and are refused.
    if (mantissa == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    // from_chars reads a leading "-" but not a "+".
    if (text.starts_with('+')) text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The first of several equal keys wins. The answer is a view into pairs, so it is good only while
// pairs lives and isn't changed.
std::optional<std::string_view> first_value(const Pairs& pairs, std::string_view key) {
    for (const auto& [k, v] : pairs)
        if (k == key) return v;
    return std::nullopt;
}

std::optional<std::uint32_t> version_of(const Pairs& pairs) {
    const auto value = first_value(pairs, "version");
    if (!value) return std::nullopt;
    // parse keeps values exactly, so blanks around the number are removed here. A version that
    // isn't a number counts as no version at all.
    return read_u32(text::trim_unicode(*value));
}

// The game's fov option runs from -1 to 1 for 30 to 110 degrees.
std::optional<std::uint32_t> degrees(std::string_view value) {
    const auto v = read_decimal(value);
    if (!v) return std::nullopt;
    // 0 gives 70 and 0.5 gives 90, while 2 gives 150 and is cut to 110. The clamp comes before the
    // cast because converting a double outside the integer's range is undefined.
    return static_cast<std::uint32_t>(std::clamp(std::round(70.0 + 40.0 * *v), 30.0, 110.0));
}

bool utf8(std::string_view text) {
    // The lossy conversion changes only what isn't valid, so text that comes out the same was
    // UTF-8 already.
    return text::lossy_utf8(text) == text;
}

void register_commands(commands::Table& table) {
    const commands::Arg<std::string> MC{"mc"};
    table.task("settings_sources", commands::page::instance_api("settingsSources"), MC,
               [](const std::string& mc) { return settings_sources(mc); });
    table.task("settings_copy", commands::page::instance_api("settingsCopy", {"source", "mc"}), MC,
               commands::Arg<std::string>{"source"},
               [](const std::string& mc, const std::string& source) { return settings_copy(mc, source); });
}

const commands::Registration REG_SETTINGSCOPY(register_commands);

}  // namespace

// Order and repeated keys are kept. first_value and merge_with depend on that when a key occurs
// twice.
Pairs parse(std::string_view text) {
    Pairs pairs;
    for (const std::string_view line : lines_of(text)) {
        // Only the first colon splits, so in "lastServer:host:25565" the value is "host:25565".
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, colon);
        // The game writes key bindings of mods under their own names, blanks included.
        if (key.empty() || (key.find(' ') != std::string_view::npos && !key.starts_with("key_"))) continue;
        pairs.emplace_back(std::string(key), std::string(line.substr(colon + 1)));
    }
    return pairs;
}

std::pair<std::string, std::uint32_t> merge_with(std::string_view target, std::string_view source,
                                                 const std::function<bool(std::string_view)>& accept,
                                                 bool lower_version) {
    // The pairs of the target serve only to find its version. The merge itself works on its lines,
    // so lines that parse would skip survive.
    const auto target_version = version_of(parse(target));
    const Pairs source_pairs = parse(source);
    const auto source_version = version_of(source_pairs);

    std::optional<std::uint32_t> version = target_version;
    // With 3465 in the target and 2825 in the source the result is 2825 when lower_version is set,
    // else 3465. If neither has a version, it stays empty: no version line is written and key
    // names aren't filtered.
    if (target_version && source_version && lower_version) version = std::min(*target_version, *source_version);
    if (!target_version) version = source_version;
    // A game before 1.13 can't read the key names of the newer games.
    const bool old_keys = version && *version < OLD_KEYS_BEFORE;

    std::vector<std::string> lines;
    for (const std::string_view line : lines_of(target)) lines.emplace_back(line);
    std::uint32_t copied = 0;
    for (const auto& [key, value] : source_pairs) {
        if (excluded(key) || !accept(key)) continue;
        // A binding skipped here isn't counted, and the target keeps its own line for it. Values
        // in another form, such as a plain number, still pass.
        if (old_keys && key.starts_with("key_") && (value.starts_with("key.keyboard.") || value.starts_with("key.mouse.")))
            continue;
        // The colon belongs to the prefix, so "fov" doesn't match a line that starts with
        // "fovEffectScale:".
        const std::string prefix = key + ":";
        std::string line = prefix + value;
        // The search also covers lines appended earlier in this loop. A source key given twice
        // therefore ends as one line with the later value, though copied goes up by two.
        const auto same = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
        if (same != lines.end()) *same = std::move(line);
        else lines.push_back(std::move(line));
        ++copied;
    }

    if (version) {
        // Each old version line goes before the new one is put in front, so exactly one remains
        // even if the target had several.
        std::erase_if(lines, [](const std::string& l) { return l.starts_with("version:"); });
        lines.insert(lines.begin(), fmt::format("version:{}", *version));
    }

    std::string out;
    for (const std::string& line : lines) {
        out += line;
        out += '\n';
    }
    // With no lines at all the text is a single line end, not empty.
    if (lines.empty()) out = "\n";
    return {std::move(out), copied};
}

std::pair<std::string, std::uint32_t> merge(std::string_view target, std::string_view source) {
    return merge_with(target, source, [](std::string_view) { return true; }, true);
}

std::optional<SettingsSource> describe(std::string id, std::string kind, std::string name,
                                       std::optional<std::string> mc_version, const fs::path& path) {
    // A missing file gives no text here and so simply isn't offered.
    const auto text = files::read_regular(path, options::FILE_MAX);
    if (!text || !utf8(*text)) return std::nullopt;
    const Pairs pairs = parse(*text);
    if (pairs.size() < 5) return std::nullopt;
    SettingsSource out{std::move(id), std::move(kind), std::move(name), std::move(mc_version)};
    out.modified = static_cast<std::int64_t>(files::modified_ms(path));
    // An fov or guiScale that is missing or can't be read stays empty, and the source is still
    // listed with the rest.
    if (const auto fov = first_value(pairs, "fov")) out.fov = degrees(*fov);
    if (const auto scale = first_value(pairs, "guiScale")) out.guiScale = read_u32(*scale);
    out.keys = static_cast<std::uint32_t>(
        std::count_if(pairs.begin(), pairs.end(), [](const auto& p) { return p.first.starts_with("key_"); }));
    return out;
}

std::vector<std::pair<SettingsSource, fs::path>> sources(std::string_view mc) {
    std::vector<std::pair<SettingsSource, fs::path>> out;
    // Folders for which describe gives nothing are dropped here, so the loops below needn't test
    // what they find.
    const auto add = [&](std::optional<SettingsSource> source, const fs::path& file) {
        if (source) out.emplace_back(std::move(*source), file);
    };
    const std::string own = paths::instance_folder(mc);
    std::error_code error;
    // A missing folder sets error and the loop doesn't start. An error while stepping ends the
    // listing but keeps the instances found so far.
    fs::directory_iterator it(paths::data_dir() / "instances", error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = text::path_text(it->path().filename());
        // The instance's own folder is left out, so its settings are never offered to itself.
        if (name == own) continue;
        const fs::path file = it->path() / "options.txt";
        // The id comes from the folder's name, not from a position in the list, so it still fits
        // when settings_copy builds the list anew.
        add(describe("quarven:" + name, "quarven", "Quarven " + instances::label(name), std::string(paths::mc_of(name)), file),
            file);
    }
    for (const import::FoundFolder& found : import::detect()) {
        const fs::path file = found.path / "options.txt";
        add(describe(found.id, found.kind, found.name, found.mcVersion, file), file);
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first.modified > b.first.modified; });
    return out;
}

SettingsSources settings_sources(std::string_view mc) {
    gamefiles::check_mc(mc);
    SettingsSources out;
    // The paths are left behind: the page gets only summaries and names its choice by id.
    for (auto& [source, file] : sources(mc)) out.sources.push_back(std::move(source));
    out.targetHasSettings = files::is_regular(options::file_of(mc));
    return out;
}

std::uint32_t settings_copy(std::string_view mc, std::string_view source) {
    gamefiles::check_mc(mc);
    // Both conditions are needed: a running game blocks the copy only when it is this instance's.
    if (launch::RUNNING.load() && launch::busy_with(mc))
        errors::user("Close Minecraft {} first: it saves its own settings when it quits.", mc);
    // The id only picks an entry from a fresh scan, so the path that is read comes from the scan
    // and never from the caller. A source that has vanished since the page listed it ends in the
    // error below.
    const auto offered = sources(mc);
    const auto chosen = std::find_if(offered.begin(), offered.end(), [&](const auto& s) { return s.first.id == source; });
    if (chosen == offered.end()) throw errors::UserError("Those settings aren't there anymore. Refresh the list.");
    std::string source_text;
    try {
        // This read throws instead of giving nothing, which puts the reason into the message.
        source_text = files::read(chosen->second, options::FILE_MAX);
    } catch (const std::exception& e) {
        errors::user("Couldn't read those settings: {}", errors::reason(e));
    }
    // describe checked this too, but the file has been read again since and may have changed.
    if (!utf8(source_text)) throw errors::UserError("Couldn't read those settings: the file isn't UTF-8 text.");

    // One edit under options.txt's lock, so a pack switched on meanwhile isn't lost. A target
    // that isn't UTF-8 is merged as bytes: its other lines stay as they were.
    const fs::path file = options::file_of(mc);
    std::uint32_t copied = 0;
    try {
        options::edit_whole(mc, [&](const std::optional<std::string>& target) {
            // The backup is made before the write and replaces the previous one, so it holds the
            // settings from just before the latest copy. If it can't be made, the copy goes on
            // without it.
            if (target && files::is_regular(file)) {
                std::error_code ignored;
                fs::copy_file(file, fs::path(file) += ".before-import", fs::copy_options::overwrite_existing, ignored);
            }
            // Without a target the merge starts from empty text, so the new file holds the
            // source's options minus the excluded ones, under the source's version.
            auto [merged, count] = merge(target.value_or(""), source_text);
            try {
                fs::create_directories(file.parent_path());
            } catch (const std::exception& e) {
                throw errors::UserError(errors::reason(e));
            }
            try {
                files::write_atomic(file, merged);
            } catch (const std::exception& e) {
                errors::user("Couldn't save the settings: {}", errors::reason(e));
            }
            // Set only after the write, so the count stands for options that reached the file.
            copied = count;
        });
    } catch (const errors::UserError&) {
        // Errors thrown inside the edit already carry a message for the user. Without this rethrow
        // the next catch would wrap them in a second one.
        throw;
    } catch (const std::exception& e) {
        errors::user("Couldn't save the settings: {}", errors::reason(e));  // the target can't be read
    }
    paths::log(fmt::format("Copied {} settings into {} from {}", copied, mc, source));
    return copied;
}

}  // namespace settingscopy
