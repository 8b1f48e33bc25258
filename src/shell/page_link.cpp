#include "shell/page_link.hpp"

#include <algorithm>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "shell/opener.hpp"

namespace shell {
namespace {

// The plugins read their arguments loosely: a missing or ill-typed text is empty.
std::string text_arg(const commands::Args& args, const char* name) {
    const auto it = args.raw().find(name);
    return it != args.raw().end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string event_arg(const commands::Args& args) {
    std::string event = text_arg(args, "event");
    if (event.empty()) throw errors::UserError("The event name is missing.");
    return event;
}

}  // namespace

PageLink::PageLink(const ShellContext& ctx, Shell& shell) : ctx_(ctx), shell_(shell) {
    add_common();
}

void PageLink::call(const std::string& label, bool local, const std::string& cmd, Json args,
                    commands::Responder respond) {
    if (!cmd.starts_with("plugin:")) {
        // The program's own commands answer only pages the program serves itself.
        if (!local) return respond(std::unexpected(not_allowed(cmd)));
        return commands::invoke(cmd, std::move(args), label, std::move(respond));
    }
    if (!ctx_.permissions.allows(cmd, label, local)) return respond(std::unexpected(not_allowed(cmd)));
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

    // Answered before the loop ends, so the page hears it.
    t.later("plugin:process|restart", [this](const commands::Args&, commands::Responder respond) {
        respond(Json(nullptr));
        shell_.restart();
    });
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
