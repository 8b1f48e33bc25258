/*
 * Serves HTTP/1.x on a loopback port, with one thread that owns the connections and polls them,
 * and handlers that run on the task pool. A connection is read until a request is whole, passes
 * the gate, may have its body streamed to a sink, and then waits while the handler works. The
 * handler's Reply comes back as an action queued in Shared, whose eventfd wakes the loop;
 * broadcasts and the stop order take the same way, so connection state needs no lock. The answer
 * is written, and the connection then reads again, drains before closing, or stays open as an
 * event stream. listen starts the thread, and stop joins it before waiting for the handlers.
 */
#include "shell/http_front.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "shell/local_files.hpp"

namespace shell {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// After the last answer on a connection the client's unread bytes are taken for this long,
// so that closing doesn't reset the connection before the client has read the answer.
constexpr auto LINGER = 2s;
// The size of a stack buffer in ready, and so the most that one recv takes; poll reports the
// connection again while more is left.
constexpr std::size_t READ_CHUNK = 64 * 1024;
// An answer's file goes out in pieces of this size.
constexpr std::size_t FILE_CHUNK = 256 * 1024;

std::string_view reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Content";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 507: return "Insufficient Storage";
    default: return "Unknown";
    }
}

// The status line and header fields; a response without a length is sent in chunks.
std::string head_text(const HttpResponse& r, std::optional<std::size_t> length, bool close) {
    std::string out = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\n", r.status, reason(r.status), r.content_type);
    for (const auto& [name, value] : r.headers) out += fmt::format("{}: {}\r\n", name, value);
    // A length of 0 still writes Content-Length, since the optional is tested and not its number.
    // The chunked form is chosen by nullopt, which open_stream passes.
    out += length ? fmt::format("Content-Length: {}\r\n", *length) : std::string("Transfer-Encoding: chunked\r\n");
    out += close ? "Connection: close\r\n\r\n" : "\r\n";
    return out;
}

HttpResponse plain(int status, std::string text) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(text);
    return r;
}

// The pieces are views into `s`, and there is at least one even for an empty `s`, which is why
// parse_head may read lines[0]. Empty pieces are kept: "a&&b" gives "a", "" and "b".
std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (auto at = s.find(sep); at != std::string_view::npos; at = s.find(sep, start)) {
        out.push_back(s.substr(start, at - start));
        start = at + sep.size();
    }
    out.push_back(s.substr(start));
    return out;
}

