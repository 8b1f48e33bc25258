#include "app/reports.hpp"

#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>

#include "core/commands.hpp"
#include "core/endpoints.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/product.hpp"
#include "core/scrub.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "net/net_client.hpp"

namespace reports {

std::atomic<bool> ENABLED{false};
thread_local bool BUSY = false;

// What was sent in this run: never cleared, never stored.
struct Sent {
    std::optional<timing::Steady::time_point> last;
    std::set<std::string> texts;
};

namespace sent {
std::mutex M;
// Reports may still be filed while the process ends, so these are never destroyed.
Sent& S() {
    static Sent* s = new Sent();
    return *s;
}
timing::Now& clock() {
    static timing::Now* now = new timing::Now(timing::steady_now());
    return *now;
}
}  // namespace sent

namespace {

constexpr std::string_view REPORT_PATH = "/v1/launcher/report";
constexpr auto SEND_LIMIT = std::chrono::seconds(20);
// Where an uncaught exception was thrown is not known by the time std::terminate runs.
constexpr std::string_view UNKNOWN_PLACE = "<unknown>:0";
constexpr std::string_view TRIGGERS[] = {"error", "failed", "panic", "couldn't", "could not"};

std::mutex SAVE;  // one save at a time, so the file and the live switch agree

std::filesystem::path settings_file() {
    return paths::data_dir() / "reports.json";
}

// Trimmed, scrubbed, first 2000 characters.
std::string tidy_text(std::string_view text) {
    return std::string(text::first_scalars(scrub(text::trim_unicode(text)), MAX_TEXT_CHARS));
}

// The log grows all session long, and what a report keeps of it (its last 20000 characters)
// lies well within its last mebibyte: only that is read.
constexpr std::uint64_t LOG_READ_BYTES = 1 << 20;

std::string log_tail() {
    const std::string log = files::read_tail(paths::log_file(), LOG_READ_BYTES).value_or("");
    std::vector<std::string_view> lines;
    std::string_view rest = log;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    const std::size_t first = lines.size() > LOG_TAIL_LINES ? lines.size() - LOG_TAIL_LINES : 0;
    std::string tail;
    for (std::size_t k = first; k < lines.size(); ++k) {
        if (k > first) tail += '\n';
        tail += lines[k];
    }
    return std::string(text::last_scalars(scrub(tail), MAX_LOG_CHARS));
}

const std::string& os_name() {
    static const std::string name = platform::long_os_name();
    return name;
}

// Under the lock: whether this message may go out now, and if so it counts as sent.
bool admit(const std::string& message) {
    std::lock_guard lock(sent::M);
    Sent& s = sent::S();
    const auto now = sent::clock()();
    if (s.last && now - *s.last < MIN_GAP) return false;
    if (s.texts.contains(message)) return false;
    s.texts.insert(message);
    s.last = now;
    return true;
}

std::string body(std::string_view kind, const std::string& message, const std::string& context) {
    const Report r{.context = context,
                   .kind = kind == "panic" ? "panic" : "error",
                   .log = log_tail(),
                   .message = message,
                   .os = os_name(),
                   .version = std::string(product::VERSION)};
    return Json(r).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The answer, its status and any failure are of no interest.
void send(const std::string& body) noexcept {
    try {
        net::Request r{.method = "POST",
                       .url = endpoints::url(endpoints::LAUNCHER_SERVICE, REPORT_PATH),
                       .headers = {{"Content-Type", "application/json"}},
                       .body = body,
                       .limit = std::chrono::duration_cast<std::chrono::milliseconds>(SEND_LIMIT)};
        net::client().send(r, [](const net::Head&) { return true; });
    } catch (...) {
    }
}

// `wait`: send on this thread before returning (the process is about to end).
void file_report(std::string_view kind, std::string_view message, std::string_view context, bool wait) {
    if (!ENABLED.load()) return;
    std::string tidied = tidy_text(message);
    if (tidied.empty() || !admit(tidied)) return;
    std::string b = body(kind, tidied, tidy_text(context));
    if (wait) send(b);
    else tasks::spawn([b = std::move(b)] { send(b); });
}

void on_panic(std::string_view place, const std::string& text, bool wait) {
    const std::string line = fmt::format("Panic at {}: {}", place, text);
    BUSY = true;
    paths::log_quiet(line);
    from_log(line);
    BUSY = false;
    file_report("panic", text, place, wait);
}

std::mutex HOOKS;
errors::PanicHandler PREVIOUS_PANIC;
std::terminate_handler PREVIOUS_TERMINATE = nullptr;
thread_local bool TERMINATING = false;

// The panic text of an uncaught exception: its message when it carries one.
std::string payload_text(std::exception_ptr e) {
    if (!e) return "panic";
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return errors::chain(ex);
    } catch (const char* s) {
        return s ? s : "panic";
    } catch (const std::string& s) {
        return s;
    } catch (...) {
        return "panic";
    }
}

[[noreturn]] void on_terminate() {
    std::terminate_handler previous;
    {
        std::lock_guard lock(HOOKS);
        previous = PREVIOUS_TERMINATE;
    }
    if (!TERMINATING) {
        TERMINATING = true;
        try {
            on_panic(UNKNOWN_PLACE, payload_text(std::current_exception()), /*wait=*/true);
        } catch (...) {
        }
    }
    if (previous) previous();
    std::abort();
}

void on_errors_panic(const std::source_location& where, const std::string& message) {
    on_panic(fmt::format("{}:{}", where.file_name(), where.line()), message, /*wait=*/false);
    errors::PanicHandler previous;
    {
        std::lock_guard lock(HOOKS);
        previous = PREVIOUS_PANIC;
    }
    if (previous) previous(where, message);
}

}  // namespace

void init() {
    ENABLED = load();
    paths::set_log_listener(from_log);
    // Again after another init: the hooks aren't chained to themselves.
    std::lock_guard lock(HOOKS);
    auto old = errors::set_panic_handler(on_errors_panic);
    using Fn = void (*)(const std::source_location&, const std::string&);
    if (const Fn* f = old.target<Fn>(); !f || *f != &on_errors_panic) PREVIOUS_PANIC = std::move(old);
    if (auto old_terminate = std::set_terminate(on_terminate); old_terminate != &on_terminate)
        PREVIOUS_TERMINATE = old_terminate;
}

bool load() {
    try {
        const auto text = files::read_regular(settings_file(), files::RECORD_MAX);
        if (!text) return false;
        return jsonutil::read<ReportSettings>(jsonutil::parse_strict(*text)).enabled;
    } catch (const std::exception&) {
        return false;
    }
}

ReportSettings set_enabled(bool enabled) {
    std::lock_guard lock(SAVE);
    std::error_code ec;
    std::filesystem::create_directories(paths::make_data_dir(), ec);
    if (ec) throw errors::UserError("Couldn't create the data folder.");
    const ReportSettings s{enabled};
    try {
        files::write_atomic(settings_file(), jsonutil::pretty(Json(s)));
    } catch (const std::exception&) {
        throw errors::UserError("Couldn't save the setting.");
    }
    ENABLED = enabled;
    return s;
}

void from_log(std::string_view line) {
    if (!ENABLED.load() || BUSY) return;
    const std::string lower = text::ascii_lower(line);
    for (auto word : TRIGGERS)
        if (lower.find(word) != std::string::npos) return report("error", line, "launcher.log");
}

void report(std::string_view kind, std::string_view message, std::string_view context) {
    try {
        file_report(kind, message, context, /*wait=*/false);
    } catch (...) {
    }
}

std::string scrub(std::string_view text) {
    std::optional<std::string> home;
    if (auto h = paths::home_dir()) home = h->string();
    return scrub::secrets(scrub::user_names(text, home));
}

void register_commands(commands::Table& table) {
    table.task("reports_settings", commands::page::social_api("reportsSettings"),
               [] { return ReportSettings{load()}; });
    table.task("reports_set_enabled", commands::page::social_api("reportsSetEnabled"), commands::Arg<bool>{"enabled"},
               set_enabled);
    table.task("report_error", commands::page::api("reportError"), commands::Arg<std::string>{"message"},
               commands::Or<std::string>{"context", ""},
               [](const std::string& message, const std::string& context) { report("error", message, context); });
}

namespace {
const commands::Registration REG_REPORTS(register_commands);
// First of the start-up steps: every later failure is logged and reported through its hooks.
const commands::StepRegistration INIT(commands::Phase::start, 30, "reports::init", init);
}

namespace test_hooks {
void set_clock(timing::Now now) {
    std::lock_guard lock(sent::M);
    sent::clock() = std::move(now);
    sent::S() = Sent{};
}
}  // namespace test_hooks

}  // namespace reports
