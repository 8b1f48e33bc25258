// Tests against a real Secret Service: the test program runs one of its tests again inside a
// private D-Bus session with gnome-keyring, or with no session bus at all. The re-run sees
// QUARVEN_KEYRING set to the kind it runs under.
#pragma once
#include <map>
#include <optional>
#include <string>

namespace testkit {

enum class Keyring {
    login,         // a login keyring, unlocked: the default collection exists
    session_only,  // the daemon runs but no login keyring was unlocked: only the session collection
    no_bus,        // no session bus, so no Secret Service
};

std::string_view keyring_name(Keyring kind);  // "login", "session-only", "no-bus"

// Inside a re-run: the kind it runs under.
std::optional<Keyring> inside_keyring();

struct KeyringRun {
    std::optional<int> code;  // nothing when it didn't end within a minute
    std::string output;       // standard output and error
};

// Runs this test program with --gtest_filter=`filter` under `kind`, with `env` added, and a
// fresh home folder in the current test's temporary folder.
KeyringRun run_in_keyring(Keyring kind, const std::string& filter, std::map<std::string, std::string> env = {});

}  // namespace testkit
