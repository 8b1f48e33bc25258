// Linking an account: the launcher makes a code, the user approves it on the service's website,
// and the service then hands out the agent secret for it, which goes into the keystore entry.
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "core/commands.hpp"
#include "core/endpoints.hpp"
#include "core/errors.hpp"
#include "core/paths.hpp"
#include "core/product.hpp"
#include "hosting/playit/playit.hpp"
#include "hosting/playit/playit_agent.hpp"
#include "hosting/playit/playit_api.hpp"
#include "hosting/playit/playit_waits.hpp"
#include "shell/opener.hpp"

namespace playit {
namespace {

constexpr std::size_t LINK_CODE_BYTES = 5;

std::mutex LINK_TASKS_M;
std::condition_variable LINK_TASKS_DONE;
int LINK_TASKS = 0;

// Why an attempt ended, for the user; a secret when it didn't fail.
struct LinkEnd {
    std::optional<std::string> failure;
    std::string secret;
};

LinkEnd link_failed(std::string sentence) { return {std::move(sentence), {}}; }

std::string link_rejected() { return fmt::format("The agent wasn't approved on {}, so nothing was linked.", SERVICE_NAME); }

std::string link_retry_sentence(std::string_view what) { return fmt::format("{} Try linking again.", what); }

// The sentence for a refusal of either claim path.
std::string link_refusal(const ApiErr& err) {
    const std::string& code = err.value;
    if (code == "UserRejected") return link_rejected();
    if (code == "CodeExpired") return link_retry_sentence("The link code ran out before it was approved.");
    if (code == "InvalidCode") return link_retry_sentence(fmt::format("{} didn't take the link code.", SERVICE_NAME));
    if (code == "CodeNotFound")
        return link_retry_sentence(fmt::format("{} doesn't know the link code anymore.", SERVICE_NAME));
    if (code == "NotAccepted")
        return link_retry_sentence(fmt::format("{} says the agent wasn't approved yet.", SERVICE_NAME));
    if (code == "NotSetup") return link_retry_sentence(fmt::format("{} lost the link before it was done.", SERVICE_NAME));
    if (code == "VersionTextTooLong")
        return fmt::format("{} didn't take the launcher's version. Update the launcher.", SERVICE_NAME);
    return err.text();
}

std::string link_unreadable() { return fmt::format("{} sent an answer the launcher couldn't read.", SERVICE_NAME); }

// One poll of a claim path: the answer's data, or why it failed. A refusal ends the attempt;
// anything else (no connection, busy, an unreadable answer, a service error) is tried again.
struct LinkPoll {
    std::expected<Json, ApiErr> answer;
    bool refused() const { return !answer && answer.error().kind == ApiErr::Kind::Fail; }
};

// The flow itself: nothing when the attempt was cancelled (or the launcher exits) before it ended.
std::optional<LinkEnd> link_flow(const Link& attempt, const std::string& code) {
    const auto give_up_at = waits::now() + LINK_LIMIT;
    const auto cancelled = [&] { return attempt.cancel->load(); };
    // The failure of the last poll, when it failed: said instead of the time limit.
    std::optional<std::string> last_failure;
    const auto out_of_time = [&] {
        return link_failed(last_failure ? *last_failure
                                        : link_retry_sentence(fmt::format("The link wasn't approved within {} minutes.",
                                                                          LINK_LIMIT.count())));
    };
    // Between two polls; false when the attempt ends here.
    const auto pause = [&] { return waits::sleep(LINK_POLL, attempt.wake) && !cancelled(); };

    const Json setup{{"code", code},
                     {"agent_type", "self-managed"},
                     {"version", fmt::format("{} {}", product::DISPLAY_NAME, product::VERSION)}};
    for (;;) {
        if (cancelled()) return std::nullopt;
        if (waits::now() >= give_up_at) return out_of_time();
        const LinkPoll poll{call("/claim/setup", setup, std::nullopt)};
        if (cancelled()) return std::nullopt;
        if (poll.refused()) return link_failed(link_refusal(poll.answer.error()));
        last_failure.reset();
        if (!poll.answer) {
            last_failure = poll.answer.error().text();
        } else if (*poll.answer == "UserAccepted") {
            break;
        } else if (*poll.answer == "UserRejected") {
            return link_failed(link_rejected());
        } else if (*poll.answer != "WaitingForUserVisit" && *poll.answer != "WaitingForUser") {
            last_failure = link_unreadable();
        }
        if (!pause()) return std::nullopt;
    }
    for (last_failure.reset();;) {
        if (waits::now() >= give_up_at) return out_of_time();
        const LinkPoll poll{call("/claim/exchange", Json{{"code", code}}, std::nullopt)};
        // A secret that arrives after a cancel is dropped here.
        if (cancelled()) return std::nullopt;
        if (poll.refused()) return link_failed(link_refusal(poll.answer.error()));
        if (poll.answer) {
            const Json& key = jsonutil::member(*poll.answer, "secret_key");
            const auto secret = key.is_string() ? valid_secret(key.get_ref<const std::string&>()) : std::nullopt;
            if (!secret) return link_failed(link_unreadable());
            return LinkEnd{std::nullopt, *secret};
        }
        last_failure = poll.answer.error().text();
        if (!pause()) return std::nullopt;
    }
}

// The flow of a held attempt, then its end: the secret stored, or the failure told; nothing
// when a cancel took the attempt first.
void link_run(const Link& attempt, const std::string& code) {
    const auto end = link_flow(attempt, code);
    if (!end || !release_link(attempt)) return;
    std::optional<std::string> failure = end->failure;
    if (!failure) {
        if (const auto stored = store_secret(end->secret); !stored) {
            paths::log(fmt::format("{}: couldn't store the agent secret: {}", SERVICE_NAME, stored.error()));
            failure = fmt::format("Couldn't keep the {} link: the system keyring didn't take it.", SERVICE_NAME);
        }
    }
    set_link_error(failure);
    emit();
    paths::log(failure ? fmt::format("{}: couldn't link: {}", SERVICE_NAME, *failure) : fmt::format("{}: linked", SERVICE_NAME));
}

void link_task(const Link& attempt, const std::string& code) {
    link_run(attempt, code);
    const std::lock_guard lock(LINK_TASKS_M);
    --LINK_TASKS;
    LINK_TASKS_DONE.notify_all();
}

void link_open(const std::string& url) {
    if (!shell::opener().open_url(url)) paths::log(fmt::format("{}: couldn't open the browser for linking", SERVICE_NAME));
}

}  // namespace

std::string claim_code() {
    unsigned char bytes[LINK_CODE_BYTES];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for a link code");
    return fmt::format("{:02x}", fmt::join(bytes, ""));
}

std::string claim_url(std::string_view code) { return endpoints::url(endpoints::PLAYIT_SITE, fmt::format("/claim/{}", code)); }

PlayitStatus start_link() {
    if (const auto refusal = unavailable()) throw errors::UserError(*refusal);
    const auto busy = [] { return errors::UserError(fmt::format("A {} link is already waiting in your browser.", SERVICE_NAME)); };
    if (link()) throw busy();
    if (load_secret())
        throw errors::UserError(fmt::format("{} is linked already. Disconnect it first to link another account.", SERVICE_NAME));
    const std::string code = claim_code();
    const Link attempt{claim_url(code)};
    if (!hold_link(attempt)) throw busy();
    // An earlier attempt's failure is no news for this one.
    set_link_error(std::nullopt);
    {
        const std::lock_guard lock(LINK_TASKS_M);
        ++LINK_TASKS;
    }
    emit();
    link_open(attempt.claim_url);
    tasks::spawn([attempt, code] { link_task(attempt, code); });
    return status();
}

namespace test_hooks {

bool links_ended(std::chrono::milliseconds limit) {
    std::unique_lock lock(LINK_TASKS_M);
    return LINK_TASKS_DONE.wait_for(lock, limit, [] { return LINK_TASKS == 0; });
}

}  // namespace test_hooks

namespace {
// At exit an attempt ends where it is, storing nothing.
void link_exit_step() {
    if (auto attempt = take_link()) attempt->stop();
}
}  // namespace

const commands::StepRegistration LINK_EXIT_STEP(commands::Phase::exit, 14, "playit::link", link_exit_step);

}  // namespace playit
