/*
 * Sends a JSON request to the tunnel service and turns the outcome into either the envelope's data
 * or an ApiErr. call() builds the request, api_post_answer() collects the body within the size
 * limit, and api_envelope() sorts it into data, a refusal code, an auth failure or a finished
 * sentence. ApiErr::text() later puts a failure into words for the user, and on_auth_error() drops
 * a key that the service rejected. No state is kept here between calls.
 */
#include <fmt/format.h>

#include "core/endpoints.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "hosting/playit/playit.hpp"
#include "hosting/playit/playit_agent.hpp"
#include "hosting/playit/playit_api.hpp"
#include "net/net_client.hpp"

namespace playit {
namespace {

constexpr std::chrono::seconds API_LIMIT{20};
// Envelopes are small; anything past this is no answer of the service's.
constexpr std::size_t API_MAX_ANSWER = 1 << 20;
// Limits only the detail shown to the user; the log line gets the type and message uncut.
constexpr std::size_t API_DETAIL_CHARS = 160;

// The sentence must be complete and fit for the user, because text() returns it unchanged for this
// kind.
ApiErr api_other(std::string sentence) { return {ApiErr::Kind::Other, std::move(sentence)}; }

ApiErr api_unreachable() {
    return api_other(fmt::format("Couldn't reach {}. Check your internet connection.", SERVICE_NAME));
}

ApiErr api_unreadable() {
    return api_other(fmt::format("{} sent an answer the launcher couldn't read.", SERVICE_NAME));
}

// A missing key, a value of another type and a non-object all give an empty string, so the caller
// can't tell them from a value that is really empty.
std::string api_string_or_empty(const Json& j, const char* key) {
    if (!j.is_object()) return {};
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// What value holds depends on kind: a code for Fail, the service's message for Auth, a finished
// sentence for Other. The Auth message is left out of the sentence and only reaches the log.
std::string ApiErr::text() const {
    switch (kind) {
    case Kind::Fail:
        if (value == "AgentNotFound" || value == "InvalidAgentId")
            return fmt::format("{0} doesn't know this launcher's agent anymore. Disconnect {0} and link it again.",
                               SERVICE_NAME);
        if (value == "AgentVersionTooOld")
            return fmt::format("{} says the agent is too old. Update the launcher.", SERVICE_NAME);
        if (value == "RequiresPlayitPremium" || value == "RegionRequiresPlayitPremium" ||
            value == "PublicPortRequiresPlayitPremium")
            return fmt::format("Your {0} plan has no free tunnel left. Remove an unused tunnel on {0} and try again.",
                               SERVICE_NAME);
        if (value == "RequiresVerifiedAccount")
            return fmt::format("{0} wants you to verify your email first. Do that on {0}, then try again.",
                               SERVICE_NAME);
        // Codes without a sentence of their own are quoted as they came, so the "unknown" set by
        // api_envelope() ends up in the brackets here.
        return fmt::format("{} refused that ({}).", SERVICE_NAME, value);
    case Kind::Auth:
        return fmt::format("The {0} link isn't valid anymore. Link {0} again.", SERVICE_NAME);
    case Kind::Other:
        return value;
    }
    return value;
}

namespace {

// The answer's body, whole, or why there is none.
std::expected<std::string, ApiErr> api_post_answer(const net::Request& request) {
    int status = 0;
    std::string answer;
    bool whole = true;
    try {
        net::client().send(
            request,
            [&](const net::Head& head) {
                status = head.status;
                // Only a 429 is turned away at the head. Other statuses, HTTP errors included, go
                // on to the body, since the envelope in it tells what failed.
                return status != 429;
            },
            [&](std::string_view piece) {
                // The size is tested before appending, so answer can't grow past the limit: with
                // 1,048,000 bytes held, a piece of 1,000 would make 1,049,000, over 1,048,576, and
                // is dropped.
                whole = answer.size() + piece.size() <= API_MAX_ANSWER;
                if (whole) answer.append(piece);
                return whole;
            });
    } catch (const net::TransferError& e) {
        // With no answer at all the connection is blamed; once an answer began, telling the user
        // to check the internet would mislead.
        if (!e.answered) return std::unexpected(api_unreachable());
        return std::unexpected(api_unreadable());  // the body broke off
    } catch (const std::exception&) {
        return std::unexpected(api_unreachable());
    }
    // Has to come before the return, or the body that was turned away would be passed on as an
    // empty answer.
    if (status == 429)
        return std::unexpected(api_other(fmt::format("{} is busy right now. Try again in a minute.", SERVICE_NAME)));
    if (!whole) return std::unexpected(api_unreadable());
    return answer;
}

// The service's envelope: its data on success, else the failure it names.
std::expected<Json, ApiErr> api_envelope(std::string_view path, const std::string& answer) {
    Json envelope;
    try {
        envelope = jsonutil::parse(answer);
    } catch (const std::exception&) {
        return std::unexpected(api_unreadable());
    }
    if (!envelope.is_object()) return std::unexpected(api_unreadable());
    const auto st = envelope.find("status");
    if (st == envelope.end() || !st->is_string()) return std::unexpected(api_unreadable());
    const auto found = envelope.find("data");
    // Missing data becomes null, so a success without data is still a success and the caller gets
    // a null Json.
    const Json data = found == envelope.end() ? Json(nullptr) : *found;
    const std::string& kind = st->get_ref<const std::string&>();

    if (kind == "success") return data;
    if (kind == "fail") {
        // The code may be the data itself or its "error" member: "AgentNotFound" and {"error":
        // "AgentNotFound"} give the same result. Other shapes keep "unknown".
        std::string code = "unknown";
        if (data.is_string()) {
            code = data.get<std::string>();
        } else if (data.is_object()) {
            if (const auto e = data.find("error"); e != data.end() && e->is_string()) code = e->get<std::string>();
        }
        return std::unexpected(ApiErr{ApiErr::Kind::Fail, std::move(code)});
    }
    if (kind == "error") {
        const std::string type = api_string_or_empty(data, "type");
        std::string message;
        if (data.is_object()) {
            if (const auto m = data.find("message"); m != data.end())
                message = m->is_string() ? m->get<std::string>() : m->dump(-1, ' ', false, Json::error_handler_t::replace);
        }
        // Returned before the log line below, as on_auth_error() writes its own for this kind.
        if (type == "auth") return std::unexpected(ApiErr{ApiErr::Kind::Auth, std::move(message)});
        paths::log(fmt::format("{} {}: error {} {}", SERVICE_NAME, path, type, message));
        const std::string detail = fmt::format("{} {}", type, message);
        const auto cut = text::first_scalars(text::trim_unicode(detail), API_DETAIL_CHARS);
        return std::unexpected(
            api_other(fmt::format("{} answered with an error ({}). Try again in a minute.", SERVICE_NAME, cut)));
    }
    return std::unexpected(api_unreadable());
}

}  // namespace

std::expected<Json, ApiErr> call(std::string_view path, const nlohmann::json& body,
                                 const std::optional<std::string>& secret) {
    net::Request request{.method = "POST",
                         .url = endpoints::url(endpoints::PLAYIT_API, path),
                         .headers = {{"Content-Type", "application/json"}},
                         .body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                         .limit = std::chrono::duration_cast<std::chrono::milliseconds>(API_LIMIT),
                         .same_origin = true};
    // Without a secret no Authorization header is added; linking calls it this way, before there
    // is a key. With one, an address that fails the check ends the call before a request is sent.
    if (secret) {
        // The key goes nowhere but to a secure address of the service.
        if (!endpoints::secure_address(request.url)) return std::unexpected(api_unreachable());
        request.headers.emplace_back("Authorization", "Agent-Key " + *secret);
    }

    const auto answer = api_post_answer(request);
    if (!answer) return std::unexpected(answer.error());
    return api_envelope(path, *answer);
}

// Errors of the other kinds are ignored, so a caller can hand over a failed call's error without
// testing its kind first.
void on_auth_error(const ApiErr& err) {
    if (err.kind != ApiErr::Kind::Auth) return;
    paths::log(fmt::format("{} rejected the agent key ({}); forgetting it", SERVICE_NAME, err.value));
    // The agent is stopped before its secret is dropped, and the page is told last, when both are
    // done.
    stop_agent_now();
    forget_secret();
    emit();
}

}  // namespace playit
