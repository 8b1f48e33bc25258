#include "core/keystore.hpp"

#include <libsecret/secret.h>

namespace keystore {
namespace {

// Items are matched by their attributes alone, whatever schema name stored them.
const SecretSchema SCHEMA = {
    "net.quarven.Launcher",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}}};

// libsecret's calls share one service connection; one call at a time keeps them apart. Taken
// last of all locks and held only for the call.
std::mutex CALLS;

std::mutex HOOK;
std::shared_ptr<test_hooks::Memory> MEMORY;

std::shared_ptr<test_hooks::Memory> memory() {
    std::lock_guard lock(HOOK);
    return MEMORY;
}

// The session bus must not end the program when it goes away; libsecret shares it.
void keep_process_on_bus_close() {
    GError* err = nullptr;
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err)) {
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_object_unref(bus);
    }
    g_clear_error(&err);
}

std::string take_error(GError*& err, std::string_view fallback) {
    std::string text = err && err->message && *err->message ? err->message : std::string(fallback);
    g_clear_error(&err);
    return text;
}

}  // namespace

Mode mode() {
    keep_process_on_bus_close();
    GError* err = nullptr;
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

std::expected<void, std::string> store(std::string_view entry, std::string_view secret) {
    if (auto mem = memory()) {
        std::lock_guard lock(mem->m);
        if (mem->fail_store) return std::unexpected(*mem->fail_store);
        mem->entries[std::string(entry)] = std::string(secret);
        return {};
    }
    // Asking for the default keyring where there is none would wait for a prompt to make one.
    const char* collection = mode() == Mode::system ? SECRET_COLLECTION_DEFAULT : SECRET_COLLECTION_SESSION;
    const std::string service = std::string(SERVICE), account = std::string(entry), value(secret);
    const std::string label = fmt::format("{}: {}", SERVICE, entry);
    std::lock_guard lock(CALLS);
    GError* err = nullptr;
    const gboolean ok = secret_password_store_sync(&SCHEMA, collection, label.c_str(), value.c_str(), nullptr, &err,
                                                   "service", service.c_str(), "account", account.c_str(), nullptr);
    if (!ok) return std::unexpected(take_error(err, "the Secret Service refused to store it"));
    return {};
}

std::expected<std::optional<std::string>, std::string> load(std::string_view entry) {
    if (auto mem = memory()) {
        std::lock_guard lock(mem->m);
        if (mem->fail_load) return std::unexpected(*mem->fail_load);
        const auto it = mem->entries.find(std::string(entry));
        if (it == mem->entries.end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }
    keep_process_on_bus_close();
    const std::string service = std::string(SERVICE), account = std::string(entry);
    std::lock_guard lock(CALLS);
    GError* err = nullptr;
    gchar* found = secret_password_lookup_sync(&SCHEMA, nullptr, &err, "service", service.c_str(), "account",
                                               account.c_str(), nullptr);
    if (err) {
        if (found) secret_password_free(found);
        return std::unexpected(take_error(err, "the Secret Service couldn't be read"));
    }
    if (!found) return std::optional<std::string>();
    std::optional<std::string> out{std::string(found)};
    secret_password_free(found);  // wipes it
    return out;
}

std::expected<void, std::string> forget(std::string_view entry) {
    if (auto mem = memory()) {
        std::lock_guard lock(mem->m);
        if (mem->fail_forget) return std::unexpected(*mem->fail_forget);
        mem->entries.erase(std::string(entry));
        return {};
    }
    keep_process_on_bus_close();
    const std::string service = std::string(SERVICE), account = std::string(entry);
    std::lock_guard lock(CALLS);
    GError* err = nullptr;
    secret_password_clear_sync(&SCHEMA, nullptr, &err, "service", service.c_str(), "account", account.c_str(), nullptr);
    if (err) return std::unexpected(take_error(err, "the Secret Service couldn't delete it"));
    return {};
}

namespace test_hooks {

std::shared_ptr<Memory> use_memory() {
    std::lock_guard lock(HOOK);
    MEMORY = std::make_shared<Memory>();
    return MEMORY;
}

void use_secret_service() {
    std::lock_guard lock(HOOK);
    MEMORY.reset();
}

}  // namespace test_hooks

}  // namespace keystore
