/*
 * Serves the embedded page to a browser over local HTTP and links it to the program. Bridge keeps
 * its parts in one State, whose HttpFront gets three callbacks: one turns away requests without
 * this run's token, one gives an upload's body a sink, and handle() picks the answer. Commands go
 * through the PageLink and are answered from a callback when they end, while emit() sends events
 * to the open /events streams. start() must come first, since a request's Host is checked against
 * the port it stores; run() then drives the loop and shuts the front down.
 */
#include "shell/bridge.hpp"

#include <sys/random.h>

#include <atomic>
#include <cctype>
#include <stdexcept>

#include "core/paths.hpp"
#include "shell/folder_list.hpp"
#include "shell/http_front.hpp"
#include "shell/local_files.hpp"
#include "shell/page_link.hpp"
#include "shell/transfers.hpp"

namespace shell {
namespace {

constexpr const char* COOKIE = "quarven_token";
// The bridge serves one page, and calls from it come as from the window "main".
constexpr const char* PAGE_LABEL = "main";

// Goes through every byte even after a difference, so the time taken doesn't tell how much of a
// guess was right. A wrong length returns at once, which gives nothing away: the token is 64
// digits in every run.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Takes the first cookie of that name, or an empty string, which can't equal the 64-digit token.
// In "a=1; quarven_token=ab" the first part ends at the ";", the blank before the second is
// dropped, and "ab" is returned.
std::string cookie_value(const HttpRequest& req, std::string_view name) {
    const std::string header = req.header("Cookie");
    std::size_t pos = 0;
    while (pos < header.size()) {
        auto end = header.find(';', pos);
        if (end == std::string::npos) end = header.size();
        std::string_view part(header.data() + pos, end - pos);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        // The "=" must follow directly, or a cookie whose name merely begins with this one would
        // match.
        if (part.starts_with(name) && part.size() > name.size() && part[name.size()] == '=')
            return std::string(part.substr(name.size() + 1));
        pos = end + 1;
    }
    return {};
}

HttpResponse refusal(int status, std::string why) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(why);
    return r;
}

// The answer to a command or an upload: {"ok": value} or {"error": sentence}.
HttpResponse json_answer(int status, const Json& out) {
    HttpResponse res;
    res.status = status;
    res.content_type = "application/json";
    res.headers = {{"Cache-Control", "no-store"}};
    // The replace handler puts U+FFFD in place of bytes that aren't UTF-8, such as those of an odd
    // file name; the default handler would throw and the caller would get no answer.
    res.body = out.dump(-1, ' ', false, Json::error_handler_t::replace);
    return res;
}

constexpr std::string_view UPLOAD_PREFIX = "/upload/";
constexpr std::string_view DOWNLOAD_PREFIX = "/download/";

// A download's address opened without this run's key: the browser shows this page.
constexpr const char* DOWNLOAD_WITHOUT_KEY =
    "This download needs the launcher's key. Save the file again from the launcher's page.";
constexpr const char* DOWNLOAD_GONE =
    "This download was already taken, or never offered. Save the file again from the launcher's page.";

// "attachment" with the name in plain ASCII and, for any other name, also in UTF-8.
std::string attachment(std::string_view name) {
    // Both forms are built byte by byte: "é.zip" becomes "__.zip" and "%C3%A9.zip", as é is two
    // bytes in UTF-8. Quotes, backslashes and control characters turn into "_", so a name can't
    // end the quoted string or start another header line.
    std::string ascii, encoded;
    for (const unsigned char c : name) {
        ascii += (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') ? static_cast<char>(c) : '_';
        if (std::isalnum(c) || std::string_view("-._~").find(static_cast<char>(c)) != std::string_view::npos)
            encoded += static_cast<char>(c);
        else
            encoded += fmt::format("%{:02X}", c);
    }
    return fmt::format("attachment; filename=\"{}\"; filename*=UTF-8''{}", ascii, encoded);
}

// An upload's body on its way to the data folder.
struct UploadSink : BodySink {
    explicit UploadSink(std::unique_ptr<transfers::Upload> u) : upload(std::move(u)) {}
    // An empty result asks for the next piece; a response means the write failed and is the
    // upload's answer.
    std::optional<HttpResponse> take(std::string_view piece) override {
        if (upload->write(piece)) return std::nullopt;
        return json_answer(507, {{"error", transfers::NOT_KEPT}});
    }
    std::unique_ptr<transfers::Upload> upload;
};

const commands::Arg<std::string> PATH{"path"};
const commands::Arg<std::string> NAME{"name"};

// The browser's ways to files in place of the window's choosers.
void add_browser_commands(commands::Table& t) {
    // The page sends the body to /upload/ plus the id returned here, and gives the same id to the
    // abandon command to drop the upload.
    t.task("plugin:browser|upload", commands::Arg<std::string>{"kind"}, NAME, commands::Arg<std::uint64_t>{"size"},
           [](const std::string& kind, const std::string& name, std::uint64_t size) {
               return UploadStarted{.id = transfers::begin_upload(kind, name, size)};
           });
    t.task("plugin:browser|abandon", commands::Arg<std::string>{"id"},
           [](const std::string& id) { transfers::abandon(id); });
    t.task("plugin:browser|release", PATH, [](const std::string& path) { transfers::release(path); });
    t.task("plugin:browser|save_target", NAME,
           [](const std::string& name) { return transfers::save_target(name).string(); });
    t.task("plugin:browser|offer", PATH, [](const std::string& path) {
        return OfferedFile{.url = transfers::offer(path), .name = std::filesystem::path(path).filename().string()};
    });
    t.task("plugin:browser|folders", commands::Or<std::string>{"path", ""}, commands::Or<bool>{"hidden", false},
           commands::Or<bool>{"files", false}, list_folder);
}

}  // namespace

// Throws when the system gives no random bytes, and as State makes its token with this, no Bridge
// comes into being without one.
std::string random_token() {
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may be cut short by a signal or return fewer bytes than asked, so the loop
        // carries on from what it has until all 32 are filled.
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("no random bytes for the bridge token");
        }
        got += static_cast<std::size_t>(n);
    }
    std::string out;
    // Two digits per byte keep the length fixed: 7 is written "07".
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

