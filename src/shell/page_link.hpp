// The calls of the page, as both shells take them: plugin commands pass the page's
// permissions and run in the shell; every other name goes to the program's command table.
// Also the page's event subscriptions, so events nobody listens to never cross over.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/commands.hpp"
#include "shell/context.hpp"
#include "shell/shell.hpp"

namespace shell {

// The plugin commands only one kind of shell can carry out (window, web view, dialogs).
// Answers through respond and returns true, or returns false when it has no such command.
using NativeCommands = std::function<bool(std::string_view key, const Json& args, commands::Responder& respond)>;

class PageLink {
public:
    PageLink(const ShellContext& ctx, Shell& shell, NativeCommands native);

    // One call from the page in window `label`; `local` when that page is one the program
    // serves itself. `respond` may be called on any thread.
    void call(const std::string& label, bool local, const std::string& cmd, Json args, commands::Responder respond);

    bool listened(std::string_view event) const;
    // The page went away (reload): its subscriptions with it.
    void forget_listeners();

private:
    bool common(std::string_view key, const Json& args, commands::Responder& respond);

    const ShellContext& ctx_;
    Shell& shell_;
    NativeCommands native_;
    mutable std::mutex m_;
    std::map<std::uint64_t, std::string> listeners_;
    std::uint64_t next_id_ = 1;
};

// Opens a web address in the user's browser with xdg-open; answers null or a sentence.
void open_url(const std::string& url, commands::Responder respond);

}  // namespace shell
