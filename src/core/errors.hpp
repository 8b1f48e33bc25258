// Failures: a UserError carries a sentence meant for the user; everything else is an
// internal failure whose cause chain (std::throw_with_nested) is rendered for the log.
#pragma once
#include <array>
#include <exception>
#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/core.h>

namespace errors {

// The short stable codes a failure carries beside its sentence where the page must tell it from
// others: the sentence may be reworded, a code may not.
namespace codes {
inline constexpr std::string_view NO_VERSION = "no-version";            // no version of that content fits the game and loader
inline constexpr std::string_view NOT_FOUND = "not-found";              // the launcher service has nothing at that address
inline constexpr std::string_view UNSUPPORTED = "unsupported";          // the launcher service doesn't offer that yet
inline constexpr std::string_view CANCELLED = "cancelled";              // the player cancelled the job
inline constexpr std::string_view SLOW_DOWN = "slow-down";              // the launcher service: too many requests
inline constexpr std::string_view UNKNOWN_COMMAND = "unknown-command";  // the shell knows no command of that name
inline constexpr std::string_view NOT_ALLOWED = "not-allowed";          // the shell doesn't let this page call that command
inline constexpr std::string_view UNREACHABLE = "unreachable";          // a server never answered: offline, or it is down
// The launcher service's refusals of a player's look or achievement showcase.
inline constexpr std::string_view BIO_TOO_LONG = "bio-too-long";
inline constexpr std::string_view BIO_LINKS = "bio-links";
inline constexpr std::string_view BIO_UNFRIENDLY = "bio-unfriendly";
inline constexpr std::string_view BIO_BAD = "bio-bad";
inline constexpr std::string_view BANNER_BAD = "banner-bad";
inline constexpr std::string_view SHOWCASE_MAX = "showcase-max";
inline constexpr std::string_view SHOWCASE_LOCKED = "showcase-locked";
// Every code above, for the page's generated list (each named as its text in capitals, with
// "_" for "-"; tests/core/kit_test.cpp holds the list to the constants).
inline constexpr std::array ALL = {
    NO_VERSION, NOT_FOUND, UNSUPPORTED, CANCELLED, SLOW_DOWN, UNKNOWN_COMMAND, NOT_ALLOWED, UNREACHABLE,
    BIO_TOO_LONG, BIO_LINKS, BIO_UNFRIENDLY, BIO_BAD, BANNER_BAD, SHOWCASE_MAX, SHOWCASE_LOCKED};
}  // namespace codes

// A failure with its code (one of `codes`) when the page must tell it from others. Its text
// is for the log like any other internal failure's; the code rides the cause chain to the page.
class CodedError : public std::runtime_error {
public:
    // `os_error`: the errno of a failed system call its text already tells, kept for disk_full
    // (0 for none).
    CodedError(const std::string& what, std::string_view code, int os_error = 0)
        : std::runtime_error(what), code_(code), os_error_(os_error) {}
    const std::string& code() const noexcept { return code_; }
    int os_error() const noexcept { return os_error_; }

private:
    std::string code_;
    int os_error_;
};

// A complete English sentence shown to the user unchanged, with its code when it has one.
class UserError : public CodedError {
public:
    explicit UserError(const std::string& sentence, std::string_view code = {}) : CodedError(sentence, code) {}
};

// The code of the first CodedError (UserErrors included) in e and its nested causes that has
// one; empty when none has.
std::string code_of(const std::exception& e);
std::string code_of(std::exception_ptr e);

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
// The same error as a value, to keep for later (a retry that may still succeed).
std::exception_ptr with_cause(const std::string& context);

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
// The errno of the first failed system call in e and its causes, a CodedError's kept one
// included; 0 for none.
int os_error_in(std::exception_ptr e);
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
