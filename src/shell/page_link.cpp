#include "shell/page_link.hpp"

#include <malloc.h>

#include <algorithm>

#include "core/errors.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "shell/opener.hpp"
#include "shell/page_store.hpp"

namespace shell {
namespace {

const Loose<std::string> EVENT{"event"};
// The id of an offer the page holds.
const Loose<std::uint64_t> RID{"rid"};
const Loose<std::string> ON_EVENT{"onEvent"};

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

// The free top of a heap past which it goes back to the system as it is freed.
constexpr int HEAP_TOP_KEPT = 4 << 20;

std::string event_name(std::optional<std::string> event) {
    if (!event || event->empty()) throw errors::UserError("The event name is missing.");
    return std::move(*event);
}

}  // namespace

std::optional<PageCall> read_call(std::string_view text) {
    Json msg;
    try {
        msg = jsonutil::parse(text, CALL_BOUNDS);
    } catch (const jsonutil::ReadError&) {
        return std::nullopt;
    }
    const auto cmd = msg.find("cmd");  // none in anything but an object
    if (cmd == msg.end() || !cmd->is_string()) return std::nullopt;
    PageCall call{.cmd = cmd->get<std::string>()};
    if (const auto args = msg.find("args"); args != msg.end()) call.args = std::move(*args);
    return call;
}

void give_back_memory() {
    ::malloc_trim(0);  // the free pages within each heap; its free top goes as it is freed
}

PageLink::PageLink(const ShellContext& ctx, Shell& shell) : ctx_(ctx), shell_(shell) {
    // Left to itself the allocator raises the free top it keeps of a thread's heap with every
    // large block freed (to 64 MiB), and only the main heap's top goes back when asked: what a
    // large call held would stay. A fixed bound makes each heap give back its free top past it.
    ::mallopt(M_TRIM_THRESHOLD, HEAP_TOP_KEPT);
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
    const auto version = [this] { return ctx_.identity.version; };
    t.immediate("plugin:app|version", version);
    t.immediate("plugin:app|shell_version", version);
    t.immediate("plugin:app|name", [this] { return ctx_.identity.productName; });
    t.immediate("plugin:app|identifier", [this] { return ctx_.identity.identifier; });

    t.immediate("plugin:event|listen", EVENT, [this](std::optional<std::string> given) {
        std::string event = event_name(std::move(given));
        std::lock_guard lock(m_);
        const auto id = next_id_++;
        listeners_[id] = std::move(event);
        return id;
    });
    t.immediate("plugin:event|unlisten", Loose<std::uint64_t>{"eventId"}, [this](std::optional<std::uint64_t> id) {
        if (id) {
            std::lock_guard lock(m_);
            listeners_.erase(*id);
        }
    });
    // The payload is the page's own, passed on unread.
    t.immediate("plugin:event|emit", EVENT, commands::Opt<Json>{"payload"},
                [this](std::optional<std::string> given, std::optional<Json> payload) {
                    shell_.emit(event_name(std::move(given)), payload ? *payload : Json(nullptr));
                });

    t.task("plugin:opener|open_url", Loose<std::string>{"url"}, [this](const std::optional<std::string>& given) {
        std::string url = given.value_or("");
        // Schemes are case-insensitive; the scope is written in lower case.
        if (const auto colon = url.find(':'); colon != std::string::npos)
            url = text::ascii_lower(url.substr(0, colon)) + url.substr(colon);
        if (!ctx_.permissions.url_allowed("opener", url))
            throw errors::UserError(fmt::format("Not allowed to open the address {}.", given.value_or("")));
        if (!xdg_open(url)) {
            paths::log("Couldn't open a link with xdg-open");
            throw errors::UserError("Couldn't open the link in your browser.");
        }
    });

    // The page's own settings, read before its first screen paints.
    t.task("plugin:page-store|load", [] { return page_store::load(); });
    // Checked by the store itself, which names what is wrong.
    t.task("plugin:page-store|save", commands::Opt<Json>{"changes"},
           [](const std::optional<Json>& changes) { page_store::save(changes ? *changes : Json(nullptr)); });

    // Answered before the loop ends, so the page hears it.
    t.later("plugin:process|restart", [this](commands::Reply<void> reply) {
        reply();
        shell_.restart();
    });
}

PageLink::UpdateResource PageLink::resource(std::optional<std::uint64_t> id) const {
    if (id) {
        std::lock_guard lock(m_);
        if (const auto r = resources_.find(*id); r != resources_.end()) return r->second;
    }
    throw errors::UserError("That update is no longer available.");
}

// The self-updater's commands. The page never names an address or a path: it gets an offer
// by id and can only ask for that offer to be downloaded, installed or released.
void PageLink::add_updater() {
    auto& t = plugins_;
    t.task("plugin:updater|check", [this]() -> std::optional<UpdateOffer> {
        const auto offer = current_updater().check();
        if (!offer) return std::nullopt;
        std::lock_guard lock(m_);
        const auto id = next_resource_++;
        resources_[id] = UpdateResource{*offer, std::nullopt};
        return UpdateOffer{.id = id, .version = offer->version, .date = offer->date, .body = offer->notes};
    });
    t.task("plugin:updater|download", ON_EVENT, RID,
           [this](const std::optional<std::string>& on_event, std::optional<std::uint64_t> rid) {
               download_update(on_event, rid);
           });
    t.task("plugin:updater|install", RID, [this](std::optional<std::uint64_t> rid) {
        resource(rid);
        install_update(*rid);
    });
    t.task("plugin:updater|download_and_install", ON_EVENT, RID,
           [this](const std::optional<std::string>& on_event, std::optional<std::uint64_t> rid) {
               install_update(download_update(on_event, rid));
           });
    t.immediate("plugin:resources|close", RID, [this](std::optional<std::uint64_t> id) { release_update(id); });
}

// Downloads the offer, telling the page's event how it goes; the package replaces any earlier one.
std::uint64_t PageLink::download_update(const std::optional<std::string>& on_event, std::optional<std::uint64_t> rid) {
    const std::string event = on_event.value_or("");
    if (event.empty()) throw errors::UserError("The event name is missing.");
    auto res = resource(rid);
    const auto id = *rid;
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
}

void PageLink::install_update(std::uint64_t id) {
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
}

void PageLink::release_update(std::optional<std::uint64_t> id) {
    std::optional<UpdateResource> gone;
    if (id) {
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
