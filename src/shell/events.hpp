// The events the back end sends to the page, each declared once beside the commands of its
// module, with its payload's type and its entry in the page's event tables, and emitted
// through that declaration only:
//
//     const shell::Event<WorldProgress> PROGRESS{"worlds://progress", commands::page::instance_events("worldProgress")};
//     PROGRESS.emit(WorldProgress{...});
//
// The build writes every declared event beside the commands, and the page's event tables and
// payload types are generated from them.
#pragma once
#include <string_view>

#include "core/commands.hpp"
#include "core/jsonutil_shape.hpp"
#include "shell/shell.hpp"

namespace shell {

template <typename T>
class Event {
public:
    Event(std::string_view name, commands::PageEntry page)
        : name_(name), registration_({name, page, &commands::detail::shape_of<T>}) {}

    std::string_view name() const { return name_; }
    // Sends the payload to every listener of the page (shell::emit).
    void emit(const T& payload) const { shell::emit(name_, Json(payload)); }

private:
    std::string_view name_;
    commands::EventRegistration registration_;
};

// An event without a payload: the page hears null.
template <>
class Event<void> {
public:
    Event(std::string_view name, commands::PageEntry page)
        : name_(name), registration_({name, page, &commands::detail::shape_of<void>}) {}

    std::string_view name() const { return name_; }
    void emit() const { shell::emit(name_, Json(nullptr)); }

private:
    std::string_view name_;
    commands::EventRegistration registration_;
};

}  // namespace shell
