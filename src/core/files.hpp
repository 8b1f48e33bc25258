// File helpers: whole-file reads and atomic whole-file writes, and the containment checks
// every outside path goes through before it touches the disk.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace files {

namespace fs = std::filesystem;

// The whole file; throws std::system_error when it can't be read.
std::string read(const fs::path& path);
// The whole file, or nothing when it is missing or can't be read.
std::optional<std::string> try_read(const fs::path& path);

// Writes `bytes` under a temporary name in the same folder, flushes it to disk and renames
// it over `path`, so a reader sees the old file or the new one, never a part. The folder
// must exist. Throws std::system_error (the temporary file is removed).
void write_atomic(const fs::path& path, std::string_view bytes);

// A relative path made only of normal components: no root, no "..", no ".", no empty part and
// no backslash. This is the shape every path from outside (a pack entry, a file name a
// service sends, a path in a version file) must have before it is joined to a folder.
bool is_plain_relative(std::string_view rel);

// base / rel when rel is plain (above); otherwise nothing.
std::optional<fs::path> safe_join(const fs::path& base, std::string_view rel);

// Whether `path`, with symbolic links resolved as far as it exists, lies inside `base`
// (also resolved). `path` equal to `base` counts as inside.
bool is_within(const fs::path& base, const fs::path& path);

// Makes `dir` (one level) with mode 0700 when missing and checks that it is a folder of ours
// alone: not a link, owned by our uid, no access for group or others.
bool ensure_private_dir(const fs::path& dir);

// ---------------------------------------------------------------------------------------------
// Data files the program can't read are kept aside rather than lost to the next save.

// Call before replacing the data file `path`: when it is present but can't be read or
// `readable` refuses its text, it is renamed to "<name>.broken" (an older one replaced) and one
// line says so in the log. Throws std::system_error when it can't be moved; the caller then
// must not replace the file.
void keep_broken(const fs::path& path, const std::function<bool(std::string_view)>& readable);

}  // namespace files
