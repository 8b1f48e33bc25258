/*
 * Holds the commands, events and start-up steps that modules register, and carries a call from its
 * name to its answer. invoke passes a call to dispatch, which looks the command up and runs its
 * handler as the command's form asks; answer and failure turn exceptions into refusals on the way
 * back. The lists are built on first use, so registrations from different files may run in any
 * order. They take no lock, so fill them before other threads read them.
 */
#include "core/commands.hpp"

#include <algorithm>
#include <stdexcept>
#include <tuple>

#include "core/paths.hpp"
#include "core/tasks.hpp"

namespace commands {

// Arguments that are not an object, such as null, become {}, so key lookups work and a required
// key is reported as missing.
Args::Args(std::string command, Json args, std::string window)
    : command_(std::move(command)), args_(args.is_object() ? std::move(args) : Json::object()),
      window_(std::move(window)) {}

// ArgError is a UserError, so failure hands this text to the caller unchanged. A world_open call
// without mc gives "invalid args `mc` for command `world_open`: command world_open missing
// required key mc".
void Args::refuse(std::string_view key, const std::string& why) const {
    throw ArgError(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, why));
}

void Table::add(Command c) {
    // emplace would silently keep the first command of that name, so a duplicate is turned into an
    // error here.
    if (commands_.contains(c.name)) throw std::logic_error("command registered twice: " + c.name);
    // The key needs its own copy because c.name moves away with c.
    auto name = c.name;
    commands_.emplace(std::move(name), std::move(c));
}

// The pointer stays valid while the entry exists, since map nodes do not move; dispatch relies on
// this when a task keeps it.
const Command* Table::find(std::string_view name) const {
    const auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> Table::names() const {
    std::vector<std::string> out;
    out.reserve(commands_.size());
    for (const auto& [name, _] : commands_) out.push_back(name);
    return out;
}

Table& global() {
    static Table table;
    return table;
}

Json describe(const PageEntry& page) {
    Json out = {{"table", page.table}, {"name", std::string(page.name)}};
    if (!page.order.empty()) {
        out["order"] = Json::array();
        for (const std::string_view key : page.order) out["order"].push_back(std::string(key));
    }
    return out;
}

Json describe(const Command& command, jsonutil::Records* records) {
    const Signature& s = command.signature;
    // A command registered undeclared has no answer shape, and that alone marks it.
    if (!s.answer) return nullptr;
    // Indexed by the enum's value, so the texts must keep the order of Form.
    constexpr std::string_view FORMS[] = {"task", "immediate", "later"};
    Json out = {{"form", FORMS[static_cast<int>(command.form)]}};
    if (s.page) out["page"] = describe(*s.page);
    out["answer"] = s.answer(records);
    out["args"] = Json::array();
    for (const Param& p : s.params) {
        Json arg = {{"key", std::string(p.key)}, {"required", p.required}, {"type", p.shape(records)}};
        // An Or whose fallback is null still writes "default": null, which keeps it distinct from
        // an argument without a default.
        if (p.fallback) arg["default"] = p.fallback();
        out["args"].push_back(std::move(arg));
    }
    return out;
}

namespace {
std::vector<EventInfo>& registered_events() {
    static std::vector<EventInfo> all;
    return all;
}
}  // namespace

EventRegistration::EventRegistration(EventInfo info) {
    auto& all = registered_events();
    if (std::any_of(all.begin(), all.end(), [&](const EventInfo& e) { return e.name == info.name; }))
        throw std::logic_error("event declared twice: " + std::string(info.name));
    all.push_back(info);
}

// Sorts a copy, so the result does not depend on which file registered first.
std::vector<EventInfo> events() {
    std::vector<EventInfo> out = registered_events();
    std::sort(out.begin(), out.end(), [](const EventInfo& a, const EventInfo& b) { return a.name < b.name; });
    return out;
}

namespace {
std::vector<Step>& registered_steps() {
    static std::vector<Step> all;
    return all;
}
}  // namespace

StepRegistration::StepRegistration(Phase phase, int place, std::string name, std::function<void()> run) {
    registered_steps().push_back({phase, place, std::move(name), std::move(run)});
}

// The pointers lead into the registered vector, so they hold only until another step is
// registered.
std::vector<const Step*> steps(Phase phase) {
    std::vector<const Step*> out;
    for (const auto& s : registered_steps())
        if (s.phase == phase) out.push_back(&s);
    // Registration order across files is unspecified: equal places fall back to the name.
    std::sort(out.begin(), out.end(), [](const Step* a, const Step* b) {
        // Steps (20, "a"), (10, "c") and (10, "b") run as b, c, a.
        return std::tie(a->place, a->name) < std::tie(b->place, b->name);
    });
    return out;
}

void run_steps(Phase phase) {
    for (const Step* s : steps(phase)) {
        try {
            s->run();
        } catch (...) {
            paths::log(fmt::format("{} failed: {}", s->name, errors::chain(std::current_exception())));
        }
    }
}

std::string not_found(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

namespace {
// The answer for the exception in flight.
Answer failure(const Args& args) {
    // Rethrowing lets the catch clauses sort the exception by type. Call this only from inside a
    // catch block: with no exception in flight, throw ends the process.
    try {
        throw;
    } catch (const errors::UserError& e) {
        return Answer::refused(e.what(), errors::code_of(e));
    } catch (...) {
        const auto failed = std::current_exception();
        paths::log(fmt::format("Command {} failed: {}", args.command(), errors::chain(failed)));
        return Answer::refused("Something went wrong. The launcher log has the details.", errors::code_of(failed));
    }
}
}  // namespace

Answer answer(const Handler& handler, const Args& args) {
    try {
        return handler(args);
    } catch (...) {
        return failure(args);
    }
}

bool dispatch(const Table& table, const std::string& name, Json args, std::string window, Responder respond) {
    const Command* cmd = table.find(name);
    if (!cmd) return false;
    // The arguments go before the answer is handed on, so whoever takes the answer finds their
    // memory free.
    if (cmd->form == Form::immediate) {
        Answer out = answer(cmd->handler, Args(name, std::move(args), std::move(window)));
        respond(std::move(out));
        return true;
    }
    if (cmd->form == Form::later) {
        const Args call(name, std::move(args), std::move(window));
        // respond is moved into the handler, so a copy must stay behind to report a throw, for
        // example from reading the arguments. call ends with this block, so a handler that answers
        // afterwards must not keep a reference to it.
        auto on_failure = respond;
        try {
            cmd->later(call, std::move(respond));
        } catch (...) {
            on_failure(failure(call));
        }
        return true;
    }
    // The table outlives every call, so the command can be referred to from the task.
    tasks::spawn([cmd, name, args = std::move(args), window = std::move(window),
                   respond = std::move(respond)]() mutable {
        // The temporary Args dies at the semicolon, before respond runs.
        Answer out = answer(cmd->handler, Args(name, std::move(args), std::move(window)));
        respond(std::move(out));
    });
    return true;
}

void invoke(const Table& table, const std::string& name, Json args, std::string window, Responder respond) {
    // dispatch consumes respond even when it declines, so the refusal needs this copy.
    auto declined = respond;
    if (!dispatch(table, name, std::move(args), std::move(window), std::move(respond)))
        declined(Answer::refused(not_found(name), errors::codes::UNKNOWN_COMMAND));
}

void invoke(const std::string& name, Json args, std::string window, Responder respond) {
    invoke(global(), name, std::move(args), std::move(window), std::move(respond));
}

}  // namespace commands
