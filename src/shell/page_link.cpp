#include "shell/page_link.hpp"

#include <algorithm>

#include "core/errors.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "shell/opener.hpp"
#include "shell/page_store.hpp"

namespace shell {
namespace {

// The plugins read their arguments loosely: a missing or ill-typed text is empty.
std::string text_arg(const commands::Args& args, const char* name) {
    const auto it = args.raw().find(name);
    return it != args.raw().end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The id of an offer the page holds; nothing when it names none.
std::optional<std::uint64_t> rid_arg(const commands::Args& args) {
    const auto it = args.raw().find("rid");
    if (it == args.raw().end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    const auto n = it->get<std::int64_t>();
    return n >= 0 ? std::optional<std::uint64_t>(n) : std::nullopt;
}

commands::Answer refused_call(std::string_view cmd) {
    return commands::Answer::refused(not_allowed(cmd), errors::codes::NOT_ALLOWED);
}

// A failed download or install answers the page with its sentence; the log keeps it too, with
// the version it was for.
[[noreturn]] void update_step_failed(std::string_view step, const std::string& version) {
    try {
        throw;
    } catch (const std::exception& e) {
        paths::log(fmt::format("Couldn't {} launcher update {}: {}", step, version, errors::chain(e)));
        throw;
    }
}

std::string event_arg(const commands::Args& args) {
    std::string event = text_arg(args, "event");
    if (event.empty()) throw errors::UserError("The event name is missing.");
    return event;
}

}  // namespace

PageLink::PageLink(const ShellContext& ctx, Shell& shell) : ctx_(ctx), shell_(shell) {
    add_common();
    add_updater();
}

void PageLink::call(const std::string& label, bool local, const std::string& cmd, Json args,
                    commands::Responder respond) {
    if (!cmd.starts_with("plugin:")) {
        // The program's own commands answer only pages the program serves itself.
        if (!local) return respond(refused_call(cmd));
        return commands::invoke(cmd, std::move(args), label, std::move(respond));
    }
    if (!ctx_.permissions.allows(cmd, label, local)) return respond(refused_call(cmd));
    commands::invoke(plugins_, cmd, std::move(args), label, std::move(respond));
}

void PageLink::add_common() {
    auto& t = plugins_;
    const auto version = [this](const commands::Args&) { return Json(ctx_.identity.version); };
    t.immediate("plugin:app|version", version);
    t.immediate("plugin:app|shell_version", version);
    t.immediate("plugin:app|name", [this](const commands::Args&) { return Json(ctx_.identity.productName); });
    t.immediate("plugin:app|identifier", [this](const commands::Args&) { return Json(ctx_.identity.identifier); });

    t.immediate("plugin:event|listen", [this](const commands::Args& args) {
        std::string event = event_arg(args);
        std::lock_guard lock(m_);
        const auto id = next_id_++;
        listeners_[id] = std::move(event);
        return Json(id);
    });
    t.immediate("plugin:event|unlisten", [this](const commands::Args& args) {
        const auto it = args.raw().find("eventId");
        if (it != args.raw().end() && it->is_number_unsigned()) {
            std::lock_guard lock(m_);
            listeners_.erase(it->get<std::uint64_t>());
        }
        return Json(nullptr);
    });
    t.immediate("plugin:event|emit", [this](const commands::Args& args) {
        const std::string event = event_arg(args);
        const auto payload = args.raw().find("payload");
        shell_.emit(event, payload != args.raw().end() ? *payload : Json(nullptr));
        return Json(nullptr);
    });

    t.task("plugin:opener|open_url", [this](const commands::Args& args) {
        std::string url = text_arg(args, "url");
        // Schemes are case-insensitive; the scope is written in lower case.
        if (const auto colon = url.find(':'); colon != std::string::npos)
            url = text::ascii_lower(url.substr(0, colon)) + url.substr(colon);
        if (!ctx_.permissions.url_allowed("opener", url))
            throw errors::UserError(fmt::format("Not allowed to open the address {}.", text_arg(args, "url")));
        if (!xdg_open(url)) {
            paths::log("Couldn't open a link with xdg-open");
            throw errors::UserError("Couldn't open the link in your browser.");
        }
        return Json(nullptr);
    });

    // The page's own settings, read before its first screen paints.
    t.task("plugin:page-store|load", [](const commands::Args&) {
        const auto loaded = page_store::load();
        return Json{{"values", loaded.values}, {"saved", loaded.saved}};
    });
    t.task("plugin:page-store|save", [](const commands::Args& args) {
        const auto it = args.raw().find("changes");
        page_store::save(it != args.raw().end() ? *it : Json(nullptr));
        return Json(nullptr);
    });

    // Answered before the loop ends, so the page hears it.
    t.later("plugin:process|restart", [this](const commands::Args&, commands::Responder respond) {
        respond(Json(nullptr));
        shell_.restart();
    });
}

PageLink::UpdateResource PageLink::resource(const commands::Args& args) const {
    if (const auto id = rid_arg(args)) {
        std::lock_guard lock(m_);
        if (const auto r = resources_.find(*id); r != resources_.end()) return r->second;
    }
    throw errors::UserError("That update is no longer available.");
}

// The self-updater's commands. The page never names an address or a path: it gets an offer
// by id and can only ask for that offer to be downloaded, installed or released.
void PageLink::add_updater() {
    auto& t = plugins_;
    t.task("plugin:updater|check", [this](const commands::Args&) {
        const auto offer = current_updater().check();
        if (!offer) return Json(nullptr);
        std::lock_guard lock(m_);
        const auto id = next_resource_++;
        resources_[id] = UpdateResource{*offer, std::nullopt};
        return Json{{"id", id}, {"version", offer->version}, {"date", offer->date}, {"body", offer->notes}};
    });
    const auto download = [this](const commands::Args& args) {
        const std::string event = text_arg(args, "onEvent");
        if (event.empty()) throw errors::UserError("The event name is missing.");
        auto res = resource(args);
        const auto id = *rid_arg(args);
        std::filesystem::path package;
        try {
            package = current_updater().download(res.offer, [&](const DownloadEvent& e) {
                switch (e.kind) {
                case DownloadEvent::Kind::started:
                {
                    Json data = Json::object();  // no length when the answer announced none
                    if (e.contentLength) data["contentLength"] = *e.contentLength;
                    shell_.emit(event, {{"event", "Started"}, {"data", data}});
                }
                    break;
                case DownloadEvent::Kind::progress:
                    shell_.emit(event, {{"event", "Progress"}, {"data", {{"chunkLength", e.chunkLength}}}});
                    break;
                case DownloadEvent::Kind::finished: shell_.emit(event, {{"event", "Finished"}}); break;
                }
            });
        } catch (...) {
            update_step_failed("download", res.offer.version);
        }
        std::optional<std::filesystem::path> old;
        {
            std::lock_guard lock(m_);
            const auto it = resources_.find(id);
            if (it == resources_.end()) {
                old = package;  // released meanwhile
            } else {
                old = std::exchange(it->second.package, package);
            }
        }
        if (old) {
            std::error_code ec;
            std::filesystem::remove(*old, ec);
        }
        return id;
    };
    const auto install = [this](std::uint64_t id) {
        const auto res = [&] {
            std::lock_guard lock(m_);
            const auto it = resources_.find(id);
            if (it == resources_.end()) throw errors::UserError("That update is no longer available.");
            return it->second;
        }();
        if (!res.package) throw errors::UserError("Download the update first.");
        try {
            current_updater().install(res.offer, *res.package);
        } catch (...) {
            update_step_failed("install", res.offer.version);
        }
        std::lock_guard lock(m_);
        resources_.erase(id);
    };
    t.task("plugin:updater|download", [download](const commands::Args& args) {
        download(args);
        return Json(nullptr);
    });
    t.task("plugin:updater|install", [this, install](const commands::Args& args) {
        resource(args);
        install(*rid_arg(args));
        return Json(nullptr);
    });
    t.task("plugin:updater|download_and_install", [download, install](const commands::Args& args) {
        install(download(args));
        return Json(nullptr);
    });
    t.immediate("plugin:resources|close", [this](const commands::Args& args) {
        std::optional<UpdateResource> gone;
        if (const auto id = rid_arg(args)) {
            std::lock_guard lock(m_);
            if (const auto r = resources_.find(*id); r != resources_.end()) {
                gone = std::move(r->second);
                resources_.erase(r);
            }
        }
        if (!gone) throw errors::UserError("That update is no longer available.");
        if (gone->package) {
            std::error_code ec;
            std::filesystem::remove(*gone->package, ec);
        }
        return Json(nullptr);
    });
}

std::vector<std::string> PageLink::answered(std::string_view label) const {
    std::vector<std::string> names = commands::global().names();
    for (auto& name : plugins_.names())
        if (ctx_.permissions.allows(name, label, true)) names.push_back(std::move(name));
    std::sort(names.begin(), names.end());
    return names;
}

bool PageLink::listened(std::string_view event) const {
    std::lock_guard lock(m_);
    return std::any_of(listeners_.begin(), listeners_.end(), [&](const auto& l) { return l.second == event; });
}

void PageLink::forget_listeners() {
    std::lock_guard lock(m_);
    listeners_.clear();
}

}  // namespace shell
