// The command table and the argument reader. Each module fills the table with its own
// commands through a Registration in its .cpp; the dispatcher matches names exactly.
#pragma once
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/commands_params.hpp"
#include "core/errors.hpp"
#include "core/jsonutil_shape.hpp"

namespace commands {

// A refused argument; the text is the whole rejection.
class ArgError : public errors::UserError {
public:
    using errors::UserError::UserError;
};

// One call's arguments: one JSON object read by camelCase key, plus the calling window.
class Args {
public:
    Args(std::string command, Json args, std::string window = "main");

    // A missing key, or a value of the wrong type, throws ArgError with the exact text.
    template <typename T>
    T required(std::string_view key) const {
        const auto it = args_.find(key);
        if (it == args_.end())
            refuse(key, fmt::format("command {} missing required key {}", command_, key));
        return read<T>(key, *it);
    }
    // Missing and null both give no value.
    template <typename T>
    std::optional<T> optional(std::string_view key) const {
        const auto it = args_.find(key);
        if (it == args_.end() || it->is_null()) return std::nullopt;
        return read<T>(key, *it);
    }

    const std::string& command() const { return command_; }
    const std::string& window() const { return window_; }
    const Json& raw() const { return args_; }

private:
    template <typename T>
    T read(std::string_view key, const Json& value) const {
        try {
            return jsonutil::read<T>(value);
        } catch (const std::exception& e) {
            refuse(key, e.what());
        }
    }
    [[noreturn]] void refuse(std::string_view key, const std::string& why) const;

    std::string command_;
    Json args_;
    std::string window_;
};

template <typename T>
T Arg<T>::read(const Args& args) const {
    return args.required<T>(key);
}
template <typename T>
std::optional<T> Opt<T>::read(const Args& args) const {
    return args.optional<T>(key);
}
template <typename T>
T Or<T>::read(const Args& args) const {
    auto value = args.optional<T>(key);
    return value ? std::move(*value) : fallback;
}

using Handler = std::function<Json(const Args&)>;
// A call's answer: its value, or the sentence of a refusal, with the refusal's code beside it
// (one of errors::codes; empty when it has none).
struct Answer : std::expected<Json, std::string> {
    using Base = std::expected<Json, std::string>;
    using Base::Base;
    Answer() = default;
    Answer(Base base) : Base(std::move(base)) {}
    static Answer refused(std::string sentence, std::string_view with) {
        Answer out = std::unexpected(std::move(sentence));
        out.code = with;
        return out;
    }
    // Two answers are equal when their values or sentences are.
    friend bool operator==(const Answer& a, const Answer& b) { return static_cast<const Base&>(a) == static_cast<const Base&>(b); }
    std::string code;
};
using Responder = std::function<void(Answer)>;
// A handler that answers through the responder once it is done (a dialog closes, a job it
// started ends). It may throw only before it answers.
using LaterHandler = std::function<void(const Args&, Responder)>;

enum class Form { task, immediate, later };

struct Command {
    std::string name;
    Form form;
    Handler handler;     // task and immediate
    LaterHandler later;  // later
    Signature signature;
};

// How a later handler answers: once, with its record or with the sentence of a refusal.
template <typename R>
class Reply {
public:
    explicit Reply(Responder respond) : respond_(std::move(respond)) {}
    void operator()(const R& value) const { respond_(Json(value)); }
    void refuse(std::string sentence, std::string_view code = {}) const {
        respond_(Answer::refused(std::move(sentence), code));
    }

private:
    Responder respond_;
};

template <>
class Reply<void> {
public:
    explicit Reply(Responder respond) : respond_(std::move(respond)) {}
    void operator()() const { respond_(Json()); }
    void refuse(std::string sentence, std::string_view code = {}) const {
        respond_(Answer::refused(std::move(sentence), code));
    }

private:
    Responder respond_;
};

namespace detail {
template <Form FORM, typename All, std::size_t... I>
Command declared(std::string name, All&& all, std::index_sequence<I...>);
}  // namespace detail

class Table {
public:
    // Each form takes the command's operation on the page when the page calls it, its declared
    // arguments (core/commands_params.hpp), then its handler, which gets their values in that
    // order and returns the answer (void: null). A later handler takes a Reply<Answer> after them
    // instead and answers through it.
    //
    // A handler that runs as a task on the pool.
    template <typename... Rest>
    void task(std::string name, Rest&&... rest) {
        add(declare<Form::task>(std::move(name), std::forward<Rest>(rest)...));
    }
    // A handler answered on the thread that delivered the call.
    template <typename... Rest>
    void immediate(std::string name, Rest&&... rest) {
        add(declare<Form::immediate>(std::move(name), std::forward<Rest>(rest)...));
    }
    // A handler started on the thread that delivered the call, answering when it is done.
    template <typename... Rest>
    void later(std::string name, Rest&&... rest) {
        add(declare<Form::later>(std::move(name), std::forward<Rest>(rest)...));
    }

