#include "net/net_client.hpp"

#include <curl/curl.h>
#include <pthread.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <source_location>

#include "core/errors.hpp"
#include "core/text.hpp"

namespace net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How often a transfer looks at its cancel flag and its read time-out while it waits.
constexpr auto POLL_EVERY = 50ms;
constexpr long IDLE_CONNECTION_SECONDS = 90;
// Kept by every thread that has made a transfer: as large as the write path needs, no larger.
constexpr long RECEIVE_BUFFER = 64 * 1024;
// A body of a known size needs a buffer no larger than itself and its head; libcurl's own
// default is the least.
constexpr long SMALLEST_RECEIVE_BUFFER = 16 * 1024;
constexpr long HEAD_ROOM = 4 * 1024;
// Idle connections kept for reuse, across all hosts. libcurl takes the bound of the multi
// handle a transfer ends in, which would otherwise be 4.
constexpr long MAX_IDLE_CONNECTIONS = 256;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

void check(CURLcode rc, const char* what) {
    if (rc != CURLE_OK) throw std::runtime_error(fmt::format("{}: {}", what, curl_easy_strerror(rc)));
}

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void append(Slist& list, const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) throw std::bad_alloc();
    (void)list.release();
    list.reset(next);
}

// The trusted roots, parsed once, when the first TLS connection needs them: parsing costs as
// much as a few hundred plain requests. Each TLS connection gets a store of its own made from
// them (a reference per certificate): handing libcurl the PEM text instead would have it copy
// the text for every request and parse it for every connection.
class Roots {
public:
    explicit Roots(std::string_view pem) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
        if (!bio) throw std::bad_alloc();
        STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr);
        for (int i = 0; infos && i < sk_X509_INFO_num(infos); ++i) {
            X509_INFO* info = sk_X509_INFO_value(infos, i);
            if (info->x509 && X509_up_ref(info->x509) == 1) certs_.push_back(info->x509);
        }
        sk_X509_INFO_pop_free(infos, X509_INFO_free);
        if (certs_.empty()) throw std::runtime_error("no root certificates");
    }
    Roots(const Roots&) = delete;
    ~Roots() {
        for (X509* c : certs_) X509_free(c);
    }
    X509_STORE* store() const {
        X509_STORE* s = X509_STORE_new();
        if (!s) return nullptr;
        for (X509* c : certs_) X509_STORE_add_cert(s, c);
        return s;
    }

private:
    std::vector<X509*> certs_;
};

}  // namespace

struct Client::Impl {
    CURLSH* share = nullptr;
    // libcurl holds these for a few instructions at a time, many times per transfer, from every
    // thread driving transfers: a lock that spins briefly before it sleeps spares many sleeps.
    class SpinThenSleep {
    public:
        SpinThenSleep() = default;
        SpinThenSleep(const SpinThenSleep&) = delete;
        void lock() { pthread_mutex_lock(&m_); }
        void unlock() { pthread_mutex_unlock(&m_); }

    private:
        pthread_mutex_t m_ = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
    };
    std::array<SpinThenSleep, CURL_LOCK_DATA_LAST> locks;

    std::mutex m;
    std::string roots_pem;
    std::shared_ptr<const Roots> parsed_roots;  // parsed from roots_pem on first use
    std::vector<std::string> resolves;         // "host:port:address"
    std::vector<std::string> connect_tos;      // "host:port:address:port"
    std::atomic<long long> read_timeout_ms{std::chrono::milliseconds(READ_TIMEOUT).count()};

    Impl() {
        check(curl_global_init(CURL_GLOBAL_DEFAULT), "libcurl");
        share = curl_share_init();
        if (!share) throw std::runtime_error("libcurl: no share");
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data d, curl_lock_access, void* self) {
            static_cast<Impl*>(self)->locks[d].lock();
        });
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data d, void* self) {
            static_cast<Impl*>(self)->locks[d].unlock();
        });
        for (auto what : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
            if (curl_share_setopt(share, CURLSHOPT_SHARE, what) != CURLSHE_OK)
                throw std::runtime_error("libcurl: can't share connections, DNS and TLS sessions");
        roots_pem = builtin_roots();
        if (roots_pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) throw std::runtime_error("no root certificates");
    }

    std::shared_ptr<const Roots> roots() {
        std::lock_guard lock(m);
        if (!parsed_roots) parsed_roots = std::make_shared<const Roots>(roots_pem);
        return parsed_roots;
    }
    // The client lives for the whole process; the share is never torn down under transfers.
    ~Impl() = default;
};

