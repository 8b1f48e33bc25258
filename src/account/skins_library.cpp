// The skin library: images named after their content in skins/, listed in skins.json.
#include <ctime>
#include <system_error>

#include "account/heads.hpp"
#include "account/skins.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "net/net_hash.hpp"

namespace skins {
namespace {

// The view covers all 8 signature bytes: the hex escape ends at P, which isn't a hex digit, and
// the literal holds no NUL to cut the length short.
constexpr std::string_view PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";
constexpr std::size_t MAX_NAME = 40;
constexpr std::size_t NAME_HEX_DIGITS = 16;

[[noreturn]] void library_fail(std::string_view sentence) {
    throw errors::UserError(std::string(sentence));
}

// The name the library gives an image: the first 16 hex digits of its SHA-1.
std::string file_name_of(std::string_view bytes) {
    return net::sha1(bytes).substr(0, NAME_HEX_DIGITS) + ".png";
}

// True for exactly 16 lowercase hex digits followed by ".png", such as "0123456789abcdef.png".
// Uppercase digits, slashes and further dots fail, so an accepted name is always a single path
// component.
bool is_library_name(std::string_view file) {
    if (file.size() != NAME_HEX_DIGITS + 4 || !file.ends_with(".png")) return false;
    for (const char c : file.substr(0, NAME_HEX_DIGITS))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The library folder with its parents; throws the file system's own words.
void make_library_dir() {
    std::error_code ec;
    std::filesystem::create_directories(library_dir(), ec);
    if (ec) throw errors::UserError(errors::os_text(ec.value()));
}

}  // namespace

// Checks the header only, not the image data. The 24 bytes are the signature (0 to 7), the chunk
// length (8 to 11), the chunk type (12 to 15), then width and height, which png_size reads.
bool looks_like_png(std::string_view bytes) {
    return bytes.size() >= 24 && bytes.starts_with(PNG_SIGNATURE) && bytes.substr(12, 4) == "IHDR";
}

// Needs at least 24 bytes, because the indexing isn't bounds-checked; check_skin calls
// looks_like_png first for that reason.
PngSize png_size(std::string_view bytes) {
    const auto big_endian = [bytes](std::size_t at) {
        std::uint32_t v = 0;
        // The cast keeps bytes above 0x7f from being sign-extended into the higher bits. The bytes
        // 00 00 00 40 give 64.
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return {big_endian(16), big_endian(20)};
}

// Hands the same bytes back unchanged or throws a UserError. The order matters: the size fields
// mean something only once the PNG header has been recognised.
std::string check_skin(std::string bytes) {
    if (bytes.size() > MAX_SKIN_BYTES) library_fail(SKIN_TOO_LARGE);
    if (!looks_like_png(bytes)) library_fail("That file isn't a PNG image.");
    const auto [width, height] = png_size(bytes);
    if (width != 64 || (height != 64 && height != 32))
        errors::user("A skin must be 64x64 or 64x32 pixels; this one is {}x{}.", width, height);
    return bytes;
}

// The limit counts code points, not bytes, so 40 two-byte letters keep all their 80 bytes. Dropped
// control characters don't count towards it, and a name with nothing left becomes "Skin".
std::string clean_name(std::string_view text) {
    const std::string_view trimmed = text::trim_unicode(text);
    std::string out;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < trimmed.size() && kept < MAX_NAME;) {
        const std::size_t start = i;
        const char32_t c = text::next_codepoint(trimmed, i);
        if (text::is_control(c)) continue;
        // Bytes that aren't UTF-8 pass as they came; the JSON writer replaces them.
        out.append(trimmed.substr(start, i - start));
        ++kept;
    }
    return out.empty() ? "Skin" : out;
}

fs::path library_dir() {
    return paths::data_dir() / "skins";
}

fs::path library_file() {
    return library_dir() / "skins.json";
}

// Checks the form of the name only; the image itself may be absent.
fs::path library_path(std::string_view file) {
    // Only names the library made: no other file of the folder (skins.json) and nothing
    // outside it can be read or deleted through an entry or an argument.
    if (!is_library_name(file)) library_fail("Unknown skin.");
    return library_dir() / std::string(file);
}

// A missing list and one that doesn't parse both read as empty, so callers can't tell them apart.
std::vector<LibraryEntry> load_library() {
    const auto text = files::read_regular(library_file(), files::LIST_MAX);
    if (!text) return {};
    return jsonutil::parse_as<std::vector<LibraryEntry>>(*text).value_or(std::vector<LibraryEntry>{});
}

// Both callers hold the lock on library_file() here; a new caller must too, or it could overwrite
// another change.
void save_library(const std::vector<LibraryEntry>& entries) {
    make_library_dir();
    const std::string text = jsonutil::pretty(Json(entries));
    try {
        // This runs before the old list is replaced, and its test is the same parse load_library
        // uses, so both agree on which content counts as broken.
        files::keep_broken(library_file(), files::LIST_MAX,
                           [](std::string_view old) { return jsonutil::parse_as<std::vector<LibraryEntry>>(old).has_value(); });
        files::write_atomic(library_file(), text);
    } catch (const std::exception&) {
        library_fail("Couldn't save the skin library.");
    }
}

// Loading, changing and saving share one lock, so two changes can't lose each other's entries.
// Nothing is written when change returns false or throws.
void change_library(const std::function<bool(std::vector<LibraryEntry>&)>& change) {
    files::locked(library_file(), [&] {
        std::vector<LibraryEntry> entries = load_library();
        if (change(entries)) save_library(entries);
    });
}

// Expects bytes that check_skin has passed, as it checks nothing itself. Equal bytes give the same
// file name, so adding an image again only updates its variant; its name, time and place in the
// list stay.
void add_to_library(std::string_view bytes, std::string_view name, std::string_view variant) {
    const std::string file = file_name_of(bytes);
    make_library_dir();
    change_library([&](std::vector<LibraryEntry>& entries) {
        const fs::path image = library_dir() / file;
        // The image is written before the list, so a failed write throws while skins.json is still
        // untouched and no entry points to an image that was never stored.
        if (!files::is_regular(image)) {
            try {
                files::write_atomic(image, bytes);
            } catch (const std::exception&) {
                library_fail("Couldn't save the skin to the library.");
            }
        }
        for (auto& entry : entries) {
            if (entry.file == file) {
                entry.variant = variant;
                return true;
            }
        }
        entries.insert(entries.begin(), LibraryEntry{file, clean_name(name), std::string(variant),
                                                     timing::rfc3339(timing::wall_now()), {}});
        return true;
    });
}

// Entries with a foreign name or an image that can't be read are left out of the result but stay
// in skins.json. The preview is set on the loaded copy, which isn't saved back.
std::vector<LibraryEntry> skin_library() {
    std::vector<LibraryEntry> shown;
    for (auto& entry : load_library()) {
        if (!is_library_name(entry.file)) continue;
        const auto bytes = files::read_regular(library_dir() / entry.file, MAX_SKIN_BYTES);
        if (!bytes) continue;
        entry.preview = heads::data_url(*bytes);
        shown.push_back(std::move(entry));
    }
    return shown;
}

std::vector<LibraryEntry> skin_keep_current() {
    const SkinProfile profile = skin_profile();
    if (profile.skins.empty()) library_fail("This account has no skin to save.");
    // Falls back to the first skin when none is "ACTIVE". The pointer refers into profile.skins,
    // so profile must outlive it.
    const Skin* chosen = &profile.skins.front();
    for (const auto& skin : profile.skins) {
        if (skin.state == "ACTIVE") {
            chosen = &skin;
            break;
        }
    }
    std::string bytes;
    try {
        bytes = heads::get_skin(chosen->url);
    } catch (const std::exception&) {
        library_fail("Couldn't download your skin.");
    }
    // Outside the try block, so the reason a skin is rejected reaches the user instead of the
    // download message.
    bytes = check_skin(std::move(bytes));
    add_to_library(bytes, profile.name, chosen->variant == "SLIM" ? "slim" : "classic");
    return skin_library();
}

void skin_library_rename(std::string_view file, std::string_view name) {
    change_library([&](std::vector<LibraryEntry>& entries) {
        for (auto& entry : entries) {
            if (entry.file == file) {
                entry.name = clean_name(name);
                return true;
            }
        }
        // Throwing leaves change_library before it saves. As library_fail never returns, the
        // lambda needs no return value here.
        library_fail("Unknown skin.");
    });
}

void skin_library_remove(std::string_view file) {
    // Resolved before the lock is taken, so a malformed name throws before anything changes. A
    // well-formed name without an entry is no error.
    const fs::path image = library_path(file);
    files::locked(library_file(), [&] {
        std::vector<LibraryEntry> entries = load_library();
        std::erase_if(entries, [&](const LibraryEntry& e) { return e.file == file; });
        // The list goes first: if saving throws, entry and image both remain. If removing the
        // image fails afterwards, the error is ignored and only an unlisted file is left.
        save_library(entries);
        // Under the lock too: an addition of the same image meanwhile would find the file
        // present and leave it unwritten.
        std::error_code ec;
        std::filesystem::remove(image, ec);
    });
}

}  // namespace skins
