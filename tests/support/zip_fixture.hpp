// Small zip archives and jars built at test time.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fixtures {

// (entry name, content) in archive order; a name ending in "/" is a folder entry.
using ZipEntries = std::vector<std::pair<std::string, std::string>>;
enum class Compression { deflated, stored };
// Writes the archive, its entries deflated or stored as they are; the file and its folders are
// created, an existing file is replaced.
void write_zip(const std::filesystem::path& path, const ZipEntries& entries, Compression how = Compression::deflated);
// The archive's bytes, its entries stored uncompressed as `jar -0` makes them.
std::string zip_bytes(const ZipEntries& entries);

// Rewrites the uncompressed size an archive states for entry `name` (in its central directory
// and its local header), as a crafted archive would: the content itself is left as it is.
void set_declared_size(const std::filesystem::path& path, const std::string& name, std::uint32_t size);

// Records entry `name` as made on Unix with file mode `mode` (0120777 marks a symbolic link).
void set_unix_mode(const std::filesystem::path& path, const std::string& name, std::uint32_t mode);

// Records entry `name` as made on DOS with these raw external attributes: whatever their high
// bits hold, no Unix mode.
void set_dos_attributes(const std::filesystem::path& path, const std::string& name, std::uint32_t attributes);

// Rewrites the compression method entry `name` states (central directory and local header),
// say to one no reader knows; the content stays as it is.
void set_method(const std::filesystem::path& path, const std::string& name, std::uint16_t method);

// One entry of an archive written byte by byte: stored, dated 1980-01-01, made on Unix as a
// regular file 0644.
struct RawEntry {
    std::string name;
    std::string content;
    // The unpacked size the headers state; the content's own when none.
    std::optional<std::uint64_t> declared;
};
// Writes a stored archive straight to disk without the zip library, `entry(i)` giving entry i
// of `count`: any number of entries (Zip64 end records past 65,535) and declared sizes of any
// width (Zip64 fields from 0xFFFFFFFF on). Only the central directory is held in memory.
void write_raw_zip(const std::filesystem::path& path, std::uint64_t count,
                   const std::function<RawEntry(std::uint64_t)>& entry);
void write_raw_zip(const std::filesystem::path& path, const std::vector<RawEntry>& entries);

}  // namespace fixtures
