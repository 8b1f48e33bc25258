// Base64 over OpenSSL's codec, read strictly: only the canonical text of some bytes decodes,
// so a token or a stored value has exactly one spelling.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace base64 {

// The standard alphabet, padded with "=".
std::string encode(std::string_view bytes);

// The standard alphabet with its padding: a length that is a multiple of 4, "=" only at the
// end and only as much as needed, unused bits zero, no white space. Nothing otherwise.
std::optional<std::string> decode(std::string_view text);

// The URL-safe alphabet ("-" and "_" in place of "+" and "/") without padding, as JSON Web
// Tokens carry their parts; otherwise as strict as decode.
std::optional<std::string> decode_url(std::string_view text);

}  // namespace base64
