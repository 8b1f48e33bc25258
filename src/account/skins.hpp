// The signed-in player's look: the profile with its skins and capes on the Minecraft services,
// resetting the skin, showing or hiding a cape, uploading a skin (from a file, from image data
// or from the library), and the local skin library (skins/ in the data folder: one PNG per
// image, named after its SHA-1, and the list skins.json).
//
// Every request carries the session's access token as a bearer token, goes only to a secure
// address and follows no redirect to another host (cloud::detail::send). Failures reach the
// caller as errors::UserError with the user's sentence.
//
// The library's list is changed only under the lock of skins.json (files::PathLock), one
// load-change-save at a time, and written atomically; a file that doesn't read as a library is
// kept as skins.json.broken before the next save replaces it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/auth_internal.hpp"
#include "core/jsonutil_fields.hpp"
#include "core/timing.hpp"

namespace commands {
class Table;
}

namespace skins {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Profile, skins and capes

struct Skin {
    std::string id;
    std::string url;
    std::string variant;  // ASCII upper case
    std::string state;    // "ACTIVE" marks the skin in use
    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("id", &Skin::id), jsonutil::field("url", &Skin::url),
                                                    jsonutil::field("variant", &Skin::variant),
                                                    jsonutil::field("state", &Skin::state));
    bool operator==(const Skin&) const = default;
};

struct Cape {
    std::string id;  // what cape_set takes
    std::string url;
    std::string alias;
    std::string state;  // "ACTIVE" marks the cape shown
    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("id", &Cape::id), jsonutil::field("url", &Cape::url),
                                                    jsonutil::field("alias", &Cape::alias),
                                                    jsonutil::field("state", &Cape::state));
    bool operator==(const Cape&) const = default;
};

struct SkinProfile {
    std::string name;
    std::vector<Skin> skins;  // in the service's order
    std::vector<Cape> capes;
    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("name", &SkinProfile::name), jsonutil::field("skins", &SkinProfile::skins),
                         jsonutil::field("capes", &SkinProfile::capes));
    bool operator==(const SkinProfile&) const = default;
};

inline constexpr std::string_view UNREACHABLE = "Couldn't reach Minecraft services. Check your internet connection.";

// An answer of the Minecraft services.
using Answer = auth::detail::Answer;  // what cloud::detail::send answers

// The answer's JSON (null when its body is empty or not JSON) for a 2xx status. Any other
// status logs "{what} failed: {status and phrase} {detail}" and throws the sentence for it.
Json check(const Answer& answer, std::string_view what);

// Never fails: what is missing or of another type reads as "" or an empty list.
SkinProfile parse_profile(const Json& value);

// The first "ACTIVE" skin's and cape's addresses into the cached session, if there is one.
void sync_cached(const SkinProfile& profile);

// Each obtains the session, sends its request and answers the profile read anew. Blocking.
SkinProfile skin_profile();
SkinProfile skin_reset();
// An id that is absent or empty hides the cape.
SkinProfile cape_set(const std::optional<std::string>& id);

// ---------------------------------------------------------------------------------------------
// Skin images and the library

inline constexpr std::size_t MAX_SKIN_BYTES = 2'097'152;
inline constexpr std::string_view SKIN_TOO_LARGE = "That file is too large to be a skin.";
inline constexpr std::size_t MAX_PREVIEW_BYTES = 4'194'304;
// The page decodes a preview whole: a header claiming more pixels than a 4096x4096 picture's
// is refused, however small the file.
inline constexpr std::uint64_t MAX_PREVIEW_PIXELS = 16'777'216;

// At least 24 bytes, the PNG signature, and "IHDR" in bytes 12 to 15.
bool looks_like_png(std::string_view bytes);
// The width and height in the header of bytes that looks_like_png takes.
struct PngSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
PngSize png_size(std::string_view bytes);

// The bytes when they are a skin image (at most 2 MiB, a PNG, 64x64 or 64x32); else throws
// the sentence for the first test that fails.
std::string check_skin(std::string bytes);

// Trimmed, control characters dropped, at most 40 characters; "Skin" when nothing is left.
std::string clean_name(std::string_view text);

struct LibraryEntry {
    std::string file;     // "{16 hex digits}.png" in the library folder
    std::string name;
    std::string variant;  // "classic" or "slim"
    std::string added;    // RFC 3339, UTC
    std::string preview;  // a data URL, filled only in answers to the page
    bool has_preview() const { return !preview.empty(); }
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("file", &LibraryEntry::file, jsonutil::Rule::required),
        jsonutil::field("name", &LibraryEntry::name, jsonutil::Rule::required),
        jsonutil::field("variant", &LibraryEntry::variant, jsonutil::Rule::required),
        jsonutil::field("added", &LibraryEntry::added, jsonutil::Rule::required),
        jsonutil::field("preview", &LibraryEntry::preview).when(&LibraryEntry::has_preview));
    bool operator==(const LibraryEntry&) const = default;
};

fs::path library_dir();
fs::path library_file();
// The image's path; only the names the library gives its images ("{16 lower-case hex
// digits}.png") are accepted, anything else throws "Unknown skin.".
fs::path library_path(std::string_view file);

// The entries in file order; empty when skins.json is missing or doesn't read. Never fails.
std::vector<LibraryEntry> load_library();
// Writes the list whole. Throws the sentence. Changes go through change_library.
void save_library(const std::vector<LibraryEntry>& entries);
// One load-change-save of skins.json under its lock; `change` answers whether to save. Throws
// what `change` or save_library threw. Nothing else may be locked inside `change`.
void change_library(const std::function<bool(std::vector<LibraryEntry>&)>& change);

// Stores an image that passed check_skin and lists it first, or gives a listed one the new
// variant. Throws the sentence.
void add_to_library(std::string_view bytes, std::string_view name, std::string_view variant);

// The listed entries whose image can be read, with their previews.
std::vector<LibraryEntry> skin_library();
// Copies the skin the player wears into the library; answers the library.
std::vector<LibraryEntry> skin_keep_current();
void skin_library_rename(std::string_view file, std::string_view name);
void skin_library_remove(std::string_view file);

// ---------------------------------------------------------------------------------------------
// Uploads

// "classic" or "slim" for classic, default, wide and slim in any letter case.
std::string normalize_variant(std::string_view text);
// The file's bytes after check_skin. Only a regular file is read, and no more than one byte
// past the size limit.
std::string read_skin_png(const fs::path& path);
// Base64 text, optionally after a data URL's header, after check_skin.
std::string decode_skin(std::string_view text);
// The name a file gives its library entry: the last component without its last extension.
std::string library_name(const fs::path& path);

// Puts the image on the player and answers the profile read anew. Blocking.
SkinProfile upload_bytes(const std::string& bytes, const std::string& variant);
SkinProfile skin_upload(const fs::path& path, std::string_view variant);
SkinProfile skin_upload_data(std::string_view data, std::string_view name, std::string_view variant);
SkinProfile skin_library_use(std::string_view file, std::string_view variant);

// A PNG of at most 4 MiB and MAX_PREVIEW_PIXELS pixels as Base64 text, for the page's preview.
std::string read_png_base64(const fs::path& path);

void register_commands(commands::Table& table);

}  // namespace skins
