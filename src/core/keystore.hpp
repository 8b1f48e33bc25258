// Where account secrets are kept: the Secret Service (through libsecret), the Linux
// counterpart of the system keychain.
#pragma once
#include "core/jsonutil.hpp"

namespace keystore {

// "system": a keyring that outlives the session holds them; "session": they last only until
// the user logs out (only the Secret Service's session keyring answers, or none does).
enum class Mode { system, session };
constexpr std::array<std::pair<Mode, std::string_view>, 2> json_texts(Mode) {
    return {{{Mode::system, "system"}, {Mode::session, "session"}}};
}

// Asks the Secret Service on the session bus; a blocking call.
Mode mode();

}  // namespace keystore
