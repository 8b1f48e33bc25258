/*
 * Builds the JSON of Modrinth versions, their files and their dependencies for tests. The file
 * builder also hands the bytes to the fake, so the address it writes can be fetched. Each setter
 * of the version builder writes one key and returns the builder, so calls chain in any order and a
 * repeated call replaces the earlier value.
 */
#include "support/modrinth_fixtures.hpp"

#include <utility>

#include "support/testkit.hpp"

namespace fixtures {

Json modrinth_file(fake::Modrinth& m, const std::string& name, const std::string& bytes, bool primary,
                   const std::string& served_as) {
    // The digest is taken from the same bytes that are served; served_as changes the address
    // alone.
    return {{"url", m.add_file(served_as.empty() ? name : served_as, bytes)},
            {"filename", name},
            {"primary", primary},
            {"hashes", {{"sha1", testkit::sha1(bytes)}}}};
}

Json modrinth_dependency(const std::string& project, const std::string& type) {
    return {{"project_id", project}, {"dependency_type", type}};
}

ModrinthVersion::ModrinthVersion(const std::string& id, const std::string& type)
    : j_{{"id", id}, {"version_type", type}} {}

ModrinthVersion& ModrinthVersion::number(const std::string& version_number) {
    j_["version_number"] = version_number;
    return *this;
}

ModrinthVersion& ModrinthVersion::project(const std::string& project_id) {
    j_["project_id"] = project_id;
    return *this;
}

ModrinthVersion& ModrinthVersion::files(std::vector<Json> files) {
    // The vector becomes a JSON array, so an empty one gives [] and not a missing key.
    j_["files"] = Json(std::move(files));
    return *this;
}

ModrinthVersion& ModrinthVersion::dependencies(std::vector<Json> dependencies) {
    j_["dependencies"] = Json(std::move(dependencies));
    return *this;
}

ModrinthVersion& ModrinthVersion::game_versions(std::vector<std::string> versions) {
    j_["game_versions"] = Json(std::move(versions));
    return *this;
}

ModrinthVersion& ModrinthVersion::loaders(std::vector<std::string> loaders) {
    j_["loaders"] = Json(std::move(loaders));
    return *this;
}

}  // namespace fixtures
