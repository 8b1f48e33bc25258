// Calling commands from a test the way the page does, and waiting for the answer.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "core/commands.hpp"

namespace testkit {

// Starts a call with a responder and waits for the answer it gets, wherever it comes from.
// Throws std::runtime_error when none comes within a minute.
commands::Answer answer_of(const std::function<void(commands::Responder)>& start);

// A command of the process's table, called from window "main".
commands::Answer call(const std::string& name, Json args = Json::object());
// A command of `table`; nothing when no command of it takes the name.
std::optional<commands::Answer> call(const commands::Table& table, const std::string& name, Json args = Json::object());

// The answer of a call refused with `sentence`, to compare an answer with.
commands::Answer refused(const std::string& sentence);

// The sentence a call was refused with, or "answered {value}" when it wasn't.
std::string refusal(const commands::Answer& answer);

}  // namespace testkit
