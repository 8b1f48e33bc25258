// What each mod jar says of itself and of other mods (its id, what it provides, depends on and
// breaks, and its loader), cached per file, and the check that turns those facts into the
// problems of an instance's mods: duplicates, wrong loaders, missing dependencies and
// declared incompatibilities.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonutil_fields.hpp"
#include "instance/mods_files.hpp"

namespace commands {
class Table;
}

namespace zipfile {
class Reader;
}

namespace modcheck {

namespace fs = std::filesystem;

// What the metadata of one more loader says, in a jar made for several.
struct LoaderFacts {
    std::string id;
    std::vector<std::string> provides;
    std::vector<std::string> depends;
    std::vector<std::string> breaks;
    std::string loader;

    bool operator==(const LoaderFacts&) const = default;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &LoaderFacts::id, jsonutil::Rule::required),
        jsonutil::field("provides", &LoaderFacts::provides, jsonutil::Rule::required),
        jsonutil::field("depends", &LoaderFacts::depends, jsonutil::Rule::required),
        jsonutil::field("breaks", &LoaderFacts::breaks, jsonutil::Rule::required),
        jsonutil::field("loader", &LoaderFacts::loader, jsonutil::Rule::required));
};

struct Facts {
    std::string id;  // empty when the metadata names none
    std::vector<std::string> provides;
    std::vector<std::string> depends;
    std::vector<std::string> breaks;
    std::string loader;  // "fabric", "quilt", "neoforge" or "forge"
    // The other loaders' metadata in the same jar, in the order read; none for a jar of one.
    std::optional<std::vector<LoaderFacts>> also;

    bool operator==(const Facts&) const = default;

    // The cache form: the first five keys required; "also" only for a jar of several loaders.
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &Facts::id, jsonutil::Rule::required),
        jsonutil::field("provides", &Facts::provides, jsonutil::Rule::required),
        jsonutil::field("depends", &Facts::depends, jsonutil::Rule::required),
        jsonutil::field("breaks", &Facts::breaks, jsonutil::Rule::required),
        jsonutil::field("loader", &Facts::loader, jsonutil::Rule::required),
        jsonutil::field("also", &Facts::also, jsonutil::Rule::skip_none));
};

// A zip archive that holds none of the metadata files facts are read from (a library, or a
// mod too old to describe itself): it can't make an id present, so it hides no problem.
bool without_metadata(const fs::path& path);
// Every loader the jar's metadata is written for, its first one first.
std::vector<std::string> loaders_of(const Facts& facts);
// The facts an instance accepting `loaders` goes by: those of the first of the jar's loaders
// it accepts; the jar's first when it accepts none (or the list is empty).
Facts for_loaders(const Facts& facts, const std::vector<std::string>& loaders);
// The loaders the instance of key mc accepts.
std::vector<std::string> accepted_loaders(std::string_view mc);

// Nested jars past this declared size are skipped; no more is read of one.
inline constexpr std::uint64_t MAX_NESTED_BYTES = std::uint64_t{64} << 20;

// The facts of a jar, cached under "mod-facts"; nothing when the file isn't a zip archive or
// holds no readable metadata (then nothing is cached). Never fails; blocking.
std::optional<Facts> facts_of(const fs::path& path);

// What the check learned of one jar while the mod list had it open: its facts as facts_of
// gives them, and, when it gave none, whether it holds no metadata at all (without_metadata).
struct JarRead {
    std::optional<Facts> facts;
    bool without_metadata = false;
};
// The jar's list metadata (mods::read_mod_info), and its facts in `out` from the same open of
// the jar; a jar whose facts are cached is only opened for the list. Never fails; blocking.
std::optional<mods::ModInfo> read_with_facts(const fs::path& path, JarRead& out);
// The facts of an opened jar, from its first readable metadata file.
std::optional<Facts> read_facts(zipfile::Reader& archive);
Facts fabric_facts(const Json& value);
Facts quilt_facts(const Json& value);
// The required dependencies of every mod in a mods.toml text, in order.
std::vector<std::string> toml_depends(std::string_view text);
// A metadata text read leniently (line breaks and tabs as spaces, nesting bounded).
std::optional<Json> json_of(std::string_view text);
// The capped UTF-8 text of the entry named exactly `name`.
std::optional<std::string> entry_text(zipfile::Reader& archive, std::string_view name);
// The ids the nested jars at `paths` make present, one level deep.
std::vector<std::string> nested_ids(zipfile::Reader& archive, const std::vector<std::string>& paths);

// The cache form read strictly, and written compactly.
std::optional<Facts> facts_from_text(std::string_view text);
std::string facts_text(const Facts& facts);

// One enabled mod under check.
struct Checked {
    std::string file;
    std::string name;
    Facts facts;
    bool removable = true;  // false for the launcher's own kinds
    std::string version;    // as the mod list shows it; may be empty
};

struct ModIssue {
    std::string kind;  // "duplicate", "wrongLoader", "missing" or "breaks"
    std::string file;
    std::string name;
    std::optional<std::string> other;
    // A duplicate names both copies: `file` is the one its fix turns off, these the one kept.
    std::optional<std::string> version;
    std::optional<std::string> otherFile;
    std::optional<std::string> otherVersion;

    bool operator==(const ModIssue&) const = default;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("kind", &ModIssue::kind), jsonutil::field("file", &ModIssue::file),
        jsonutil::field("name", &ModIssue::name), jsonutil::field("other", &ModIssue::other),
        jsonutil::field("version", &ModIssue::version, jsonutil::Rule::skip_none),
        jsonutil::field("otherFile", &ModIssue::otherFile, jsonutil::Rule::skip_none),
        jsonutil::field("otherVersion", &ModIssue::otherVersion, jsonutil::Rule::skip_none));
};

// Which of two mod versions is newer: above 0 when a is, below 0 when b is, 0 when they are
// equal or can't be ordered (no number in one of them). Numbers compare as numbers, build
// data after "+" is left out, and a version that goes on with a word ("-beta") is older than
// the same version without it.
int version_order(std::string_view a, std::string_view b);

// The problems of the checked mods, for an instance accepting `loaders`; the missing rule runs
// only when facts were read for every enabled mod. Of two removable copies of one mod the older
// (by version_order) is the one a duplicate issue turns off. Pure.
std::vector<ModIssue> issues(const std::vector<Checked>& checked, const std::vector<std::string>& loaders, bool all_read);

// The command body: the issues of mc's enabled mods. Throws what mods::mods_list throws.
std::vector<ModIssue> mods_check(std::string_view mc);

void register_commands(commands::Table& table);

}  // namespace modcheck
