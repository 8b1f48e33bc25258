// Which CurseForge file fits an instance, and the rules every CurseForge download shares.
#include <charconv>

#include "catalog/modrinth.hpp"
#include "content/curseforge_choice.hpp"
#include "content/curseforge_records.hpp"
#include "content/curseforge_requests.hpp"
#include "core/endpoints.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "instance/mods_record.hpp"

namespace curseforge {
namespace {

bool fits_loaders(const CfFile& file, const std::vector<std::string>& wanted) {
    if (wanted.empty()) return true;
    // A file that names no loader counts as a Forge file: it fits {"forge"} but not {"fabric"}.
    if (file.loaders.empty()) return std::find(wanted.begin(), wanted.end(), "forge") != wanted.end();
    for (const auto& l : file.loaders)
        for (const auto& w : wanted)
            if (text::equal_ci(l, w)) return true;
    return false;
}

bool fits(const CfFile& file, std::string_view version, const std::vector<std::string>& wanted) {
    const auto& v = file.gameVersions;
    // The version must equal one listed entry in full, so a file listing just "1.20" doesn't fit
    // "1.20.1".
    return std::find(v.begin(), v.end(), version) != v.end() && fits_loaders(file, wanted);
}

// `host` is `domain` or lies below it.
bool on_domain(std::string_view host, std::string_view domain) {
    // Without this, an empty domain would match an empty host or one that ends in a dot.
    if (domain.empty()) return false;
    // The size test comes first so that the index of the character before the domain can't wrap
    // below zero.
    return host == domain || (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.');
}

}  // namespace

std::optional<std::vector<std::string>> cf_loaders(std::string_view mc) {
    auto loaders = modrinth::loaders_of(mods::get_instance(mc).loader, mc);
    // An empty list would mean "any loader" to pick_file, so the lack of a loader is told apart as
    // nullopt.
    if (loaders.empty()) return std::nullopt;
    return loaders;
}

std::uint32_t class_of(std::string_view kind) {
    if (kind == "mod") return 6;
    if (kind == "shader") return 6552;
    if (kind == "modpack") return 4471;
    if (kind == "resourcepack") return 12;
    throw errors::UserError("Unknown kind of content.");
}

unsigned release_rank(const Json& release_type) {
    if (release_type.is_string()) {
        const auto word = text::ascii_lower(release_type.get_ref<const std::string&>());
        if (word == "release" || word == "1") return 1;
        if (word == "beta" || word == "2") return 2;
        return 3;
    }
    // Numbers outside the range are pulled into it: 0 ranks as 1 and 7 as 3. A value that isn't a
    // whole number falls to 3 below.
    if (const auto n = detail::whole_of(release_type)) return static_cast<unsigned>(std::clamp<std::uint64_t>(*n, 1, 3));
    return 3;
}

const CfFile* pick_file(const std::vector<CfFile>& files, std::string_view version, const std::vector<std::string>& wanted) {
    const CfFile* best = nullptr;
    unsigned best_rank = 0;
    for (const auto& file : files) {
        if (!fits(file, version, wanted)) continue;
        const unsigned rank = release_rank(file.releaseType);
        // Both comparisons are strict, so a full tie keeps the earlier file. With ranks 2, 1, 1
        // and date texts "c", "a", "b", the second file replaces the first by rank and the third
        // replaces the second by date. The result points into the caller's vector and is valid
        // only as long as that is.
        if (!best || rank < best_rank || (rank == best_rank && file.date > best->date)) {
            best = &file;
            best_rank = rank;
        }
    }
    return best;
}

std::optional<CfFile> best_file(std::string_view mc, std::string_view kind, std::uint64_t id) {
    const std::string_view version = paths::mc_of(mc);
    if (kind != "mod") {
        const auto listed = files(id, mc, std::nullopt);
        // The choice is copied out because the list it points into ends with this block.
        if (const CfFile* chosen = pick_file(listed, version, {})) return *chosen;
        return std::nullopt;
    }
    const auto wanted = cf_loaders(mc);
    if (!wanted) throw errors::UserError("A Vanilla profile can't have mods.");
    // The loader order outweighs the release channel: a beta found under the first loader is taken
    // before a release under the second is even asked for. The full wanted list still goes to
    // pick_file, so a listed file may fit by any of the loaders.
    for (const auto& loader : *wanted) {
        const auto listed = files(id, mc, loader);
        if (const CfFile* chosen = pick_file(listed, version, *wanted)) return *chosen;
    }
    return std::nullopt;
}

bool allowed_download(std::string_view url) {
    const auto parts = detail::parse_url(std::string(url));
    if (!parts || parts->scheme != "https" || parts->host.empty()) return false;
    return on_domain(parts->host, text::ascii_lower(endpoints::host(endpoints::CURSEFORGE_CDN))) ||
           on_domain(parts->host, text::ascii_lower(endpoints::host(endpoints::CURSEFORGE_SITE)));
}

std::optional<std::uint64_t> id_of(std::string_view source) {
    if (!source.starts_with("cf:")) return std::nullopt;
    std::string_view rest = source.substr(3);
    // from_chars takes no plus sign, so one is dropped here: "cf:+12" gives 12, and "cf:++12"
    // gives none.
    if (rest.starts_with('+')) rest.remove_prefix(1);
    if (rest.empty() || rest.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint64_t id = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
    // The text is all digits by now, so this catches numbers too large for 64 bits, such as
    // 18446744073709551616.
    if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
    return id;
}

std::string project_page(std::uint64_t id) {
    return endpoints::url(endpoints::CURSEFORGE_PAGES, fmt::format("/projects/{}", id));
}

std::string page_of(std::uint64_t id, const CfFile* file) {
    // The file may be null, and a manualUrl that isn't https is passed over for the project page.
    if (file && file->manualUrl && file->manualUrl->starts_with("https://")) return *file->manualUrl;
    return project_page(id);
}

}  // namespace curseforge
