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
#include "shell/context.hpp"
#include "shell/shell.hpp"
#include "shell/updater.hpp"

namespace shell {

class PageLink {
public:
    // The plugin commands every shell has (app, event, opener, process, the page's store) are
    // in the table from the start.
    PageLink(const ShellContext& ctx, Shell& shell);

    // The plugin commands, by their whole key ("plugin:window|close"). A shell adds the ones
    // only it can carry out (window, web view, dialogs) before the page loads.
    commands::Table& plugins() { return plugins_; }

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
    UpdateResource resource(const commands::Args& args) const;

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
