// Small zip archives and jars built at test time.
#pragma once
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fixtures {

// (entry name, content) in archive order; a name ending in "/" is a folder entry. The file
// and its folders are created; an existing file is replaced.
using ZipEntries = std::vector<std::pair<std::string, std::string>>;
void write_zip(const std::filesystem::path& path, const ZipEntries& entries);

}  // namespace fixtures
