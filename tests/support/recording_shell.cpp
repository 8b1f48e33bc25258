/*
 * Stands in for the desktop shell by turning calls into log entries that tests read or wait for.
 * Events, window operations, successful tray operations, quits and restarts go through one locked
 * append that wakes the waiters, so their order is kept across threads. Posted closures either run
 * at once or queue until a test runs them. The log and that queue share one mutex; the tray icon,
 * the window handler and the scripted failure are outside it.
 */
#include "support/recording_shell.hpp"

namespace testkit {

std::shared_ptr<RecordingShell> RecordingShell::install() {
    auto s = std::make_shared<RecordingShell>();
    shell::install(s);
    return s;
}

void RecordingShell::add(Entry entry) {
    {
        const std::lock_guard hold(m_);
        log_.push_back(std::move(entry));
    }
    cv_.notify_all();
}

void RecordingShell::emit(std::string_view event, const Json& payload) {
    add({"event", std::string(event), payload});
}

// Only "main" can exist, and only while the flag is set; the visibility queries and handler
// registration depend on this answer.
bool RecordingShell::has_window(std::string_view label) {
    return label == "main" && window.load();
}

void RecordingShell::show_window(std::string_view label) {
    if (label == "main") add({"show", std::string(label), nullptr});
}

void RecordingShell::hide_window(std::string_view label) {
    if (label == "main") add({"hide", std::string(label), nullptr});
}

// Reports true in both modes: a held closure counts as accepted although it hasn't run yet.
bool RecordingShell::post_main(std::function<void()> fn) {
    if (hold_posts.load()) {
        const std::lock_guard hold(m_);
        posted_.push_back(std::move(fn));
        return true;
    }
    fn();
    return true;
}

std::size_t RecordingShell::run_posts() {
    std::vector<std::function<void()>> now;
    {
        // The queue is taken under the lock but run outside it, since a closure may emit or post
        // again, which locks the same mutex. Closures held during the run wait for the next call
        // and aren't in the returned count.
        const std::lock_guard hold(m_);
        now.swap(posted_);
    }
    for (auto& fn : now) fn();
    return now.size();
}

bool RecordingShell::has_tray() const {
    return tray.load();
}

bool RecordingShell::tray_exists(std::string_view id) {
    return icon && icon->id == id;
}

// A set failure is used up by the first operation that meets it, so the next one succeeds again.
std::expected<void, std::string> RecordingShell::tray_failure() {
    if (!fail_tray) return {};
    auto text = std::move(*fail_tray);
    fail_tray.reset();
    return std::unexpected(std::move(text));
}

Json RecordingShell::menu_json(const shell::TrayMenu& menu) {
    Json out = Json::array();
    for (const auto& e : menu) out.push_back(Json::array({e.id, e.text, e.enabled}));
    return out;
}

std::expected<void, std::string> RecordingShell::create_tray(shell::TrayIcon made) {
    // Returns before logging, so a failed creation leaves neither an entry nor an icon.
    if (auto failed = tray_failure(); !failed) return failed;
    add({"tray", "create", menu_json(made.menu)});
    icon = std::move(made);
    return {};
}

std::expected<void, std::string> RecordingShell::set_tray_menu(std::string_view, shell::TrayMenu menu) {
    if (auto failed = tray_failure(); !failed) return failed;
    add({"tray", "menu", menu_json(menu)});
    return {};
}

std::expected<void, std::string> RecordingShell::set_tray_visible(std::string_view, bool shown) {
    if (auto failed = tray_failure(); !failed) return failed;
    add({"tray", shown ? "show" : "hide", nullptr});
    return {};
}

std::optional<bool> RecordingShell::is_visible(std::string_view label) {
    // Without the window the answer is empty rather than false.
    return has_window(label) ? visible : std::nullopt;
}

std::optional<bool> RecordingShell::is_minimized(std::string_view label) {
    return has_window(label) ? minimized : std::nullopt;
}

void RecordingShell::on_window_event(std::string_view label, std::function<void(shell::WindowEvent)> fn) {
    if (has_window(label)) window_handler = std::move(fn);
}

std::expected<void, std::string> RecordingShell::copy_image(shell::Image) {
    return {};
}

// Doesn't block: runs setup, then on_exit, and returns 0 at once.
int RecordingShell::run(const shell::Hooks& hooks) {
    if (hooks.setup) hooks.setup();
    if (hooks.on_exit) hooks.on_exit();
    return 0;
}

void RecordingShell::exit(int code) {
    add({"quit", std::to_string(code), nullptr});
}

void RecordingShell::restart() {
    add({"restart", "", nullptr});
}

bool RecordingShell::wants_restart() const {
    return false;
}

std::vector<RecordingShell::Entry> RecordingShell::log() const {
    const std::lock_guard hold(m_);
    return log_;
}

std::vector<Json> RecordingShell::events(const std::string& name) const {
    std::vector<Json> out;
    for (const auto& e : log())
        if (e.kind == "event" && e.name == name) out.push_back(e.payload);
    return out;
}

std::vector<std::string> RecordingShell::window_ops() const {
    std::vector<std::string> out;
    // Takes in every entry that isn't an event, so tray operations appear too, as "tray create".
    for (const auto& e : log())
        if (e.kind != "event") out.push_back(e.kind + " " + e.name);
    return out;
}

bool RecordingShell::wait_until(const std::function<bool(const std::vector<Entry>&)>& done,
                                std::chrono::milliseconds limit) const {
    std::unique_lock hold(m_);
    // The predicate runs with the mutex held, so it must look only at the log it is passed;
    // calling log() or emit() from it would deadlock.
    return cv_.wait_for(hold, limit, [&] { return done(log_); });
}

bool RecordingShell::wait_state(const std::string& state, std::size_t n, std::chrono::milliseconds limit) const {
    return wait_until(
        [&](const std::vector<Entry>& log) {
            // Counts afresh over the whole log at each check, so matching events from before the
            // call count too; after clear() the count starts from zero.
            std::size_t seen = 0;
            for (const auto& e : log)
                if (e.kind == "event" && e.name == "launch://state" && e.payload.value("state", "") == state) ++seen;
            return seen >= n;
        },
        limit);
}

void RecordingShell::clear() {
    const std::lock_guard hold(m_);
    log_.clear();
}

}  // namespace testkit
