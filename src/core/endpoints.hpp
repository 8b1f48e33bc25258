// Base addresses of every outside service, in one table. Each has its public address as
// default and an environment override QUARVEN_URL_<NAME>, which tests and benchmarks point
// at loopback fakes.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace endpoints {

struct Endpoint {
    std::string_view name;          // upper case, as in QUARVEN_URL_<NAME>
    std::string_view default_base;  // no trailing slash
};

// The launcher's own web service. It has no public address yet: this default is the setting.
inline constexpr Endpoint LAUNCHER_SERVICE{"LAUNCHER_SERVICE", "https://api.quarven.net"};
// Mojang's metadata host (the version manifest, the Java runtime index).
inline constexpr Endpoint MOJANG_META{"MOJANG_META", "https://piston-meta.mojang.com"};
// Mojang's library host: libraries that name neither a download address nor a repository.
inline constexpr Endpoint MOJANG_LIBRARIES{"MOJANG_LIBRARIES", "https://libraries.minecraft.net"};
// Mojang's asset host: objects by hash.
inline constexpr Endpoint MOJANG_ASSETS{"MOJANG_ASSETS", "https://resources.download.minecraft.net"};
// The Modrinth API's root; callers add the API version path ("/v2").
inline constexpr Endpoint MODRINTH{"MODRINTH", "https://api.modrinth.com"};

// The services of the table; each module that talks to a service adds its entry here.
inline const std::vector<Endpoint>& all() {
    static const std::vector<Endpoint> table{LAUNCHER_SERVICE, MOJANG_META, MOJANG_LIBRARIES, MOJANG_ASSETS, MODRINTH};
    return table;
}

// The base address in use: the override when set and not empty, else the default; a
// trailing "/" is dropped. Read on every call, so a changed environment takes effect.
std::string base(const Endpoint& e);

// base(e) followed by path (which starts with "/").
std::string url(const Endpoint& e, std::string_view path);

}  // namespace endpoints
