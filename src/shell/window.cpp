/*
 * Shows the launcher's page in a GTK window over WebKit and links the two. open_display comes
 * first; then run() posts State::create to the main loop, which builds the web context, the view
 * and the window and loads the page through the app's own scheme. The page's commands enter at
 * on_invoke, go to the PageLink and come back through MainPoster, while events leave through emit
 * as scripts run in the page. The widgets belong to the main thread, so work from other threads
 * has to be posted. Once the loop ends, MainPoster refuses new closures and drops those still
 * waiting.
 */
#include "shell/window.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <climits>
#include <map>
#include <csignal>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "core/paths.hpp"
#include "shell/indicator.hpp"
#include "shell/local_files.hpp"
#include "shell/page_link.hpp"

namespace shell {
namespace {

constexpr const char* APP_SCHEME = "quarven";
constexpr const char* APP_ORIGIN = "quarven://app/";
constexpr const char* ASSET_PREFIX = "asset://localhost/";

// "text/html; charset=utf-8" gives "text/html". Without a semicolon find() answers npos and substr
// keeps the whole text.
std::string mime_only(const std::string& type) {
    return type.substr(0, type.find(';'));
}

// Answers a scheme request with status 200. WebKit may read the stream after this function has
// returned, so the bytes live on the heap, owned by the GBytes, and go when the last reference to
// it does.
void finish_bytes(WebKitURISchemeRequest* req, std::string bytes, const std::string& type, const std::string& csp) {
    auto* kept = new std::string(std::move(bytes));
    GBytes* gbytes = g_bytes_new_with_free_func(kept->data(), kept->size(),
                                                [](gpointer p) { delete static_cast<std::string*>(p); }, kept);
    // The stream and the response take their own references, so the three unrefs at the end only
    // drop the ones held here.
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
    webkit_uri_scheme_response_set_content_type(resp, mime_only(type).c_str());
    webkit_uri_scheme_response_set_status(resp, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // These headers replace the response's own, so the type goes in here too.
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    // An empty policy sends no header at all, which is how asset files are answered.
    if (!csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(stream);
    g_bytes_unref(gbytes);
}

// WebKit takes its own copy of the error, so this one is freed here.
void finish_error(WebKitURISchemeRequest* req, GIOErrorEnum code, const std::string& message) {
    GError* err = g_error_new_literal(G_IO_ERROR, code, message.c_str());
    webkit_uri_scheme_request_finish_error(req, err);
    g_error_free(err);
}

// True for a drag from another program that offers a file list. A source widget exists only when
// the drag began inside this program.
bool offers_files(GdkDragContext* drag) {
    // Drags that start in the page itself (a link, a picture) stay the page's own.
    if (gtk_drag_get_source_widget(drag)) return false;
    // Atoms are interned, one value for each name, so comparing them is enough to find the target.
    const GdkAtom uris = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = gdk_drag_context_list_targets(drag); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uris) return true;
    return false;
}

// Main thread only. The pixbuf shares the picture's pixels; GTK keeps it until the clipboard
// changes hands and makes the formats other programs ask for from it.
std::expected<void, std::string> set_clipboard_image(std::shared_ptr<const Image> image) {
    // Counted in 64 bits so that a large width can't wrap. A 100 x 50 picture has a stride of 400
    // and must bring exactly 20000 bytes. As stride and height are both held to INT_MAX, their
    // product can't overflow, and the casts to int further down keep their values.
    const std::uint64_t stride = std::uint64_t{image->width} * 4;
    if (image->width == 0 || image->height == 0 || stride > INT_MAX || image->height > INT_MAX ||
        image->rgba.size() != stride * image->height)
        return std::unexpected("the picture's size doesn't match its pixels");
    GdkDisplay* display = gdk_display_get_default();
    GtkClipboard* board = display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
    if (!board) return std::unexpected("no clipboard on this display");
    // The bytes aren't copied. A shared_ptr on the heap keeps the picture alive for as long as GTK
    // holds the GBytes, and the free function deletes that pointer, not the pixels directly.
    GBytes* pixels = g_bytes_new_with_free_func(image->rgba.data(), image->rgba.size(),
                                                [](gpointer p) { delete static_cast<std::shared_ptr<const Image>*>(p); },
                                                new std::shared_ptr<const Image>(image));
    GdkPixbuf* picture = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image->width),
                                                   static_cast<int>(image->height), static_cast<int>(stride));
    // The pixbuf holds its own reference. When none was made, this was the last one and the
    // picture's share is released before the error goes back.
    g_bytes_unref(pixels);
    if (!picture) return std::unexpected("GTK couldn't make a picture of that size");
    gtk_clipboard_set_image(board, picture);
    g_object_unref(picture);
    return {};
}

// The closures posted to the main loop and not yet run. Shared with the answers of commands
// still on their way, which can come after the window has gone.
class MainPoster : public std::enable_shared_from_this<MainPoster> {
public:
    // False once the loop has ended.
    bool post(std::function<void()> fn) {
        // What one idle source owns. The shared_ptr keeps the mutex and the set alive until the
        // destroy function is done with them, even when the window has gone by then.
        struct Posted {
            std::shared_ptr<MainPoster> poster;
            std::function<void()> fn;
            guint id = 0;
        };
        // Held until the source is listed: its destroy function, which may already run on the
        // main thread, takes the lock before it unlists it.
        std::lock_guard lock(m_);
        // The closure is then dropped without running, so a caller that handed over raw references
        // must release them itself, as on_invoke does.
        if (ended_) return false;
        auto* posted = new Posted{shared_from_this(), std::move(fn)};
        // Idle sources normally run at a lower priority; the default one puts these closures ahead
        // of redraws and other idle work.
        posted->id = g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                // Runs once: G_SOURCE_REMOVE makes GLib drop the source and call the destroy
                // function below, which also serves sources that end() removes before they ran.
                static_cast<Posted*>(p)->fn();
                return G_SOURCE_REMOVE;
            },
            posted, [](gpointer p) {
                auto* done = static_cast<Posted*>(p);
                {
                    // The lock also guards done->id: post() writes it while holding the lock, so
                    // by the time it is taken here the id is set and listed.
                    std::lock_guard unlist(done->poster->m_);
                    done->poster->waiting_.erase(done->id);
                }
                // Outside the lock on purpose. Deleting destroys the closure, whose captures may
                // do anything in their destructors, even post again, and may drop the last
                // reference to the poster and its mutex.
                delete done;
            });
        waiting_.insert(posted->id);
        return true;
    }

    // Closures still waiting when the loop has ended would run on a later loop, against a
    // window that may be gone, or hold what they captured until the program ends: they go.
    void end() {
        // The ids are swapped out under the lock and removed after it is released, because each
        // destroy function takes the same non-recursive mutex. Its erase then finds an empty set
        // and does nothing. A second call, from ~Window after run(), has nothing left to remove.
        std::set<guint> waiting;
        {
            std::lock_guard lock(m_);
            ended_ = true;
            waiting.swap(waiting_);
        }
        // Each removal frees its closure through the source's destroy function.
        for (const guint id : waiting) g_source_remove(id);
    }

