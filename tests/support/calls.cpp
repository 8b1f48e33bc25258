/*
 * Turns commands that answer through a responder into plain calls that block. answer_of does the
 * waiting and both call overloads build on it, while refused and refusal translate between a
 * refusal's sentence and an answer.
 */
#include "support/calls.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

namespace testkit {

commands::Answer answer_of(const std::function<void(commands::Responder)>& start) {
    // Shared with the responder: an answer after the wait gave up must not write freed memory.
    auto promise = std::make_shared<std::promise<commands::Answer>>();
    auto answer = promise->get_future();
    // A promise takes one value, so a second answer from the same command would throw here.
    start([promise](commands::Answer a) { promise->set_value(std::move(a)); });
    if (answer.wait_for(std::chrono::minutes(1)) != std::future_status::ready)
        throw std::runtime_error("no answer within a minute");
    return answer.get();
}

commands::Answer call(const std::string& name, Json args) {
    return answer_of([&](commands::Responder respond) { commands::invoke(name, std::move(args), "main", std::move(respond)); });
}

std::optional<commands::Answer> call(const commands::Table& table, const std::string& name, Json args) {
    bool taken = true;
    auto answer = answer_of([&](commands::Responder respond) {
        // Keeps a copy, since respond is moved into dispatch. When no command takes the name the
        // copy answers at once; otherwise answer_of would wait its full minute and throw.
        auto declined = respond;
        taken = commands::dispatch(table, name, std::move(args), "main", std::move(respond));
        if (!taken) declined(commands::Answer());
    });
    if (!taken) return std::nullopt;
    return answer;
}

commands::Answer refused(const std::string& sentence) { return std::unexpected(sentence); }

std::string refusal(const commands::Answer& answer) {
    return answer ? "answered " + answer->dump() : answer.error();
}

}  // namespace testkit
