// Before a template-made server starts: the service's newer version of its template, for the
// same game version and type, laid over the server and recorded.
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "hosting/hosting.hpp"
#include "hosting/hosting_info.hpp"
#include "hosting/hosting_templates.hpp"
#include "net/net.hpp"

namespace hosting {

std::optional<ServerConfig> update_template(const ServerConfig& config, std::chrono::milliseconds list_limit) {
    if (!config.templ) return std::nullopt;
    const TemplateRef& old = *config.templ;
    const auto list = net::get_json_within<TemplateList>(template_list_url(), list_limit, 1);
    const TemplateListing* listing = find_listing(list, old.id);
    if (!listing || !template_newer(listing->version, old.version)) return std::nullopt;
    // Both must match exactly. A server on 1.20.1 whose template has moved to 1.21 keeps its files
    // and record, and the caller gets nothing rather than an error.
    if (listing->mc != config.mc || listing->loader != config.loader) {
        paths::log(fmt::format("Hosted server {}: template {} {} needs {} {}, so it stays on {}", config.id, old.id,
                               listing->version, listing->loader, listing->mc, old.version));
        return std::nullopt;
    }
    push_console(config.id, fmt::format("[Quarven Launcher] Updating {} {} to {}", old.name, old.version, listing->version));

    const fs::path folder = server_dir(config.id);
    const fs::path zip = folder / ".template.zip";
    TemplateMeta meta;
    const auto remove_zip = [&zip] {
        std::error_code ignored;
        fs::remove(zip, ignored);
    };
    try {
        download_listed_template(*listing, zip);
        meta = read_template(zip);
        // The zip's own template.json decides, not the listing. With 1.2.0 installed and 1.3.0
        // listed, a zip that says 1.2.0 is refused here, before any server file is touched.
        if (meta.id != old.id || !template_newer(meta.version, old.version))
            throw std::runtime_error("the website sent a different template");
        // Downloads go first, so if one fails the zip's own files are not laid. The record still
        // holds the old version then, and a later call tries the update again.
        fetch_template_downloads(meta, folder);
        apply_template_files(zip, folder);
    } catch (...) {
        // Removal ignores its own errors, so the exception being handled is the one that reaches
        // the caller.
        remove_zip();
        throw;
    }
    remove_zip();

    // Only the template changes: a name or schedule changed meanwhile stays.
    const TemplateRef fresh{meta.id, meta.name, meta.version};
    // The version saved is the one read from the zip, so the next comparison is made against what
    // was really laid.
    ServerConfig saved = update_config(config.id, [&](ServerConfig& c) { c.templ = fresh; });
    paths::log(fmt::format("Hosted server {} updated to template {} {}", config.id, meta.id, meta.version));
    push_console(config.id, fmt::format("[Quarven Launcher] Updated to {}", meta.version));
    return saved;
}

}  // namespace hosting
