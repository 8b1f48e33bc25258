// Where account secrets are kept: the Secret Service (through libsecret), the Linux
// counterpart of the system keychain.
#pragma once
#include "core/jsonutil.hpp"

namespace keystore {

// "system": a keyring that outlives the session holds them; "session": they last only until
// the user logs out (only the Secret Service's session keyring answers, or none does).
enum class Mode { system, session };
void to_json(Json& j, const Mode& m);

// Asks the Secret Service on the session bus; a blocking call.
Mode mode();

}  // namespace keystore