struct Bridge::State {
    // Runs while the Bridge is still being constructed and its s_ is empty, so the link can't call
    // back into self until this is over.
    State(const ShellContext& c, Bridge& self)
        : ctx(c), link(c, self) {
        add_browser_commands(link.plugins());
    }

    // Held by reference, so the caller's context has to outlive the bridge.
    const ShellContext& ctx;
    PageLink link;
    Headless loop{/*watch_signals=*/true};
    const std::string token = random_token();
    std::atomic<int> port{0};
    // Declared last, so it is made after and destroyed before the link, loop, token and port that
    // its callbacks use.
    HttpFront front{[this](HttpRequest req, const HttpFront::Reply& reply) { handle(req, reply); },
                    [this](const HttpRequest& req) -> std::optional<HttpResponse> {
                        if (authorised(req, req.method == "POST")) return std::nullopt;
                        // A download's address is opened by the browser itself, so its refusal is
                        // a sentence for the player.
                        return refusal(403, req.path.starts_with(DOWNLOAD_PREFIX) ? DOWNLOAD_WITHOUT_KEY : "Forbidden");
                    },
                    [](const HttpRequest& req, std::size_t length) -> HttpFront::Route {
                        if (req.method != "POST" || !req.path.starts_with(UPLOAD_PREFIX)) return {};
                        try {
                            return std::make_shared<UploadSink>(
                                transfers::receive(std::string_view(req.path).substr(UPLOAD_PREFIX.size()), length));
                        } catch (const errors::UserError& e) {
                            return json_answer(409, {{"error", e.what()}});
                        }
                    }};