private:
    // Guards ended_, waiting_ and the id inside each Posted.
    std::mutex m_;
    // Goes from false to true once and never back.
    bool ended_ = false;
    // GLib source ids of the closures that are queued and not yet destroyed.
    std::set<guint> waiting_;
};

}  // namespace

// Starts GTK and answers whether there is a display to use. It has to succeed before any window is
// made.
bool open_display() {
    const char* x = std::getenv("DISPLAY");
    const char* wl = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as missing, and with neither one GTK isn't touched.
    if ((!x || !*x) && (!wl || !*wl)) return false;
    // Without a GPU the window never draws with GL, yet GDK's probe of the GL visuals loads
    // Mesa's software renderer (and LLVM with it) before the window can map. GDK reads the
    // setting once, here; it is then emptied, not removed (a removal shifts the environment
    // under threads that read it), so the programs the launcher starts don't take it on.
    const char* gl = std::getenv("GDK_GL");
    // With GPU compositing the probe is wanted, and a GDK_GL the user has set to something is left
    // exactly as it is.
    const bool probe_gl = gpu_compositing() || (gl && *gl);
    if (!probe_gl) ::setenv("GDK_GL", "disable", 1);
    // Unlike gtk_init, this reports failure instead of ending the program.
    const bool opened = gtk_init_check(nullptr, nullptr);
    if (!probe_gl) ::setenv("GDK_GL", "", 1);
    return opened;
}

// Signal handlers, scheme handlers and plugin commands hold this object as a raw pointer, so it
// must stay at one address and outlive the widgets. Window keeps it behind a unique_ptr and
// destroys the GTK window before letting go of it.
struct Window::State {
    State(const ShellContext& c, Window& self)
        : ctx(c), owner(self), link(c, self) {
        // Runs before there is a window or a view. The commands capture `this` and read both
        // members when called, so they see the widgets create() makes later.
        add_native_commands(link.plugins());
    }

    // Only referred to: the context has to outlive the window. The pixels of its icon are borrowed
    // too.
    const ShellContext& ctx;
    Window& owner;
    PageLink link;
    // Null until create() has run, so code that can run earlier tests it. Once the view is packed
    // into the window, destroying the window takes the view along.
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // Shared because command answers capture it alone, not the State, and may arrive after the
    // State is gone.
    std::shared_ptr<MainPoster> poster = std::make_shared<MainPoster>();
    // Written by exit() before it queues the end of the loop, read by run() after the loop has
    // ended.
    std::atomic<int> code{0};
    // Makes the first exit() the one that counts.
    std::atomic<bool> quitting{false};
    // Trays by id. std::less<> lets a string_view be looked up without building a string.
    std::map<std::string, std::unique_ptr<Indicator>, std::less<>> trays;
    std::vector<std::function<void(WindowEvent)>> window_events;
    bool file_drag = false;  // an outside drag with files is over the page
    bool dropping = false;   // its files were asked for

    // Whether the view shows a page of the app at this moment; false before the view exists or
    // while it has no address. Each command call passes the answer on to the PageLink.
    bool local_page() const {
        const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
        return uri && g_str_has_prefix(uri, APP_ORIGIN);
    }

    // --- page requests

    static void on_app_scheme(WebKitURISchemeRequest* req, gpointer self) {
        auto* st = static_cast<State*>(self);
        const std::string uri = webkit_uri_scheme_request_get_uri(req);
        if (!uri.starts_with(APP_ORIGIN)) return finish_error(req, G_IO_ERROR_NOT_FOUND, "Not found");
        auto file = resolve_page_path(st->ctx.files, webkit_uri_scheme_request_get_path(req));
        if (!file) return finish_error(req, G_IO_ERROR_NOT_FOUND, "Not found");
        // The page's policy travels as a header with each file served, not just with the first
        // document.
        finish_bytes(req, std::move(file->bytes), file->content_type, st->ctx.security.contentSecurityPolicy);
    }

