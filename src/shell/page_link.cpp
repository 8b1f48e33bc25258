#include "shell/page_link.hpp"

#include <algorithm>

#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "shell/opener.hpp"

namespace shell {

PageLink::PageLink(const ShellContext& ctx, Shell& shell, NativeCommands native)
    : ctx_(ctx), shell_(shell), native_(std::move(native)) {}

void PageLink::call(const std::string& label, bool local, const std::string& cmd, Json args,
                    commands::Responder respond) {
    if (!cmd.starts_with("plugin:")) {
        // The program's own commands answer only pages the program serves itself.
        if (!local) return respond(std::unexpected(not_allowed(cmd)));
        return commands::invoke(cmd, std::move(args), label, std::move(respond));
    }
    if (!ctx_.permissions.allows(cmd, label, local)) return respond(std::unexpected(not_allowed(cmd)));
    if (!args.is_object()) args = Json::object();
    if (common(cmd, args, respond)) return;
    if (native_ && native_(cmd, args, respond)) return;
    respond(std::unexpected(commands::not_found(cmd)));
}

bool PageLink::common(std::string_view key, const Json& args, commands::Responder& respond) {
    const auto text = [&](const char* name) -> std::string {
        const auto it = args.find(name);
        return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (key == "plugin:app|version" || key == "plugin:app|shell_version") {
        respond(Json(ctx_.identity.version));
    } else if (key == "plugin:app|name") {
        respond(Json(ctx_.identity.productName));
    } else if (key == "plugin:app|identifier") {
        respond(Json(ctx_.identity.identifier));
    } else if (key == "plugin:event|listen") {
        const std::string event = text("event");
        if (event.empty()) return respond(std::unexpected(std::string("The event name is missing."))), true;
        std::lock_guard lock(m_);
        const auto id = next_id_++;
        listeners_[id] = event;
        respond(Json(id));
    } else if (key == "plugin:event|unlisten") {
        const auto it = args.find("eventId");
        if (it != args.end() && it->is_number_unsigned()) {
            std::lock_guard lock(m_);
            listeners_.erase(it->get<std::uint64_t>());
        }
        respond(Json(nullptr));
    } else if (key == "plugin:event|emit") {
        const std::string event = text("event");
        if (event.empty()) return respond(std::unexpected(std::string("The event name is missing."))), true;
        shell_.emit(event, args.contains("payload") ? args["payload"] : Json(nullptr));
        respond(Json(nullptr));
    } else if (key == "plugin:opener|open_url") {
        std::string url = text("url");
        // Schemes are case-insensitive; the scope is written in lower case.
        if (const auto colon = url.find(':'); colon != std::string::npos)
            url = text::ascii_lower(url.substr(0, colon)) + url.substr(colon);
        if (!ctx_.permissions.url_allowed("opener", url))
            return respond(std::unexpected(fmt::format("Not allowed to open the address {}.", text("url")))), true;
        open_url(url, std::move(respond));
    } else if (key == "plugin:process|restart") {
        respond(Json(nullptr));
        shell_.restart();
    } else {
        return false;
    }
    return true;
}

bool PageLink::listened(std::string_view event) const {
    std::lock_guard lock(m_);
    return std::any_of(listeners_.begin(), listeners_.end(), [&](const auto& l) { return l.second == event; });
}

void PageLink::forget_listeners() {
    std::lock_guard lock(m_);
    listeners_.clear();
}

void open_url(const std::string& url, commands::Responder respond) {
    tasks::spawn([url, respond = std::move(respond)] {
        if (!xdg_open(url)) {
            paths::log("Couldn't open a link with xdg-open");
            return respond(std::unexpected(std::string("Couldn't open the link in your browser.")));
        }
        respond(Json(nullptr));
    });
}

}  // namespace shell
