/*
 * Keeps the Discord presence in step with a shared Wish. set_enabled and set_presence change the
 * wish under its mutex, raise its generation and wake the thread; run, on the detached thread init
 * starts, copies the wish and talks to the Client without holding the lock. The generation is how
 * run notices a change, so code that alters the wish has to raise it. While a presence shows, run
 * sends it again after each quiet refresh wait, which is also how a lost connection is retried.
 */
#include "desktop/discord.hpp"
#include "build_settings.hpp"
#include "core/commands.hpp"
#include "desktop/switch_file.hpp"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/endpoints.hpp"
#include "core/errors.hpp"
#include "core/paths.hpp"

namespace discord {
namespace {

constexpr std::string_view FILE_NAME = "discord.json";
constexpr std::size_t APP_ID_DIGITS = 19;
// Linux keeps at most 15 characters of a thread's name.
constexpr std::size_t THREAD_NAME_MAX = 15;

struct Shared {
    std::mutex m;
    std::condition_variable cv;
    Wish wish;
    // Tests only: running threads end, and how many still run.
    bool stop = false;
    // Raised by init before the thread exists and lowered by the thread as it ends; stop_threads
    // waits for 0.
    int live = 0;
    // worker copies both waits once, so a change reaches only threads started later.
    std::chrono::milliseconds refresh = REFRESH_WAIT;
    std::chrono::milliseconds idle = IDLE_WAIT;
};

Shared& shared() {
    // The thread outlives every static destructor: never destroyed.
    static Shared* s = [] {
        auto* made = new Shared();
        // Starts at generation 1 while run starts with 0 shown, so the first wish counts as new.
        made->wish = Wish{.presence = std::nullopt, .generation = 1, .enabled = load()};
        return made;
    }();
    return *s;
}

std::mutex SAVE;  // one save at a time, so the file and the thread's switch agree
std::mutex INIT;
bool STARTED = false;
// Atomic because no mutex guards it.
std::atomic<bool> FAIL_THREAD_START{false};

std::filesystem::path settings_file() {
    return paths::data_dir() / FILE_NAME;
}

void name_this_thread() {
    const std::string name(THREAD_NAME.substr(0, THREAD_NAME_MAX));
    pthread_setname_np(pthread_self(), name.c_str());
}

// A client for the application, or none (said once a thread) when the identifier is unusable.
std::optional<Client> make_client(bool& told) {
    if (auto id = app_id()) return Client(std::move(*id));
    if (!told) {
        const char* over = std::getenv("QUARVEN_DISCORD_APP_ID");
        // An override that is set but malformed gets the other message; an empty one counts as not
        // set.
        const bool none = !(over && *over) && std::string_view(QUARVEN_DISCORD_APP_ID).empty();
        paths::log(none ? "Discord presence stays off: no Discord application id is set"
                        : "Discord presence stays off: the Discord application id isn't 19 digits");
        told = true;
    }
    return std::nullopt;
}

void run(std::chrono::milliseconds refresh_wait, std::chrono::milliseconds idle_wait) {
    Shared& s = shared();
    std::optional<Client> connection;
    // The generation last dealt with, whether sent or cleared. It stays behind after a failed
    // send.
    std::uint64_t shown = 0;
    bool refresh = false;
    bool told = false;
    for (;;) {
        Wish copy;
        {
            std::lock_guard lock(s.m);
            if (s.stop) break;
            // Copied so that slow Client calls don't hold up the setters.
            copy = s.wish;
        }
        const bool showing = copy.enabled && copy.presence;
        if (showing) {
            // Sends for a new generation, a missing connection or a refresh that is due. After a
            // failure the connection is gone, so the next pass connects afresh.
            if (copy.generation != shown || !connection || refresh) {
                if (!connection) {
                    connection = make_client(told);
                    if (connection && !connection->connect()) connection.reset();
                }
                if (connection) {
                    // The presence in the wish decides only whether something shows; what is sent
                    // is the fixed activity(). Both calls must succeed, or the connection is
                    // dropped.
                    if (connection->set_activity(activity()) && connection->receive()) {
                        shown = copy.generation;
                    } else {
                        connection->close();
                        connection.reset();
                    }
                }
            }
        } else {
            if (connection) {
                connection->clear_activity();
                connection->close();
                connection.reset();
            }
            shown = copy.generation;
        }

        std::unique_lock lock(s.m);
        if (s.stop) break;
        // The wish changed during the Client calls, and its notification came before this thread
        // was waiting. Going round again at once picks it up; `lock` is released with the
        // iteration.
        if (s.wish.generation != copy.generation) {
            refresh = false;
            continue;
        }
        // The condition filters out spurious wakeups, so `changed` is false only when the wait ran
        // out.
        const bool changed = s.cv.wait_for(lock, showing ? refresh_wait : idle_wait, [&] {
            return s.wish.generation != copy.generation || s.stop;
        });
        if (s.stop) break;
        // A wait that ran out while showing means the same activity is due again.
        refresh = !changed && showing;
    }
    if (connection) connection->close();
}

}  // namespace

std::optional<std::string> app_id() {
    const char* over = std::getenv("QUARVEN_DISCORD_APP_ID");
    const std::string_view id = (over && *over) ? std::string_view(over) : std::string_view(QUARVEN_DISCORD_APP_ID);
    // Exactly 19 digits pass; a longer, shorter or mixed text gives nothing, and make_client then
    // creates no Client.
    if (id.size() != APP_ID_DIGITS || id.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    return std::string(id);
}

Json activity() {
    return Json{{"details", "In the launcher"},
                {"assets", {{"large_image", "logo"}, {"large_text", "Quarven"}}},
                {"buttons", Json::array({{{"label", "Get Quarven"}, {"url", endpoints::base(endpoints::QUARVEN_SITE)}}})}};
}

bool load() {
    return switch_file::load<DiscordSettings>(settings_file());
}

DiscordSettings set_enabled(bool enabled) {
    const DiscordSettings settings{enabled};
    std::lock_guard save(SAVE);
    // Saved before the wish changes: if this throws, the thread keeps the old switch. SAVE is
    // taken before the wish's mutex.
    switch_file::save(settings_file(), settings, "Couldn't save the Discord setting.");
    Shared& s = shared();
    {
        std::lock_guard lock(s.m);
        s.wish.enabled = enabled;
        // Raised even when the value is the same, so run then sends the activity again if one is
        // showing.
        ++s.wish.generation;
    }
    s.cv.notify_all();
    return settings;
}

void set_presence(std::optional<Presence> presence) {
    // Such a presence becomes none, so run takes the same path as for an absent one and clears
    // what is shown.
    if (presence && presence->mc) presence.reset();
    Shared& s = shared();
    {
        std::lock_guard lock(s.m);
        // A repeated presence neither raises the generation nor wakes the thread.
        if (s.wish.presence == presence) return;
        s.wish.presence = std::move(presence);
        ++s.wish.generation;
    }
    s.cv.notify_all();
}

void worker() {
    std::chrono::milliseconds refresh, idle;
    {
        Shared& s = shared();
        std::lock_guard lock(s.m);
        refresh = s.refresh;
        idle = s.idle;
    }
    run(refresh, idle);
}

void init() {
    {
        std::lock_guard lock(INIT);
        if (STARTED) return;
        // Stays set even if the thread fails to start, so later calls don't try again.
        STARTED = true;
    }
    set_presence(Presence{});
    Shared& s = shared();
    {
        std::lock_guard lock(s.m);
        // Counted before the thread exists, so stop_threads can't see 0 while one is starting.
        ++s.live;
    }
    try {
        if (FAIL_THREAD_START) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        std::thread([] {
            name_this_thread();
            worker();
            Shared& sh = shared();
            {
                std::lock_guard lock(sh.m);
                --sh.live;
            }
            sh.cv.notify_all();
        }).detach();
    } catch (const std::exception& e) {
        {
            std::lock_guard lock(s.m);
            // No thread came to lower the count, so it is taken back here.
            --s.live;
        }
        paths::log(fmt::format("Discord presence thread didn't start: {}", errors::reason(e)));
    }
}

void register_commands(commands::Table& table) {
    table.immediate("discord_settings", commands::page::social_api("discordSettings"),
                    [] { return DiscordSettings{load()}; });
    table.task("discord_set_enabled", commands::page::social_api("discordSetEnabled"), commands::Arg<bool>{"enabled"},
               set_enabled);
    table.task("discord_presence", commands::page::social_api("discordPresence"), commands::Opt<Presence>{"presence"},
               set_presence);
}

namespace {
// The constructors of these two objects do the registering, so nothing else here calls
// register_commands or init.
const commands::Registration REG_DISCORD(register_commands);
const commands::StepRegistration INIT_STEP(commands::Phase::start, 40, "discord::init", init);
}  // namespace

namespace test_hooks {

// Meant to follow stop_threads: the generation returns to 1, and a running thread that has already
// dealt with 1 would see no change.
void reset() {
    {
        std::lock_guard lock(INIT);
        STARTED = false;
    }
    FAIL_THREAD_START = false;
    Shared& s = shared();
    // Read before the lock is taken, so the mutex isn't held during file access.
    const bool enabled = load();
    std::lock_guard lock(s.m);
    s.wish = Wish{.presence = std::nullopt, .generation = 1, .enabled = enabled};
    s.refresh = REFRESH_WAIT;
    s.idle = IDLE_WAIT;
}

void set_waits(std::chrono::milliseconds refresh, std::chrono::milliseconds idle) {
    Shared& s = shared();
    std::lock_guard lock(s.m);
    s.refresh = refresh;
    s.idle = idle;
}

void fail_thread_start(bool fail) {
    FAIL_THREAD_START = fail;
}

void stop_threads() {
    Shared& s = shared();
    std::unique_lock lock(s.m);
    s.stop = true;
    s.cv.notify_all();
    // Waiting releases the mutex, which the threads need to see `stop` and lower `live`. They
    // share this condition variable with the waiter, hence notify_all on both sides.
    s.cv.wait(lock, [&] { return s.live == 0; });
    // Cleared under the lock once no thread is left, so one started later runs normally.
    s.stop = false;
}

Wish wish() {
    Shared& s = shared();
    std::lock_guard lock(s.m);
    return s.wish;
}

}  // namespace test_hooks
}  // namespace discord

discord::Presence jsonutil::Read<discord::Presence>::from(const Json& j) {
    discord::Presence p;
    if (j.is_array()) read_fields_array(j, p, "Presence", false);
    else read_fields(j, p);
    return p;
}