    static void on_asset_scheme(WebKitURISchemeRequest* req, gpointer self) {
        auto* st = static_cast<State*>(self);
        std::string_view uri = webkit_uri_scheme_request_get_uri(req);
        // An address with another host leaves an empty path.
        std::string_view encoded = uri.starts_with(ASSET_PREFIX) ? uri.substr(std::string_view(ASSET_PREFIX).size()) : "";
        if (const auto q = encoded.find_first_of("?#"); q != std::string_view::npos) encoded = encoded.substr(0, q);
        auto bytes = st->ctx.security.assetProtocol ? read_local_file(st->ctx.security.assetScope, encoded) : std::nullopt;
        // A protocol that is off, and any path read_local_file gives nothing for, end in the same
        // error. The text names the decoded path, or the raw one when it doesn't decode.
        if (!bytes)
            return finish_error(req, G_IO_ERROR_PERMISSION_DENIED,
                                local_file_refusal(percent_decode(encoded).value_or(std::string(encoded))));
        finish_bytes(req, std::move(*bytes), "image/png", "");
    }

    // --- commands

    static gboolean on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
        // Called on the main thread for each message the page posts to "invoke". The command may
        // finish later and on another thread, so what the answer needs is captured here and the
        // page is answered from a posted closure.
        auto* st = static_cast<State*>(self);
        char* json = jsc_value_to_json(value, 0);
        // A view into json, so reading the call and measuring its size both come before the
        // g_free.
        const std::string_view message = json ? json : "null";
        auto call = read_call(message);
        const bool large = message.size() >= LARGE_CALL_BYTES;
        g_free(json);
        if (!call) {
            webkit_script_message_reply_return_error_message(reply, "Malformed command call");
            if (large) give_back_memory();
            // TRUE tells WebKit that the reply is taken care of, either at once or later through
            // the reference kept below.
            return TRUE;
        }
        // WebKit's own hold on the value and the reply ends with this handler. The two references
        // taken here keep the script context and the reply usable until the answer is delivered,
        // or until posting it is refused.
        JSCContext* jsctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
        webkit_script_message_reply_ref(reply);
        st->link.call(st->ctx.window.label, st->local_page(), call->cmd, std::move(call->args),
                      [poster = st->poster, reply, jsctx, large](commands::Answer a) {
                          // Mutable so that the stored answer can be moved out when the closure
                          // runs.
                          auto answer = [reply, jsctx, large, a = std::move(a)]() mutable {
                              bool give_back = large;
                              {
                                  // Moved into an inner scope so that the answer and its text are
                                  // already destroyed when give_back_memory() runs at the end.
                                  const commands::Answer got = std::move(a);
                                  if (got) {
                                      // A success goes to the page as JSON text inside a
                                      // JavaScript string. With `replace`, bytes that aren't valid
                                      // UTF-8 become the replacement character, where the default
                                      // handler would throw inside a GLib callback.
                                      const std::string text = got->dump(-1, ' ', false, Json::error_handler_t::replace);
                                      // A small call can have a large answer, so either of them is
                                      // reason enough to hand memory back.
                                      give_back = give_back || text.size() >= LARGE_CALL_BYTES;
                                      JSCValue* v = jsc_value_new_string(jsctx, text.c_str());
                                      webkit_script_message_reply_return_value(reply, v);
                                      g_object_unref(v);
                                  } else if (got.code.empty()) {
                                      // Without a code the page's promise is rejected with the
                                      // message.
                                      webkit_script_message_reply_return_error_message(reply, got.error().c_str());
                                  } else {
                                      // A failure with a code comes as an object: an answer is always a text.
                                      const std::string text = Json{{"error", got.error()}, {"code", got.code}}
                                                                   .dump(-1, ' ', false, Json::error_handler_t::replace);
                                      // Built from JSON, so the page receives a real object and
                                      // can tell it from the string of a success.
                                      JSCValue* v = jsc_value_new_from_json(jsctx, text.c_str());
                                      webkit_script_message_reply_return_value(reply, v);
                                      g_object_unref(v);
                                  }
                              }
                              webkit_script_message_reply_unref(reply);
                              g_object_unref(jsctx);
                              if (give_back) give_back_memory();
                          };
                          // Refused once the loop has ended. Nobody is left to answer, so only the
                          // two references are given back.
                          if (!poster->post(answer)) {
                              webkit_script_message_reply_unref(reply);
                              g_object_unref(jsctx);
                          }
                      });
        return TRUE;
    }

    // Plugin commands of the window, the web view and the dialogs; calls arrive on the main
    // thread, where these answer.
    void add_native_commands(commands::Table& t) {
        t.immediate("plugin:window|is_maximized",
                    [this] { return static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(window))); });
        t.immediate("plugin:window|is_minimized", [this] {
            // Before the window is realized it has no GdkWindow, and it counts as not minimized.
            GdkWindow* gw = gtk_widget_get_window(window);
            return gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED);
        });
        t.immediate("plugin:window|is_visible", [this] { return static_cast<bool>(gtk_widget_get_visible(window)); });
        t.immediate("plugin:window|inner_size", [this] {
            // The view's own area, not the window's, so a frame around the page isn't counted.
            GtkAllocation a;
            gtk_widget_get_allocation(GTK_WIDGET(view), &a);
            return InnerSize{.width = a.width, .height = a.height};
        });
        t.immediate("plugin:window|title", [this] {
            // GTK answers null for a window without a title, and a std::string can't be built from
            // that.
            return std::string(gtk_window_get_title(GTK_WINDOW(window)) ? gtk_window_get_title(GTK_WINDOW(window)) : "");
        });
        t.immediate("plugin:window|minimize", [this] { gtk_window_iconify(GTK_WINDOW(window)); });
        t.immediate("plugin:window|maximize", [this] { gtk_window_maximize(GTK_WINDOW(window)); });
        t.immediate("plugin:window|unmaximize", [this] { gtk_window_unmaximize(GTK_WINDOW(window)); });
        // Decides from the window's state at the time of the call; two command names share it.
        const auto toggle = [this] {
            if (gtk_window_is_maximized(GTK_WINDOW(window))) gtk_window_unmaximize(GTK_WINDOW(window));
            else gtk_window_maximize(GTK_WINDOW(window));
        };
        t.immediate("plugin:window|toggle_maximize", toggle);
        t.immediate("plugin:window|internal_toggle_maximize", toggle);
        // Takes the same path as the user closing the window: GTK sends delete-event, whose
        // handler ends the program with code 0.
        t.immediate("plugin:window|close", [this] { gtk_window_close(GTK_WINDOW(window)); });
        // Showing alone leaves an already visible window where it is; presenting also asks for it
        // to be raised and focused.
        const auto show = [this] {
            gtk_widget_show(window);
            gtk_window_present(GTK_WINDOW(window));
        };
        t.immediate("plugin:window|show", show);
        t.immediate("plugin:window|set_focus", show);
        t.immediate("plugin:window|hide", [this] { gtk_widget_hide(window); });
        t.immediate("plugin:window|start_dragging", [this] { start_dragging(); });
        t.immediate("plugin:webview|set_webview_zoom", Loose<double>{"value"}, [this](std::optional<double> value) {
            // No value, zero and negative values are all refused with the same message before
            // WebKit sees them.
            if (!value || *value <= 0) throw errors::UserError("The zoom value is missing.");
            webkit_web_view_set_zoom_level(view, *value);
        });
        // The chooser's options, read where it is made. It answers null when cancelled, else a
        // path, or a list of them when the options allow several: a shape that depends on them.
        const auto file = [this](bool save) {
            // file(false) makes the handler for opening and file(true) the one for saving. The
            // reply is moved along, as the dialog outlives this call.
            return [this, save](const Json& options, commands::Reply<Json> reply) {
                file_dialog(save, options, std::move(reply));
            };
        };
        const commands::Or<Json> options{"options", Json::object()};
        t.later("plugin:dialog|open", options, file(false));
        t.later("plugin:dialog|save", options, file(true));
        t.later("plugin:dialog|message", commands::Opt<std::string>{"message"}, commands::Opt<std::string>{"title"},
                [this](const std::optional<std::string>& message, const std::optional<std::string>& title,
                       commands::Reply<bool> reply) {
                    message_dialog(message.value_or(""), title.value_or(""), std::move(reply));
                });
    }

    // Hands the move to the window manager for a page that draws its own title bar. Without a seat
    // or a pointer nothing happens.
    void start_dragging() {
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return;
        gint x = 0, y = 0;
        // Root-window coordinates, which is what the move call expects.
        gdk_device_get_position(pointer, nullptr, &x, &y);
        // Button 1 is the left one. The page's call brings no event, so there is no better
        // timestamp than the current time.
        gtk_window_begin_move_drag(GTK_WINDOW(window), 1, x, y, GDK_CURRENT_TIME);
    }

    // Opens a native chooser and returns at once; the response handler answers later. The reply is
    // tied to the dialog's lifetime.
    void file_dialog(bool save, const Json& options, commands::Reply<Json> reply) {
        // Json::value throws when the options aren't an object or a flag isn't a boolean. Reading
        // the flags first means no dialog exists yet at that point.
        const bool directory = options.value("directory", false);
        const bool multiple = options.value("multiple", false);
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            nullptr, GTK_WINDOW(window),
            save ? GTK_FILE_CHOOSER_ACTION_SAVE : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
            nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        // A save chooser can name only one file, so `multiple` is ignored there, and the same test
        // sets the shape of the answer below.
        gtk_file_chooser_set_select_multiple(chooser, !save && multiple);
        if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        // An entry such as {"name": "Pictures", "extensions": ["png", "jpg"]} becomes one filter
        // with the patterns "*.png" and "*.jpg". Extensions that aren't strings are skipped.
        if (const auto it = options.find("filters"); it != options.end() && it->is_array()) {
            for (const auto& f : *it) {
                GtkFileFilter* filter = gtk_file_filter_new();
                gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
                for (const auto& ext : f.value("extensions", Json::array()))
                    if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
                // The chooser takes over the new filter's floating reference, so there is nothing
                // to unref.
                gtk_file_chooser_add_filter(chooser, filter);
            }
        }
        // Used for saving only, where it fills in the name field.
        if (const auto it = options.find("defaultPath"); save && it != options.end() && it->is_string())
            gtk_file_chooser_set_current_name(chooser, it->get<std::string>().c_str());
        auto* pending = new commands::Reply<Json>(std::move(reply));
        // Attached to the dialog, so the reply is deleted when the dialog is finalized, after it
        // has been called.
        g_object_set_data_full(G_OBJECT(dialog), "respond", pending,
                               [](gpointer p) { delete static_cast<commands::Reply<Json>*>(p); });
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer multi) {
                             auto* r = static_cast<commands::Reply<Json>*>(g_object_get_data(G_OBJECT(d), "respond"));
                             // Stays null for a cancelled or closed chooser.
                             Json answer = nullptr;
                             if (response == GTK_RESPONSE_ACCEPT) {
                                 GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                                 Json list = Json::array();
                                 for (GSList* l = files; l; l = l->next) {
                                     // The JSON string is a copy, so the name GTK allocated can be
                                     // freed right after it.
                                     list.push_back(static_cast<char*>(l->data));
                                     g_free(l->data);
                                 }
                                 g_slist_free(files);
                                 // With `multiple` the answer is a list even for one choice,
                                 // ["/a/b.png"]; without it, the plain text "/a/b.png".
                                 if (GPOINTER_TO_INT(multi)) answer = list;
                                 else if (!list.empty()) answer = list[0];
                             }
                             (*r)(answer);
                             // A native dialog is no widget and isn't owned by GTK's window list.
                             // This drops the creator's reference and with it the reply, so it
                             // must follow the call.
                             g_object_unref(d);
                         }),
                         GINT_TO_POINTER(!save && multiple));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }

    void message_dialog(const std::string& text, const std::string& title, commands::Reply<bool> reply) {
        // The text goes in through "%s", so a percent sign in it is shown and not read as a
        // format.
        GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                                   GTK_BUTTONS_OK, "%s", text.c_str());
        if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        auto* pending = new commands::Reply<bool>(std::move(reply));
        // Any response answers true, closing the dialog included, since there is nothing to
        // choose. The handler owns the reply and deletes it after the call.
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer p) {
                             auto* r = static_cast<commands::Reply<bool>*>(p);
                             (*r)(true);
                             delete r;
                             gtk_widget_destroy(GTK_WIDGET(d));
                         }),
                         pending);
        gtk_widget_show(dialog);
    }

    // --- navigation

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
        // Links and scripts that ask for a new window are refused here; the view's "create"
        // handler covers the same ground by making no view.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // The page may move only within the app's own origin. An address that is missing or
            // lies elsewhere is dropped and the current page stays.
            if (!uri || !g_str_has_prefix(uri, APP_ORIGIN)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
        // FALSE leaves the decision to WebKit, both for app navigations and for the remaining
        // decision types.
        return FALSE;
    }

    // Files dragged onto the window are the page's to take, with their paths: the shell
    // answers the drag itself and tells the page.
    static gboolean on_drag_motion(GtkWidget*, GdkDragContext* drag, gint x, gint y, guint time, gpointer self) {
        auto* st = static_cast<State*>(self);
        // FALSE leaves other drags to WebKit's own handling.
        if (!offers_files(drag)) return FALSE;
        // Needed on each motion: it tells the source that a drop would be taken here, as a copy.
        gdk_drag_status(drag, GDK_ACTION_COPY, time);
        // The paths stay empty until the drop, as the file list is only asked for then. The
        // position is relative to the view.
        Json payload = {{"paths", Json::array()}, {"position", {{"x", x}, {"y", y}}}};
        // The first motion of a drag is sent as drag-enter, the following ones as drag-over, until
        // a leave clears the flag.
        st->owner.emit(st->file_drag ? "window://drag-over" : "window://drag-enter", payload);
        st->file_drag = true;
        return TRUE;
    }

    // GTK also emits drag-leave just before a drop, so the page sees drag-leave and then
    // drag-drop. That is why the drop relies on `dropping` and not on `file_drag`.
    static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self) {
        auto* st = static_cast<State*>(self);
        if (!st->file_drag) return;
        st->file_drag = false;
        st->owner.emit("window://drag-leave", nullptr);
    }

    static gboolean on_drag_drop(GtkWidget* w, GdkDragContext* drag, gint, gint, guint time, gpointer self) {
        if (!offers_files(drag)) return FALSE;
        static_cast<State*>(self)->dropping = true;
        // Only a request: the list arrives later in on_drag_data, and `dropping` marks it as the
        // one asked for here.
        gtk_drag_get_data(w, drag, gdk_atom_intern_static_string("text/uri-list"), time);
        return TRUE;
    }

    static void on_drag_data(GtkWidget* w, GdkDragContext* drag, gint x, gint y, GtkSelectionData* data, guint,
                             guint time, gpointer self) {
        auto* st = static_cast<State*>(self);
        // Data that WebKit itself asked for passes through to its own handler.
        if (!st->dropping) return;
        st->dropping = false;
        std::vector<std::string> uris;
        // Null when the data holds no list of addresses; the drop is then reported with whatever
        // dropped_paths makes of an empty list.
        if (gchar** list = gtk_selection_data_get_uris(data)) {
            for (gchar** u = list; *u; ++u) uris.emplace_back(*u);
            g_strfreev(list);
        }
        Json payload = {{"paths", dropped_paths(uris)}, {"position", {{"x", x}, {"y", y}}}};
        st->owner.emit("window://drag-drop", payload);
        // Success, and no deletion: the source keeps its files.
        gtk_drag_finish(drag, TRUE, FALSE, time);
        // WebKit's own handler runs after the connected ones, so stopping the signal keeps it from
        // handling the same drop again.
        g_signal_stop_emission_by_name(w, "drag-data-received");
    }

    // Connected to the view, whose default handling of these signals comes after connected
    // handlers and is skipped when they answer TRUE.
    void watch_file_drops() {
        g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), this);
        g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), this);
        g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), this);
        g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), this);
    }

    // The page draws the window's one title bar. A title-bar widget makes GTK draw the frame
    // itself (resize edges and shadow) and tell the window manager to draw none; kept hidden,
    // it takes no room, so the page reaches the window's top edge.
    static void use_page_title_bar(GtkWindow* win) {
        GtkWidget* bar = gtk_header_bar_new();
        // create() calls gtk_widget_show_all, which would otherwise reveal the bar.
        gtk_widget_set_no_show_all(bar, TRUE);
        gtk_window_set_titlebar(win, bar);
    }

    // The desktop's button layout (GTK's "gtk-decoration-layout", e.g. "menu:minimize,maximize,close"),
    // read by the page's title bar before its own scripts run.
    static void tell_window_controls(WebKitUserContentManager* ucm) {
        gchar* layout = nullptr;
        g_object_get(gtk_settings_get_default(), "gtk-decoration-layout", &layout, nullptr);
        // JSON's quoting doubles as JavaScript's: "menu:close" gives
        // window.__quarvenWindowControls="menu:close"; and a missing layout gives "". With
        // ASCII-only output no character of the setting can end the string early.
        const std::string script =
            "window.__quarvenWindowControls=" + Json(layout ? layout : "").dump(-1, ' ', true, Json::error_handler_t::replace) + ";";
        g_free(layout);
        WebKitUserScript* user = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, user);
        webkit_user_script_unref(user);
    }

    // The web context: where the page keeps its data, the app's own schemes, and the languages.
    WebKitWebContext* make_web_context() {
        const std::string data = paths::data_dir().string();
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", (data + "/webview").c_str(), "base-cache-directory", (data + "/webview-cache").c_str(),
            nullptr);
        WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        // The handlers receive this State as their data, with no destroy function, as the context
        // doesn't own it.
        webkit_web_context_register_uri_scheme(web, APP_SCHEME, on_app_scheme, this, nullptr);
        webkit_web_context_register_uri_scheme(web, "asset", on_asset_scheme, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
        // Makes both schemes count as secure origins, so WebKit doesn't hold back what it keeps
        // for such pages or treat assets in them as mixed content.
        webkit_security_manager_register_uri_scheme_as_secure(security, APP_SCHEME);
        webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
        // "Automatic" in the page follows the desktop's languages, not WebKit's own default.
        std::vector<std::string> names;
        for (const gchar* const* n = g_get_language_names(); n && *n; ++n) names.emplace_back(*n);
        const auto languages = preferred_languages(names);
        // With no usable language WebKit keeps its default.
        if (!languages.empty()) {
            std::vector<const gchar*> list;
            // The array borrows the strings and ends in a null pointer, so `languages` has to live
            // until the call is made.
            for (const auto& l : languages) list.push_back(l.c_str());
            list.push_back(nullptr);
            webkit_web_context_set_preferred_languages(web, list.data());
        }
        return web;
    }

    void make_view(WebKitWebContext* web, WebKitUserContentManager* ucm) {
        // Both objects are construct-only properties, so they can't be set on a finished view. The
        // view takes its own references and the creators' ones are dropped right after.
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", ucm, nullptr));
        g_object_unref(web);
        g_object_unref(ucm);
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_enable_javascript(settings, TRUE);
        webkit_settings_set_enable_developer_extras(settings, ctx.window.devtools);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
        webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
        if (!gpu_compositing())
            webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        const auto& bg = ctx.window.background;
        // From 0-255 to GDK's 0-1: 51 becomes 0.2. WebKit paints this colour until the page draws
        // its own background.
        const GdkRGBA rgba{bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, bg.a / 255.0};
        webkit_web_view_set_background_color(view, &rgba);
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                             return nullptr;
                         }),
                         nullptr);
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer self) {
                             // A newly committed page, a reload included, has registered nothing
                             // yet. Forgetting the old page's listeners keeps emit() from sending
                             // events nobody there asked for.
                             if (ev == WEBKIT_LOAD_COMMITTED) static_cast<State*>(self)->link.forget_listeners();
                         }),
                         this);
        // The web process ending must not leave an empty window: load the page again.
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer) {
                             paths::log("The page's web process ended; loading the page again");
                             webkit_web_view_reload(v);
                         }),
                         nullptr);
    }

    void make_window(bool page_bar) {
        const auto& bg = ctx.window.background;
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* win = GTK_WINDOW(window);
        gtk_window_set_default_size(win, static_cast<int>(ctx.window.width), static_cast<int>(ctx.window.height));
        // The minimum is set on the view, so it holds for the page itself. The view must therefore
        // exist before this function runs.
        gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<int>(ctx.window.minWidth),
                                    static_cast<int>(ctx.window.minHeight));
        gtk_window_set_position(win, GTK_WIN_POS_CENTER);
        gtk_window_set_resizable(win, ctx.window.resizable);
        gtk_window_set_decorated(win, ctx.window.decorations);
        if (page_bar) use_page_title_bar(win);
        // After the title bar: setting one clears the window's title.
        gtk_window_set_title(win, ctx.window.title.c_str());
        gtk_window_set_deletable(win, ctx.window.closable);
        // 32 x 32 pixels of four bytes, 4096 in all; with any other size the window gets no icon.
        if (ctx.windowIcon.size() == 32 * 32 * 4) {
            GdkPixbuf* icon = gdk_pixbuf_new_from_data(ctx.windowIcon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
                                                       nullptr, nullptr);
            gtk_window_set_icon(win, icon);
            g_object_unref(icon);
        }
        // The window and its frame in the page's colour. Without a compositor GTK draws the frame
        // solid, in its theme's light border colours around the dark page: here the frame (its
        // resize edge) is the page's colour instead; with one, the shadow stays the theme's.
        GtkCssProvider* css = gtk_css_provider_new();
        const std::string colour = fmt::format("#{:02x}{:02x}{:02x}", bg.r, bg.g, bg.b);
        // Doubled braces stand for single ones in fmt, and {0} puts the one colour in each place.
        // A background of 18, 18, 24 gives #121218.
        const std::string rules = fmt::format(
            "window {{ background-color: {0}; }}\n"
            "window.solid-csd decoration {{ background-color: {0}; border-color: {0}; box-shadow: inset 0 0 0 4px {0}; }}",
            colour);
        gtk_css_provider_load_from_data(css, rules.c_str(), -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
        g_signal_connect(window, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* ev, gpointer self) -> gboolean {
                             // The mask says what changed, so this fires both on minimizing and on
                             // coming back. The callbacks run while the list is walked, so they
                             // must not register another one.
                             if (ev->changed_mask & GDK_WINDOW_STATE_ICONIFIED)
                                 for (const auto& fn : static_cast<State*>(self)->window_events) fn(WindowEvent::resized);
                             return FALSE;
                         }),
                         this);
        g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                             static_cast<State*>(self)->owner.exit(0);
                             // TRUE keeps GTK from destroying the window now. It stays valid for
                             // closures still running and goes in ~Window.
                             return TRUE;
                         }),
                         this);
    }

    // The order matters: scripts and the message handler belong to the content manager before the
    // view uses it, and the signals are connected before the page is loaded.
    void create() {
        WebKitWebContext* web = make_web_context();

        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "invoke", nullptr);
        // The page draws its title bar only when decorations are wanted and the system's bar isn't
        // used.
        const bool page_bar = ctx.window.decorations && !system_title_bar();
        if (page_bar) tell_window_controls(ucm);
        g_signal_connect(ucm, "script-message-with-reply-received::invoke", G_CALLBACK(on_invoke), this);

        make_view(web, ucm);
        make_window(page_bar);
        if (ctx.window.fileDrop) watch_file_drops();
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        webkit_web_view_load_uri(view, (std::string(APP_ORIGIN) + ctx.window.page).c_str());
        if (ctx.window.visible) gtk_widget_show_all(window);
    }
};

