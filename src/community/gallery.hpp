// The community gallery of the launcher service: themes, crosshairs and presets that players
// share. Nothing is kept here: the commands pass the page's requests on and hand the service's
// JSON answers back unchanged.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/cloud.hpp"
#include "core/jsonutil_value.hpp"

namespace gallery {

// The path when the page may read it: "/v1/gallery" alone or followed by "/" or "?", of plain
// characters, with dots and percent escapes only in the query. Else throws UserError.
std::string clean_path(std::string_view path);

struct Read {
    std::uint16_t status = 0;
    Json body;  // null when empty or not JSON
};
// The status and the body; throws UserError when the body couldn't be read whole.
Read read(const cloud::detail::Answer& answer);

// A request to the service with the player's token as a bearer and, when given, a JSON body. A
// 401 is sent once more with a new token; a second one throws UserError. Blocking.
Read send_signed_in(const std::string& method, std::string_view path, const std::optional<cloud::SortedJson>& body);

// The body of a 2xx answer; any other status throws UserError with the service's sentence
// (logged first for 500 and above, naming `label`, the request's path).
Json answer(std::string_view label, std::uint16_t status, const Json& body);

// The commands' work. Each throws UserError with the user's sentence. Blocking.
Json gallery_get(std::string_view path);
Json gallery_like(std::uint64_t id, bool like);
Json gallery_report(std::uint64_t id, std::string_view reason);
Json gallery_apply(std::uint64_t id);
Json gallery_download(std::uint64_t id);

}  // namespace gallery
