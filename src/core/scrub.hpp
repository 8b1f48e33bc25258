// Scrubbing of private facts out of text that leaves the machine or is handed to the user to
// share: user names in paths (error reports), sign-in secrets and identifiers (error
// reports and support logs) and the user's own names (support logs). One place, so both use
// the very same patterns.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace scrub {

// User names in paths become "~": first the home folder itself (as given, with "/" for "\",
// and with "\" doubled as in JSON text; letter case ignored; only when it is at least 4 bytes
// long after trailing separators are dropped), then the USERS, MAC_USERS and LINUX_HOME
// patterns.
std::string user_names(std::string_view text, const std::optional<std::string>& home);

// Access tokens (command-line, key-value and session forms), JWTs and UUIDs become "<token>"
// and "<uuid>".
std::string secrets(std::string_view text);

// The patterns of support logs in their order: the secrets, player names given as arguments
// or in "Setting user:" lines ("<player>"), user names in paths ("<you>"), and IPv4 and IPv6
// addresses that come with a port ("<ip>", the port kept).
std::string support_log(std::string_view text);

// One name (trimmed) becomes the placeholder wherever it stands alone, letter case ignored:
// its neighbours must not be ASCII letters, digits or "_". Two passes, so occurrences one
// character apart both go. Names shorter than 3 characters or starting with "<" stay.
std::string name(std::string_view text, std::string_view who, std::string_view placeholder);

}  // namespace scrub
