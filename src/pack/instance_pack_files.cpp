#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "content/curseforge_records.hpp"
#include "core/endpoints.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "net/net_hash.hpp"
#include "pack/instance_pack_inspect.hpp"
#include "pack/instance_pack_read.hpp"

namespace instance_pack {
namespace {

constexpr std::size_t HASH_READ = 256 * 1024;

}  // namespace

std::pair<std::string, std::string> hash_file(const std::filesystem::path& path) {
    const files::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) files::throw_errno(errno, path.string());
    net::Hasher sha1(net::HashKind::Sha1), sha512(net::HashKind::Sha512);
    const auto buffer = std::make_unique_for_overwrite<char[]>(HASH_READ);
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer.get(), HASH_READ);
        if (n < 0) {
            if (errno == EINTR) continue;
            files::throw_errno(errno, path.string());
        }
        if (n == 0) break;
        const std::string_view chunk(buffer.get(), static_cast<std::size_t>(n));
        sha1.update(chunk);
        sha512.update(chunk);
    }
    return {*sha1.finish(), *sha512.finish()};
}

std::optional<std::string> url_host(std::string_view url) {
    // Read as the client that fetches it reads it.
    const auto parts = curseforge::detail::parse_url(std::string(url));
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
    for (const std::string& h : allowed)
        if (host == h) return true;
    return false;
}

std::filesystem::path part_of(const std::filesystem::path& path) {
    std::filesystem::path out = path;
    out += ".part";
    return out;
}

std::string slash(const std::filesystem::path& rel) {
    std::string out;
    for (const auto& part : rel) {
        if (!out.empty()) out += '/';
        out += part == "/" ? std::string("/") : text::lossy_utf8(part.native());
    }
    return out;
}

}  // namespace instance_pack
