// The store: credit packs and the VIP package of the launcher service, paid on the payment
// provider's checkout pages in the user's browser. The launcher only shows the offer and opens
// the checkout link; nothing is kept here.
#pragma once
#include <string>
#include <string_view>

#include "core/jsonutil_fwd.hpp"

namespace store {

// A package id, trimmed: 1 to 64 ASCII letters, digits, "-" and "_". Else throws UserError.
std::string clean_id(std::string_view text);

// Whether a checkout link may be opened: a plain https link to the payment provider's checkout
// domain (or a host below it) or to the launcher service's own host.
bool checkout_url_ok(std::string_view link);

// The offer, or the offline offer when the service has no store. Throws UserError. Blocking.
Json store_get();
// Asks for a checkout link of the package and opens it in the browser; answers the link.
// Throws UserError. Blocking.
std::string store_checkout(std::string_view package_id);

}  // namespace store
