// Version manifest and version files.
#include "game/mojang.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/endpoints.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/mcversion.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "net/net.hpp"
#include "net/net_download.hpp"
#include "net/net_hash.hpp"

namespace mojang {
namespace {

constexpr std::string_view MANIFEST_PATH = "/mc/game/version_manifest_v2.json";

}  // namespace

fs::path version_dir(std::string_view id) {
    return paths::data_dir() / "versions" / paths::sanitize(id);
}

Json version_json(std::string_view id, const tasks::Cancel& cancel) {
    const fs::path file = version_dir(id) / (paths::sanitize(id) + ".json");
    const std::string url = endpoints::url(endpoints::MOJANG_META, MANIFEST_PATH);

    std::optional<VersionManifest> manifest;
    try {
        // A failure here is rethrown only when no saved version file exists; otherwise `manifest`
        // stays empty and the block below is skipped.
        manifest = net::get_json_saved<VersionManifest>(url, files::is_regular(file), cancel);
    } catch (...) {
        // Offline with a saved copy: play what is on disk, unchecked.
        if (!files::is_regular(file)) throw;
    }
    if (manifest) {
        const auto& versions = manifest->versions;
        std::vector<std::pair<std::string, std::string>> releases;
        for (const auto& v : versions) releases.emplace_back(v.id, v.releaseTime.value_or(""));
        // Remembered before the search for `id`, so the release order is kept even when this
        // version turns out not to be listed. A missing time is passed as empty text.
        mcversion::remember(releases);
        const auto entry = std::find_if(versions.begin(), versions.end(), [&](const ManifestVersion& v) { return v.id == id; });
        if (entry == versions.end()) errors::user("Minecraft {} isn't in Mojang's version list.", id);
        // Outside the try above: once the manifest is there, a failed download is an error even
        // with a saved copy.
        net::download(net::Download::sha1(entry->url, file, entry->sha1, std::nullopt), cancel);
    }

    // Fresh and saved copies meet here and get the same checks.
    const std::string body = files::read(file, VERSION_FILE_MAX);
    if (!text::valid_utf8(body)) throw std::runtime_error(fmt::format("{} is not valid UTF-8", file.string()));
    try {
        return jsonutil::parse(body);
    } catch (...) {
        // Nesting keeps the parser's error inside the UserError, so the cause isn't lost behind
        // the user's sentence.
        std::throw_with_nested(errors::UserError("The version file is damaged."));
    }
}

}  // namespace mojang
