// Where account secrets are kept: the Secret Service (through libsecret), the Linux
// counterpart of the system keychain. One item per entry, found by the attributes
// service "QuarvenLauncher" and account = the entry's name.
#pragma once
#include <array>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/jsonutil_fwd.hpp"

namespace keystore {

inline constexpr std::string_view SERVICE = "QuarvenLauncher";

// "system": a keyring that outlives the session holds them; "session": they last only until
// the user logs out (only the Secret Service's session keyring answers, or none does).
enum class Mode { system, session };
constexpr std::array<std::pair<Mode, std::string_view>, 2> json_texts(Mode) {
    return {{{Mode::system, "system"}, {Mode::session, "session"}}};
}

// Asks the Secret Service on the session bus; a blocking call.
Mode mode();

// The entry operations: blocking calls that never throw; a failure comes back as the
// service's own text. Secrets are stored in the keyring that outlives the session when there
// is one (mode() "system"), else in the session keyring; without a Secret Service nothing is
// stored anywhere else.
std::expected<void, std::string> store(std::string_view entry, std::string_view secret);
// The stored text, or nothing when the entry doesn't exist.
std::expected<std::optional<std::string>, std::string> load(std::string_view entry);
// Deleting an entry that doesn't exist is no failure.
std::expected<void, std::string> forget(std::string_view entry);

namespace test_hooks {
// A keystore in memory in place of the Secret Service, with failures to order: a set text
// makes every call of that kind fail with it.
struct Memory {
    std::mutex m;
    std::map<std::string, std::string> entries;
    std::optional<std::string> fail_store, fail_load, fail_forget;
};
// From now on the entry operations use a fresh Memory (mode() still asks the service).
std::shared_ptr<Memory> use_memory();
// Back to the Secret Service.
void use_secret_service();
}  // namespace test_hooks

}  // namespace keystore
