#include "core/keystore.hpp"

#include <libsecret/secret.h>

namespace keystore {

Mode mode() {
    GError* err = nullptr;
    // The session bus must not end the program when it goes away; libsecret shares it.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err)) {
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_object_unref(bus);
    }
    g_clear_error(&err);
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
    if (!service) {
        g_clear_error(&err);
        return Mode::session;
    }
    // The default alias names the keyring that is kept on disk ("login" on most desktops);
    // the session keyring is always there and is lost at log-out.
    SecretCollection* kept =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err);
    g_clear_error(&err);
    g_object_unref(service);
    if (!kept) return Mode::session;
    g_object_unref(kept);
    return Mode::system;
}

}  // namespace keystore
