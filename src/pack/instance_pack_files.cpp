/*
 * Helpers that digest a file, judge a download's host and shape pack paths. A URL goes through
 * url_host first and its result to host_allowed, which compares exactly and so relies on the lower
 * case and trimmed dots it gets.
 */
#include <utility>

#include "content/curseforge_records.hpp"
#include "core/endpoints.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "net/net_hash.hpp"
#include "pack/instance_pack_inspect.hpp"
#include "pack/instance_pack_read.hpp"

namespace instance_pack {

std::pair<std::string, std::string> hash_file(const std::filesystem::path& path) {
    auto digests = net::hash_file(path, {net::HashKind::Sha1, net::HashKind::Sha512});
    return {std::move(digests[0]), std::move(digests[1])};
}

std::optional<std::string> url_host(std::string_view url) {
    // Read as the client that fetches it reads it.
    const auto parts = curseforge::detail::parse_url(std::string(url));
    // Anything but https gives no host, so such a download can't count as coming from an allowed
    // one.
    if (!parts || parts->scheme != "https" || parts->host.empty()) return std::nullopt;
    std::string host = text::ascii_lower(parts->host);
    while (!host.empty() && host.back() == '.') host.pop_back();
    return host;
}

bool host_allowed(std::string_view host) {
    const std::string cdn = text::ascii_lower(endpoints::host(endpoints::CURSEFORGE_CDN));
    const std::string allowed[] = {
        text::ascii_lower(endpoints::host(endpoints::MODRINTH_CDN)),
        "github.com",
        "raw.githubusercontent.com",
        "gitlab.com",
        "edge." + cdn,
        "media." + cdn,
        "mediafilez." + cdn,
    };
    // Whole names only: "gitlab.com" passes, "x.gitlab.com" doesn't.
    for (const std::string& h : allowed)
        if (host == h) return true;
    return false;
}

std::filesystem::path part_of(const std::filesystem::path& path) {
    std::filesystem::path out = path;
    // Appended, not swapped for the extension: "a.jar" becomes "a.jar.part", in the same folder.
    out += ".part";
    return out;
}

std::string slash(const std::filesystem::path& rel) {
    std::string out;
    for (const auto& part : rel) {
        if (!out.empty()) out += '/';
        out += part == "/" ? std::string("/") : text::path_text(part);
    }
    return out;
}

}  // namespace instance_pack