namespace {

// One transfer's state, reached from libcurl's callbacks on the calling thread.
struct Transfer {
    const Request& request;
    const Client::OnHead& on_head;
    const Client::OnPiece& on_piece;
    CURL* easy = nullptr;
    Client::Impl* impl = nullptr;

    int status = 0;
    Headers headers;
    bool head_done = false;
    bool stopped = false;   // a callback ended the transfer
    bool seen_https = false;
    std::string refusal;    // why a redirect was refused
    std::exception_ptr thrown;
    Clock::time_point started = Clock::now();
    Clock::time_point last_piece = started;
    char error[CURL_ERROR_SIZE] = {};

    // The final answer's head is complete: 1xx heads and followed redirects are not it.
    bool finish_head() {
        if (status >= 100 && status < 200) return true;
        if (status >= 300 && status < 400) {
            for (const auto& [k, v] : headers)
                if (text::equal_ci(k, "location") && !v.empty()) return true;
        }
        head_done = true;
        last_piece = Clock::now();
        try {
            if (!on_head(Head{status, headers})) {
                stopped = true;
                return false;
            }
        } catch (...) {
            thrown = std::current_exception();
            return false;
        }
        return true;
    }

    static std::size_t header_line(char* data, std::size_t size, std::size_t n, void* self) {
        auto& t = *static_cast<Transfer*>(self);
        std::string_view line(data, size * n);
        if (t.head_done) return size * n;  // trailers
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            t.headers.clear();
            const auto sp = line.find(' ');
            t.status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
        } else if (line.empty()) {
            if (!t.finish_head()) return 0;
        } else if ((line.front() == ' ' || line.front() == '\t') && !t.headers.empty()) {
            t.headers.back().second += " " + std::string(text::trim(line));
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            t.headers.emplace_back(std::string(line.substr(0, colon)), std::string(text::trim(line.substr(colon + 1))));
        }
        return size * n;
    }

    static std::size_t body_piece(char* data, std::size_t size, std::size_t n, void* self) {
        auto& t = *static_cast<Transfer*>(self);
        if (!t.head_done && !t.finish_head()) return 0;
        t.last_piece = Clock::now();
        if (!t.on_piece) return size * n;
        try {
            if (!t.on_piece(std::string_view(data, size * n))) {
                t.stopped = true;
                return 0;
            }
        } catch (...) {
            t.thrown = std::current_exception();
            return 0;
        }
        return size * n;
    }

    // Each TLS connection verifies against the built-in roots alone.
    static CURLcode ssl_context(CURL*, void* ctx, void* self) {
        auto& t = *static_cast<Transfer*>(self);
        std::shared_ptr<const Roots> roots;
        try {
            roots = t.impl->roots();
        } catch (...) {
            t.thrown = std::current_exception();
            return CURLE_SSL_CACERT_BADFILE;
        }
        X509_STORE* store = roots->store();
        if (!store) return CURLE_OUT_OF_MEMORY;
        SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ctx), store);  // takes it
        return CURLE_OK;
    }

    // Before each request goes out, redirects included: never from https down to http.
    static int before_request(void* self, char*, char*, int, int) {
        auto& t = *static_cast<Transfer*>(self);
        char* url = nullptr;
        curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &url);
        const std::string_view u = url ? url : "";
        if (text::starts_with_ci(u, "https:")) {
            t.seen_https = true;
        } else if (t.seen_https) {
            t.refusal = fmt::format("refused to follow a redirect from https to {}", u);
            return CURL_PREREQFUNC_ABORT;
        }
        if (t.request.same_origin && origin_of(u) != origin_of(t.request.url)) {
            t.refusal = "refused to follow a redirect to another host";
            return CURL_PREREQFUNC_ABORT;
        }
        return CURL_PREREQFUNC_OK;
    }

    // "scheme://host:port" with the scheme's port filled in; nothing for a URL libcurl can't read.
    static std::optional<std::string> origin_of(std::string_view url) {
        std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
        if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
        std::string out;
        for (const auto part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
            char* piece = nullptr;
            if (curl_url_get(u.get(), part, &piece, CURLU_DEFAULT_PORT) != CURLUE_OK) return std::nullopt;
            out += text::ascii_lower(piece);
            out += part == CURLUPART_SCHEME ? "://" : part == CURLUPART_HOST ? ":" : "";
            curl_free(piece);
        }
        return out;
    }
};

struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};

CURLM* new_multi() {
    CURLM* m = curl_multi_init();
    if (m) curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, MAX_IDLE_CONNECTIONS);
    return m;
}
void free_multi(CURLM* m) {
    curl_multi_cleanup(m);
}
void keep_multi(CURLM*) {}
// A kept easy handle points at nothing of the request that ended.
void keep_easy(CURL* e) {
    curl_easy_reset(e);
}

// A libcurl handle for one transfer. Each thread keeps one of each kind for its next transfer:
// a new multi handle costs a socket pair and its set-up, a new easy handle its allocations and a
// receive buffer whose pages are fresh. Connections live in the client's share. A request sent
// from inside another's callback, while the thread's own handle is busy, gets one of its own.
// Holds nothing when libcurl can't make one.
template <typename H, H* (*MAKE)(), void (*FREE)(H*), void (*KEEP)(H*)>
class Handle {
public:
    Handle() {
        Slot& mine = slot();
        if (!mine.busy && (mine.handle || (mine.handle = MAKE()))) {
            mine.busy = true;
            kept_ = &mine;
            handle_ = mine.handle;
        } else {
            handle_ = MAKE();
        }
    }
    Handle(const Handle&) = delete;
    ~Handle() {
        if (!kept_) {
            if (handle_) FREE(handle_);
            return;
        }
        KEEP(handle_);
        kept_->busy = false;
    }
    H* get() const { return handle_; }

private:
    struct Slot {
        H* handle = nullptr;
        bool busy = false;
        ~Slot() {
            if (handle) FREE(handle);
        }
    };
    static Slot& slot() {
        thread_local Slot s;
        return s;
    }
    Slot* kept_ = nullptr;
    H* handle_ = nullptr;
};
using MultiHandle = Handle<CURLM, new_multi, free_multi, keep_multi>;
using EasyHandle = Handle<CURL, curl_easy_init, curl_easy_cleanup, keep_easy>;

// The proxy for plain http when only the upper-case variable names one: libcurl itself reads
// http_proxy in lower case only.
std::optional<std::string> upper_case_http_proxy(const std::string& url) {
    if (!text::starts_with_ci(url, "http:") || std::getenv("http_proxy")) return std::nullopt;
    std::string p = env("HTTP_PROXY");
    if (p.empty()) return std::nullopt;
    return p;
}

// The lists one request's easy handle points to, which live as long as it is in use.
struct Easy {
    Slist headers;
    Slist resolves;
    Slist connect_tos;
    std::unique_ptr<curl_mime, MimeDeleter> mime;
    std::chrono::milliseconds read_timeout{0};
};

// The client's settings, the same for every request.
void set_client_options(CURL* e, Client::Impl& impl, Transfer& t, Easy& easy) {
    t.impl = &impl;
    {
        std::lock_guard lock(impl.m);
        for (const auto& r : impl.resolves) append(easy.resolves, r);
        for (const auto& c : impl.connect_tos) append(easy.connect_tos, c);
    }
    easy.read_timeout = std::chrono::milliseconds(impl.read_timeout_ms.load());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_SHARE, impl.share);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(CONNECT_TIMEOUT).count()));
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, IDLE_CONNECTION_SECONDS);
    curl_easy_setopt(e, CURLOPT_MAXCONNECTS, MAX_IDLE_CONNECTIONS);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER);
    curl_easy_setopt(e, CURLOPT_USERAGENT, std::string(USER_AGENT).c_str());  // copied by libcurl
    // Only the built-in roots: no CA file or folder of the machine.
    curl_easy_setopt(e, CURLOPT_CAINFO, static_cast<char*>(nullptr));
    curl_easy_setopt(e, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    if (curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Transfer::ssl_context) != CURLE_OK)
        throw TransferError("libcurl: no TLS context hook", TransferError::Kind::failed, false);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &t);
    // No store cached per multi handle: it would outlive a change of the roots (tests).
    curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::header_line);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::body_piece);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::before_request);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
    if (easy.resolves) curl_easy_setopt(e, CURLOPT_RESOLVE, easy.resolves.get());
    if (easy.connect_tos) curl_easy_setopt(e, CURLOPT_CONNECT_TO, easy.connect_tos.get());
}

