#include "support/loader_fakes.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/zipfile.hpp"
#include "support/mojang_fixtures.hpp"
#include "support/standin_game.hpp"
#include "support/testkit.hpp"
#include "support/zip_fixture.hpp"

namespace fake {
namespace {

// The suffix of the environment variable and the path prefix it is pointed at. The path builders
// below start with the same prefixes, so the two must change together.
const char* const ENDPOINTS[][2] = {
    {"FABRIC_META", "/fabric"}, {"QUILT_META", "/quilt"}, {"FORGE_MAVEN", "/forge"}, {"NEOFORGE_MAVEN", "/neoforge"}};

// The constructor serves what is listed here, so a new enumerator needs a row. The name goes both
// into the served version and into the "mode=" line the installer jar carries.
constexpr std::pair<LoaderServices::Installer, const char*> VARIANTS[] = {
    {LoaderServices::Installer::ok, "ok"},           {LoaderServices::Installer::lines, "lines"},
    {LoaderServices::Installer::hang, "hang"},       {LoaderServices::Installer::flood, "flood"},
    {LoaderServices::Installer::no_version, "noversion"}, {LoaderServices::Installer::sigterm, "sigterm"}};

// A variant without a row falls back to "ok": its version would then be "47.3.0-ok" and its jar
// would carry "mode=ok".
const char* mode_of(LoaderServices::Installer variant) {
    for (const auto& [v, name] : VARIANTS)
        if (v == variant) return name;
    return "ok";
}

// A library entry of a version file. Hash and size are taken from the bytes themselves, so pass
// exactly what is served or packed.
Json artifact(const std::string& name, const std::string& path, const std::string& url, const std::string& bytes) {
    return Json{{"name", name},
                {"downloads",
                 {{"artifact", {{"path", path}, {"url", url}, {"sha1", testkit::sha1(bytes)}, {"size", bytes.size()}}}}}};
}

// The stand-in loader's coordinate in a profile of the loader.
std::string loader_library(const std::string& loader, const std::string& version) {
    return (loader == "quilt" ? "org.quiltmc:quilt-loader:" : "net.fabricmc:fabric-loader:") + version;
}

}  // namespace

// The plain variant has no suffix; no_version, for instance, becomes "47.3.0-noversion".
std::string LoaderServices::version_of(Installer variant) {
    if (variant == Installer::ok) return FORGE;
    return fmt::format("{}-{}", FORGE, mode_of(variant));
}

// The game version is fixed to MC, so "47.3.0-lines" gives "1.20.1-forge-47.3.0-lines". An
// installer for another game version needs its id passed to serve_installer.
std::string LoaderServices::id_of(const std::string& loader_version) {
    return fmt::format("{}-forge-{}", MC, loader_version);
}

LoaderServices::LoaderServices() {
    for (const auto& [name, prefix] : ENDPOINTS) {
        const std::string var = fmt::format("QUARVEN_URL_{}", name);
        const char* old = std::getenv(var.c_str());
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        // An unset variable is kept as nullopt, distinct from one set to an empty text.
        saved_env_.emplace_back(var, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(var.c_str(), (server.url() + prefix).c_str(), 1);
    }
    // The jars must be loaded before the serve_installer calls below, since installer_jar packs
    // and hashes these members.
    zipfile::Reader compiled(standin_file("fake-installer.jar"));
    for (std::uint64_t i = 0; i < compiled.count(); ++i) {
        const zipfile::Entry entry = compiled.entry(i);
        // A folder entry has no content to read and is kept by name with an empty text; a file is
        // read with a limit of 1 << 24 bytes (16 MiB).
        base_entries_.emplace_back(entry.name, entry.is_dir() ? "" : *compiled.read(entry.name, 1 << 24));
    }
    client_jar_ = testkit::read_file(standin_file("fake-forge.jar"));
    loader_jar_ = testkit::read_file(standin_file("fake-loader.jar"));
    extra_jar_ = fixtures::zip_bytes({{"fake/forge-extra.txt", "The Forge stand-in's other library\n"}});
    server.on("GET", std::string("/forge/") + EXTRA_LIBRARY, Reply::bytes(extra_jar_));
    for (const auto& [variant, name] : VARIANTS)
        for (const char* loader : {"forge", "neoforge"}) serve_installer(loader, MC, version_of(variant), variant);
    // The id is explicit because id_of would make "1.20.1-forge-21.1.77" of this version.
    serve_installer("neoforge", NEOFORGE_MC, NEOFORGE, Installer::ok, NEOFORGE_ID);
}

LoaderServices::~LoaderServices() {
    for (const auto& [var, old] : saved_env_) {
        if (old) ::setenv(var.c_str(), old->c_str(), 1);
        else ::unsetenv(var.c_str());
    }
}

std::string LoaderServices::profile_path(const std::string& loader, const std::string& mc, const std::string& version) const {
    return fmt::format("/{}/{}/versions/loader/{}/{}/profile/json", loader, loader == "quilt" ? "v3" : "v2", mc, version);
}

std::string LoaderServices::installer_path(const std::string& loader, const std::string& mc, const std::string& version) const {
    // Forge's folder and file name both carry the game version: "1.20.1-47.3.0" appears twice in
    // the path.
    if (loader == "forge") return fmt::format("/forge/net/minecraftforge/forge/{0}-{1}/forge-{0}-{1}-installer.jar", mc, version);
    // A NeoForge version that starts with the game version is published under the artifact name
    // "forge": "1.20.1-47.1.0" for 1.20.1 goes there, while "21.1.77" for 1.21.1 takes the path
    // below.
    if (version.starts_with(mc + "-"))
        return fmt::format("/neoforge/releases/net/neoforged/forge/{0}/forge-{0}-installer.jar", version);
    return fmt::format("/neoforge/releases/net/neoforged/neoforge/{0}/neoforge-{0}-installer.jar", version);
}

// The library's "url" is only the maven root; the client has to append the path that follows from
// the coordinate, which is where serve_profile puts the jar. The "-Dfake.meta" argument lets a
// test see which service a launched profile came from.
Json LoaderServices::profile(const std::string& loader, const std::string& mc, const std::string& version) const {
    return Json{{"id", fmt::format("{}-loader-{}-{}", loader, version, mc)},
                {"inheritsFrom", mc},
                {"type", "release"},
                {"mainClass", "fake.loader.Knot"},
                {"arguments", {{"game", Json::array()}, {"jvm", Json::array({"-Dfake.meta=" + loader})}}},
                {"libraries", Json::array({{{"name", loader_library(loader, version)},
                                            {"url", server.url_of(fmt::format("/{}/maven/", loader))},
                                            {"sha1", testkit::sha1(loader_jar_)},
                                            {"size", loader_jar_.size()}}})}};
}

void LoaderServices::serve_profile(const std::string& loader, const std::string& mc, const std::string& version) {
    server.on("GET", profile_path(loader, mc, version), Reply::json(profile(loader, mc, version)));
    server.on("GET", fmt::format("/{}/maven/{}", loader, fixtures::maven_path(loader_library(loader, version))),
              Reply::bytes(loader_jar_));
}

// Packs the compiled installer with three generated entries. The variant changes only the "mode="
// line; the behaviour itself lies in the compiled classes.
std::string LoaderServices::installer_jar(Installer variant, const std::string& id, const std::string& mc) const {
    // Used both as the library path in version.json and, under "libraries/", as the client path in
    // install.properties; the two have to name the same file.
    const std::string client = fmt::format("net/minecraftforge/forge/{0}/forge-{0}-client.jar", id);
    // The client library has an empty "url" because it isn't downloaded: its bytes travel in the
    // jar as data/client.jar. The extra library does have a URL, so an install also exercises a
    // download from the maven.
    const Json version{{"id", id},
                       {"inheritsFrom", mc},
                       {"type", "release"},
                       {"mainClass", "fake.ForgeMain"},
                       {"arguments", {{"game", Json::array()}, {"jvm", Json::array()}}},
                       {"libraries", Json::array({artifact(fmt::format("net.minecraftforge:forge:{}:client", id), client, "", client_jar_),
                                                  artifact("fake:forge-extra:1.0", EXTRA_LIBRARY,
                                                           server.url_of(std::string("/forge/") + EXTRA_LIBRARY), extra_jar_)})}};
    fixtures::ZipEntries entries(base_entries_.begin(), base_entries_.end());
    entries.emplace_back("version.json", version.dump(2));
    entries.emplace_back("install.properties",
                         fmt::format("mode={}\nid={}\nclient=libraries/{}\n", mode_of(variant), id, client));
    entries.emplace_back("data/client.jar", client_jar_);
    return fixtures::zip_bytes(entries);
}

void LoaderServices::serve_installer(const std::string& loader, const std::string& mc, const std::string& version,
                                     Installer variant, const std::optional<std::string>& id) {
    std::string jar = installer_jar(variant, id.value_or(id_of(version)), mc);
    const std::string path = installer_path(loader, mc, version);
    // The hash must be taken before the next route moves the jar's bytes away.
    server.on("GET", path + ".sha1", Reply::text(testkit::sha1(jar)));
    server.on("GET", path, Reply::bytes(std::move(jar)));
}

// Counts requests for ".sha1" files and the extra library too, not just installer jars.
// "/neoforge/" doesn't begin with "/forge/", so no request is matched by the wrong prefix.
std::size_t LoaderServices::maven_requests() const {
    std::size_t n = 0;
    for (const auto& r : server.requests())
        if (r.path.starts_with("/forge/") || r.path.starts_with("/neoforge/")) ++n;
    return n;
}

std::filesystem::path installer_dir() {
    return paths::data_dir() / "loader-installers";
}

// Counts line ends, so a last line still without one isn't counted; a file that can't be read
// counts as no runs.
std::size_t installer_runs() {
    const auto text = files::try_read(installer_dir() / "fake-installer-runs.txt");
    return text ? static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n')) : 0;
}

// An empty file is treated like a missing one, so a caller that polls can simply ask again. atoi
// stops at the first character that is no digit, such as a line end.
std::optional<int> installer_pid(const std::string& file) {
    const auto text = files::try_read(installer_dir() / file);
    if (!text || text->empty()) return std::nullopt;
    return std::atoi(text->c_str());
}

// Relies on Linux's /proc; when the stat file can't be read the process counts as gone.
bool process_alive(int pid) {
    const auto stat = files::try_read(fmt::format("/proc/{}/stat", pid));
    if (!stat) return false;
    // The state follows the name, which is in brackets and may hold blanks of its own.
    const auto close = stat->rfind(')');
    // In "42 (java) Z 1" the bracket is at 8 and the state at 10. rfind is needed because the name
    // may contain a closing bracket too; the length check guards against a text cut short after
    // it.
    return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z' && (*stat)[close + 2] != 'X';
}

}  // namespace fake
