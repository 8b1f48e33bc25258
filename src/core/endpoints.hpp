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
// The launcher's public website, where the presence in Discord sends people who want it.
inline constexpr Endpoint QUARVEN_SITE{"QUARVEN_SITE", "https://quarven.net"};
// Mojang's metadata host (the version manifest, the Java runtime index).
inline constexpr Endpoint MOJANG_META{"MOJANG_META", "https://piston-meta.mojang.com"};
// Mojang's library host: libraries that name neither a download address nor a repository.
inline constexpr Endpoint MOJANG_LIBRARIES{"MOJANG_LIBRARIES", "https://libraries.minecraft.net"};
// Mojang's asset host: objects by hash.
inline constexpr Endpoint MOJANG_ASSETS{"MOJANG_ASSETS", "https://resources.download.minecraft.net"};
// The Modrinth API's root; callers add the API version path ("/v2").
inline constexpr Endpoint MODRINTH{"MODRINTH", "https://api.modrinth.com"};
// Only its host name is used: Modrinth's file CDN, the one Modrinth host a pack may link files
// to and whose addresses name a file's project and version.
inline constexpr Endpoint MODRINTH_CDN{"MODRINTH_CDN", "https://cdn.modrinth.com"};
// Microsoft's identity platform (device codes and tokens).
inline constexpr Endpoint MICROSOFT_LOGIN{"MICROSOFT_LOGIN", "https://login.microsoftonline.com"};
// Xbox Live user authentication; its host name is also the "SiteName" of the sign-in.
inline constexpr Endpoint XBOX_USER_AUTH{"XBOX_USER_AUTH", "https://user.auth.xboxlive.com"};
// The Xbox XSTS service.
inline constexpr Endpoint XBOX_XSTS{"XBOX_XSTS", "https://xsts.auth.xboxlive.com"};
// The Minecraft services API; its host name also makes the XSTS relying party.
inline constexpr Endpoint MINECRAFT_SERVICES{"MINECRAFT_SERVICES", "https://api.minecraftservices.com"};
// Mojang's session server: player profiles with their textures.
inline constexpr Endpoint MOJANG_SESSION{"MOJANG_SESSION", "https://sessionserver.mojang.com"};
// Only its host name is used: the domain under which Mojang serves skin textures (they live on
// textures.minecraft.net). A texture address must lie on a host below it.
inline constexpr Endpoint MOJANG_TEXTURES{"MOJANG_TEXTURES", "https://minecraft.net"};
// Two public avatar services, each answering GET /skin/{player name or UUID} with the skin.
inline constexpr Endpoint SKIN_SERVICE_1{"SKIN_SERVICE_1", "https://mc-heads.net"};
inline constexpr Endpoint SKIN_SERVICE_2{"SKIN_SERVICE_2", "https://minotar.net"};
// The public server-status service: GET /3/{address} answers a server's status as JSON.
inline constexpr Endpoint MCSRVSTAT{"MCSRVSTAT", "https://api.mcsrvstat.us"};
// Only their host names are used: CurseForge's file CDN domain and its website's domain. A
// CurseForge download must lie on one of them or a host below it.
inline constexpr Endpoint CURSEFORGE_CDN{"CURSEFORGE_CDN", "https://forgecdn.net"};
// Only its host name is used: the payment provider's checkout domain. A store checkout link
// must lie on it or on a host below it.
inline constexpr Endpoint TEBEX_CHECKOUT{"TEBEX_CHECKOUT", "https://tebex.io"};
inline constexpr Endpoint CURSEFORGE_SITE{"CURSEFORGE_SITE", "https://curseforge.com"};
// The CurseForge website's base for project pages ("/projects/{id}").
inline constexpr Endpoint CURSEFORGE_PAGES{"CURSEFORGE_PAGES", "https://www.curseforge.com"};
// The Fabric meta service's root; callers add the API version path ("/v2").
inline constexpr Endpoint FABRIC_META{"FABRIC_META", "https://meta.fabricmc.net"};
// The Quilt meta service's root; callers add the API version path ("/v3").
inline constexpr Endpoint QUILT_META{"QUILT_META", "https://meta.quiltmc.org"};
// The Forge maven: installers under /net/minecraftforge/forge/.
inline constexpr Endpoint FORGE_MAVEN{"FORGE_MAVEN", "https://maven.minecraftforge.net"};
// The NeoForge maven's root; its paths start with the repository ("/releases").
inline constexpr Endpoint NEOFORGE_MAVEN{"NEOFORGE_MAVEN", "https://maven.neoforged.net"};
// The PaperMC download service: Paper's builds under /v3/projects/paper.
inline constexpr Endpoint PAPERMC{"PAPERMC", "https://fill.papermc.io"};
// The Purpur download service: builds under /v2/purpur.
inline constexpr Endpoint PURPUR{"PURPUR", "https://api.purpurmc.org"};
// The host of Forge's promotions file (/net/minecraftforge/forge/promotions_slim.json).
inline constexpr Endpoint FORGE_PROMOTIONS{"FORGE_PROMOTIONS", "https://files.minecraftforge.net"};
// The tunnel service's API: POST requests to paths such as /tunnels/create.
inline constexpr Endpoint PLAYIT_API{"PLAYIT_API", "https://api.playit.gg"};
// The tunnel service's website, where the user approves linking an account (/claim/<code>).
inline constexpr Endpoint PLAYIT_SITE{"PLAYIT_SITE", "https://playit.gg"};

// The services of the table; each module that talks to a service adds its entry here.
inline const std::vector<Endpoint>& all() {
    static const std::vector<Endpoint> table{LAUNCHER_SERVICE, MOJANG_META, MOJANG_LIBRARIES,
                                             MOJANG_ASSETS, MODRINTH, MODRINTH_CDN, MICROSOFT_LOGIN,
                                             XBOX_USER_AUTH, XBOX_XSTS, MINECRAFT_SERVICES,
                                             MOJANG_SESSION, MOJANG_TEXTURES, SKIN_SERVICE_1, SKIN_SERVICE_2,
                                             MCSRVSTAT, CURSEFORGE_CDN, CURSEFORGE_SITE, CURSEFORGE_PAGES,
                                             FABRIC_META, QUILT_META, FORGE_MAVEN, NEOFORGE_MAVEN,
                                             FORGE_PROMOTIONS, QUARVEN_SITE, PAPERMC, PURPUR, TEBEX_CHECKOUT,
                                             PLAYIT_API, PLAYIT_SITE};
    return table;
}

// The base address in use: the override when set and not empty, else the default; a
// trailing "/" is dropped. Read on every call, so a changed environment takes effect.
std::string base(const Endpoint& e);

// base(e) followed by path (which starts with "/").
std::string url(const Endpoint& e, std::string_view path);

// The host name of base(e), without user, port or path ("[::1]" keeps its brackets).
std::string host(const Endpoint& e);

// Whether secrets or unchecked files may travel to `url`: it is https, or it lies under an
// endpoint whose base is itself plain http to a loopback address (127.0.0.0/8, [::1] or
// localhost), which only the test overrides point at.
bool secure_address(std::string_view url);

}  // namespace endpoints
