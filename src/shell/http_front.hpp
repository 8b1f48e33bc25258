// The browser bridge's HTTP/1.1 server on 127.0.0.1. One thread polls every connection, so a
// client that sends slowly, an event stream that stays open or a command that takes long to
// answer holds no thread: a whole request goes to the task pool, and its answer may come from
// any thread whenever it is ready. A request has a few seconds to arrive whole, the number of
// connections and of event streams is bounded, and a request refused on its head alone is
// answered without its body being read. A body may go to a sink piece by piece as it comes
// rather than be held whole, and an answer's body may come from an open file.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/files.hpp"

namespace shell {

// Runs its function once, when it goes or is assigned over; one moved from runs nothing.
class WhenGone {
public:
    WhenGone() = default;
    explicit WhenGone(std::function<void()> fn) : fn_(std::move(fn)) {}
    WhenGone(WhenGone&& other) noexcept : fn_(std::exchange(other.fn_, nullptr)) {}
    WhenGone& operator=(WhenGone&& other) noexcept {
        run();
        fn_ = std::exchange(other.fn_, nullptr);
        return *this;
    }
    ~WhenGone() { run(); }

private:
    void run() {
        if (auto fn = std::exchange(fn_, nullptr)) fn();
    }
    std::function<void()> fn_;
};

struct HttpResponse {
    // Runs once the body has gone: sent, or let go unsent with its connection. (First, so it
    // goes last.)
    WhenGone after_body;
    int status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Sent after `body`: file_size bytes of an open file, from its start.
    std::shared_ptr<files::Fd> file;
    std::uint64_t file_size = 0;
};

// Takes a request's body piece by piece as it arrives.
class BodySink {
public:
    virtual ~BodySink() = default;
    // One piece, on the polling thread; a response refuses the request there.
    virtual std::optional<HttpResponse> take(std::string_view piece) = 0;
};

struct HttpRequest {
    std::string method;
    std::string target;  // as sent
    std::string path;    // percent-decoded, without the query
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::vector<std::pair<std::string, std::string>> params;   // of the query, decoded
    std::string body;
    // The sink that took the body instead, when one did.
    std::shared_ptr<BodySink> sink;

    std::string header(std::string_view name) const;  // case-insensitive; "" when absent
    std::optional<std::string> param(std::string_view name) const;
};

struct HttpLimits {
    std::chrono::milliseconds request_time{5000};  // for a request to arrive whole, or an answer to move on
    std::size_t max_head = 32 * 1024;
    std::size_t max_body = 64 * 1024 * 1024;
    std::size_t max_connections = 256;
    std::size_t max_streams = 1;                       // a new event stream closes the oldest beyond this
    std::size_t max_stream_backlog = 8 * 1024 * 1024;  // unsent event bytes before a stream is dropped
};

class HttpFront {
    struct Shared;  // what other threads hand to the polling thread
    struct Loop;    // the polling thread's own state

public:
    // Answers one request, once, from any thread.
    class Reply {
    public:
        void send(HttpResponse response) const;
        // Answers with an event stream: the head of `response` now, then every broadcast.
        void stream(HttpResponse response) const;

    private:
        friend struct HttpFront::Loop;
        Reply(std::shared_ptr<Shared> shared, std::uint64_t conn, std::uint64_t serial)
            : shared_(std::move(shared)), conn_(conn), serial_(serial) {}
        std::shared_ptr<Shared> shared_;
        std::uint64_t conn_;
        std::uint64_t serial_;
    };

    // Runs on a pool thread for each whole request.
    using Handler = std::function<void(HttpRequest, Reply)>;
    // Runs on the polling thread once a request's head is in: a response refuses the request.
    using Gate = std::function<std::optional<HttpResponse>(const HttpRequest&)>;
    // Runs on the polling thread once a request has passed the gate, with the length its body
    // announces: a sink takes the body as it comes (its bound is then the sink's, and the
    // time limit runs from piece to piece), a response refuses the request, and nothing has the
    // body read whole as usual.
    using Route = std::variant<std::monostate, std::shared_ptr<BodySink>, HttpResponse>;
    using Streamer = std::function<Route(const HttpRequest&, std::size_t length)>;

    HttpFront(Handler handler, Gate gate, Streamer streamer = {}, HttpLimits limits = {});
    ~HttpFront();
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // Listens at a free port of 127.0.0.1 and answers it; throws std::system_error.
    int listen();
    // Sends data on every open event stream.
    void broadcast(std::string data);
    // Ends every event stream.
    void close_streams();
    // Closes every connection and ends the polling thread.
    void stop();

private:
    std::unique_ptr<Loop> loop_;
};

}  // namespace shell
