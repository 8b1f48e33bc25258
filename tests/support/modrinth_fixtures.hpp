// Modrinth's documents as its API lists them, built small at test time: versions, their files
// (served by the Modrinth fake's file host) and their dependencies. A key is there only when a
// test sets it, as in answers that leave keys out.
#pragma once
#include <string>
#include <vector>

#include "core/jsonutil_value.hpp"
#include "support/modrinth_fake.hpp"

namespace fixtures {

// A file of a version, its bytes served by `m` under `served_as` (its own name when empty):
// {"url", "filename", "primary", "hashes": {"sha1"}}.
Json modrinth_file(fake::Modrinth& m, const std::string& name, const std::string& bytes, bool primary = true,
                   const std::string& served_as = "");

// A dependency: {"project_id", "dependency_type"}.
Json modrinth_dependency(const std::string& project, const std::string& type = "required");

// A version: {"id", "version_type"} and what is set below.
class ModrinthVersion {
public:
    explicit ModrinthVersion(const std::string& id, const std::string& type = "release");
    ModrinthVersion& number(const std::string& version_number);
    ModrinthVersion& project(const std::string& project_id);
    ModrinthVersion& files(std::vector<Json> files);
    // An empty list is written as one.
    ModrinthVersion& dependencies(std::vector<Json> dependencies);
    ModrinthVersion& game_versions(std::vector<std::string> versions);
    ModrinthVersion& loaders(std::vector<std::string> loaders);
    const Json& json() const { return j_; }

private:
    Json j_;
};

}  // namespace fixtures
