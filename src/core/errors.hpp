// Failures: a UserError carries a sentence meant for the user; everything else is an
// internal failure whose cause chain (std::throw_with_nested) is rendered for the log.
#pragma once
#include <exception>
#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/core.h>

namespace errors {

// A complete English sentence shown to the user unchanged.
class UserError : public std::runtime_error {
public:
    explicit UserError(const std::string& sentence) : std::runtime_error(sentence) {}
};

template <typename... Args>
[[noreturn]] void user(fmt::format_string<Args...> f, Args&&... args) {
    throw UserError(fmt::format(f, std::forward<Args>(args)...));
}

// "context: cause: cause" for an exception and its nested causes.
std::string chain(const std::exception& e);
// The same for whatever is in flight (inside a catch block); works for non-std throws too.
std::string chain(std::exception_ptr e);

// Throws `context` with the exception in flight nested inside it; call from a catch block.
[[noreturn]] void rethrow_with(const std::string& context);

// The text of errno `err`, as the system words it ("No such file or directory").
std::string os_text(int err);
// A failed system call whose text is the launcher's wording of it, os_text: "No space left on
// device (os error 28)".
class OsError : public std::system_error {
public:
    explicit OsError(int err) : std::system_error(std::error_code(err, std::generic_category())), text_(os_text(err)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};
// Throws `context` with the system's error `err` alone as its cause.
[[noreturn]] void fail_os_with(const std::string& context, int err);

// What a failed operation says in a sentence: os_text for a failed system call (filesystem
// errors included), the exception's own text for anything else.
std::string reason(const std::exception& e);

// A failed system call in words a player understands ("The disk is full"), by its errno.
std::string os_worded(int err);
// Whether a full disk (no space left, or the quota used up) is among the causes.
bool disk_full(const std::exception& e);
bool disk_full(std::exception_ptr e);
// The sentence for work a full disk stopped: "There isn't enough free disk space: " followed
// by what couldn't be done ("the world couldn't be backed up.").
std::string no_space(std::string_view what);
// The chain as the page may show it: each link as chain renders it, up to the first failed
// system call, which is told with os_worded and ends the text; the system's own wording and
// the paths in it stay in the log.
std::string shown(const std::exception& e);
std::string shown(std::exception_ptr e);

// Where panics go: an exception that escaped a detached task or thread. The default writes
// the line to standard error; the error-report module installs its own at start-up.
// Installing a handler answers the one it replaces (the default when none was set), so the
// new one can pass panics on.
using PanicHandler = std::function<void(const std::source_location&, const std::string& message)>;
PanicHandler set_panic_handler(PanicHandler handler);
void panic(const std::source_location& where, const std::string& message);

}  // namespace errors