    const Command* find(std::string_view name) const;
    std::vector<std::string> names() const;  // sorted

private:
    // A leading PageEntry is the command's operation on the page.
    template <Form FORM, typename First, typename... Rest>
    static Command declare(std::string name, First&& first, Rest&&... rest) {
        if constexpr (std::is_same_v<std::decay_t<First>, PageEntry>) {
            Command c = declare<FORM>(std::move(name), std::forward<Rest>(rest)...);
            c.signature.page = first;
            return c;
        } else {
            return detail::declared<FORM>(
                std::move(name), std::tuple<std::decay_t<First>, std::decay_t<Rest>...>(std::forward<First>(first), std::forward<Rest>(rest)...),
                std::make_index_sequence<sizeof...(Rest)>{});
        }
    }
    void add(Command c);
    std::map<std::string, Command, std::less<>> commands_;
};

// The process's table, filled by the modules' registrations before main runs.
Table& global();

// A declaration as the build's list writes it (tools/page_commands.cpp), the records its shapes
// name collected into records. A page entry: {"table", "name", "order" (where the page's
// argument order differs)}. A command: {"form", "page" (for an op of the page's tables),
// "answer", "args": [{"key", "required", "type", "default" (an Or's)}]}; null for one
// registered undeclared.
Json describe(const PageEntry& page);
Json describe(const Command& command, jsonutil::Records* records = nullptr);

// A module's registration, named REG_ and its file's name (in reports.cpp:
// `const commands::Registration REG_REPORTS(register_commands);`), as the batches' check holds.
struct Registration {
    explicit Registration(void (*fill)(Table&)) { fill(global()); }
};

// An event the back end sends to the page, declared beside the commands (a shell::Event,
// which emits it): its name, its entry in the page's event tables and its payload's shape.
struct EventInfo {
    std::string_view name;
    PageEntry page;
    ShapeOf payload;
};

// Keeps a declared event in the process's list; a name declared twice is a logic_error.
struct EventRegistration {
    explicit EventRegistration(EventInfo info);
};

// The declared events, by name.
std::vector<EventInfo> events();

// Work a module does at start-up (before the shell runs), when the loop is ready (setup) or
// when the loop has ended (exit). Modules register their steps beside their commands; each
// phase runs its steps by place, lowest first (places follow the start-up order, step N at
// N * 10, so a later module can slot in between).
enum class Phase { start, setup, exit };

struct Step {
    Phase phase;
    int place;
    std::string name;
    std::function<void()> run;
};

// A module's step, named for the work it runs (in reports.cpp:
// `const commands::StepRegistration INIT(Phase::start, 30, "reports::init", init);`).
struct StepRegistration {
    StepRegistration(Phase phase, int place, std::string name, std::function<void()> run);
};

// The registered steps of one phase, in the order they run.
std::vector<const Step*> steps(Phase phase);

// Runs the phase's steps in order. A step that fails is logged and the next one runs.
void run_steps(Phase phase);

// The shell's refusal of a name that matches no command.
std::string not_found(std::string_view name);

// Runs `handler` for args and turns its outcome into an answer: a value, the sentence of a
// UserError unchanged, or, for any other failure, a short generic sentence (the cause chain
// goes to the log); with the first code the failure or its nested causes carry.
Answer answer(const Handler& handler, const Args& args);

// Routes one call. Declines (false, nothing answered) when no command has exactly that name.
// A task command is answered later from the pool; an immediate one before this returns.
bool dispatch(const Table& table, const std::string& name, Json args, std::string window, Responder respond);

// dispatch; a declined call is answered with not_found.
void invoke(const Table& table, const std::string& name, Json args, std::string window, Responder respond);
// The same on the process's table.
void invoke(const std::string& name, Json args, std::string window, Responder respond);

}  // namespace commands

#include "core/commands_declared.hpp"  // IWYU pragma: export
