/*
 * Works out the address at which each service is reached and decides which addresses may do
 * without https. base picks the override or the default, and url, host and secure_address all
 * start from it, so an override changes them together.
 */
#include "core/endpoints.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "core/text.hpp"

namespace endpoints {

std::string base(const Endpoint& e) {
    const std::string var = fmt::format("QUARVEN_URL_{}", e.name);
    const char* over = std::getenv(var.c_str());
    // An empty variable counts as unset.
    std::string out = (over && *over) ? std::string(over) : std::string(e.default_base);
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

std::string url(const Endpoint& e, std::string_view path) {
    return base(e) + std::string(path);
}

namespace {

// The part between "://" and the path.
std::string_view authority_of(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    std::string_view rest = url.substr(scheme + 3);
    // Without a path, find_first_of gives npos and substr keeps the whole rest.
    return rest.substr(0, rest.find_first_of("/?#"));
}

// "http://" to a loopback address with at most a port after it: no user part that would
// make the text before it look like the host.
bool loopback_http(std::string_view base) {
    if (!base.starts_with("http://")) return false;
    const std::string_view authority = authority_of(base);
    if (authority.find('@') != std::string_view::npos) return false;
    std::string_view host = authority, port;
    if (authority.starts_with("[")) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(0, close + 1);
        port = authority.substr(close + 1);
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon);
    }
    if (!port.empty() && (port.front() != ':' || port.find_first_not_of("0123456789", 1) != std::string_view::npos))
        return false;
    if (host == "localhost" || host == "[::1]") return true;
    // The digits-and-dots check turns away names such as 127.example.com.
    return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

}  // namespace

std::string host(const Endpoint& e) {
    const std::string b = base(e);
    std::string_view authority = authority_of(b);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    // "[::1]:8080" gives "[::1]". Without a closing bracket, npos + 1 wraps to 0 and the host is
    // empty.
    if (authority.starts_with("[")) return std::string(authority.substr(0, authority.find(']') + 1));
    return std::string(authority.substr(0, authority.find(':')));
}

bool secure_address(std::string_view url) {
    if (text::starts_with_ci(url, "https://")) return true;
    for (const auto& e : all()) {
        const std::string b = base(e);
        if (loopback_http(b) && url.starts_with(b + "/")) return true;
    }
    return false;
}

}  // namespace endpoints
