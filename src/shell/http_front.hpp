// The browser bridge's HTTP/1.1 server on 127.0.0.1. One thread polls every connection, so a
// client that sends slowly, an event stream that stays open or a command that takes long to
// answer holds no thread: a whole request goes to the task pool, and its answer may come from
// any thread whenever it is ready. A request has a few seconds to arrive whole, the number of
// connections and of event streams is bounded, and a request refused on its head alone is
// answered without its body being read.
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
#include <vector>

namespace shell {

struct HttpRequest {
    std::string method;
    std::string target;  // as sent
    std::string path;    // percent-decoded, without the query
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::vector<std::pair<std::string, std::string>> params;   // of the query, decoded
    std::string body;

    std::string header(std::string_view name) const;  // case-insensitive; "" when absent
    std::optional<std::string> param(std::string_view name) const;
};

struct HttpResponse {
    int status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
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

    HttpFront(Handler handler, Gate gate, HttpLimits limits = {});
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