// A multipart form of the parts in their order; libcurl copies the bytes.
void set_form(CURL* e, const std::vector<FormPart>& parts, Easy& easy) {
    easy.mime.reset(curl_mime_init(e));
    if (!easy.mime) throw TransferError("libcurl: no form", TransferError::Kind::failed, false);
    for (const auto& part : parts) {
        curl_mimepart* p = curl_mime_addpart(easy.mime.get());
        bool ok = p && curl_mime_name(p, part.name.c_str()) == CURLE_OK &&
                  curl_mime_data(p, part.bytes.data(), part.bytes.size()) == CURLE_OK;
        if (ok && part.file_name) ok = curl_mime_filename(p, part.file_name->c_str()) == CURLE_OK;
        if (ok && part.content_type) ok = curl_mime_type(p, part.content_type->c_str()) == CURLE_OK;
        if (!ok) throw TransferError("libcurl: can't build the form", TransferError::Kind::failed, false);
    }
    curl_easy_setopt(e, CURLOPT_MIMEPOST, easy.mime.get());
}

// What the request itself asks: address, method, headers, body, time limit.
void set_request_options(CURL* e, const Request& request, Easy& easy) {
    for (const auto& [k, v] : request.headers) append(easy.headers, v.empty() ? k + ";" : k + ": " + v);
    bool has_type = false;
    for (const auto& [k, v] : request.headers) has_type |= text::equal_ci(k, "content-type");
    if (request.body && !has_type) append(easy.headers, "Content-Type:");  // libcurl would add a form type
    if (request.body || !request.form.empty()) append(easy.headers, "Expect:");

    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    if (easy.headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, easy.headers.get());
    if (const auto proxy = upper_case_http_proxy(request.url)) curl_easy_setopt(e, CURLOPT_PROXY, proxy->c_str());  // copied
    if (request.limit) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limit->count()));
    if (request.body_size) {
        const auto wanted = std::min<std::uint64_t>(*request.body_size, RECEIVE_BUFFER) + HEAD_ROOM;
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, std::clamp<long>(static_cast<long>(wanted), SMALLEST_RECEIVE_BUFFER, RECEIVE_BUFFER));
    }

    if (request.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (!request.form.empty()) {
        set_form(e, request.form, easy);
    } else if (request.body) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.method == "POST") {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    }
}

// The set-up of `handle` for the request, its callbacks reaching `t`.
void set_up_handle(Client::Impl& impl, Transfer& t, Easy& easy, CURL* handle) {
    t.easy = handle;
    if (!t.easy) throw TransferError("libcurl: no handle", TransferError::Kind::failed, false);
    set_client_options(t.easy, impl, t, easy);
    set_request_options(t.easy, t.request, easy);
}

// Why a transfer is cut short between waits; nothing while it may go on.
std::exception_ptr cut_short(const Transfer& t, std::chrono::milliseconds read_timeout, Clock::time_point now) {
    if (t.request.cancel.cancelled())
        return std::make_exception_ptr(TransferError("cancelled", TransferError::Kind::cancelled, t.head_done));
    if (!t.head_done && now - t.started >= read_timeout)
        return std::make_exception_ptr(TransferError(fmt::format("no answer within {} ms", read_timeout.count()),
                                                     TransferError::Kind::timed_out, false));
    if (t.head_done && now - t.last_piece >= read_timeout)
        return std::make_exception_ptr(
            TransferError(fmt::format("no data for {} ms", read_timeout.count()), TransferError::Kind::timed_out, true));
    return nullptr;
}

// The transfer loop: drives the handle here, looking at the cancel flag and the read time-out
// between waits. Throws when the transfer was cut short; else answers libcurl's result.
CURLcode drive(Transfer& t, std::chrono::milliseconds read_timeout) {
    const MultiHandle lease;
    CURLM* multi = lease.get();
    if (!multi) throw TransferError("libcurl: no multi handle", TransferError::Kind::failed, false);
    CURL* e = t.easy;
    curl_multi_add_handle(multi, e);
    struct Detach {
        CURLM* m;
        CURL* e;
        ~Detach() { curl_multi_remove_handle(m, e); }
    } detach{multi, e};

    int running = 1;
    while (true) {
        const CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) throw TransferError(curl_multi_strerror(mc), TransferError::Kind::failed, t.head_done);
        if (running == 0) break;
        if (const auto cut = cut_short(t, read_timeout, Clock::now())) std::rethrow_exception(cut);
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(POLL_EVERY.count()), nullptr);
    }

    CURLcode rc = CURLE_OK;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) rc = msg->data.result;
    return rc;
}