// Makes no widgets yet; create() does that once the loop runs.
Window::Window(const ShellContext& ctx) : s_(std::make_unique<State>(ctx, *this)) {}

// Waiting closures go first, since they point at this window. The widgets follow while the State
// their handlers point at still exists.
Window::~Window() {
    s_->poster->end();
    if (s_->window) gtk_widget_destroy(s_->window);
}

void Window::emit(std::string_view event, const Json& payload) {
    if (!s_->link.listened(event)) return;
    std::string script = "window.__quarvenEvent&&window.__quarvenEvent(";
    script += Json(event).dump(-1, ' ', true, Json::error_handler_t::replace);
    script += ",";
    script += payload.dump(-1, ' ', true, Json::error_handler_t::replace);
    script += ")";
    // Evaluated from the loop, whichever thread emits. Capturing `this` holds because the
    // destructor drops waiting closures first. After the loop has ended the event is lost.
    post_main([this, script = std::move(script)] { evaluate(script); });
}

std::vector<std::string> Window::page_commands() const {
    return s_->link.answered(s_->ctx.window.label);
}

const commands::Table& Window::plugin_commands() const {
    return s_->link.plugins();
}

// There is one window, so a label is known only when it is the configured one and create() has
// already run.
bool Window::has_window(std::string_view label) {
    return label == s_->ctx.window.label && s_->window != nullptr;
}

