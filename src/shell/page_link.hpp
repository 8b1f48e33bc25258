// The calls of the page, as both shells take them: plugin commands pass the page's
// permissions and go to the shell's own command table; every other name goes to the
// program's. Also the page's event subscriptions, so events nobody listens to never cross.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands.hpp"
#include "core/jsonutil_fields.hpp"
#include "shell/context.hpp"
#include "shell/shell.hpp"
#include "shell/updater.hpp"

namespace shell {

// A plugin command's key, read loosely as the plugins always have: missing, null or of another
// type is no value, never a refusal.
template <typename T>
struct Loose {
    std::string_view key;
    using Value = std::optional<T>;
    static constexpr bool REQUIRED = false;
    std::optional<T> read(const commands::Args& args) const {
        const auto it = args.raw().find(key);
        if (it == args.raw().end() || it->is_null()) return std::nullopt;
        try {
            return jsonutil::read<T>(*it);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
};

// A launcher update on offer, as the page is shown it: the id it names it by from then on.
struct UpdateOffer {
    std::uint64_t id = 0;
    std::string version;
    std::string date;
    std::string body;  // the release notes

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &UpdateOffer::id), jsonutil::field("version", &UpdateOffer::version),
        jsonutil::field("date", &UpdateOffer::date), jsonutil::field("body", &UpdateOffer::body));
};

class PageLink {
public:
    // The plugin commands every shell has (app, event, opener, process, the page's store) are
    // in the table from the start.
    PageLink(const ShellContext& ctx, Shell& shell);

    // The plugin commands, by their whole key ("plugin:window|close"). A shell adds the ones
    // only it can carry out (window, web view, dialogs) before the page loads.
    commands::Table& plugins() { return plugins_; }
    const commands::Table& plugins() const { return plugins_; }

    // One call from the page in window `label`; `local` when that page is one the program
    // serves itself. `respond` may be called on any thread.
    void call(const std::string& label, bool local, const std::string& cmd, Json args, commands::Responder respond);

    // The names a call from the program's own page in window `label` reaches a handler with:
    // the program's commands and the plugin commands the page's permissions let through.
    // Sorted.
    std::vector<std::string> answered(std::string_view label) const;

    bool listened(std::string_view event) const;
    // The page went away (reload): its subscriptions with it.
    void forget_listeners();

private:
    void add_common();
    void add_updater();

    // An offer the page holds by its id, with its package once downloaded.
    struct UpdateResource {
        Offer offer;
        std::optional<std::filesystem::path> package;
    };
    UpdateResource resource(std::optional<std::uint64_t> id) const;

    const ShellContext& ctx_;
    Shell& shell_;
    commands::Table plugins_;
    mutable std::mutex m_;
    std::map<std::uint64_t, std::string> listeners_;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, UpdateResource> resources_;
    std::uint64_t next_resource_ = 1;
};

}  // namespace shell
