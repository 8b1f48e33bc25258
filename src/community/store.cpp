/*
 * Serves two page commands of the credit store: one hands over the offer, the other starts a
 * purchase. Each turns an HTTP status and a JSON body into either a value or a UserError. The
 * purchase path checks the package id, sends it signed in, checks the link that comes back, and
 * only then passes it to the browser. No state is kept between calls, and the static registration
 * object connects both functions to the command table.
 */
#include "community/store.hpp"

#include "account/cloud.hpp"
#include "account/me.hpp"
#include "community/gallery.hpp"
#include "core/commands.hpp"
#include "core/endpoints.hpp"
#include "core/errors.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "net/net_client.hpp"
#include "shell/opener.hpp"

namespace store {
namespace {

constexpr std::size_t STORE_ID_MAX = 64;
constexpr std::size_t STORE_LINK_MAX = 2048;
constexpr std::string_view STORE_UNEXPECTED = "The Quarven website sent an unexpected answer.";

[[noreturn]] void store_fail(std::string_view sentence, std::string_view code = {}) {
    throw errors::UserError(std::string(sentence), code);
}

bool store_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

void register_store_commands(commands::Table& table) {
    // The service's offer, passed through unread (or the offline offer in the same form).
    table.task("store_get", commands::page::social_api("storeGet"), [] { return store_get(); });
    table.task("store_checkout", commands::page::social_api("storeCheckout"), commands::Arg<std::string>{"packageId"},
               [](const std::string& package_id) { return store_checkout(package_id); });
}

const commands::Registration REG_STORE(register_store_commands);

}  // namespace

std::string clean_id(std::string_view text) {
    const std::string_view id = text::trim_unicode(text);
    // The empty test is needed because all_of is true for an empty range. The size counts bytes,
    // which equal characters for any id that passes. " vip_30 " gives "vip_30", while "vip 30"
    // throws.
    if (id.empty() || id.size() > STORE_ID_MAX || !std::all_of(id.begin(), id.end(), store_id_char))
        store_fail("That credit pack doesn't look right.");
    return std::string(id);
}

bool checkout_url_ok(std::string_view link) {
    static constexpr std::string_view SCHEME = "https://";
    if (!link.starts_with(SCHEME) || link.size() > STORE_LINK_MAX) return false;
    // The whole link is scanned, path and query included. Browsers read a backslash in an https
    // link as a slash, so one left in could make them see another host than the one compared
    // below.
    for (std::size_t i = 0; i < link.size();) {
        const char32_t c = text::next_codepoint(link, i);
        if (text::is_space(c) || text::is_control(c) || c == U'\\') return false;
    }
    const std::string_view rest = link.substr(SCHEME.size());
    const std::string host = text::ascii_lower(rest.substr(0, rest.find_first_of("/?#")));
    // User info or a port would make this text more than a bare host name, so either one refuses
    // the link.
    if (host.find_first_of("@:") != std::string::npos) return false;
    const std::string provider = text::ascii_lower(endpoints::host(endpoints::TEBEX_CHECKOUT));
    // The added dot demands a label boundary: for provider "p.q", "x.p.q" passes and "xp.q"
    // doesn't.
    if (host == provider || (host.size() > provider.size() && host.ends_with("." + provider))) return true;
    return host == text::ascii_lower(endpoints::host(endpoints::LAUNCHER_SERVICE));
}

Json store_get() {
    const gallery::Read got = gallery::read(cloud::detail::send(
        net::Request{.url = endpoints::url(endpoints::LAUNCHER_SERVICE, "/v1/store")}, cloud::UNREACHABLE));
    if (got.status >= 200 && got.status <= 299 && got.body.is_object()) return got.body;
    if (got.status >= 500) paths::log(fmt::format("Store: /v1/store answered {}", got.status));
    if (got.status == 404 || got.status == 405) {
        Json offline = Json::object();  // keys in this order
        offline["currency"] = "EUR";
        offline["online"] = false;
        offline["packages"] = Json::array();
        return offline;
    }
    // Reached when a success status came with a body that isn't an object. It must stay ahead of
    // me::refused, which would otherwise be given a success status.
    if (got.status >= 200 && got.status <= 299) store_fail(STORE_UNEXPECTED);
    store_fail(me::refused(got.status, got.body), me::refusal_code(got.status, got.body));
}

std::string store_checkout(std::string_view package_id) {
    const std::string id = clean_id(package_id);
    const gallery::Read got = gallery::send_signed_in("POST", "/v1/store/checkout", cloud::SortedJson{{"packageId", id}});
    if (got.status >= 200 && got.status <= 299) {
        // A success status can still carry an "error" text. It is reported as a 400, since the
        // real status says nothing of a refusal.
        if (cloud::detail::text_member(&got.body, "error")) store_fail(me::refused(400, got.body), me::refusal_code(400, got.body));
        const std::string* given = cloud::detail::text_member(&got.body, "url");
        // A missing "url" becomes an empty link, which checkout_url_ok refuses for lack of the
        // scheme, so it needs no branch of its own.
        const std::string link = given ? std::string(text::trim_unicode(*given)) : std::string();
        if (!checkout_url_ok(link)) {
            // The link stays out of the log: it may carry the buyer's checkout session.
            paths::log("Store: the checkout link wasn't a Tebex or Quarven https link; not opened");
            store_fail(STORE_UNEXPECTED);
        }
        if (!shell::opener().open_url(link))
            store_fail("Couldn't open your browser. Try again, or buy credits on the Quarven website.");
        return link;
    }
    if (got.status >= 500) paths::log(fmt::format("Store: checkout answered {}", got.status));
    // Every 2xx has returned or thrown by now, so this lifts statuses below 200 to 400, while 302,
    // 404 or 503 pass unchanged.
    const int status = got.status < 300 ? 400 : got.status;
    store_fail(me::refused(status, got.body), me::refusal_code(status, got.body));
}

}  // namespace store