void Window::show_window(std::string_view label) {
    if (label != s_->ctx.window.label) return;
    post_main([this] {
        // Tested inside the closure, as the window's state when it runs is what counts, not when
        // it was posted.
        if (!s_->window) return;
        gtk_window_deiconify(GTK_WINDOW(s_->window));
        gtk_widget_show(s_->window);
        gtk_window_present(GTK_WINDOW(s_->window));
    });
}

void Window::hide_window(std::string_view label) {
    if (label != s_->ctx.window.label) return;
    post_main([this] {
        if (s_->window) gtk_widget_hide(s_->window);
    });
}

bool Window::post_main(std::function<void()> fn) {
    return s_->poster->post(std::move(fn));
}

// Puts a picture on the clipboard from any thread and waits for the outcome.
std::expected<void, std::string> Window::copy_image(Image image) {
    auto shared = std::make_shared<const Image>(std::move(image));
    // The loop's own thread has to do the work directly: waiting for a posted closure there would
    // block the very loop that should run it.
    if (g_main_context_is_owner(g_main_context_default())) return set_clipboard_image(std::move(shared));
    using Result = std::expected<void, std::string>;
    // Shared because std::function needs a copyable closure and a promise isn't. It also lets a
    // late closure set its result after the caller has given up.
    auto done = std::make_shared<std::promise<Result>>();
    auto result = done->get_future();
    if (!post_main([done, shared] { done->set_value(set_clipboard_image(shared)); }))
        return std::unexpected("the launcher window has closed");
    // A loop that ended after taking the closure never runs it: don't wait for ever.
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return std::unexpected("the launcher window didn't answer");
    try {
        return result.get();
    } catch (const std::future_error&) {
        return std::unexpected("the launcher window has closed");
    }
}

