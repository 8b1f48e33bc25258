// The loaders' services on one loopback server: the Fabric and Quilt meta services (profiles,
// whose loader library is the stand-in Fabric loader served beside them) and the Forge and
// NeoForge mavens serving the stand-in installer (tests/java) with its published SHA-1 and the
// library its version file downloads. The endpoints FABRIC_META,
// QUILT_META, FORGE_MAVEN and NEOFORGE_MAVEN point at it while it lives.
//
// Each installer variant is a jar of its own (its own bytes and SHA-1), served as a loader
// version of its own for MC: "47.3.0" installs, "47.3.0-lines" prints 100 lines and exits 1,
// "47.3.0-hang" hangs with its processor, "47.3.0-flood" floods both streams with bytes that
// aren't UTF-8 and installs, "47.3.0-noversion" exits 0 without a version file, "47.3.0-sigterm"
// is ended by SIGTERM. The same jars are served under Forge's and NeoForge's paths, and the
// first as NeoForge NEOFORGE for NEOFORGE_MC, installing NEOFORGE_ID. The
// installer counts its runs in loader-installers/fake-installer-runs.txt and leaves its and its
// processor's process ids in fake-installer.pid and fake-processor.pid there.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/jsonutil_value.hpp"
#include "support/fake_server.hpp"

namespace fake {

class LoaderServices {
public:
    enum class Installer { ok, lines, hang, flood, no_version, sigterm };
    static constexpr const char* MC = "1.20.1";
    static constexpr const char* FORGE = "47.3.0";
    static constexpr const char* NEOFORGE_MC = "1.21.1";
    static constexpr const char* NEOFORGE = "21.1.77";
    static constexpr const char* NEOFORGE_ID = "neoforge-21.1.77";
    // The served library every installed version file names ("fake:forge-extra:1.0").
    static constexpr const char* EXTRA_LIBRARY = "fake/forge-extra/1.0/forge-extra-1.0.jar";

    // The loader version a variant is served as: FORGE, or FORGE and "-" and its name.
    static std::string version_of(Installer variant);
    // The version id the installer of that loader version installs: "1.20.1-forge-<version>".
    static std::string id_of(const std::string& loader_version);

    LoaderServices();   // every variant served for MC under both mavens
    ~LoaderServices();  // the endpoints go back to what they were
    LoaderServices(const LoaderServices&) = delete;
    LoaderServices& operator=(const LoaderServices&) = delete;

    Server server;

    // Paths on the server of the meta profile ("fabric" under /v2, "quilt" under /v3) and of
    // an installer jar ("forge" or "neoforge"; ".sha1" beside it).
    std::string profile_path(const std::string& loader, const std::string& mc, const std::string& version) const;
    std::string installer_path(const std::string& loader, const std::string& mc, const std::string& version) const;

    // A loader profile as the meta services answer it.
    Json profile(const std::string& loader, const std::string& mc, const std::string& version) const;
    // Serves profile(...) at its path, and its loader library.
    void serve_profile(const std::string& loader, const std::string& mc, const std::string& version);

    // A variant's jar for the version id `id` of game version `mc`.
    std::string installer_jar(Installer variant, const std::string& id, const std::string& mc = MC) const;
    // Serves the variant's jar (installing `id`, else id_of(version)) and its SHA-1 at the
    // installer's path.
    void serve_installer(const std::string& loader, const std::string& mc, const std::string& version, Installer variant,
                         const std::optional<std::string>& id = std::nullopt);

    // Requests under both mavens.
    std::size_t maven_requests() const;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
    std::vector<std::pair<std::string, std::string>> base_entries_;  // the compiled installer jar
    std::string client_jar_;                                         // fake-forge.jar
    std::string loader_jar_;                                         // fake-loader.jar
    std::string extra_jar_;
};

// The installer's working folder in the test's data folder, and what it left there.
std::filesystem::path installer_dir();
std::size_t installer_runs();
// The process id in fake-installer.pid or fake-processor.pid, when there is one.
std::optional<int> installer_pid(const std::string& file);
// A process that exists and hasn't ended (a zombie counts as ended).
bool process_alive(int pid);

}  // namespace fake
