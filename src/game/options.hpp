// The game's options.txt of an instance: "key:value" lines the launcher edits one setting at
// a time. Every line it doesn't change is written back exactly as it was read, byte for byte
// (line ends, bytes that aren't UTF-8, a missing final line end), and no line is ever dropped.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace options {

class Options {
public:
    // The file of installation key mc; a missing file gives no lines. Never fails: a file that
    // exists but can't be read loads as no lines and refuses to be saved.
    static Options load(std::string_view mc);

    // The value of the first line that begins with key + ":".
    std::optional<std::string> value(std::string_view key) const;
    // Makes the first line that begins with key + ":" read key:value, or appends that line.
    void set(std::string_view key, std::string_view value);
    // Creates the instance folder and replaces the file atomically. Throws on failure, and when
    // the file couldn't be read at load (writing then would lose its lines).
    void save(std::string_view mc) const;

private:
    struct Line {
        std::string text;  // without the line end
        std::string end;   // "\n", "\r\n", or "" for a last line without one
    };
    std::vector<Line> lines_;
    std::optional<std::string> unreadable_;  // why the file couldn't be read

    Line* find(std::string_view key);
    const Line* find(std::string_view key) const;
    std::string line_end() const;
};

// Load, change, save as one step under the file's lock (files::locked), so two launcher edits of
// one file never overwrite each other. `change` answers whether to save.
void edit(std::string_view mc, const std::function<bool(Options&)>& change);

// The path of mc's options.txt.
std::filesystem::path file_of(std::string_view mc);
// options.txt is a few KB: a bigger file isn't read (and so isn't written over either).
inline constexpr std::uint64_t FILE_MAX = std::uint64_t{1} << 20;
// For a change that rewrites the whole file itself: `change` gets the file's bytes (nothing when
// it is missing) under the lock `edit` takes. A file that exists but can't be read throws
// std::system_error before `change` runs.
void edit_whole(std::string_view mc, const std::function<void(const std::optional<std::string>& bytes)>& change);

// Sets each (key, value) in order and saves, also when the list is empty.
void set_values(std::string_view mc, const std::vector<std::pair<std::string, std::string>>& pairs);
// Follows a pack file renamed from old_name to new_name in "resourcePacks" and
// "incompatibleResourcePacks"; writes only when a list changed.
void rename_resource_pack(std::string_view mc, std::string_view old_name, std::string_view new_name);
// The value of a pack line ("resourcePacks", "incompatibleResourcePacks") read as a JSON array
// of texts, names that aren't UTF-8 kept byte for byte; nothing when it isn't one.
std::optional<std::vector<std::string>> pack_list(std::string_view value);
// A pack list as compact JSON.
std::string pack_list_text(const std::vector<std::string>& list);
// The file's data version ("version", the game's own number), when it reads as one.
std::optional<std::uint32_t> data_version(const Options& o);
// Whether the file belongs to a game older than the one with data version `data_version`
// (release `release`): by its own "version" line, else by the Minecraft version of key mc.
bool older_than(const Options& o, std::string_view mc, std::uint32_t data_version, std::string_view release);
// Before 1.13 the game lists pack files by their bare names, from 1.13 as "file/<name>".
inline constexpr std::uint32_t FILE_PACKS_DATA_VERSION = 1519;
bool bare_pack_names(const Options& o, std::string_view mc);
// The entry of pack file `name` in the form of the file.
std::string pack_entry(std::string_view name, bool bare);
// Whether `entry` names pack file `name`: "file/<name>", or the bare name in a file that uses those.
bool names_pack(std::string_view entry, std::string_view name, bool bare);
// Adds one pack file to and removes pack files from "resourcePacks", in the form of the file's
// own game; a list started afresh holds "vanilla" only from 1.13.
void update_resource_packs(std::string_view mc, const std::optional<std::string>& add,
                           const std::vector<std::string>& remove);

}  // namespace options