    bool authorised(const HttpRequest& req, bool post) const {
        if (req.header("Host") != fmt::format("127.0.0.1:{}", port.load())) return false;
        if (post) return same_secret(req.header("X-Quarven-Token"), token);
        if (const auto t = req.param("token")) return same_secret(*t, token);
        return same_secret(cookie_value(req, COOKIE), token);
    }

    void handle(HttpRequest& req, const HttpFront::Reply& reply) {
        if (req.method == "POST" && req.path == "/invoke") return serve_invoke(req, reply);
        // Only a POST under /upload/ was given a sink, so its presence marks an upload whose body
        // has been taken in; this has to precede the 404 for other methods.
        if (req.method == "POST" && req.sink) return reply.send(finish_upload(*req.sink));
        if (req.method != "GET") return reply.send(refusal(404, "Not found"));
        if (req.path.starts_with(DOWNLOAD_PREFIX)) return reply.send(serve_download(req));
        if (req.path == "/events") {
            HttpResponse head;
            head.content_type = "text/event-stream";
            head.headers = {{"Cache-Control", "no-store"}};
            return reply.stream(std::move(head));
        }
        // Assets go by the raw target, still percent-encoded, where the other routes use the path.
        if (req.target.starts_with("/asset/")) return reply.send(serve_asset(req));
        reply.send(serve_page(req));
    }

    HttpResponse serve_page(const HttpRequest& req) const {
        auto file = resolve_page_path(ctx.files, req.path);
        if (!file) return refusal(404, "Not found");
        HttpResponse res;
        res.headers = {{"Content-Security-Policy", ctx.security.contentSecurityPolicy},
                       {"X-Content-Type-Options", "nosniff"},
                       {"Referrer-Policy", "no-referrer"},
                       {"Cache-Control", "no-store"}};
        // A token in the address was already checked by authorised(), so the cookie goes only to a
        // browser that knew it. The page's scripts, images and event stream then load without the
        // token in their addresses.
        if (req.param("token"))
            res.headers.emplace_back("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", COOKIE, token));
        res.content_type = file->content_type;
        res.body = std::move(file->bytes);
        return res;
    }

    HttpResponse serve_asset(const HttpRequest& req) const {
        std::string_view target = req.target;
        target.remove_prefix(std::string_view("/asset/").size());
        if (const auto q = target.find('?'); q != std::string_view::npos) target = target.substr(0, q);
        auto bytes = ctx.security.assetProtocol ? read_local_file(ctx.security.assetScope, target) : std::nullopt;
        // A file outside the scope, an unreadable one and a disabled asset protocol all end in
        // this 403. The message shows the decoded path, or the raw one when it doesn't decode.
        if (!bytes) return refusal(403, local_file_refusal(percent_decode(target).value_or(std::string(target))));
        HttpResponse res;
        res.headers = {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
        // Both patterns of the default scope end in ".png"; allowing another kind of file there
        // would need a type chosen here.
        res.content_type = "image/png";
        res.body = std::move(*bytes);
        return res;
    }

    static HttpResponse finish_upload(BodySink& sink) {
        // The cast is unchecked and holds because the route callback makes no other kind of sink.
        auto& upload = static_cast<UploadSink&>(sink);
        try {
            return json_answer(200, {{"ok", upload.upload->finish().string()}});
        } catch (const errors::UserError& e) {
            return json_answer(422, {{"error", e.what()}});
        }
    }

    // A one-time download: the file leaves the data folder as its answer begins.
    static HttpResponse serve_download(const HttpRequest& req) {
        auto taken = transfers::take(std::string_view(req.path).substr(DOWNLOAD_PREFIX.size()));
        if (!taken) return refusal(410, DOWNLOAD_GONE);
        HttpResponse res;
        res.content_type = "application/octet-stream";
        res.headers = {{"Content-Disposition", attachment(taken->name)},
                       {"Cache-Control", "no-store"},
                       {"X-Content-Type-Options", "nosniff"}};
        // The open descriptor moves into the response and stays open as long as a copy of the
        // response shares it.
        res.file = std::make_shared<files::Fd>(std::move(taken->fd));
        res.file_size = taken->size;
        return res;
    }

    // The answer goes out whenever the command ends; no thread waits for it.
    void serve_invoke(HttpRequest& req, const HttpFront::Reply& reply) {
        // The call is read and the size noted before the body is freed, so nothing in the call may
        // point into req.body. Swapping with an empty string releases the buffer, which clear()
        // would keep.
        auto call = read_call(req.body);
        const bool large = req.body.size() >= LARGE_CALL_BYTES;
        std::string().swap(req.body);  // the text isn't needed while the command runs
        if (!call) {
            reply.send(refusal(400, "Bad request"));
            if (large) give_back_memory();
            return;
        }
        // The callback can run after this function has returned, so it holds its own copy of reply
        // and nothing of req. A failed command is still status 200; the page tells by "ok" or
        // "error", with "code" added when there is one.
        link.call(PAGE_LABEL, true, call->cmd, std::move(call->args), [reply, large](commands::Answer a) {
            HttpResponse res;
            {
                // The block ends the JSON tree's life before the answer is sent, leaving just its
                // text in memory.
                Json out = Json::object();
                if (a) out["ok"] = std::move(*a);
                else out["error"] = std::move(a.error());
                if (!a && !a.code.empty()) out["code"] = a.code;
                res = json_answer(200, out);
            }
            // The text may lie in what the values freed, so memory goes back once it has gone too.
            if (large || res.body.size() >= LARGE_CALL_BYTES) res.after_body = WhenGone(give_back_memory);
            reply.send(std::move(res));
        });
    }
};

