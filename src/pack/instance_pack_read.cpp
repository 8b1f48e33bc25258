/*
 * Turns a zip on disk into a checked Pack without unpacking its override files. open_pack takes
 * the file's size, opens the archive, reads the index, then the extras, and lists the overrides
 * last, because the index step decides which folder prefixes count as overrides. A CurseForge
 * manifest is converted to the same Index a Modrinth pack has, so later steps and loader_of work
 * on one form. Failures travel as ReadFailure with the cause nested inside, and read_pack, which
 * runs the work on a task, turns them into a UserError and a log line. safe_rel and never_written
 * decide which paths may go further.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonpull.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "core/zipfile.hpp"
#include "game/gamefiles.hpp"
#include "pack/instance_pack.hpp"
#include "pack/instance_pack_inspect.hpp"
#include "pack/instance_pack_read.hpp"
#include "pack/instance_pack_scan.hpp"

namespace instance_pack {
namespace {

constexpr std::string_view INDEX_NAME = "modrinth.index.json";
constexpr std::string_view MANIFEST_NAME = "manifest.json";
constexpr std::string_view EXTRAS_NAME = "quarven.json";
// The trailing slash belongs to the prefix: "overrides.txt" doesn't match, and cutting the prefix
// off a name leaves a path without a leading slash.
constexpr std::string_view OVERRIDES = "overrides/";
constexpr std::string_view CLIENT_OVERRIDES = "client-overrides/";
constexpr std::string_view UNKNOWN_FORMAT = "This pack is for a format this launcher doesn't know.";

// std::throw_with_nested captures the exception being handled at that moment, so the cause is
// thrown and caught first; without that there would be nothing to nest and errors::chain would
// have only the message.
[[noreturn]] void fail(const std::string& message, const std::string& cause) {
    try {
        throw std::runtime_error(cause);
    } catch (...) {
        std::throw_with_nested(ReadFailure(message));
    }
}

// Windows' device names: a file whose stem is one of them can't be made there.
bool reserved_stem(std::string_view segment) {
    // The segment has no white space in front, so trimming both ends trims the stem's end.
    const std::string stem = text::ascii_lower(text::trim_unicode(segment.substr(0, segment.find('.'))));
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
    // "com1" and "LPT0.txt" are caught here, while "com10" has five characters and passes.
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '0' && stem[3] <= '9';
}

// Splits on every slash and keeps empty parts: "a//b/" gives "a", "", "b", "". The loop runs while
// start equals the size so that a trailing slash, or an empty text, still yields its empty last
// part. The parts are views into rel, which has to outlive them.
std::vector<std::string_view> parts_of(std::string_view rel) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= rel.size()) {
        const std::size_t slash = std::min(rel.find('/', start), rel.size());
        parts.push_back(rel.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

std::string trimmed(std::string_view s) {
    return std::string(text::trim_unicode(s));
}

}  // namespace

std::filesystem::path pack_path(std::string_view text) {
    const std::string lower = text::ascii_lower(text);
    // The length test comes first, which keeps front() from being called on an empty text.
    if (text.size() < 4 || text.front() != '/' || !(lower.ends_with(".zip") || lower.ends_with(".mrpack")))
        throw errors::UserError("Pick a .zip or .mrpack file.");
    struct stat st{};
    // A NUL would cut the path short: such a file can't exist.
    if (text.find('\0') != std::string_view::npos || ::stat(std::string(text).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw errors::UserError("That file isn't there anymore.");
    return std::filesystem::path(text);
}

Pack read_pack(const std::filesystem::path& path) {
    try {
        // The lambda holds its own copy of the path, and get() rethrows here what open_pack threw
        // on the task, so the handlers below see the original exception type.
        return tasks::run([path] { return open_pack(path); }).get();
    } catch (const ReadFailure& e) {
        paths::log(fmt::format("Reading the pack {}: {}", text::path_text(path.filename()), errors::chain(e)));
        throw errors::UserError(errors::shown(e));
    } catch (...) {
        throw errors::UserError("Couldn't read the file.");
    }
}

std::optional<std::string> read_entry_text(zipfile::Reader& archive, std::string_view name) {
    std::optional<std::string> text;
    try {
        text = archive.read(name, MAX_DOCUMENT_BYTES);
    } catch (const zipfile::Unopenable&) {
        // An entry that can't be opened counts as absent, so read_pack_index goes on to
        // manifest.json when this happens to the Modrinth index.
        return std::nullopt;
    } catch (const zipfile::TooLarge&) {
        throw ReadFailure(fmt::format("{} is far too big", name));
    } catch (const std::exception& e) {
        fail(fmt::format("{} can't be read", name), e.what());
    }
    // The lossy conversion leaves valid UTF-8 unchanged, so a difference means that the document
    // held invalid bytes.
    if (text && text::lossy_utf8(*text) != *text) fail(fmt::format("{} can't be read", name), "it isn't UTF-8 text");
    return text;
}

namespace {

// The file's size into the pack, once it opens as a regular file.
void read_pack_size(const std::filesystem::path& path, Pack& pack) {
    const auto fd = files::open_regular(path);
    if (!fd) {
        // The OsError is thrown only to be caught at once, which makes it the nested cause of the
        // ReadFailure.
        try {
            throw errors::OsError(fd.error());
        } catch (...) {
            std::throw_with_nested(ReadFailure("Couldn't open the file"));
        }
    }
    struct stat st{};
    // A failed fstat isn't fatal: the size stays 0, which stands for unknown.
    if (::fstat(fd->get(), &st) == 0) pack.size = static_cast<std::uint64_t>(st.st_size);
}

// A CurseForge pack's manifest as the pack's index and file list; the overrides' prefix.
std::vector<std::string> read_manifest_index(zipfile::Reader& archive, Pack& pack) {
    const auto manifest_text = read_entry_text(archive, MANIFEST_NAME);
    if (!manifest_text)
        throw ReadFailure("This zip isn't a modpack: it has no modrinth.index.json or manifest.json. Export it from a "
                          "launcher as a Modrinth (.mrpack) or CurseForge pack.");
    CfManifest manifest;
    try {
        manifest = jsonpull::read<CfManifest>(*manifest_text);
    } catch (const std::exception& e) {
        fail("The pack's manifest.json is damaged", e.what());
    }
    // A manifest without a type is accepted; only one that names another type is refused.
    if (!manifest.manifestType.empty() && manifest.manifestType != "minecraftModpack")
        throw ReadFailure(std::string(UNKNOWN_FORMAT));
    std::string folder = "overrides";
    if (manifest.overrides) {
        // Trailing slashes are removed here and a single one is added on return, so "extra" and
        // "extra//" both become the prefix "extra/". A name of nothing but slashes ends up empty,
        // and safe_rel refuses it.
        folder = trimmed(*manifest.overrides);
        while (!folder.empty() && folder.back() == '/') folder.pop_back();
    }
    if (!safe_rel(folder)) throw ReadFailure("The pack names an unsafe overrides folder. It wasn't imported.");
    // The list is created even when the manifest names no files, since its presence is what marks
    // the pack as CurseForge's for target_of.
    pack.curseforge_files.emplace();
    for (const CfManifestFile& f : manifest.files)
        if (f.fileID != 0) pack.curseforge_files->push_back(f);
    pack.index = index_of_manifest(manifest);
    return {folder + "/"};
}

// The pack's index, Modrinth's or made from a CurseForge manifest, checked; the prefixes of
// the overrides' folders, in the order they apply.
std::vector<std::string> read_pack_index(zipfile::Reader& archive, Pack& pack) {
    std::vector<std::string> prefixes;
    // The Modrinth index wins when a zip holds both documents. Once its text has been read, a
    // decoding error ends the import and the manifest isn't tried.
    if (const auto text = read_entry_text(archive, INDEX_NAME)) {
        try {
            pack.index = decode_index(*text);
        } catch (const std::exception& e) {
            fail("The pack's modrinth.index.json is damaged", e.what());
        }
        prefixes = {std::string(OVERRIDES), std::string(CLIENT_OVERRIDES)};
    } else {
        prefixes = read_manifest_index(archive, pack);
    }
    // index_of_manifest fills in both values itself, so this can only turn away a Modrinth index.
    if (pack.index.game != "minecraft" || pack.index.formatVersion != 1) throw ReadFailure(std::string(UNKNOWN_FORMAT));
    for (const IndexFile& f : pack.index.files)
        if (!safe_rel(f.path))
            throw ReadFailure(fmt::format("The pack wants to put a file at an unsafe place ({}). It wasn't imported.", f.path));
    return prefixes;
}

// The files below the prefixes, the first prefix's first. Only directory records and local
// headers are read here; nothing is unpacked.
void read_pack_overrides(zipfile::Reader& archive, std::uint64_t count, const std::vector<std::string>& prefixes,
                         Pack& pack) {
    // One list for each prefix, of which there are at most two. The archive may mix the folders in
    // any order; separate lists let client-overrides/ follow overrides/ in the result.
    std::vector<Override> lists[2];
    std::uint64_t declared = 0;
    bool too_much = false;
    for (std::uint64_t i = 0; i < count; ++i) {
        zipfile::Entry entry;
        try {
            // The header check covers entries outside the override folders too, so one bad record
            // anywhere fails the whole pack.
            entry = archive.entry(i);
            archive.check_header(i);
        } catch (const zipfile::Error& e) {
            throw ReadFailure(e.what());
        }
        const std::string& name = entry.name;
        // The position of the matching prefix is also the index of the list the entry goes to; a
        // value equal to prefixes.size() means no match.
        std::size_t list = 0;
        while (list < prefixes.size() && !name.starts_with(prefixes[list])) ++list;
        if (list == prefixes.size()) continue;
        // Folders are passed over before the path test, as their names end in a slash and would
        // leave an empty last part.
        if (entry.is_dir() || name == prefixes[list]) continue;
        if (entry.link) throw ReadFailure(fmt::format("The pack has a link in it ({}). It wasn't imported.", name));
        const auto rel = safe_rel(std::string_view(name).substr(prefixes[list].size()));
        if (!rel) throw ReadFailure(fmt::format("The pack wants to put a file at an unsafe place ({}). It wasn't imported.", name));
        // A path the instance keeps for itself is dropped quietly instead of failing the pack, and
        // its size doesn't count towards the limit.
        if (never_written(*rel)) continue;
        // Comparing with what is left of the limit avoids an overflowing sum, and declared never
        // passes the limit, so the subtraction can't wrap. With 60 GiB declared, a 5 GiB entry
        // exceeds the remaining 4 GiB and sets the flag.
        if (entry.size > MAX_OVERRIDE_BYTES - declared) too_much = true;
        else declared += entry.size;
        lists[list].push_back({i, *rel, entry.size});
    }
    pack.overrides = std::move(lists[0]);
    pack.overrides.insert(pack.overrides.end(), std::make_move_iterator(lists[1].begin()), std::make_move_iterator(lists[1].end()));
    // Thrown only after the loop, so a link or an unsafe path anywhere in the archive is reported
    // ahead of the size.
    if (too_much) throw ReadFailure("The pack would unpack to far too much data.");
}

}  // namespace

Pack open_pack(const std::filesystem::path& path) {
    Pack pack;
    // Comes before the zip is opened so that a file that can't be opened gets its own message and
    // not "That isn't a zip file."
    read_pack_size(path, pack);
    std::unique_ptr<zipfile::Reader> opened;
    try {
        opened = std::make_unique<zipfile::Reader>(path);
    } catch (const std::exception&) {
        throw ReadFailure("That isn't a zip file.");
    }
    zipfile::Reader& archive = *opened;
    const std::uint64_t count = archive.count();
    // Tested before any document is read, which also bounds the loop over the entries in
    // read_pack_overrides.
    if (count > MAX_ENTRIES) throw ReadFailure("The pack has far too many files.");

    const std::vector<std::string> prefixes = read_pack_index(archive, pack);
    // The read stands outside the try: extras that are too big or not UTF-8 fail the pack, while
    // extras that merely don't decode are ignored.
    if (const auto text = read_entry_text(archive, EXTRAS_NAME)) {
        try {
            pack.extras = decode_extras(*text);
        } catch (const std::exception&) {
            // A pack without usable extras imports as one without any.
        }
    }
    read_pack_overrides(archive, count, prefixes, pack);
    return pack;
}

std::optional<std::string> safe_rel(std::string_view text) {
    if (text.empty() || text.size() > MAX_PATH_BYTES || text.front() == '/') return std::nullopt;
    // Windows reads a backslash as a separator and a colon as part of a drive or stream name, so
    // either could lead a path elsewhere there.
    if (text.find_first_of("\\:") != std::string_view::npos) return std::nullopt;
    // Each part is tested, not just the last: "aux.d/readme.txt" is refused for its folder.
    for (const std::string_view segment : parts_of(text)) {
        if (!gamefiles::plain_name(segment) || segment.front() == ' ' || reserved_stem(segment)) return std::nullopt;
    }
    return std::string(text);
}

bool never_written(std::string_view rel) {
    static constexpr std::string_view NAMES[] = {
        "logs",           "instance.json",          "crash-reports",          "import-backups",
        ".fabric",        "usercache.json",         "launcher_accounts.json", "launcher_profiles.json",
        ".quarven-installed", ".quarven-mods.json", ".quarven-importing"};
    std::vector<std::string_view> parts;
    for (const std::string_view part : parts_of(rel))
        if (!part.empty()) parts.push_back(part);
    if (parts.empty()) return true;
    // Only the first part counts here: "Logs/latest.log" is held back, "config/logs/a.txt" is not.
    for (const std::string_view name : NAMES)
        if (text::equal_ci(parts.front(), name)) return true;
    if (parts.front().starts_with(".quarven")) return true;
    // The lock name is looked for at every depth, which covers a world's own, as in
    // "saves/World/session.lock".
    for (const std::string_view part : parts)
        if (part == "session.lock") return true;
    return false;
}

// For NeoForge on 1.20.1, "47.1.79" becomes "1.20.1-47.1.79". A second pass changes nothing, which
// matters because index_of_manifest stores the result and loader_of runs it through here again.
std::string loader_version(std::string_view loader, std::string_view mc, std::string_view version) {
    const std::string v = trimmed(version);
    // NeoForge's builds for 1.20.1 carry the game version in their names; manifests leave it out.
    if (loader == "neoforge" && mc == "1.20.1" && !v.starts_with("1.20.1-") && v.starts_with("47.")) return "1.20.1-" + v;
    return v;
}

// Each early return leaves an index with "minecraft" as its only dependency, which loader_of
// answers as vanilla. An unknown or malformed loader id therefore doesn't fail the pack.
Index index_of_manifest(const CfManifest& manifest) {
    Index index;
    index.formatVersion = 1;
    index.game = "minecraft";
    index.versionId = manifest.version;
    index.name = manifest.name;
    const std::string mc = trimmed(manifest.minecraft.version);
    index.dependencies["minecraft"] = mc;
    const auto& loaders = manifest.minecraft.modLoaders;
    const auto primary = std::find_if(loaders.begin(), loaders.end(), [](const CfModLoader& l) { return l.primary; });
    const CfModLoader* chosen = primary != loaders.end() ? &*primary : loaders.empty() ? nullptr : &loaders.front();
    if (!chosen) return index;
    const std::string id = trimmed(chosen->id);
    // The cut is at the first dash, so a version may hold dashes itself: "forge-47.2.0" gives
    // "forge" and "47.2.0".
    const auto dash = id.find('-');
    if (dash == std::string::npos) return index;
    const std::string word = text::ascii_lower(std::string_view(id).substr(0, dash));
    const std::string_view version = std::string_view(id).substr(dash + 1);
    if (version.empty()) return index;
    // The keys have to match those loader_of looks up: "fabric" is stored as "fabric-loader",
    // "forge" as it is.
    std::string key;
    if (word == "fabric" || word == "quilt") key = word + "-loader";
    else if (word == "forge" || word == "neoforge") key = word;
    else return index;
    index.dependencies[key] = loader_version(word, mc, version);
    return index;
}

std::pair<std::string, std::optional<std::string>> loader_of(const Pack& pack) {
    const auto& deps = pack.index.dependencies;
    const auto mc_it = deps.find("minecraft");
    const std::string mc = mc_it == deps.end() ? std::string() : mc_it->second;
    // The order settles which loader wins when a pack names several.
    for (const std::string_view key : {"fabric-loader", "quilt-loader", "forge", "neoforge"}) {
        const auto it = deps.find(std::string(key));
        if (it == deps.end()) continue;
        std::string word(key);
        // Seven is the length of "-loader": "quilt-loader" becomes "quilt".
        if (word.ends_with("-loader")) word.resize(word.size() - 7);
        return {word, loader_version(word, mc, it->second)};
    }
    return {"vanilla", std::nullopt};
}

}  // namespace instance_pack
