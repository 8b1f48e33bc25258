// Before a template-made server starts: the service's newer version of its template, for the
// same game version and type, laid over the server and recorded.
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/endpoints.hpp"
#include "core/errors.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "hosting/hosting.hpp"
#include "net/net.hpp"

namespace hosting {

namespace {

void update_remove_zip(const fs::path& zip) {
    std::error_code ignored;
    fs::remove(zip, ignored);
}

}  // namespace

std::optional<ServerConfig> update_template(const ServerConfig& config, std::chrono::milliseconds list_limit) {
    if (!config.templ) return std::nullopt;
    const TemplateRef& old = *config.templ;
    const auto list = net::get_json_within<TemplateList>(endpoints::url(endpoints::LAUNCHER_SERVICE, "/v1/server-templates"),
                                                         list_limit, 1);
    const TemplateListing* listing = nullptr;
    for (const auto& l : list.templates)
        if (l.id == old.id) {
            listing = &l;
            break;
        }
    if (!listing || !template_newer(listing->version, old.version)) return std::nullopt;
    if (listing->mc != config.mc || listing->loader != config.loader) {
        paths::log(fmt::format("Hosted server {}: template {} {} needs {} {}, so it stays on {}", config.id, old.id,
                               listing->version, listing->loader, listing->mc, old.version));
        return std::nullopt;
    }
    push_console(config.id, fmt::format("[Quarven Launcher] Updating {} {} to {}", old.name, old.version, listing->version));

    const fs::path folder = server_dir(config.id);
    const fs::path zip = folder / ".template.zip";
    const std::string url = endpoints::url(endpoints::LAUNCHER_SERVICE, fmt::format("/v1/server-templates/{}/download", old.id));
    if (!endpoints::secure_address(url)) throw std::runtime_error(fmt::format("{} isn't a secure (https) address.", url));
    TemplateMeta meta;
    try {
        net::Download job{.url = url, .target = zip};
        if (listing->sha256 && listing->sha256->size() == 64) job = net::Download::sha256(url, zip, *listing->sha256);
        else job.size = listing->size;
        net::download(job);
        meta = tasks::run([&] { return read_template(zip); }).get();
        if (meta.id != old.id || !template_newer(meta.version, old.version))
            throw std::runtime_error("the website sent a different template");
        for (const auto& d : meta.downloads) {
            const auto rel = safe_rel(d.path);
            if (!rel) errors::user("A template download has an invalid path.");
            download_sha512(d.url, folder / *rel, d.sha512);
        }
        tasks::run([&] { apply_template_files(zip, folder); }).get();
    } catch (...) {
        update_remove_zip(zip);
        throw;
    }
    update_remove_zip(zip);

    // Only the template changes: a name or schedule changed meanwhile stays.
    const TemplateRef fresh{meta.id, meta.name, meta.version};
    ServerConfig saved = update_config(config.id, [&](ServerConfig& c) { c.templ = fresh; });
    paths::log(fmt::format("Hosted server {} updated to template {} {}", config.id, meta.id, meta.version));
    push_console(config.id, fmt::format("[Quarven Launcher] Updated to {}", meta.version));
    return saved;
}

}  // namespace hosting