// The answer: what libcurl's result means for the caller, once the transfer has ended.
void answer(Transfer& t, CURLcode rc) {
    if (t.thrown) std::rethrow_exception(t.thrown);
    if (t.stopped) return;
    if (!t.refusal.empty()) throw TransferError(t.refusal, TransferError::Kind::failed, false);
    if (rc == CURLE_OK) {
        if (!t.head_done) {  // an answer without a body: its head ends here
            long code = 0;
            curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
            t.status = static_cast<int>(code);
            t.finish_head();
            if (t.thrown) std::rethrow_exception(t.thrown);
        }
        return;
    }
    const std::string why = t.error[0] ? std::string(t.error) : std::string(curl_easy_strerror(rc));
    const auto kind = rc == CURLE_OPERATION_TIMEDOUT ? TransferError::Kind::timed_out : TransferError::Kind::failed;
    throw TransferError(why, kind, t.head_done);
}

}  // namespace

std::optional<std::string> Head::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (text::equal_ci(k, name)) return v;
    return std::nullopt;
}

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() = default;

void Client::send(const Request& request, const OnHead& on_head, const OnPiece& on_piece) const {
    Transfer t{request, on_head, on_piece};
    Easy easy;
    const EasyHandle handle;  // after the lists: reset before they go
    set_up_handle(*impl_, t, easy, handle.get());
    answer(t, drive(t, easy.read_timeout));
}

// --- groups

struct TransferGroup::Impl {
    struct Item {
        Item(Request r, Client::OnHead h, Client::OnPiece p, OnEnd e)
            : request(std::move(r)), on_head(std::move(h)), on_piece(std::move(p)), on_end(std::move(e)) {}
        Request request;
        Client::OnHead on_head;
        Client::OnPiece on_piece;
        OnEnd on_end;
        Transfer t{request, on_head, on_piece};
        Easy easy;
        bool added = false;
    };

    const MultiHandle lease;
    CURLM* multi = lease.get();
    std::vector<std::unique_ptr<Item>> items;
    std::vector<CURL*> spare;  // easy handles kept for the next requests, reset
    std::atomic<bool> woken{false};

    ~Impl() {
        for (auto& item : items) release(*item);
        for (CURL* e : spare) curl_easy_cleanup(e);
    }

    // Detaches the item's handle and keeps it for another request.
    void release(Item& item) {
        if (!item.t.easy) return;
        if (item.added) curl_multi_remove_handle(multi, item.t.easy);
        curl_easy_reset(item.t.easy);
        spare.push_back(std::exchange(item.t.easy, nullptr));
    }

    // Takes the items that ended, with why, out of the list.
    void collect(std::vector<std::pair<std::unique_ptr<Item>, std::exception_ptr>>& ended) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            const auto it = std::ranges::find(items, msg->easy_handle, [](const auto& item) { return item->t.easy; });
            if (it == items.end()) continue;
            std::exception_ptr why;
            try {
                answer((*it)->t, msg->data.result);
            } catch (...) {
                why = std::current_exception();
            }
            ended.emplace_back(std::move(*it), why);
            items.erase(it);
        }
        const auto now = Clock::now();
        for (auto it = items.begin(); it != items.end();) {
            if (auto cut = cut_short((*it)->t, (*it)->easy.read_timeout, now)) {
                ended.emplace_back(std::move(*it), std::move(cut));
                it = items.erase(it);
            } else {
                ++it;
            }
        }
    }
};

TransferGroup::TransferGroup() : impl_(std::make_unique<Impl>()) {}
TransferGroup::~TransferGroup() = default;

