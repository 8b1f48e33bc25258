// Loader profiles: the one entry point by loader, the Fabric and Quilt meta services' profiles
// with their saved copies, and the plain-text fetcher of the loaders' services.
#include <atomic>
#include <exception>

#include <fmt/format.h>

#include "core/endpoints.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "game/gamefiles.hpp"
#include "game/mojang.hpp"
#include "loader/loaders.hpp"
#include "loader/loaders_install.hpp"
#include "loader/loaders_profiles.hpp"
#include "net/net.hpp"

namespace loaders {

namespace fs = std::filesystem;

namespace {

// Atomic because set_text_limit can change it while other threads are in get_text; each call loads
// it once, so a change affects later calls only.
std::atomic<std::chrono::milliseconds> TEXT_LIMIT{std::chrono::seconds(30)};
constexpr unsigned TEXT_ATTEMPTS = 3;
constexpr std::chrono::milliseconds TEXT_STEP{500};

}  // namespace

namespace test_hooks {
void set_text_limit(std::chrono::milliseconds limit) {
    TEXT_LIMIT = limit;
}
}  // namespace test_hooks

namespace detail {

fs::path saved_profile(std::string_view id) {
    return mojang::version_dir(id) / "profile.json";
}

// Answers without a trailing slash, since callers append "/versions/…" themselves. Any id other
// than the two throws, "vanilla" and "forge" included.
std::string meta_base(std::string_view loader) {
    if (loader == "fabric") return endpoints::url(endpoints::FABRIC_META, "/v2");
    if (loader == "quilt") return endpoints::url(endpoints::QUILT_META, "/v3");
    throw errors::UserError("Unknown mod loader.");
}

std::string meta_loader_list_url(std::string_view loader, std::string_view mc) {
    return fmt::format("{}/versions/loader/{}", meta_base(loader), mc);
}

// The versions are checked before meta_base looks at the loader, so a bad version is reported
// first even when the loader is unknown too. For "fabric", "1.20.1" and "0.15.0" the address ends
// in /v2/versions/loader/1.20.1/0.15.0/profile/json.
std::string meta_profile_url(std::string_view loader, std::string_view mc, std::string_view loader_version) {
    // Both go into the address's path as they are.
    if (!gamefiles::valid_version(mc) || !safe_version(loader_version))
        throw errors::UserError("That loader version doesn't look right.");
    return fmt::format("{}/{}/profile/json", meta_loader_list_url(loader, mc), loader_version);
}

// The network comes first and the disk is read only after a failure, so a saved copy never hides a
// newer answer.
Json fetch_saved(const fs::path& saved, const std::function<Json()>& fetch, const std::string& damaged,
                 const std::optional<std::string>& context) {
    Json fetched;
    try {
        fetched = fetch();
    } catch (const std::exception&) {
        // Read inside the handler, so that the fetch's exception is still the current one for
        // rethrow_with and the bare throw below.
        const auto text = files::read_regular(saved, mojang::VERSION_FILE_MAX);
        if (!text) {
            if (context) errors::rethrow_with(*context);
            throw;
        }
        try {
            return jsonutil::parse(*text);
        } catch (const std::exception&) {
            // The current exception here is the parse error, so that becomes the nested cause and
            // the fetch's failure isn't mentioned.
            std::throw_with_nested(errors::UserError(damaged));
        }
    }
    // Whole or not at all: a torn copy would read as damaged at the next start without network.
    try {
        // The version's folder may not exist before the first save.
        fs::create_directories(saved.parent_path());
        files::write_atomic(saved, fetched.dump(2));
    } catch (const std::exception&) {
        // The fetched profile serves this time; the next call fetches again.
    }
    return fetched;
}

}  // namespace detail

// All three parts go into the id, as in "fabric-1.20.1-0.15.0", so each loader and version pair
// has its own copy.
fs::path profile_cache(std::string_view loader, std::string_view mc, std::string_view loader_version) {
    return detail::saved_profile(fmt::format("{}-{}-{}", loader, mc, loader_version));
}

Json meta_profile(std::string_view loader, std::string_view mc, std::string_view loader_version,
                  const tasks::Cancel& cancel) {
    // Built outside the fetch callback: a refused version or unknown loader throws straight away
    // instead of falling back to a saved copy.
    const std::string url = detail::meta_profile_url(loader, mc, loader_version);
    return detail::fetch_saved(
        profile_cache(loader, mc, loader_version), [&] { return net::get_json<Json>(url, cancel); },
        "The saved loader profile is damaged.",
        fmt::format("Couldn't get {} {} for Minecraft {}", display_name(loader), loader_version, mc));
}

std::optional<Json> loader_json(const progress::Sink& sink, const mods::Instance& instance, std::string_view mc,
                                const fs::path& java, const tasks::Cancel& cancel) {
    // A record without a loader counts as vanilla and leaves before the version is looked at.
    const std::string loader = instance.loader.value_or("vanilla");
    if (loader == "vanilla") return std::nullopt;
    const std::string_view shown = display_name(loader);
    if (!instance.loaderVersion) errors::user("This profile has no {} version.", shown);
    const std::string& version = *instance.loaderVersion;
    // Checked before the version reaches the progress text, an address, a path or the installer
    // step.
    if (!safe_version(version)) throw errors::UserError("This profile's loader version doesn't look right.");
    // The first argument is "fabric" for every loader; only the text names the actual one. An
    // unknown loader is reported here too, before the throw at the end.
    sink("fabric", fmt::format("Setting up {} {}", shown, version), 0, 0);
    if (loader == "fabric" || loader == "quilt") return meta_profile(loader, mc, version, cancel);
    if (loader == "forge" || loader == "neoforge") return forge_like(sink, loader, mc, version, java, cancel);
    throw errors::UserError("Unknown mod loader.");
}

std::string get_text(const std::string& url, const tasks::Cancel& cancel) {
    return net::get_text(url, TEXT_LIMIT.load(), TEXT_ATTEMPTS, TEXT_STEP, cancel);
}

}  // namespace loaders