// Blocks until exit() and answers its code. Creation is posted, so it runs inside the loop, and
// the setup hook follows it in the same closure and finds the window ready.
int Window::run(const Hooks& hooks) {
    watch_stop_signals([this] { exit(0); });
    post_main([this, setup = hooks.setup] {
        s_->create();
        if (setup) setup();
    });
    gtk_main();
    // Before the exit hook, so no posted closure can run against what that hook takes down.
    s_->poster->end();
    if (hooks.on_exit) hooks.on_exit();
    return s_->code;
}

void Window::exit(int code) {
    // Later calls change nothing: exit(0) followed by exit(3) makes run() answer 0.
    if (s_->quitting.exchange(true)) return;
    s_->code = code;
    // Quitting from a source works even when exit() comes before gtk_main, where gtk_main_quit
    // would have no loop to end. The high priority puts it ahead of posted closures, so an early
    // exit can end the program before a window is made.
    g_idle_add_full(
        G_PRIORITY_HIGH, [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

namespace {

// The window's icon as a PNG in the runtime folder, where the panel reads it; written once.
std::expected<std::filesystem::path, std::string> tray_icon_file(std::span<const unsigned char> rgba) {
    // Set only after a successful write, so a failed attempt is tried again at the next call.
    static std::optional<std::filesystem::path> written;
    if (written) return *written;
    if (rgba.size() != 32 * 32 * 4) return std::unexpected("the launcher has no icon");
    const auto run = paths::runtime_dir();
    if (!run) return std::unexpected("there is no runtime folder for its picture");
    const std::filesystem::path dir = *run / "quarven-launcher-icons";
    std::error_code ec;
    // The error code is ignored here, because a folder that couldn't be made shows up as a failed
    // save below.
    std::filesystem::create_directories(dir, ec);
    const std::filesystem::path png = dir / "quarven-tray.png";
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr);
    GError* error = nullptr;
    const bool saved = icon && gdk_pixbuf_save(icon, png.c_str(), "png", &error, nullptr);
    if (icon) g_object_unref(icon);
    if (!saved) {
        // There is no GError when the pixbuf itself couldn't be made.
        std::string why = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return std::unexpected(fmt::format("its picture couldn't be written: {}", why));
    }
    written = png;
    return png;
}

}  // namespace

bool Window::tray_exists(std::string_view id) {
    return s_->trays.contains(id);
}

std::expected<void, std::string> Window::create_tray(TrayIcon icon) {
    // An id already in use counts as success and its existing icon is left as it was.
    if (s_->trays.contains(icon.id)) return {};
    const auto png = tray_icon_file(s_->ctx.windowIcon);
    if (!png) return std::unexpected(png.error());
    auto made = Indicator::make(icon, *png);
    if (!made) return std::unexpected(made.error());
    s_->trays.emplace(icon.id, std::move(*made));
    return {};
}

std::expected<void, std::string> Window::set_tray_menu(std::string_view id, TrayMenu menu) {
    const auto found = s_->trays.find(id);
    if (found == s_->trays.end()) return std::unexpected(fmt::format("there is no tray icon {}", id));
    found->second->set_menu(menu);
    return {};
}

std::expected<void, std::string> Window::set_tray_visible(std::string_view id, bool visible) {
    const auto found = s_->trays.find(id);
    if (found == s_->trays.end()) return std::unexpected(fmt::format("there is no tray icon {}", id));
    found->second->set_visible(visible);
    return {};
}

// Unlike tray_exists, this also needs the indicator to be connected.
bool Window::tray_seen(std::string_view id) {
    const auto found = s_->trays.find(id);
    return found != s_->trays.end() && found->second->connected();
}

// Nothing for a label that isn't known yet or at all; false for a known window that is hidden.
std::optional<bool> Window::is_visible(std::string_view label) {
    if (!has_window(label)) return std::nullopt;
    return gtk_widget_get_visible(s_->window) != FALSE;
}

std::optional<bool> Window::is_minimized(std::string_view label) {
    if (!has_window(label)) return std::nullopt;
    GdkWindow* gw = gtk_widget_get_window(s_->window);
    if (!gw) return false;
    return (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

// Silently dropped when the window doesn't exist yet, so callbacks have to be added after
// create(), for example from the setup hook.
void Window::on_window_event(std::string_view label, std::function<void(WindowEvent)> fn) {
    if (has_window(label) && fn) s_->window_events.push_back(std::move(fn));
}

// Sent without a callback: the script's result and its errors aren't reported. Before the view
// exists nothing happens.
void Window::evaluate(const std::string& script) {
    if (s_->view) webkit_web_view_evaluate_javascript(s_->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Needs a realized window. False when there is none, when its contents can't be read or when the
// PNG can't be written.
bool Window::save_screenshot(const std::string& png_path) {
    GdkWindow* gw = s_->window ? gtk_widget_get_window(s_->window) : nullptr;
    if (!gw) return false;
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw));
    if (!shot) return false;
    const bool ok = gdk_pixbuf_save(shot, png_path.c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
    return ok;
}

// The window registers itself, so only the programs that link it load GTK and WebKit.
const bool WINDOW_REGISTERED = (set_window_maker({&open_display,
                                                  [](const ShellContext& ctx) -> std::shared_ptr<Shell> {
                                                      return std::make_shared<Window>(ctx);
                                                  }}),
                                true);

}  // namespace shell
