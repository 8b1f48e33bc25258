/*
 * Registers two page commands, one that gathers details about the launcher and an installation,
 * and one that sends a report. Sending collects those details for a bug, has the form checked and
 * turned into a JSON body, then posts it. A token the service rejects is dropped and the same
 * bytes are posted again without it. Form errors and refusals reach the page as a UserError with a
 * sentence for the player.
 */
#include "desktop/feedback.hpp"

#include <algorithm>

#include "account/cloud.hpp"
#include "account/me.hpp"
#include "core/commands.hpp"
#include "core/endpoints.hpp"
#include "core/errors.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/product.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "instance/mods_managed.hpp"
#include "net/net_client.hpp"

namespace feedback {
namespace {

constexpr std::string_view FEEDBACK_DOWN = "The Quarven server is down right now. Try again later.";
constexpr std::size_t FEEDBACK_OS_CHARS = 40;
constexpr std::size_t FEEDBACK_KEY_MAX = 80;
constexpr std::size_t FEEDBACK_MOD_VERSION_MAX = 40;

[[noreturn]] void feedback_fail(std::string_view sentence) {
    throw errors::UserError(std::string(sentence));
}

// Compares against ASCII directly; std::isdigit would be undefined for the negative char values
// that non-ASCII bytes can give.
bool feedback_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// The details, worked out on a blocking thread; a failure there leaves the command nothing to say.
FeedbackInfo info_off_thread(const std::optional<std::string>& instance) {
    try {
        // The task captures its own copy of the key. For a bug, a failure here ends send() before
        // anything is posted.
        return tasks::run([instance] { return info_for(instance); }).get();
    } catch (const std::exception&) {
        feedback_fail(FEEDBACK_DOWN);
    }
}

void feedback_commands(commands::Table& table) {
    table.task("feedback_info", commands::page::api("feedbackInfo"), commands::Opt<std::string>{"instance"},
               info_off_thread);
    table.task("feedback_send", commands::page::api("feedbackSend"), commands::Arg<FeedbackInput>{"feedback"},
               [](const FeedbackInput& input) { return send(input); });
}

const commands::Registration REG_FEEDBACK(feedback_commands);

}  // namespace

std::string os_text(std::string_view long_name) {
    // Trimming comes after the cut, so a cut that lands just behind a space leaves no blank at the
    // end. Leading blanks do use up part of the 40.
    return std::string(text::trim_unicode(text::first_scalars(long_name, FEEDBACK_OS_CHARS)));
}

std::optional<std::string> mod_version_of(std::string_view file_name) {
    std::string_view name = file_name;
    if (name.ends_with(".jar")) name.remove_suffix(4);
    // The first dash decides: "quarven-2.0-beta.jar" gives "2.0-beta", while
    // "quarven-client-2.0.jar" leaves "client-2.0", which is refused because it doesn't start with
    // a digit.
    const auto dash = name.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view rest = name.substr(dash + 1);
    // Without a '+', find returns npos and substr keeps the whole rest.
    rest = text::trim_unicode(rest.substr(0, rest.find('+')));
    const bool usable = !rest.empty() && rest.size() <= FEEDBACK_MOD_VERSION_MAX && feedback_ascii_digit(rest.front()) &&
                        std::ranges::all_of(rest, [](char c) {
                            return feedback_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                   c == '.' || c == '-' || c == '_';
                        });
    if (!usable) return std::nullopt;
    return std::string(rest);
}

FeedbackInfo info_for(const std::optional<std::string>& instance) {
    FeedbackInfo info{.launcherVersion = std::string(product::VERSION), .os = os_text(platform::long_os_name())};
    if (!instance) return info;
    const std::string_view key = text::trim_unicode(*instance);
    // Returning early keeps the launcher version and system; mc and modVersion just stay unset.
    if (key.empty() || key.size() > FEEDBACK_KEY_MAX) return info;
    // The part before '@' is the game version: "1.21.1@fabric" gives "1.21.1", and a key without
    // '@' is taken whole.
    info.mc = std::string(key.substr(0, key.find('@')));
    const auto files = mods::managed_files(key);
    // Either mark is enough, and the first match wins. If its file name has no usable version,
    // later matches aren't tried.
    const auto own = std::ranges::find_if(files, [](const mods::ManagedItem& f) { return f.kind == "quarven" || f.source == "quarven"; });
    if (own != files.end()) info.modVersion = mod_version_of(own->file);
    return info;
}

// The checks run in the order kind, title, description, contact, and the first failure picks the
// sentence. Lengths count Unicode scalars after trimming, so " ab " is a title of 2 and is
// refused.
Sorted body_for(const FeedbackInput& input, const std::optional<FeedbackInfo>& info) {
    const std::string_view kind = text::trim_unicode(input.kind);
    if (kind != "bug" && kind != "idea") feedback_fail("Pick Idea or Bug.");
    const std::string_view title = text::trim_unicode(input.title);
    const std::string_view description = text::trim_unicode(input.text);
    const std::string_view contact = input.contact ? text::trim_unicode(*input.contact) : std::string_view();
    const std::size_t title_chars = text::scalar_count(title);
    if (title_chars < 3 || title_chars > 100) feedback_fail("The title needs 3 to 100 characters.");
    const std::size_t text_chars = text::scalar_count(description);
    if (text_chars < 10 || text_chars > 4000) feedback_fail("The description needs 10 to 4000 characters.");
    if (text::scalar_count(contact) > 100) feedback_fail("The contact can have at most 100 characters.");

    Sorted body = Sorted::object();
    body["kind"] = std::string(kind);
    body["title"] = std::string(title);
    body["text"] = std::string(description);
    body["source"] = "launcher";
    // Absent values are left out instead of being sent as null; a contact of blanks counts as
    // absent.
    if (!contact.empty()) body["contact"] = std::string(contact);
    if (info) {
        body["launcherVersion"] = info->launcherVersion;
        body["os"] = info->os;
        if (info->modVersion) body["modVersion"] = *info->modVersion;
        if (info->mc) body["mc"] = *info->mc;
    }
    return body;
}

// The order matters: a 5xx gets the fixed sentence even if the answer has a text, then the
// service's own "error" wins over the sentences for single statuses. A 429 with a blank "error"
// falls through to the weekly limit.
std::string refused(std::uint16_t status, const Json& answer) {
    if (status >= 500) return std::string(FEEDBACK_DOWN);
    if (const std::string* said = cloud::detail::text_member(&answer, "error")) {
        const std::string_view trimmed = text::trim_unicode(*said);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    if (status == 404 || status == 405) return "The Quarven website doesn't take ideas and bug reports yet. Try again later.";
    if (status == 429) return "You've sent a lot this week. Try again in a few days.";
    return fmt::format("The Quarven website answered with an error ({}).", status);
}

FeedbackSent send(const FeedbackInput& input) {
    std::optional<FeedbackInfo> info;
    // Trims as body_for does, so " bug " gets its details too. A kind that is neither bug nor idea
    // passes here without details and is refused in body_for, before any request.
    if (text::trim_unicode(input.kind) == "bug") info = info_off_thread(input.instance);
    const Sorted body = body_for(input, info);
    const std::string url = endpoints::url(endpoints::LAUNCHER_SERVICE, "/v1/feedback");
    const std::string bytes = body.dump(-1, ' ', false, Sorted::error_handler_t::replace);
    std::optional<std::string> token = me::optional_token();
    for (;;) {
        // Rebuilt on every round because the request is moved into the call; the body bytes are
        // made once and copied.
        net::Request r{.method = "POST", .url = url, .headers = {{"X-Quarven", "1"}, {"Content-Type", "application/json"}}, .body = bytes};
        if (token) r.headers.emplace_back("Authorization", "Bearer " + *token);
        const cloud::detail::Answer answer = cloud::detail::send(std::move(r), cloud::UNREACHABLE);
        const Json value = cloud::detail::json_or_null(answer);
        // Allows at most two posts: the second has no token, so another 401 goes on to the refusal
        // below.
        if (answer.status == 401 && token) {
            token.reset();  // once more, without it
            continue;
        }
        if (answer.ok()) {
            const Json* id = jsonutil::find_member(&value, "id");
            return FeedbackSent{id ? *id : Json(nullptr)};
        }
        if (answer.status >= 500) paths::log(fmt::format("Feedback: the Quarven website answered {}", answer.status));
        // Clamped before narrowing, since a plain cast would wrap: 70000 would turn into 4464, and
        // -1 into 65535, which refused() would take for a server failure.
        feedback_fail(refused(static_cast<std::uint16_t>(std::clamp(answer.status, 0, 65535)), value));
    }
}

}  // namespace feedback

feedback::FeedbackInput jsonutil::Read<feedback::FeedbackInput>::from(const Json& j) {
    feedback::FeedbackInput in;
    if (j.is_array()) read_fields_array(j, in, "FeedbackInput", false);
    else read_fields(j, in);
    return in;
}
