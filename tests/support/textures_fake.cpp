/*
 * Diverts the client's texture requests to a local TLS server through process-wide settings: an
 * environment variable, the trusted roots and a connection override for each routed host. The
 * temporary root must be set before construction, since the certificate is made below it.
 */
#include "support/textures_fake.hpp"

#include <cstdlib>

#include "net/net_client.hpp"
#include "support/testkit.hpp"

namespace fake {
namespace {
constexpr const char* TEXTURES_VAR = "QUARVEN_URL_MOJANG_TEXTURES";
}

Textures::Textures()
    : tls_(make_tls(testkit::temp_root() / "textures-tls", {fmt::format("*.{}", DOMAIN)})),
      server_(std::make_unique<Server>("127.0.0.1", tls_)) {
    // Saved only when it was set, so the destructor can tell an unset variable from an empty one.
    if (const char* old = std::getenv(TEXTURES_VAR)) saved_endpoint_ = old;
    ::setenv(TEXTURES_VAR, fmt::format("https://{}", DOMAIN).c_str(), 1);
    net::test_hooks::trust_roots(tls_.ca_pem);
    route(HOST);
}

Textures::~Textures() {
    if (saved_endpoint_) ::setenv(TEXTURES_VAR, saved_endpoint_->c_str(), 1);
    else ::unsetenv(TEXTURES_VAR);
}

void Textures::route(const std::string& host) {
    net::test_hooks::connect_to(host, 443, server_->host(), server_->port());
}

std::string Textures::add(const std::string& name, std::string bytes) {
    Reply texture = Reply::bytes(std::move(bytes));
    texture.content_type = "image/png";
    server_->on("GET", "/texture/" + name, texture);
    return fmt::format("http://{}/texture/{}", HOST, name);
}

}  // namespace fake