void TransferGroup::add(Request request, Client::OnHead on_head, Client::OnPiece on_piece, OnEnd on_end) {
    auto& impl = *impl_;
    if (!impl.multi) throw TransferError("libcurl: no multi handle", TransferError::Kind::failed, false);
    auto item = std::make_unique<Impl::Item>(std::move(request), std::move(on_head), std::move(on_piece), std::move(on_end));
    CURL* handle = nullptr;
    if (!impl.spare.empty()) {
        handle = impl.spare.back();
        impl.spare.pop_back();
    } else {
        handle = curl_easy_init();
    }
    try {
        set_up_handle(client().impl(), item->t, item->easy, handle);  // the handle is the item's from here on
    } catch (...) {
        impl.release(*item);
        throw;
    }
    if (const CURLMcode mc = curl_multi_add_handle(impl.multi, handle); mc != CURLM_OK) {
        impl.release(*item);
        throw TransferError(curl_multi_strerror(mc), TransferError::Kind::failed, false);
    }
    item->added = true;
    impl.items.push_back(std::move(item));
}

std::size_t TransferGroup::size() const {
    return impl_->items.size();
}

void TransferGroup::run(std::chrono::milliseconds wait) {
    auto& impl = *impl_;
    if (impl.items.empty()) return;
    const auto until = Clock::now() + wait;
    std::vector<std::pair<std::unique_ptr<Impl::Item>, std::exception_ptr>> ended;
    while (true) {
        int running = 0;
        if (const CURLMcode mc = curl_multi_perform(impl.multi, &running); mc != CURLM_OK) {
            for (auto& item : impl.items) {
                const bool answered = item->t.head_done;
                ended.emplace_back(std::move(item), std::make_exception_ptr(TransferError(
                                                        curl_multi_strerror(mc), TransferError::Kind::failed, answered)));
            }
            impl.items.clear();
            break;
        }
        impl.collect(ended);
        if (!ended.empty() || impl.woken.exchange(false, std::memory_order_acquire)) break;
        const auto now = Clock::now();
        if (now >= until) break;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        curl_multi_poll(impl.multi, nullptr, 0, static_cast<int>(std::min(left, std::chrono::milliseconds(POLL_EVERY)).count()),
                        nullptr);
    }
    // Every handle back before anyone is told: a callback may start the next request.
    for (auto& [item, why] : ended) impl.release(*item);
    for (auto& [item, why] : ended) item->on_end(why);
}

void TransferGroup::wake() const {
    // Once per wait: a wake-up already on its way does the job.
    if (!impl_->woken.exchange(true, std::memory_order_acq_rel) && impl_->multi) curl_multi_wakeup(impl_->multi);
}

namespace {

std::mutex CLIENT_BUILD;
std::atomic<const Client*> CLIENT{nullptr};

}  // namespace

const Client& client() {
    if (const Client* c = CLIENT.load(std::memory_order_acquire)) return *c;
    std::lock_guard lock(CLIENT_BUILD);
    if (const Client* c = CLIENT.load(std::memory_order_relaxed)) return *c;
    try {
        // Never destroyed: detached tasks may still use it while the process ends.
        const Client* c = new Client(std::make_unique<Client::Impl>());
        CLIENT.store(c, std::memory_order_release);
        return *c;
    } catch (...) {
        const std::string what = fmt::format("http client: {}", errors::chain(std::current_exception()));
        errors::panic(std::source_location::current(), what);
        throw std::runtime_error(what);
    }
}

Client::Impl& Client::impl() const {
    return *impl_;
}

namespace test_hooks {

void trust_roots(std::string_view pem) {
    auto& impl = client().impl();
    std::lock_guard lock(impl.m);
    impl.roots_pem += "\n" + std::string(pem);
    impl.parsed_roots.reset();
}

void resolve(const std::string& host, int port, const std::string& address) {
    auto& impl = client().impl();
    std::lock_guard lock(impl.m);
    impl.resolves.push_back(fmt::format("{}:{}:{}", host, port, address));
}

void connect_to(const std::string& host, int port, const std::string& address, int to_port) {
    auto& impl = client().impl();
    std::lock_guard lock(impl.m);
    // libcurl takes the first entry that matches: an older one for the same host and port goes.
    const std::string from = fmt::format("{}:{}:", host, port);
    std::erase_if(impl.connect_tos, [&](const std::string& c) { return c.starts_with(from); });
    impl.connect_tos.push_back(from + fmt::format("{}:{}", address, to_port));
}

void set_read_timeout(std::chrono::milliseconds timeout) {
    client().impl().read_timeout_ms = timeout.count();
}

}  // namespace test_hooks

}  // namespace net
