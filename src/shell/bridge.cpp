#include "shell/bridge.hpp"

#include <sys/random.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "shell/local_files.hpp"
#include "shell/page_link.hpp"

namespace shell {
namespace {

using namespace std::chrono_literals;

constexpr const char* COOKIE = "quarven_token";
constexpr auto KEEPALIVE_EVERY = 15s;

// One page's event stream.
struct Stream {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::string> queue;
    bool closed = false;
};

bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string cookie_value(const httplib::Request& req, std::string_view name) {
    const std::string header = req.get_header_value("Cookie");
    std::size_t pos = 0;
    while (pos < header.size()) {
        auto end = header.find(';', pos);
        if (end == std::string::npos) end = header.size();
        std::string_view part(header.data() + pos, end - pos);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        if (part.starts_with(name) && part.size() > name.size() && part[name.size()] == '=')
            return std::string(part.substr(name.size() + 1));
        pos = end + 1;
    }
    return {};
}

void refuse(httplib::Response& res, int status, const std::string& why) {
    res.status = status;
    res.set_content(why, "text/plain; charset=utf-8");
}

}  // namespace

std::string random_token() {
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("no random bytes for the bridge token");
        }
        got += static_cast<std::size_t>(n);
    }
    std::string out;
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

struct Bridge::State {
    State(const ShellContext& c, Bridge& self)
        : ctx(c), link(c, self) {}

    const ShellContext& ctx;
    PageLink link;
    Headless loop{/*watch_signals=*/true};
    httplib::Server server;
    std::thread thread;
    std::string token = random_token();
    int port = 0;
    std::mutex streams_m;
    std::set<std::shared_ptr<Stream>> streams;
    std::atomic<bool> stopping{false};

    bool authorised(const httplib::Request& req, bool post) const {
        if (req.get_header_value("Host") != fmt::format("127.0.0.1:{}", port)) return false;
        if (post) return same_secret(req.get_header_value("X-Quarven-Token"), token);
        if (req.has_param("token")) return same_secret(req.get_param_value("token"), token);
        return same_secret(cookie_value(req, COOKIE), token);
    }

    void serve_page(const httplib::Request& req, httplib::Response& res) {
        auto file = resolve_page_path(ctx.files, req.path);
        if (!file) return refuse(res, 404, "Not found");
        res.set_header("Content-Security-Policy", ctx.security.contentSecurityPolicy);
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("Cache-Control", "no-store");
        if (req.has_param("token"))
            res.set_header("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", COOKIE, token));
        res.set_content(std::move(file->bytes), file->content_type.c_str());
    }

    void serve_asset(const httplib::Request& req, httplib::Response& res) {
        std::string_view target = req.target;
        target.remove_prefix(std::string_view("/asset/").size());
        if (const auto q = target.find('?'); q != std::string_view::npos) target = target.substr(0, q);
        const auto file = ctx.security.assetProtocol ? allowed_local_file(ctx.security.assetScope, target) : std::nullopt;
        std::optional<std::string> bytes;
        if (file) bytes = files::try_read(*file);
        if (!bytes) return refuse(res, 403, local_file_refusal(percent_decode(target).value_or(std::string(target))));
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_content(std::move(*bytes), "image/png");
    }

    void serve_invoke(const httplib::Request& req, httplib::Response& res) {
        Json body;
        try {
            body = jsonutil::parse(req.body);
        } catch (const std::exception&) {
            return refuse(res, 400, "Bad request");
        }
        if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string()) return refuse(res, 400, "Bad request");
        auto done = std::make_shared<std::promise<commands::Answer>>();
        auto answer = done->get_future();
        link.call("main", true, body["cmd"].get<std::string>(), body.value("args", Json::object()),
                  [done](commands::Answer a) { done->set_value(std::move(a)); });
        const auto a = answer.get();
        const Json out = a ? Json{{"ok", *a}} : Json{{"error", a.error()}};
        res.set_header("Cache-Control", "no-store");
        res.set_content(out.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
    }

    void serve_events(httplib::Response& res) {
        auto stream = std::make_shared<Stream>();
        {
            std::lock_guard lock(streams_m);
            streams.insert(stream);
        }
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, stream](std::size_t, httplib::DataSink& sink) {
                std::unique_lock lock(stream->m);
                stream->cv.wait_for(lock, KEEPALIVE_EVERY, [&] { return !stream->queue.empty() || stream->closed; });
                if (stream->closed) {
                    sink.done();
                    return true;
                }
                std::string out = stream->queue.empty() ? std::string(": keep-alive\n\n") : std::string();
                while (!stream->queue.empty()) {
                    out += stream->queue.front();
                    stream->queue.pop_front();
                }
                lock.unlock();
                return sink.write(out.data(), out.size());
            },
            [this, stream](bool) {
                std::lock_guard lock(streams_m);
                streams.erase(stream);
            });
    }

    void close_streams() {
        std::lock_guard lock(streams_m);
        for (const auto& s : streams) {
            std::lock_guard sl(s->m);
            s->closed = true;
            s->cv.notify_all();
        }
    }
};

