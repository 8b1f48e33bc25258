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

// A call as the page sends it: {"cmd": name, "args": value}.
struct PageCall {
    std::string cmd;
    Json args = Json::object();  // when the call has none
};
// What one call's text may hold, refused as soon as it passes either: far past the page's
// largest calls (a skin as Base64 is one value, a server's 2,000 settings a few thousand, a few
// levels deep), and little enough that no call holds much memory while it is read.
inline constexpr jsonutil::Bounds CALL_BOUNDS{.depth = 64, .values = 1'000'000};
// The call a message's text holds; nothing when it holds none or passes CALL_BOUNDS.
std::optional<PageCall> read_call(std::string_view text);

// A call or an answer of this size gives back what it held once it is answered: memory that
// many small values held stays with the process when they are freed.
inline constexpr std::size_t LARGE_CALL_BYTES = std::size_t{1} << 20;
// Hands the memory freed so far back to the system.
void give_back_memory();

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
    std::uint64_t download_update(const std::optional<std::string>& on_event, std::optional<std::uint64_t> rid);
    void install_update(std::uint64_t id);
    void release_update(std::optional<std::uint64_t> id);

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
