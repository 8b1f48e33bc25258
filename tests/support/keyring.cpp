/*
 * A run starts this same executable again through a shell, with a test filter and the keyring kind
 * in its environment, and collects its exit code and output. The child reads the kind back with
 * inside_keyring(). Both directions use the spellings of keyring_name(), so what is written is
 * what gets recognised.
 */
#include "support/keyring.hpp"

#include <cstdlib>
#include <filesystem>

#include "support/process.hpp"
#include "support/testkit.hpp"

namespace testkit {

std::string_view keyring_name(Keyring kind) {
    switch (kind) {
    case Keyring::login: return "login";
    case Keyring::session_only: return "session-only";
    case Keyring::no_bus: return "no-bus";
    }
    return "";
}

std::optional<Keyring> inside_keyring() {
    const char* v = std::getenv("QUARVEN_KEYRING");
    if (!v) return std::nullopt;
    for (const Keyring k : {Keyring::login, Keyring::session_only, Keyring::no_bus})
        if (keyring_name(k) == v) return k;
    return std::nullopt;
}

KeyringRun run_in_keyring(Keyring kind, const std::string& filter, std::map<std::string, std::string> env) {
    using namespace std::chrono_literals;
    // Numbers the home folders, so that several runs within one test don't share keyring files.
    static int runs = 0;
    const fs::path home = temp_root() / ("keyring-home-" + std::to_string(runs++));
    fs::create_directories(home);
    env["HOME"] = home.string();
    env["QUARVEN_KEYRING"] = std::string(keyring_name(kind));
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // The program path and the filter arrive as $0 and $1, so the shell doesn't parse their
    // characters as script.
    const std::string rerun = "exec \"$0\" --gtest_filter=\"$1\"";
    std::vector<std::string> argv;
    if (kind == Keyring::no_bus) {
        argv = {"/bin/sh", "-c", rerun, self, filter};
        // Points at a name in the new, empty home, so there is no socket to connect to.
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home / "no-bus").string();
    } else {
        const std::string daemon = kind == Keyring::login
                                       ? "echo -n pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null"
                                       : "gnome-keyring-daemon --start --components=secrets >/dev/null";
        argv = {"/usr/bin/dbus-run-session", "--", "sh", "-c", daemon + "; " + rerun, self, filter};
    }
    Process run(argv, env);
    KeyringRun out;
    out.code = run.wait(60s);
    out.output = run.out() + run.err();
    return out;
}

}  // namespace testkit
