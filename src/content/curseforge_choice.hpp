// The choice of a CurseForge project's file for an instance, with the rules every CurseForge
// download shares: allowed hosts, the "cf:{id}" source, the hand-download page.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonutil_fwd.hpp"

namespace curseforge {

struct CfFile;

// The Modrinth loader names an instance's mods must fit (modrinth::loaders_of over its record);
// none for an instance without a mod loader.
std::optional<std::vector<std::string>> cf_loaders(std::string_view mc);
// The CurseForge class of a content kind: "mod" 6, "shader" 6552, "modpack" 4471,
// "resourcepack" 12; anything else throws UserError "Unknown kind of content.".
std::uint32_t class_of(std::string_view kind);
// 1 release, 2 beta, 3 alpha or anything else.
unsigned release_rank(const Json& release_type);
// The best file for the game version (exact) and the wanted loaders (ASCII case ignored; an
// empty list asks nothing of loaders, and a file without loaders fits when "forge" is wanted):
// the most stable channel, then the greatest date text, then the earliest. Null for none.
const CfFile* pick_file(const std::vector<CfFile>& files, std::string_view version, const std::vector<std::string>& wanted);
// The file to install of project `id` for kind "mod" (asked loader by loader in cf_loaders'
// order until one gives a choice) or any other kind (asked without a loader); none when no
// file fits. A mod for an instance without a loader throws UserError "A Vanilla profile can't
// have mods."; errors of files() pass through. Blocking.
std::optional<CfFile> best_file(std::string_view mc, std::string_view kind, std::uint64_t id);
// Whether a download address may be fetched: https on the file CDN's domain or the website's
// domain, or a subdomain of either.
bool allowed_download(std::string_view url);
// The project id of a "cf:{decimal}" source.
std::optional<std::uint64_t> id_of(std::string_view source);
// The file's https manualUrl, else the project's page on the website.
std::string page_of(std::uint64_t id, const CfFile* file);
// The website's page of a project: CURSEFORGE_PAGES followed by "/projects/{id}".
std::string project_page(std::uint64_t id);

}  // namespace curseforge