// A request line and its header fields (the head without its blank line); nothing when they
// aren't well-formed.
std::optional<HttpRequest> parse_head(std::string_view head, bool& keep_alive) {
    const auto lines = split(head, "\r\n");
    const auto parts = split(lines[0], " ");
    // Two spaces in a row make a fourth, empty piece, so such a line is refused here, as is a
    // target that isn't a path, such as "*".
    if (parts.size() != 3 || parts[0].empty() || !parts[1].starts_with('/')) return std::nullopt;
    if (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0") return std::nullopt;
    HttpRequest req;
    req.method = parts[0];
    req.target = parts[1];
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto colon = lines[i].find(':');
        if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
        const std::string_view name = lines[i].substr(0, colon);
        if (name.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
        // Names are stored in lower case, which HttpRequest::header relies on when it compares
        // them with its own lowered key.
        req.headers.emplace_back(text::ascii_lower(name), text::trim(lines[i].substr(colon + 1)));
    }
    const std::string_view target = req.target;
    // The query is cut off, and split at "&" and "=", before anything is decoded, so an encoded
    // "?" or "&" stays part of the path or value it stands in.
    const auto q = target.find('?');
    auto path = percent_decode(target.substr(0, q));
    if (!path) return std::nullopt;
    req.path = std::move(*path);
    if (q != std::string_view::npos) {
        for (const auto part : split(target.substr(q + 1), "&")) {
            const auto eq = part.find('=');
            auto name = percent_decode(part.substr(0, eq));
            auto value = percent_decode(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
            // A parameter that doesn't decode or has no name is dropped and the request goes on,
            // while a bad path refuses the whole request. "a=1&b&=2" leaves a = "1" and b = "".
            if (name && value && !name->empty()) req.params.emplace_back(std::move(*name), std::move(*value));
        }
    }
    // HTTP/1.0 connections are closed after the answer whatever their Connection field says.
    keep_alive = parts[2] == "HTTP/1.1" && text::ascii_lower(req.header("connection")).find("close") == std::string::npos;
    return req;
}

// An absent field counts as no body. Signs and spaces are refused by the digit test, and the limit
// of 15 digits keeps the number far below what stoull can hold, so it can't throw.
std::optional<std::size_t> content_length(const std::string& value) {
    if (value.empty()) return 0;
    if (value.size() > 15 || value.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return static_cast<std::size_t>(std::stoull(value));
}

}  // namespace

// Gives the first field of that name. An absent field and an empty one look the same to the
// caller.
std::string HttpRequest::header(std::string_view name) const {
    const std::string key = text::ascii_lower(name);
    for (const auto& [k, v] : headers)
        if (k == key) return v;
    return {};
}

// Unlike header, this tells an absent parameter (nullopt) from an empty one (""). Of repeated
// names the first counts.
std::optional<std::string> HttpRequest::param(std::string_view name) const {
    for (const auto& [k, v] : params)
        if (k == name) return v;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------

struct HttpFront::Shared {
    enum class Kind { send, stream, broadcast, close_streams, stop };
    // `conn` and `serial` name the request being answered and matter for send and stream; the
    // other kinds leave them 0.
    struct Action {
        Kind kind;
        std::uint64_t conn = 0;
        std::uint64_t serial = 0;
        HttpResponse response;
        std::string data;
    };

    Shared() : wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        if (wake < 0) files::throw_errno(errno, "eventfd");
    }
    ~Shared() { ::close(wake); }
    Shared(const Shared&) = delete;

    // May be called from any thread. Once `ended` is set nothing reads the queue any more, so late
    // actions are dropped. Several posts before the next take add up in the eventfd's counter and
    // wake the loop once.
    void post(Action a) {
        std::lock_guard lock(m);
        if (ended) return;
        actions.push_back(std::move(a));
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wake, &one, sizeof one);
    }
    // The counter is cleared before the queue is emptied. A post that slips in between is taken
    // now and costs one empty wake-up later; the other way round, its wake-up would be erased
    // while its action stayed in the queue.
    std::vector<Action> take() {
        std::uint64_t count;
        [[maybe_unused]] const auto n = ::read(wake, &count, sizeof count);
        std::lock_guard lock(m);
        return std::exchange(actions, {});
    }

    const int wake;
    std::mutex m;
    std::condition_variable idle;
    std::vector<Action> actions;
    std::size_t handlers = 0;  // requests being handled on the pool
    bool ended = false;
};

// Only queues the answer; the loop sends it in apply if the connection still waits for this very
// request. A second send for one request is therefore ignored.
void HttpFront::Reply::send(HttpResponse response) const {
    shared_->post({Shared::Kind::send, conn_, serial_, std::move(response), {}});
}

// The response's status, content type and headers go out; its body isn't sent, as the stream's
// content comes from broadcast.
void HttpFront::Reply::stream(HttpResponse response) const {
    shared_->post({Shared::Kind::stream, conn_, serial_, std::move(response), {}});
}

struct HttpFront::Loop {
    enum class State {
        reading,    // waiting for a whole request
        receiving,  // a request's body, going to its sink
        waiting,    // for the answer to the request
        writing,    // the answer
        streaming,  // events, until closed
        draining,   // the last answer went out; the client's leftover bytes are taken before closing
    };
    // Touched by the loop's thread alone. What `deadline` bounds depends on the state, and timed
    // says when it counts at all.
    struct Conn {
        int fd = -1;
        State state = State::reading;
        Clock::time_point deadline;
        std::string in;
        std::string out;
        // Has to stay declared before `body`: members are destroyed in reverse order, so a
        // connection closed halfway frees its body first and lets go of this afterwards, the same
        // order flush keeps.
        WhenGone after_body;    // the answer's, run once `body` has gone
        std::string body;       // sent after `out`, moved in whole rather than copied behind it
        std::size_t sent = 0;   // of `out`, then of `body`
        std::shared_ptr<files::Fd> file;  // read into `body` piece by piece once that is sent
        std::uint64_t file_at = 0, file_end = 0;
        std::optional<HttpRequest> pending;  // whose body goes to `sink`
        std::shared_ptr<BodySink> sink;
        std::size_t body_left = 0;
        // Goes up with each request dispatched, so an answer to an earlier request on the same
        // connection can be told from the current one's.
        std::uint64_t serial = 0;
        bool keep_alive = true;
        bool head_only = false;
        bool trusted = false;  // a request of it passed the gate
    };

    Loop(Handler h, Gate g, Streamer st, HttpLimits l)
        : handler(std::move(h)), gate(std::move(g)), streamer(std::move(st)), limits(l) {}

    Handler handler;
    Gate gate;
    Streamer streamer;
    const HttpLimits limits;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    int listener = -1;
    std::thread thread;
    // A map also keeps a Conn& valid while other connections come and go; it dangles only once its
    // own id is closed.
    std::map<std::uint64_t, Conn> conns;  // by id, so the oldest first
    std::vector<std::uint64_t> streams;   // the oldest first
    std::uint64_t next_id = 1;
    Clock::time_point accept_after;       // accepting paused after running out of files
    bool running = true;

    // fds[0] is the wake-up, fds[1] the listener, and fds[i] from 2 on belongs to ids[i - 2]. Both
    // lists are rebuilt on each round, so they can't fall out of step with `conns`.
    void run() {
        std::vector<pollfd> fds;
        std::vector<std::uint64_t> ids;
        while (running) {
            const auto now = Clock::now();
            fds.clear();
            ids.clear();
            fds.push_back({shared->wake, POLLIN, 0});
            // poll skips an entry whose descriptor is -1, which keeps the later positions fixed
            // while accepting is paused.
            fds.push_back({now >= accept_after ? listener : -1, POLLIN, 0});
            auto next = now < accept_after ? accept_after : Clock::time_point::max();
            for (const auto& [id, c] : conns) {
                short events = 0;
                switch (c.state) {
                case State::reading:
                case State::receiving:
                case State::draining: events = POLLIN; break;
                // POLLIN is left out because nothing is read in this state: bytes of a next
                // request would make poll return at once, over and over, until the answer came.
                case State::waiting: events = POLLRDHUP; break;
                case State::writing: events = POLLOUT; break;
                case State::streaming: events = static_cast<short>(POLLIN | (c.sent < c.out.size() ? POLLOUT : 0)); break;
                }
                fds.push_back({c.fd, events, 0});
                ids.push_back(id);
                if (timed(c)) next = std::min(next, c.deadline);
            }
            int timeout = -1;
            // Rounded up, so 2.3 ms waits 3 and the loop doesn't wake just short of the deadline
            // and spin. A deadline already past gives 0; with nothing timed, -1 waits without end.
            if (next != Clock::time_point::max())
                timeout = static_cast<int>(std::clamp<std::int64_t>(
                    std::chrono::ceil<std::chrono::milliseconds>(next - now).count(), 0, 60'000));
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;

            // Actions may close a connection or change its state after poll reported on it, so
            // ready looks the id up again and goes by the state it finds. Ids aren't reused,
            // unlike descriptors.
            if (fds[0].revents) apply(shared->take());
            for (std::size_t i = 2; i < fds.size(); ++i)
                if (fds[i].revents) ready(ids[i - 2], fds[i].revents);
            if (fds[1].revents) accept_all();
            expire();
        }
        for (auto& [id, c] : conns) ::close(c.fd);
        conns.clear();
        streams.clear();
    }

    // A handler may take as long as it needs, and a stream with nothing to send may stay silent; a
    // stream whose client doesn't take its bytes is timed.
    bool timed(const Conn& c) const {
        return c.state != State::waiting && (c.state != State::streaming || c.sent < c.out.size());
    }

    // Any Conn& for this id is dead afterwards, so callers return at once or test conns.contains.
    // `id` has to be a copy: open_stream passes streams.front(), an element erased here. Closing
    // an unknown id does nothing.
    void close(std::uint64_t id) {
        const auto it = conns.find(id);
        if (it == conns.end()) return;
        ::close(it->second.fd);
        conns.erase(it);
        std::erase(streams, id);
    }

    void accept_all() {
        while (true) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                // The waiting client keeps the listener readable, so without a pause poll would
                // return at once and the loop would spin on the same error.
                if (errno != EAGAIN && errno != EWOULDBLOCK) accept_after = Clock::now() + 100ms;
                return;
            }
            if (conns.size() >= limits.max_connections && !evict()) {
                ::close(fd);
                continue;
            }
            Conn c;
            c.fd = fd;
            c.deadline = Clock::now() + limits.request_time;
            conns.emplace(next_id++, std::move(c));
        }
    }

    // Makes room by closing the oldest connection of the first kind there is: one refused and
    // only lingering, one that never passed the gate and hasn't sent a whole request, then a
    // lingering one of the page. A connection that passed the gate keeps its place otherwise,
    // so others that open and hold connections can't crowd the page out.
    bool evict() {
        const auto first = [&](auto&& fits) {
            for (const auto& [id, c] : conns)
                if (fits(c)) {
                    close(id);
                    return true;
                }
            return false;
        };
        // Connections that are receiving, waiting, writing or streaming are in none of the three
        // groups. When no group has one, the result is false and accept_all closes the newcomer
        // instead.
        return first([](const Conn& c) { return !c.trusted && c.state == State::draining; }) ||
               first([](const Conn& c) { return !c.trusted && c.state == State::reading; }) ||
               first([](const Conn& c) { return c.state == State::draining; });
    }

    void expire() {
        const auto now = Clock::now();
        // Collected first, because close erases from the map being walked.
        std::vector<std::uint64_t> late;
        for (const auto& [id, c] : conns)
            if (timed(c) && now >= c.deadline) late.push_back(id);
        for (const auto id : late) close(id);
    }

    void ready(std::uint64_t id, short revents) {
        const auto it = conns.find(id);
        if (it == conns.end()) return;
        Conn& c = it->second;
        switch (c.state) {
        case State::waiting:
            // The client went away; its answer, when it comes, has nowhere to go.
            if (revents & (POLLRDHUP | POLLHUP | POLLERR)) close(id);
            // Other events are left alone here; the answer arrives through apply.
            return;
        case State::writing:
            if (revents & (POLLHUP | POLLERR)) return close(id);
            return flush(id, c);
        case State::reading:
        case State::receiving:
        case State::draining:
        case State::streaming: {
            if (c.state == State::streaming && (revents & POLLOUT)) {
                flush(id, c);
                // flush closes the connection on a send error, and `c` must not be touched after
                // that.
                if (!conns.contains(id)) return;
            }
            if (!(revents & (POLLIN | POLLHUP | POLLERR))) return;
            char buf[READ_CHUNK];
            const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
            // 0 means the client closed its sending side, which ends the connection even in the
            // middle of a request or a stream.
            if (n <= 0) return close(id);
            // The deadline isn't moved here, so a head, and a body without a sink, must be whole
            // within request_time of the accept or of the last answer, however steadily bytes
            // trickle in. When streaming or draining, what was read is simply dropped.
            if (c.state == State::reading) {
                c.in.append(buf, static_cast<std::size_t>(n));
                take_request(id, c);
            } else if (c.state == State::receiving) {
                c.in.append(buf, static_cast<std::size_t>(n));
                feed(id, c);
            }
            return;
        }
        }
    }

    // Starts handling the request at the front of c.in once it is whole.
    void take_request(std::uint64_t id, Conn& c) {
        // Runs again from the start after each recv until the request is whole. A body without a
        // sink that comes in several reads therefore has its head parsed, and the gate and
        // streamer called, once per read, so both must bear being asked repeatedly about one
        // request.
        const auto head_end = c.in.find("\r\n\r\n");
        if (head_end == std::string::npos) {
            if (c.in.size() > limits.max_head) refuse(id, c, plain(431, "Request head too large"));
            return;
        }
        if (head_end + 4 > limits.max_head) return refuse(id, c, plain(431, "Request head too large"));
        bool keep_alive = false;
        auto req = parse_head(std::string_view(c.in).substr(0, head_end), keep_alive);
        if (!req) return refuse(id, c, plain(400, "Bad request"));
        // Set before the gate, so that a refusal to a HEAD request also goes out without its body.
        c.head_only = req->method == "HEAD";
        if (auto no = gate(*req)) return refuse(id, c, std::move(*no));
        c.trusted = true;
        // The end of a body is found by Content-Length alone, so a chunked body couldn't be told
        // from the request after it.
        if (!req->header("transfer-encoding").empty()) return refuse(id, c, plain(501, "Chunked requests are not taken"));
        const auto length = content_length(req->header("content-length"));
        if (!length) return refuse(id, c, plain(400, "Bad request"));
        // Asked before max_body is applied: a body that gets a sink may be larger than that limit,
        // and the streamer is given the length to judge it by.
        if (streamer) {
            Route route = streamer(*req, *length);
            if (auto* no = std::get_if<HttpResponse>(&route)) return refuse(id, c, std::move(*no));
            if (auto* sink = std::get_if<std::shared_ptr<BodySink>>(&route)) {
                c.in.erase(0, head_end + 4);
                c.keep_alive = keep_alive;
                c.pending = std::move(*req);
                c.sink = std::move(*sink);
                c.body_left = *length;
                c.state = State::receiving;
                c.deadline = Clock::now() + limits.request_time;
                // Part or all of the body may have come with the head. With a length of 0 this
                // dispatches right away.
                return feed(id, c);
            }
        }
        if (*length > limits.max_body) return refuse(id, c, plain(413, "Request too large"));
        // With head_end at 100 and a body of 20 bytes, `whole` is 124; if 130 bytes have come, the
        // last 6 stay in c.in as the start of the next request.
        const std::size_t whole = head_end + 4 + *length;
        if (c.in.size() < whole) return;
        if (c.in.size() == whole) {
            // The body is all that came: taken over rather than copied, so a large request isn't
            // held twice, and its buffer goes with it rather than stay with the connection.
            req->body = std::exchange(c.in, std::string());
            req->body.erase(0, head_end + 4);
        } else {
            req->body = c.in.substr(head_end + 4, *length);
            c.in.erase(0, whole);
        }
        c.keep_alive = keep_alive;
        dispatch(id, c, std::move(*req));
    }

    // Hands what came of a streamed body to its sink; the request goes on once it is whole.
    void feed(std::uint64_t id, Conn& c) {
        // Bytes past body_left belong to the next request and stay in c.in.
        const std::size_t n = std::min(c.in.size(), c.body_left);
        if (n > 0) {
            if (auto no = c.sink->take(std::string_view(c.in).substr(0, n))) {
                c.pending.reset();
                c.sink.reset();
                return refuse(id, c, std::move(*no));
            }
            c.in.erase(0, n);
            c.body_left -= n;
            // Restarted with each piece, so a large upload may last longer than request_time as
            // long as bytes keep coming.
            c.deadline = Clock::now() + limits.request_time;
        }
        if (c.body_left > 0) return;
        HttpRequest req = std::move(*c.pending);
        c.pending.reset();
        // The sink travels with the request, so the handler can finish what was received; the
        // connection no longer holds it.
        req.sink = std::move(c.sink);
        dispatch(id, c, std::move(req));
    }

    // The whole request goes to the handler on the pool.
    void dispatch(std::uint64_t id, Conn& c, HttpRequest request) {
        c.state = State::waiting;
        const Reply reply(shared, id, ++c.serial);
        {
            // Counted before the task is submitted, so stop also waits for requests still queued
            // on the pool.
            std::lock_guard lock(shared->m);
            ++shared->handlers;
        }
        // The task takes its own copy of the handler and a share of Shared, and doesn't reach into
        // Loop, which belongs to the loop's thread.
        tasks::submit([handler = handler, shared = shared, req = std::move(request), reply]() mutable {
            bool ended;
            {
                std::lock_guard lock(shared->m);
                ended = shared->ended;
            }
            // A task that starts after stop set `ended` skips the handler but still lowers the
            // count.
            if (!ended) {
                try {
                    handler(std::move(req), reply);
                } catch (...) {
                    // If the handler had already replied before throwing, this second answer is
                    // dropped in apply.
                    reply.send(plain(500, "Internal error"));
                }
            }
            std::lock_guard lock(shared->m);
            --shared->handlers;
            shared->idle.notify_all();
        });
    }

    // Answers and closes: the rest of what the client sent is never read as a request.
    void refuse(std::uint64_t id, Conn& c, HttpResponse response) {
        // Closing matters because the unread rest of a refused body would otherwise be parsed as a
        // new request.
        c.keep_alive = false;
        answer(id, c, std::move(response));
    }

    void answer(std::uint64_t id, Conn& c, HttpResponse r) {
        // Counts body and file together, and for HEAD too, which announces the length that a GET
        // would have sent.
        c.out = head_text(r, r.body.size() + (r.file ? r.file_size : 0), !c.keep_alive);
        if (!c.head_only) {
            c.body = std::move(r.body);
            if (r.file) {
                c.file = std::move(r.file);
                c.file_at = 0;
                c.file_end = r.file_size;
            }
        } else {
            std::string().swap(r.body);  // before after_body runs
        }
        c.after_body = std::move(r.after_body);
        c.sent = 0;
        c.state = State::writing;
        c.deadline = Clock::now() + limits.request_time;
        flush(id, c);
    }

    // Puts the next piece of the answer's file in place of what has been sent; false when
    // nothing of it is left. A file that ends early closes the connection.
    bool refill(std::uint64_t id, Conn& c) {
        // Called once everything before has been sent. A file of 614,400 bytes goes out as
        // 262,144, 262,144 and 90,112; a short pread just makes a smaller piece, since file_at
        // moves by what was read.
        if (!c.file || c.file_at >= c.file_end) return false;
        c.out.clear();
        c.sent = 0;
        c.body.resize(static_cast<std::size_t>(std::min<std::uint64_t>(FILE_CHUNK, c.file_end - c.file_at)));
        ssize_t n;
        do {
            n = ::pread(c.file->get(), c.body.data(), c.body.size(), static_cast<off_t>(c.file_at));
        } while (n < 0 && errno == EINTR);
        // The head has already promised the full length, so closing is the one way left to tell
        // the client that the answer is incomplete.
        if (n <= 0) {
            close(id);
            return false;
        }
        c.body.resize(static_cast<std::size_t>(n));
        c.file_at += static_cast<std::uint64_t>(n);
        return true;
    }

    // Sends what can be sent now.
    void flush(std::uint64_t id, Conn& c) {
        while (c.sent < c.out.size() + c.body.size() || refill(id, c)) {
            iovec parts[2];
            msghdr msg{};
            msg.msg_iov = parts;
            if (c.sent < c.out.size()) {
                parts[msg.msg_iovlen++] = {c.out.data() + c.sent, c.out.size() - c.sent};
                // Head and body go out in one call without being joined in memory first.
                if (!c.body.empty()) parts[msg.msg_iovlen++] = {c.body.data(), c.body.size()};
            } else {
                // With 200 bytes in `out` and 1000 in `body`, a first send of 500 leaves sent =
                // 500, so done = 300 and 700 bytes are still to go.
                const std::size_t done = c.sent - c.out.size();
                parts[msg.msg_iovlen++] = {c.body.data() + done, c.body.size() - done};
            }
            // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise
            // SIGPIPE, which ends the process by default.
            const ssize_t n = ::sendmsg(c.fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) continue;
                // The socket's buffer is full: `sent` keeps the place, and the loop asks for
                // POLLOUT and comes back here.
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                return close(id);
            }
            c.sent += static_cast<std::size_t>(n);
            c.deadline = Clock::now() + limits.request_time;
        }
        if (!conns.contains(id)) return;  // the file ended early
        c.file.reset();
        c.out.clear();
        std::string().swap(c.body);  // a large answer's memory goes now, not with the connection
        // Let go after the body's memory has been freed, so whatever waits on it doesn't run while
        // the body is still held.
        c.after_body = {};
        c.sent = 0;
        if (c.state != State::writing) return;
        if (!c.keep_alive) {
            ::shutdown(c.fd, SHUT_WR);
            c.state = State::draining;
            c.deadline = Clock::now() + std::min<Clock::duration>(LINGER, limits.request_time);
            return;
        }
        // Bytes of a next request may already lie in c.in, and poll wouldn't report them again.
        // take_request can answer directly only through refuse, which ends in draining, so these
        // calls don't nest further.
        c.state = State::reading;
        c.deadline = Clock::now() + limits.request_time;
        take_request(id, c);  // one the client sent before this answer
    }

    void apply(std::vector<Shared::Action> actions) {
        for (auto& a : actions) {
            switch (a.kind) {
            case Shared::Kind::send:
            case Shared::Kind::stream: {
                const auto it = conns.find(a.conn);
                // The client may have left, or the request may have been answered already. If
                // request 1 is answered twice while request 2 waits, the late action carries
                // serial 1 against the connection's 2 and is dropped.
                if (it == conns.end() || it->second.state != State::waiting || it->second.serial != a.serial) break;
                if (a.kind == Shared::Kind::send) answer(a.conn, it->second, std::move(a.response));
                else open_stream(a.conn, it->second, a.response);
                break;
            }
            case Shared::Kind::broadcast: {
                // The size is in hexadecimal: 26 bytes start with "1a". In chunked coding a chunk
                // of size 0 ends the body, so `data` must not be empty.
                const std::string chunk = fmt::format("{:x}\r\n{}\r\n", a.data.size(), a.data);
                // Walks a copy, since close and flush may take ids out of `streams`. conns.at
                // can't miss, as close removes an id from both.
                for (const auto id : std::vector(streams)) {
                    Conn& c = conns.at(id);
                    // The clock starts when bytes begin to wait. With older bytes still unsent it
                    // isn't moved, so steady broadcasts can't keep a client alive that reads
                    // nothing.
                    if (c.sent == c.out.size()) c.deadline = Clock::now() + limits.request_time;
                    c.out += chunk;
                    if (c.out.size() - c.sent > limits.max_stream_backlog) close(id);
                    else flush(id, c);
                }
                break;
            }
            case Shared::Kind::close_streams:
                for (const auto id : std::vector(streams)) close(id);
                break;
            // The rest of this batch and of the round still run; the loop ends at its next test.
            case Shared::Kind::stop: running = false; break;
            }
        }
    }

    void open_stream(std::uint64_t id, Conn& c, const HttpResponse& head) {
        c.state = State::streaming;
        c.out = head_text(head, std::nullopt, false);
        c.sent = 0;
        c.deadline = Clock::now() + limits.request_time;
        // With a limit of 4, a fifth stream closes the oldest one. A limit of 0 closes this one
        // too, hence the test before the flush.
        streams.push_back(id);
        while (streams.size() > limits.max_streams) close(streams.front());
        if (conns.contains(id)) flush(id, c);
    }
};

