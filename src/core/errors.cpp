/*
 * Turns exceptions with nested causes into text, codes and errno values. Each question is a
 * recursive walk: look at the exception itself, then let std::rethrow_if_nested throw its cause
 * into a catch block that asks the same of it. The exception_ptr overloads rethrow what they hold
 * to reach that same walk. rethrow_with, with_cause and fail_os_with build the chains that are
 * walked. Apart from them stands the panic handler, one slot shared by all threads behind a mutex.
 */
#include "core/errors.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace errors {
namespace {

// The errno of a failed system call (std::filesystem's included); nothing for anything else.
std::optional<int> os_error_of(const std::exception& e) {
    const auto* failed = dynamic_cast<const std::system_error*>(&e);
    if (!failed) return std::nullopt;
    const auto& category = failed->code().category();
    // Other categories number their errors in their own way, so a value of theirs must not be read
    // as an errno.
    if (category != std::generic_category() && category != std::system_category()) return std::nullopt;
    return failed->code().value();
}

// "context: cause: cause"; with `worded`, a failed system call is told in plain words and ends it.
void append(std::string& out, const std::exception& e, bool worded) {
    if (!out.empty()) out += ": ";
    // OsError(ENOSPC) nested in "Saving" gives "Saving: The disk is full" when worded, and
    // "Saving: No space left on device (os error 28)" otherwise.
    if (const auto err = os_error_of(e); worded && err) {
        out += os_worded(*err);
        return;
    }
    out += e.what();
    try {
        // Does nothing when e carries no nested cause, which is what ends the recursion.
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        append(out, inner, worded);
    } catch (...) {
        out += ": unknown error";
    }
}

std::string render(const std::exception& e, bool worded) {
    std::string out;
    append(out, e, worded);
    return out;
}

// What is in flight, rendered; words of its own for nothing or a non-std throw.
std::string render(const std::exception_ptr& e, bool worded) {
    if (!e) return "no error";
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return render(ex, worded);
    } catch (...) {
        return "unknown error";
    }
}

std::mutex HANDLER_LOCK;
void default_panic(const std::source_location& where, const std::string& message) {
    std::fprintf(stderr, "Panic at %s:%u: %s\n", where.file_name(), where.line(), message.c_str());
}

// A static inside the function is built at the first call, so a handler can be installed even
// while other globals are still being initialised.
PanicHandler& handler_slot() {
    static PanicHandler handler;
    return handler;
}

}  // namespace

std::string chain(const std::exception& e) { return render(e, false); }

std::string code_of(const std::exception& e) {
    // An empty code, as a UserError without one has, doesn't end the search: a cause further in
    // may still supply one.
    if (const auto* coded = dynamic_cast<const CodedError*>(&e); coded && !coded->code().empty()) return coded->code();
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        return code_of(inner);
    } catch (...) {
    }
    return {};
}

std::string code_of(std::exception_ptr e) {
    if (!e) return {};
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return code_of(ex);
    } catch (...) {
        return {};
    }
}

std::string chain(std::exception_ptr e) { return render(e, false); }

void rethrow_with(const std::string& context) {
    // Captures the exception in flight. Outside a catch block that is null, and a later walk of
    // the chain would end in std::terminate.
    std::throw_with_nested(std::runtime_error(context));
}

std::exception_ptr with_cause(const std::string& context) {
    try {
        rethrow_with(context);
    } catch (...) {
        return std::current_exception();
    }
}

std::string os_text(int err) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    return fmt::format("{} (os error {})", text, err);
}

void fail_os_with(const std::string& context, int err) {
    try {
        // Thrown first so that it is the exception in flight, which rethrow_with then nests.
        throw OsError(err);
    } catch (...) {
        rethrow_with(context);
    }
}

std::string reason(const std::exception& e) {
    if (const auto err = os_error_of(e)) return os_text(*err);
    return e.what();
}

std::string os_worded(int err) {
    switch (err) {
        case ENOSPC:
        case EDQUOT: return "The disk is full";
        case EACCES:
        case EPERM: return "The launcher isn't allowed to use that file or folder";
        case EROFS: return "That disk can't be written to";
        case ENAMETOOLONG: return "A file name is too long";
        case ENOENT: return "A file or folder isn't there anymore";
        case ENOTDIR: return "A file is where a folder should be";
        case EISDIR: return "A folder is where a file should be";
        case EEXIST:
        case ENOTEMPTY: return "Something of that name is already there";
        case EIO: return "The disk couldn't be read or written";
        default: return "A file couldn't be read or written";
    }
}

namespace {

// The errno a failure says: a failed system call's, or the one a CodedError kept.
int os_error_told(const std::exception& e) {
    if (const auto err = os_error_of(e)) return *err;
    const auto* coded = dynamic_cast<const CodedError*>(&e);
    return coded ? coded->os_error() : 0;
}

// The first errno of e and its causes that `pick` takes; 0 for none.
int os_error_where(const std::exception& e, bool (*pick)(int)) {
    // An errno that `pick` refuses doesn't stop the walk: with ENOENT outside and ENOSPC nested in
    // it, disk_full still finds the ENOSPC.
    if (const int err = os_error_told(e); err && pick(err)) return err;
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        return os_error_where(inner, pick);
    } catch (...) {
    }
    return 0;
}

int os_error_where(std::exception_ptr e, bool (*pick)(int)) {
    if (!e) return 0;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return os_error_where(ex, pick);
    } catch (...) {
        return 0;
    }
}

bool any_error(int) { return true; }
bool full_disk_error(int err) { return err == ENOSPC || err == EDQUOT; }

}  // namespace

int os_error_in(std::exception_ptr e) { return os_error_where(std::move(e), any_error); }

bool disk_full(const std::exception& e) { return os_error_where(e, full_disk_error) != 0; }

bool disk_full(std::exception_ptr e) { return os_error_where(std::move(e), full_disk_error) != 0; }

std::string no_space(std::string_view what) { return fmt::format("There isn't enough free disk space: {}", what); }

std::string shown(const std::exception& e) { return render(e, true); }

std::string shown(std::exception_ptr e) { return render(e, true); }

PanicHandler set_panic_handler(PanicHandler handler) {
    std::lock_guard lock(HANDLER_LOCK);
    PanicHandler old = std::exchange(handler_slot(), std::move(handler));
    // An empty slot is answered as default_panic, so the caller can call the result without
    // testing it.
    return old ? old : PanicHandler(default_panic);
}

void panic(const std::source_location& where, const std::string& message) {
    PanicHandler handler;
    {
        // The handler is copied under the lock and called after it is released, so it may itself
        // call panic or set_panic_handler without deadlock, and a replacement meanwhile doesn't
        // destroy the one running.
        std::lock_guard lock(HANDLER_LOCK);
        handler = handler_slot();
    }
    if (handler) handler(where, message);
    else default_panic(where, message);
}

}  // namespace errors
