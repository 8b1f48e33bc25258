// Small zip archives and jars built at test time.
#pragma once
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fixtures {

// (entry name, content) in archive order; a name ending in "/" is a folder entry.
using ZipEntries = std::vector<std::pair<std::string, std::string>>;
// Writes the archive, compressed; the file and its folders are created, an existing file is
// replaced.
void write_zip(const std::filesystem::path& path, const ZipEntries& entries);
// The archive's bytes, its entries stored uncompressed as `jar -0` makes them.
std::string zip_bytes(const ZipEntries& entries);

}  // namespace fixtures