HttpFront::HttpFront(Handler handler, Gate gate, Streamer streamer, HttpLimits limits)
    : loop_(std::make_unique<Loop>(std::move(handler), std::move(gate), std::move(streamer), limits)) {}

HttpFront::~HttpFront() {
    stop();
}

// Gives the port the system chose: sin_port stays 0 for bind, and getsockname then reads the real
// one. Meant to be called once, as assigning to a std::thread that is still running ends the
// program.
int HttpFront::listen() {
    auto& l = *loop_;
    l.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (l.listener < 0) files::throw_errno(errno, "socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(l.listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(l.listener, SOMAXCONN) != 0 ||
        ::getsockname(l.listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Kept because close may change errno before the error is thrown.
        const int err = errno;
        ::close(std::exchange(l.listener, -1));
        files::throw_errno(err, "listening on 127.0.0.1");
    }
    // The thread refers to the Loop that loop_ owns, so it has to be joined before that goes; the
    // destructor does so through stop.
    l.thread = std::thread([&l] { l.run(); });
    return ntohs(addr.sin_port);
}

void HttpFront::broadcast(std::string data) {
    loop_->shared->post({Shared::Kind::broadcast, 0, 0, {}, std::move(data)});
}

void HttpFront::close_streams() {
    loop_->shared->post({Shared::Kind::close_streams, 0, 0, {}, {}});
}

// May be called again, as the destructor does after an explicit stop. It must not be called from a
// handler, which would wait for itself to finish.
void HttpFront::stop() {
    auto& l = *loop_;
    if (l.thread.joinable()) {
        l.shared->post({Shared::Kind::stop, 0, 0, {}, {}});
        // Joined before the listener is closed, since the loop's thread uses that descriptor
        // without a lock.
        l.thread.join();
    }
    if (l.listener >= 0) ::close(std::exchange(l.listener, -1));
    // Requests being handled may still use what the handler refers to: they finish first.
    std::unique_lock lock(l.shared->m);
    l.shared->ended = true;
    // The wait gives up the lock, which finishing tasks need to lower the count. A handler that
    // never returns would hold this forever.
    l.shared->idle.wait(lock, [&] { return l.shared->handlers == 0; });
}

}  // namespace shell
