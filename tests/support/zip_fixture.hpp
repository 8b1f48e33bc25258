// Small zip archives and jars built at test time.
#pragma once
#include <cstdint>
#include <filesystem>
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

}  // namespace fixtures
