// Downloading a chosen modpack version's pack file, the name proposed for its instance, and
// forgetting a downloaded file again.
#include <algorithm>
#include <charconv>
#include <variant>

#include "catalog/modrinth.hpp"
#include "content/curseforge_choice.hpp"
#include "content/curseforge_records.hpp"
#include "content/curseforge_requests.hpp"
#include "core/endpoints.hpp"
#include "core/errors.hpp"
#include "core/jsonpull.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "instance/instances.hpp"
#include "net/net.hpp"
#include "pack/instance_pack_import.hpp"
#include "pack/instance_pack_job.hpp"
#include "pack/instance_pack_read.hpp"
#include "pack/modpacks.hpp"

namespace modpacks {
namespace {

namespace fs = std::filesystem;

// What a source's steps end in: a file in place, or a page to fetch it by hand.
struct Fetched {
    fs::path path;
};
struct ByHand {
    std::string url;
};
using FetchOutcome = std::variant<Fetched, ByHand>;

// The cause is not yet the user's sentence: modpack_download catches it, logs it and puts
// "Couldn't download the modpack: " in front, or drops it for "Import cancelled." when the cancel
// flag is set.
[[noreturn]] void download_fail(const std::string& cause) {
    throw std::runtime_error(cause);
}

FetchOutcome fetch_modrinth(const fs::path& folder, std::string_view id, std::string_view version_id) {
    const std::string url = fmt::format("{}/version/{}", modrinth::base(), version_id);
    const MrVersion version = net::get_json(url, jsonpull::read<MrVersion>);
    // The request names only the version, so this check ties the answer to the modpack that was
    // asked for. The comparison is exact, so a slug in place of the project id fails here.
    if (version.project_id != id) download_fail("that version belongs to another project");
    const MrFile* pack = version.pack_file();
    if (!pack) download_fail("this version has no .mrpack file");
    // The link comes out of the answer, so its host must equal the CDN's host as a whole; a link
    // without a readable host ends the same way.
    const auto host = instance_pack::url_host(pack->url);
    if (!host || *host != text::ascii_lower(endpoints::host(endpoints::MODRINTH_CDN)))
        download_fail("Modrinth sent an unexpected download link");
    const fs::path target =
        folder / fmt::format("modrinth-{}-{}.mrpack", paths::sanitize(id), paths::sanitize(version_id));
    instance_pack::download_pack(pack->url, target, pack->hashes.sha1, pack->hashes.sha512, pack->size);
    return Fetched{target};
}

// Digits only, with no sign. An empty text passes all_of but fails in from_chars, and a number
// past 64 bits, such as 18446744073709551616, fails with an out-of-range error instead of
// wrapping. Unlike cf_id, this lets 0 through.
std::uint64_t file_id_of(std::string_view version_id) {
    std::uint64_t value = 0;
    const bool digits = std::all_of(version_id.begin(), version_id.end(), [](char c) { return c >= '0' && c <= '9'; });
    const auto [end, ec] = std::from_chars(version_id.data(), version_id.data() + version_id.size(), value);
    if (!digits || ec != std::errc() || end != version_id.data() + version_id.size()) download_fail("not a CurseForge file");
    return value;
}

FetchOutcome fetch_curseforge(const fs::path& folder, std::string_view id, std::string_view version_id) {
    const std::uint64_t project = cf_id(id);
    const std::uint64_t file_id = file_id_of(version_id);
    // The file is looked up in the project's own list, so a file id of another project is simply
    // not found.
    auto answer = curseforge::get<curseforge::FileList>(curseforge::proxy_url(fmt::format("/mod/{}/files", project)));
    // Must come before answer.ready is dereferenced.
    if (answer.unavailable()) download_fail("CurseForge isn't available yet.");
    const auto& files = answer.ready->files();
    const auto it = std::find_if(files.begin(), files.end(), [&](const curseforge::CfFile& f) { return f.fileId == file_id; });
    if (it == files.end()) download_fail("CurseForge doesn't list that file anymore");
    const curseforge::CfFile& file = *it;
    if (!file.downloadUrl) {
        if (file.manualUrl && file.manualUrl->starts_with("https://")) return ByHand{*file.manualUrl};
        return ByHand{curseforge::project_page(project)};
    }
    if (!curseforge::allowed_download(*file.downloadUrl)) download_fail("CurseForge sent an unexpected download link");
    const auto sha1 = file.sha1();
    if (!sha1) download_fail("CurseForge didn't send a checksum for the pack");
    // Named from the parsed numbers, not the given texts: ids "0012" and "0034" give
    // "curseforge-12-34.zip".
    const fs::path target = folder / fmt::format("curseforge-{}-{}.zip", project, file_id);
    instance_pack::download_pack(*file.downloadUrl, target, sha1, std::nullopt, file.size);
    return Fetched{target};
}

// Unicode white space and control characters of the name, by code point.
std::string modpack_words(std::string_view name) {
    // word gathers the current run and out receives finished words with one blank between them, so
    // blanks at either end never get in: "  My   Pack " becomes "My Pack".
    std::string out;
    std::string word;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t at = i;
        const char32_t c = text::next_codepoint(name, i);
        // Tested before white space, so a character that counts as both is dropped without ending
        // the word.
        if (text::is_control(c)) continue;
        if (text::is_space(c)) {
            if (!word.empty()) {
                if (!out.empty()) out += ' ';
                out += word;
                word.clear();
            }
            continue;
        }
        // Copies the bytes from at up to where next_codepoint left i, which keeps a multi-byte
        // character whole.
        word.append(name.substr(at, i - at));
    }
    // The last word has no white space after it to push it out.
    if (!word.empty()) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

// Only the listed names are trimmed here; name must come in trimmed, as unique_name passes it.
bool name_taken(std::string_view name, const std::vector<std::string>& taken) {
    return std::any_of(taken.begin(), taken.end(),
                       [&](const std::string& t) { return text::equal_ci(text::trim_unicode(t), name); });
}

}  // namespace

fs::path downloads_dir() {
    return paths::data_dir() / "modpack-downloads";
}

std::vector<std::string> taken_names() {
    std::vector<std::string> names;
    for (const auto& entry : instances::list_extras()) names.push_back(entry.name);
    return names;
}

std::string unique_name(std::string_view name, const std::vector<std::string>& taken) {
    std::string words = modpack_words(name);
    if (words.empty()) words = "Modpack";
    // The cut can fall right after a blank, hence the second trim: 31 letters, a blank and more
    // text give a base of 31 characters.
    const std::string base(text::trim_unicode(text::first_scalars(words, NAME_LIMIT)));
    if (!name_taken(base, taken)) return base;
    // The suffix is ASCII, so its byte count is its character count. A 40-letter name is cut to 30
    // letters before " 2" and to 29 before " 10", and both come to 32.
    for (int n = 2; n <= 999; ++n) {
        const std::string suffix = fmt::format(" {}", n);
        const std::string candidate =
            std::string(text::trim_unicode(text::first_scalars(words, NAME_LIMIT - suffix.size()))) + suffix;
        if (!name_taken(candidate, taken)) return candidate;
    }
    // With every number up to 999 taken, the plain name is returned although an instance has it,
    // so callers can't rely on the result being free.
    return base;
}

ModpackDownload modpack_download(std::string_view source, std::string_view id, std::string_view version_id,
                                 std::string_view name) {
    if (source != "modrinth" && source != "curseforge") throw errors::UserError("Unknown source.");
    // Both ids go into request addresses and file names below, so they are checked before anything
    // else uses them.
    safe_id(id);
    safe_id(version_id);
    const instance_pack::PackClaim claim = instance_pack::claim_pack_job();
    std::vector<std::string> taken;
    try {
        taken = tasks::run([] { return taken_names(); }).get();
    } catch (const std::exception&) {
        // No list: the name is proposed as if no instance had it.
    }
    ModpackDownload answer{.path = std::nullopt, .name = unique_name(name, taken), .manualUrl = std::nullopt};
    // Cleared only once the claim is held, since clearing it earlier could wipe out the cancel of
    // a job still running. A flag left set from before would make any failure below read as
    // "Import cancelled."
    instance_pack::import_cancel::C.store(false);
    const fs::path folder = downloads_dir();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder)) throw errors::UserError("Couldn't create the download folder.");

    FetchOutcome outcome;
    try {
        outcome = source == "modrinth" ? fetch_modrinth(folder, id, version_id) : fetch_curseforge(folder, id, version_id);
    } catch (const std::exception& e) {
        // A cancelled download also arrives here as an exception; the flag tells it from a real
        // failure, and it isn't logged.
        if (instance_pack::import_cancel::C.load()) throw errors::UserError("Import cancelled.", errors::codes::CANCELLED);
        paths::log(fmt::format("modpack_download {} {} {}: {}", source, id, version_id, errors::chain(e)));
        throw errors::UserError(fmt::format("Couldn't download the modpack: {}", errors::shown(e)));
    }
    if (const auto* page = std::get_if<ByHand>(&outcome)) {
        answer.manualUrl = page->url;
        return answer;
    }
    paths::log(fmt::format("Downloaded the {} modpack {} ({})", source, id, version_id));
    answer.path = text::path_text(std::get<Fetched>(outcome).path);
    return answer;
}

void forget_download(std::string_view path) {
    std::error_code ec;
    // canonical resolves links and ".." and fails for a missing file, which ends the call. With
    // both sides resolved, a link in the folder that points elsewhere has another parent and is
    // left alone.
    const fs::path file = fs::canonical(fs::path(std::string(path)), ec);
    if (ec) return;
    const fs::path folder = fs::canonical(downloads_dir(), ec);
    if (ec) return;
    // Only a file the downloads put there: never a folder, nothing below or beside it.
    if (file.parent_path() != folder || !fs::is_regular_file(file, ec)) return;
    fs::remove(file, ec);
}

}  // namespace modpacks