Bridge::Bridge(const ShellContext& ctx) : s_(std::make_unique<State>(ctx, *this)) {}

Bridge::~Bridge() {
    s_->stopping = true;
    s_->close_streams();
    s_->server.stop();
    if (s_->thread.joinable()) s_->thread.join();
}

std::string Bridge::start() {
    auto& st = *s_;
    st.server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    st.server.set_pre_routing_handler([&st](const httplib::Request& req, httplib::Response& res) {
        if (!st.authorised(req, req.method == "POST")) {
            refuse(res, 403, "Forbidden");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    st.server.Post("/invoke", [&st](const httplib::Request& req, httplib::Response& res) { st.serve_invoke(req, res); });
    st.server.Get("/events", [&st](const httplib::Request&, httplib::Response& res) { st.serve_events(res); });
    st.server.Get("/asset/.*", [&st](const httplib::Request& req, httplib::Response& res) { st.serve_asset(req, res); });
    st.server.Get(".*", [&st](const httplib::Request& req, httplib::Response& res) { st.serve_page(req, res); });
    st.port = st.server.bind_to_any_port("127.0.0.1");
    if (st.port <= 0) throw std::runtime_error("the browser bridge couldn't listen on 127.0.0.1");
    st.thread = std::thread([&st] { st.server.listen_after_bind(); });
    return fmt::format("http://127.0.0.1:{}/?token={}", st.port, st.token);
}

int Bridge::port() const {
    return s_->port;
}

const std::string& Bridge::token() const {
    return s_->token;
}

void Bridge::emit(std::string_view event, const Json& payload) {
    if (!s_->link.listened(event)) return;
    const Json msg = {{"event", event}, {"payload", payload}};
    const std::string frame = "data: " + msg.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
    std::lock_guard lock(s_->streams_m);
    for (const auto& s : s_->streams) {
        std::lock_guard sl(s->m);
        s->queue.push_back(frame);
        s->cv.notify_all();
    }
}

bool Bridge::has_window(std::string_view) {
    return false;
}

void Bridge::show_window(std::string_view) {}

bool Bridge::post_main(std::function<void()> fn) {
    return s_->loop.post_main(std::move(fn));
}

int Bridge::run(const Hooks& hooks) {
    const int code = s_->loop.run(hooks);
    s_->stopping = true;
    s_->close_streams();
    s_->server.stop();
    if (s_->thread.joinable()) s_->thread.join();
    return code;
}

void Bridge::exit(int code) {
    s_->loop.exit(code);
}

void Bridge::restart() {
    s_->loop.restart();
}

bool Bridge::wants_restart() const {
    return s_->loop.wants_restart();
}

}  // namespace shell