Bridge::Bridge(const ShellContext& ctx) : s_(std::make_unique<State>(ctx, *this)) {}

Bridge::~Bridge() {
    // Stops the front while State is still whole, since its callbacks use the other members. After
    // run() this is a second stop(), which must stay harmless.
    s_->front.stop();
}

std::string Bridge::start() {
    try {
        // Until this is stored the port reads 0, and authorised() refuses whatever arrives.
        s_->port = s_->front.listen();
    } catch (const std::system_error&) {
        throw std::runtime_error("the browser bridge couldn't listen on 127.0.0.1");
    }
    return fmt::format("http://127.0.0.1:{}/?token={}", s_->port.load(), s_->token);
}

int Bridge::port() const {
    return s_->port;
}

const std::string& Bridge::token() const {
    return s_->token;
}

std::vector<std::string> Bridge::page_commands() const {
    return s_->link.answered(PAGE_LABEL);
}

const commands::Table& Bridge::plugin_commands() const {
    return s_->link.plugins();
}

void Bridge::emit(std::string_view event, const Json& payload) {
    // An event nobody listens for is dropped before the cost of writing its JSON.
    if (!s_->link.listened(event)) return;
    const Json msg = {{"event", event}, {"payload", payload}};
    // A blank line ends a server-sent event. The compact dump escapes line breaks inside strings,
    // so one "data:" line holds the whole message.
    s_->front.broadcast("data: " + msg.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n");
}

bool Bridge::post_main(std::function<void()> fn) {
    return s_->loop.post_main(std::move(fn));
}

std::expected<void, std::string> Bridge::copy_image(Image) {
    return std::unexpected("no clipboard without the launcher window");
}

int Bridge::run(const Hooks& hooks) {
    const int code = s_->loop.run(hooks);
    // An event stream has no end of its own, so the streams are closed before the front is
    // stopped.
    s_->front.close_streams();
    s_->front.stop();
    return code;
}

void Bridge::exit(int code) {
    s_->loop.exit(code);
}

}  // namespace shell
