// A desktop service on a private session bus: one object, served from a thread of its own as
// another program would, owning a well-known name. Methods answer nothing; each call is told
// to `on_call` first. Header only: just the programs that use it link GIO.
#pragma once
#include <gio/gio.h>

#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <thread>

namespace testkit {

class DbusService {
public:
    using Call = std::function<void(std::string_view sender, std::string_view method, GVariant* params)>;
    using Property = std::function<GVariant*(std::string_view name)>;

    // Returns once serve has reported success or failure, so a caller can use the service as soon
    // as the object exists. Both callbacks run on the service thread, so state they share with the
    // test needs its own locking.
    DbusService(std::string address, std::string name, std::string path, std::string xml, Call on_call,
                Property on_property = {})
        : on_call_(std::move(on_call)), on_property_(std::move(on_property)) {
        std::promise<bool> ready;
        // The lambda borrows the arguments and the promise by reference. serve reads none of the
        // strings after it has reported through ready, which the wait on the next line depends on.
        thread_ = std::thread([&] { serve(address, name, path, xml, ready); });
        ready_ = ready.get_future().get();
    }
    ~DbusService() {
        // loop_ is null when setup failed; serve then ends by itself and the join is enough.
        if (loop_) g_main_loop_quit(loop_);
        thread_.join();
    }
    DbusService(const DbusService&) = delete;
    DbusService& operator=(const DbusService&) = delete;

    // Whether the object is served and the name owned.
    bool ready() const { return ready_; }

private:
    // Runs on the service thread. params still belongs to GIO, so an on_call that wants to keep it
    // must take a reference or copy what it needs.
    static void call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                     GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
        auto* me = static_cast<DbusService*>(self);
        if (me->on_call_) me->on_call_(sender ? sender : "", method, params);
        // A null value sends an empty reply, without which a caller waiting for an answer would
        // run into its timeout. It also gives up the invocation, so nothing may use it afterwards.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                              gpointer self) {
        auto* me = static_cast<DbusService*>(self);
        return me->on_property_ ? me->on_property_(name) : nullptr;
    }

    void serve(const std::string& address, const std::string& name, const std::string& path, const std::string& xml,
               std::promise<bool>& ready) {
        GMainContext* ctx = g_main_context_new();
        // GDBus delivers an object's calls to the context that is the thread's default at
        // registration. Without this push they would go to the global context, which the loop
        // below doesn't run.
        g_main_context_push_thread_default(ctx);
        GError* err = nullptr;
        GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
        static const GDBusInterfaceVTable vtable{call, property, nullptr, {}};
        // The checks run left to right, so node is read only when the XML parsed. Just the first
        // interface in the XML is served, and a registration id of 0 means failure.
        bool ok = conn && node &&
                  g_dbus_connection_register_object(conn, path.c_str(), node->interfaces[0], &vtable, this, nullptr, &err) > 0;
        if (ok) {
            GVariant* owned = g_dbus_connection_call_sync(
                conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", name.c_str(), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
            ok = owned != nullptr;
            if (owned) g_variant_unref(owned);
        }
        g_clear_error(&err);
        // Made before the promise is set, so that the destructor sees loop_ once the constructor
        // has returned.
        if (ok) loop_ = g_main_loop_new(ctx, FALSE);
        ready.set_value(ok);
        if (ok) g_main_loop_run(loop_);
        if (loop_) g_main_loop_unref(loop_);
        if (node) g_dbus_node_info_unref(node);
        if (conn) g_object_unref(conn);
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
    }

    Call on_call_;
    Property on_property_;
    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    bool ready_ = false;
};

}  // namespace testkit
