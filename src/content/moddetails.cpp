/*
 * Finds the icon and short description of mod jars, pack archives and unpacked folders, and
 * answers them to the page as a map from file name to details. A command goes through listing,
 * which runs folder_details as a task; that calls details_of for each accepted entry. details_of
 * first tries the cache entry named by cache_file, and otherwise lets compute open the archive and
 * stores what it found. An archive that can't be read gives absent fields rather than an error.
 * The cache helpers and the lenient text and JSON readers also serve the mod check, which keeps
 * its entries under another kind.
 */
#include "content/moddetails.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/commands.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "core/zipfile.hpp"
#include "instance/mods_files.hpp"
#include "instance/packs.hpp"
#include "net/net_hash.hpp"

namespace moddetails {
namespace {

constexpr std::string_view CACHE_KIND = "mod-details";
// Four bytes: the hex escape ends before the P, which isn't a hex digit.
constexpr std::string_view PNG_SIGNATURE = "\x89PNG";

std::optional<std::string> string_of(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

// Words joined by single spaces, cut to the limit; nothing when empty or holding "${".
std::optional<std::string> one_line(std::string_view given) {
    // Works by code point so that Unicode spaces separate words too, but copies the original bytes
    // of each character. "  Adds\n new   ores " becomes "Adds new ores".
    std::string joined;
    bool in_word = false;
    for (std::size_t i = 0; i < given.size();) {
        const std::size_t start = i;
        const char32_t c = text::next_codepoint(given, i);
        if (text::is_space(c)) {
            in_word = false;
            continue;
        }
        if (!in_word && !joined.empty()) joined += ' ';
        in_word = true;
        joined.append(given.substr(start, i - start));
    }
    // "${" marks a template placeholder that was never filled in. The test comes before the cut,
    // so one past the limit still rejects the text.
    if (joined.empty() || joined.find("${") != std::string::npos) return std::nullopt;
    return std::string(text::first_scalars(joined, MAX_DESCRIPTION_CHARS));
}

// Raw values as the metadata gives them: the icon path may name no entry, and the description
// isn't yet joined or cut. compute takes care of both.
struct Found {
    std::optional<std::string> icon_path;
    std::optional<std::string> description;
};

// The first metadata source that is present and readable.
Found archive_metadata(zipfile::Reader& archive) {
    // One source answers for both fields. If fabric.mod.json parses but names no icon,
    // quilt.mod.json isn't asked for one; only a descriptor that is missing or doesn't parse
    // passes the turn on.
    if (auto text = zip_text(archive, "fabric.mod.json"))
        if (auto value = described(*text)) return {fabric_icon(jsonutil::member(*value, "icon")), string_of(jsonutil::member(*value, "description"))};
    if (auto text = zip_text(archive, "quilt.mod.json"))
        if (auto value = described(*text)) {
            const Json& metadata = jsonutil::member(jsonutil::member(*value, "quilt_loader"), "metadata");
            return {fabric_icon(jsonutil::member(metadata, "icon")), string_of(jsonutil::member(metadata, "description"))};
        }
    auto text = zip_text(archive, "META-INF/neoforge.mods.toml");
    if (!text) text = zip_text(archive, "META-INF/mods.toml");
    // A TOML text settles the matter once it is there, even if neither key is found in it.
    if (text) return {toml_value(*text, "logoFile"), toml_value(*text, "description")};
    // Forge mods up to 1.12.
    if (auto info_text = zip_text(archive, mods::MCMOD_INFO))
        if (auto info = mods::mcmod_info(std::move(*info_text))) {
            Found found;
            // Empty texts become absent fields, the form in which Found marks a missing value.
            if (!info->logo.empty()) found.icon_path = info->logo;
            if (!info->description.empty()) found.description = info->description;
            return found;
        }
    return {};
}

FileDetails compute(const fs::path& path) {
    FileDetails details;
    std::error_code ec;
    // An unpacked folder gives only its pack.png as icon and no description. If the test itself
    // fails, the path is tried as an archive below.
    if (fs::is_directory(path, ec)) {
        if (auto icon = files::read_regular(path / "pack.png", MAX_ICON_BYTES, true); icon.ok())
            details.icon = data_url(icon.bytes);
        return details;
    }
    try {
        zipfile::Reader archive(path);
        Found found = archive_metadata(archive);
        if (found.icon_path) details.icon = zip_icon(archive, *found.icon_path);
        // Reached with an icon already set or not: a declared icon that is missing, too large or
        // not a PNG leaves it empty, and these names are then tried in order until one works.
        for (const std::string_view fallback : {"pack.png", "icon.png", "logo.png"}) {
            if (details.icon) break;
            details.icon = zip_icon(archive, fallback);
        }
        if (found.description) details.description = one_line(*found.description);
    } catch (const std::exception&) {
        // Missing, unreadable or not a zip archive: both fields stay absent.
    }
    return details;
}

// Expects a name already in lower case, as folder_details passes it. Disabled mods are listed as
// well.
bool is_mod_name(std::string_view lower) {
    return lower.ends_with(".jar") || lower.ends_with(".jar.disabled");
}

bool is_pack_name(std::string_view lower) {
    return lower.ends_with(".zip");
}

std::map<std::string, FileDetails> listing(const fs::path& folder, Filter filter) {
    // The job holds its own copies of the folder and the filter; get waits for it and passes on
    // its result or its exception.
    return tasks::run([folder, filter] { return folder_details(folder, filter); }).get();
}

}  // namespace

// The key is made of name, size and modification second, such as "a.jar|1000|5", so a changed file
// normally gets a new entry and the old one is no longer looked up. The folder isn't part of it: a
// copy elsewhere with the same three values shares the entry. No key is given when the file can't
// be examined.
std::optional<fs::path> cache_file(const fs::path& path, std::string_view kind) {
    const auto st = files::stat(path);
    const fs::path name = path.filename();
    if (!st || name.empty()) return std::nullopt;
    // Rounds down rather than toward zero, so half a second before the epoch gives -1 and is
    // refused below instead of passing as 0.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(st->modified.time_since_epoch()).count();
    if (seconds < 0) return std::nullopt;
    const std::string digest = net::sha1(fmt::format("{}|{}|{}", text::path_text(name), st->size, seconds));
    return paths::data_dir() / kind / fmt::format("{}.json", digest.substr(0, 20));
}

// Text that doesn't fit the form gives nothing, and details_of then computes the details anew.
std::optional<FileDetails> details_from_text(std::string_view text) {
    return jsonutil::parse_as<FileDetails>(text);
}

std::string details_text(const FileDetails& details) {
    return Json(details).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> read_cache(const fs::path& file) {
    // Most lookups of a first listing miss: a missing entry costs one failed open, no throw. An
    // entry holds an icon of at most 256 KiB and a short description.
    return files::read_regular(file, files::RECORD_MAX);
}

void store_cache(const fs::path& file, std::string_view text) {
    // Written in place, with no temporary name and no wait for the disk: an entry only saves
    // work, and a reader that meets a half-written one rejects it and reads the file again. A
    // failure leaves the answer standing without it. The folder is made only when missing.
    constexpr int FLAGS = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    files::Fd fd(::open(file.c_str(), FLAGS, 0666));
    // Only a missing folder is worth a second try; any other failure to open, such as a refused
    // permission, leaves the entry unwritten.
    if (!fd.valid() && errno == ENOENT) {
        std::error_code ec;
        // The error is dropped because a folder that couldn't be made shows itself when the second
        // open fails.
        fs::create_directories(file.parent_path(), ec);
        fd = files::Fd(::open(file.c_str(), FLAGS, 0666));
    }
    if (fd.valid()) (void)files::write_all(fd.get(), text);
}

FileDetails details_of(const fs::path& path) {
    const auto cache = cache_file(path, CACHE_KIND);
    if (cache)
        if (auto text = read_cache(*cache))
            if (auto cached = details_from_text(*text)) return *cached;
    FileDetails details = compute(path);
    // Empty details are stored too, unlike in facts_of: a jar with neither icon nor description
    // isn't opened again while its key stays the same.
    if (cache) store_cache(*cache, details_text(details));
    return details;
}

std::map<std::string, FileDetails> folder_details(const fs::path& folder, Filter filter) {
    std::map<std::string, FileDetails> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that is missing or can't be read gives an empty map, not an error.
    if (ec) return out;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        // An error while stepping ends the listing with the entries gathered so far.
        if (ec) break;
        const fs::path path = it->path();
        std::string name = text::path_text(path.filename());
        std::error_code dir_ec;
        // The filter sees a lower-cased copy, so "Mod.JAR" passes, while the map keeps the name as
        // it is on disk. Folders are taken whatever they are called.
        if (filter(text::ascii_lower(name)) || fs::is_directory(path, dir_ec))
            out.insert_or_assign(std::move(name), details_of(path));
    }
    return out;
}

std::optional<std::string> zip_text(zipfile::Reader& archive, std::string_view name) {
    return mods::zip_entry_text(archive, name);
}

// Zip entry names have no leading slash, so "/assets/icon.png" from the metadata has to be looked
// up as "assets/icon.png".
std::optional<std::string> zip_icon(zipfile::Reader& archive, std::string_view name) {
    while (name.starts_with('/')) name.remove_prefix(1);
    try {
        const auto entry = archive.find(name);
        // Refused by its declared size without reading; the read below is bounded too.
        if (!entry || entry->size > MAX_ICON_BYTES) return std::nullopt;
        const auto bytes = archive.read(name, MAX_ICON_BYTES);
        return bytes ? data_url(*bytes) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> data_url(std::string_view bytes) {
    // Only the signature is checked; the image itself isn't decoded. Other formats give nothing,
    // since the URL below declares a PNG.
    if (!bytes.starts_with(PNG_SIGNATURE)) return std::nullopt;
    return "data:image/png;base64," + base64::encode(bytes);
}

// Takes both forms of the field: a single path, or an object from size to path such as {"64":
// "a.png"}.
std::optional<std::string> fabric_icon(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (!value.is_object()) return std::nullopt;
    std::vector<std::pair<std::uint32_t, std::string>> sizes;
    for (const auto& [key, path] : value.items()) {
        std::string_view digits = key;
        // from_chars doesn't accept a leading plus sign, so it is removed first.
        if (digits.starts_with('+')) digits.remove_prefix(1);
        if (digits.empty() || !path.is_string()) continue;
        std::uint32_t size = 0;
        const auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
        // The whole key must be a number: "64x64" stops early and is skipped, as is a value too
        // large for 32 bits.
        if (err != std::errc() || end != digits.data() + digits.size()) continue;
        sizes.emplace_back(size, path.get<std::string>());
    }
    if (sizes.empty()) return std::nullopt;
    // Sorts by numeric size, where the text order of the keys would put "128" before "64".
    std::ranges::sort(sizes);
    // Finds the first size above 256. With 32, 128 and 512 that is 512, and the one before it,
    // 128, is taken; with 512 and 1024 it is the first, so 512 is taken. If none is above, the
    // result is the end and the last, largest size is taken.
    const auto fitting = std::ranges::find_if(sizes, [](const auto& pair) { return pair.first > 256; });
    // The largest size up to 256, else the smallest above it.
    return fitting == sizes.begin() ? sizes.front().second : std::prev(fitting)->second;
}

// Returns the quoted value of the first line whose key matches, whatever table it stands in. Only
// the start of the line is compared, so the key must come before the first '='.
std::optional<std::string> toml_value(std::string_view text, std::string_view key) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        const std::size_t line_start = start;
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::string_view trimmed = text::trim_unicode_start(line);
        const std::size_t eq = trimmed.find('=');
        // On a line without '=', eq is npos and the whole line is compared; a match there has no
        // value, which the next line handles.
        if (text::trim_unicode(trimmed.substr(0, eq)) != key) continue;
        if (eq == std::string_view::npos) return std::nullopt;
        // The value may run on over the following lines.
        const std::size_t value_at = line_start + (line.size() - trimmed.size()) + eq + 1;
        // Cut from the whole text, not from the line, so that the closing mark may be found lines
        // later. For "  description='''" the offset is the line's start plus 2 for the indent, 11
        // for the key and 1 for the '='.
        const std::string_view rest = text::trim_unicode_start(text.substr(value_at));
        // The triple marks have to be tried first: a single quote would also match their start and
        // close at once, giving an empty value.
        std::string_view mark;
        for (const std::string_view candidate : {"'''", "\"\"\"", "\"", "'"})
            if (rest.starts_with(candidate)) {
                mark = candidate;
                break;
            }
        // A value without quotes, such as a number or true, isn't text and gives nothing.
        if (mark.empty()) return std::nullopt;
        // The search starts after the opening mark so that it doesn't find that one again. What
        // lies between is returned as written, line breaks included.
        const std::size_t close = rest.find(mark, mark.size());
        if (close == std::string_view::npos) return std::nullopt;
        return std::string(rest.substr(mark.size(), close - mark.size()));
    }
    return std::nullopt;
}

std::optional<Json> described(std::string_view text) {
    try {
        // A descriptor that can't be parsed throws; turned into nothing here, it lets callers go
        // on to their next source.
        return mods::parse_descriptor(std::string(text));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void register_commands(commands::Table& table) {
    const commands::Arg<std::string> MC{"mc"};
    // A failed job reaches the dispatcher, which logs its cause and answers its own sentence.
    table.task("mods_details", commands::page::api("modsDetails"), MC,
               [](const std::string& mc) { return listing(paths::instance_dir(mc) / "mods", is_mod_name); });
    table.task("packs_details", commands::page::api("packsDetails"), MC, commands::Arg<std::string>{"kind"},
               [](const std::string& mc, const std::string& kind) { return listing(packs::dir(mc, kind), is_pack_name); });
}

namespace {
const commands::Registration REG_MODDETAILS(register_commands);
}

}  // namespace moddetails
