// Files that cross the browser bridge. A file the player picks in the browser is sent into a
// private temporary file of the data folder, where the commands read it as they read a file the
// window's chooser names; a file the back end writes for the player leaves as a one-time
// download. Both folders are emptied at start and at exit.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/files.hpp"

namespace shell::transfers {

namespace fs = std::filesystem;

// What a file sent for one purpose may be: at most `max_bytes` (none: only the free space
// bounds it), refused past that with `too_large`; with `not_png`, refused with it unless its
// bytes begin as a PNG image. The sentences are those the commands give for a picked file.
struct UploadKind {
    std::string name;
    std::optional<std::uint64_t> max_bytes;
    std::string too_large;
    std::optional<std::string> not_png;
};

// A module's kind, registered before main:
//   const shell::transfers::KindRegistration SKIN_UPLOADS({"skin", MAX_SKIN_BYTES, SKIN_TOO_LARGE, NOT_PNG});
struct KindRegistration {
    explicit KindRegistration(UploadKind kind);
};

fs::path uploads_dir();    // data folder / uploads
fs::path downloads_dir();  // data folder / downloads

// The sentence for a file the data folder couldn't take.
inline constexpr const char* NOT_KEPT = "Couldn't keep that file in the launcher's folder.";

// Headroom kept free on the data folder's disk beside a file without a bound of its own.
inline constexpr std::uint64_t FREE_SPACE_MARGIN = 64ull << 20;

// Checks a file about to be sent (its kind, name and size) and holds the one place for a file
// in transit; answers the id its body is sent under. Throws UserError: the kind's sentence for
// a file too large, another while one is still coming.
std::string begin_upload(std::string_view kind, std::string_view name, std::uint64_t size);

// The page gave up on the upload begun as `id` before its body came (the browser couldn't send
// it): its place is free at once. One already being received is left to finish.
void abandon(std::string_view id);

// The body of the upload `id` being received into "{name}.part" in its private folder.
class Upload {
public:
    virtual ~Upload() = default;
    // Appends a piece; false when the disk refused it.
    virtual bool write(std::string_view piece) = 0;
    // Every byte came: the file takes its name and its path is answered. Throws UserError for
    // a file its kind refuses (the part is removed). Not finished, the part goes with it.
    virtual fs::path finish() = 0;
};
// The upload begun as `id` with exactly `length` bytes; throws UserError when none such waits.
std::unique_ptr<Upload> receive(std::string_view id, std::uint64_t length);

// Removes a received file the page is done with; a path that names none is left alone.
void release(std::string_view path);

// A fresh path "downloads/{id}/{name}" for the back end to write a file the player saves.
fs::path save_target(std::string_view name);
// Offers the file at a save target as a one-time download; answers its address.
std::string offer(std::string_view path);
// The offered file, taken: opened and removed from the data folder (the descriptor keeps it
// readable); nothing when the id names no offer, or one already taken.
struct Taken {
    files::Fd fd;
    std::uint64_t size = 0;
    std::string name;
};
std::optional<Taken> take(std::string_view id);

// Empties both folders and forgets every file in transit.
void sweep();

// The last path component of a name the browser gave, made safe for a file name: control
// characters, "/" and "\" dropped, at most 200 bytes; "file" when nothing is left.
std::string file_name_of(std::string_view given);

}  // namespace shell::transfers
