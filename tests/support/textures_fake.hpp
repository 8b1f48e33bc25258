// A fake of Mojang's skin-texture host: a TLS server on a loopback address whose certificate
// covers every host under the texture domain DOMAIN. While it lives, the MOJANG_TEXTURES
// endpoint names that domain, the client trusts the fake's authority, and connections for
// "{host}.DOMAIN:443" reach the fake on its own port (texture addresses carry no port).
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "support/fake_server.hpp"

namespace fake {

class Textures {
public:
    static constexpr const char* DOMAIN = "textures.test";
    static constexpr const char* HOST = "skins.textures.test";  // routed from the start

    Textures();  // its certificate goes into the test's temporary folder
    ~Textures();
    Textures(const Textures&) = delete;
    Textures& operator=(const Textures&) = delete;

    Server& server() const { return *server_; }
    // Makes "{host}:443" reach the fake too.
    void route(const std::string& host);
    // Serves `bytes` at /texture/{name}; gives the address a profile would carry for it:
    // "http://skins.textures.test/texture/{name}".
    std::string add(const std::string& name, std::string bytes);

private:
    Tls tls_;
    std::unique_ptr<Server> server_;
    std::optional<std::string> saved_endpoint_;
};

}  // namespace fake
