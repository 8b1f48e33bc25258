/*
 * Talks to a Minecraft server over TCP to get its status, and from that finds and stores the
 * server's icon. A Connection resolves the name, connects and then reads and writes on a
 * non-blocking socket, with a single deadline for all its waiting. exchange uses it to send the
 * handshake and status request in order, then an optional ping. server_icon takes a fresh record
 * from the disk cache if there is one, otherwise asks the server, then the mcsrvstat web API, and
 * stores the outcome. The address and framing helpers carry no shared state.
 */
#include "world/servers.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <limits>
#include <thread>

#include "core/commands.hpp"
#include "core/endpoints.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/timing.hpp"
#include "net/net.hpp"

namespace servers {
namespace {

using namespace std::chrono_literals;

// How often a wait looks whether the program is exiting.
constexpr auto CANCEL_CHECK = 50ms;

// Takes the code as an argument because errno may be overwritten by calls made between the failure
// and the throw, such as close.
[[noreturn]] void throw_os(int err) {
    throw std::runtime_error(errors::os_text(err));
}

// A VarInt from successive bytes.
template <typename NextByte>
std::int32_t varint_from(NextByte&& next) {
    // Unsigned, so that shifting into the top bit is well defined; the cast at the end restores
    // negative values.
    std::uint32_t value = 0;
    for (int i = 0; i < 5; ++i) {
        const auto b = static_cast<std::uint8_t>(next());
        // Each byte carries seven bits, lowest group first, and its high bit says that more
        // follow. AC 02 gives 44 + (2 << 7) = 300.
        value |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) return static_cast<std::int32_t>(value);
    }
    // Five bytes hold all 32 bits, so a fifth byte that still announces another is an error.
    throw ProtocolError("VarInt too long");
}

std::uint32_t millis_of(tasks::Clock::duration d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    // A negative or oversized duration becomes the maximum, so the cast can't wrap.
    return ms >= MAX_LATENCY_MS || ms < 0 ? MAX_LATENCY_MS : static_cast<std::uint32_t>(ms);
}

// The system resolver on a thread of its own, so a slow name lookup can be given up at the
// deadline: the thread then finishes alone and frees the answer.
struct Resolving {
    // Guards the fields below. They hold the lookup's outcome once done is true.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int rc = 0;
    int err = 0;
    addrinfo* list = nullptr;
    // Runs when the last shared_ptr goes, be it the lookup thread's or the caller's, so the list
    // is freed once whichever finishes last.
    ~Resolving() {
        if (list) ::freeaddrinfo(list);
    }
};

std::shared_ptr<Resolving> resolve(const std::string& host, std::uint16_t port, tasks::Clock::time_point deadline,
                                   const tasks::Cancel& cancel) {
    auto state = std::make_shared<Resolving>();
    // Everything is captured by value: after a timeout the caller's strings may be gone while
    // getaddrinfo still runs.
    std::thread([state, host, service = std::to_string(port)] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        // The port is passed as digits, so no service name needs looking up.
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* list = nullptr;
        const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
        // errno belongs to the thread, so it has to be saved here to reach the waiting one.
        const int err = errno;
        // Locked only after the lookup has ended; otherwise the waiter couldn't check its deadline
        // meanwhile.
        std::lock_guard lock(state->m);
        state->rc = rc;
        state->err = err;
        state->list = list;
        state->done = true;
        state->cv.notify_all();
    }).detach();
    std::unique_lock lock(state->m);
    // done is tested first, so a finished lookup is used even if the deadline passes at the same
    // moment.
    while (!state->done) {
        if (cancel.cancelled()) throw TimedOut("cancelled");
        const auto now = tasks::Clock::now();
        if (now >= deadline) throw TimedOut("timed out");
        // Sleeps 50 ms at most, so a cancel is noticed soon even when the lookup stays silent. The
        // loop also absorbs spurious wake-ups.
        state->cv.wait_for(lock, std::min<tasks::Clock::duration>(deadline - now, CANCEL_CHECK));
    }
    // EAI_SYSTEM means that the real reason is in errno; other codes have their text from
    // gai_strerror.
    if (state->rc == EAI_SYSTEM) throw_os(state->err);
    if (state->rc != 0) throw std::runtime_error(::gai_strerror(state->rc));
    // Returns the owner, not the bare list: the addresses stay valid only while the caller holds
    // it.
    return state;
}

}  // namespace

// Checks length and characters only, not the shape: "a:b:c" passes and split_host decides what it
// means. Non-ASCII names are refused, and the length is counted in bytes.
bool valid_address(std::string_view address) {
    if (address.empty() || address.size() > 255 || address.front() == '-') return false;
    return std::all_of(address.begin(), address.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == ':' || c == '[' || c == ']' || c == '_';
    });
}

namespace {
// An optional "+" and digits up to 65535; anything else is the default port.
std::uint16_t parse_port(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return DEFAULT_PORT;
    // Leading zeros go first so that the length test sees only digits that matter: "0025565" is
    // read as 25565. The min covers text made only of zeros, where the search finds nothing.
    text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
    // With at most five digits the value can't exceed 99999, so the sum below never overflows.
    if (text.size() > 5) return DEFAULT_PORT;
    std::uint32_t value = 0;
    for (const char c : text) value = value * 10 + static_cast<std::uint32_t>(c - '0');
    return value > 65535 ? DEFAULT_PORT : static_cast<std::uint16_t>(value);
}
}  // namespace

// Brackets keep the colons of an IPv6 address apart from the port: "[::1]:25566" gives "::1" and
// 25566. Without them, one colon splits host and port, while two or more mean that the whole text
// is the host.
std::pair<std::string, std::uint16_t> split_host(std::string_view text) {
    if (text.starts_with('[')) {
        if (const auto close = text.find(']'); close != std::string_view::npos) {
            std::string host(text.substr(1, close - 1));
            const std::string_view rest = text.substr(close + 1);
            if (rest.starts_with(':')) return {std::move(host), parse_port(rest.substr(1))};
            return {std::move(host), DEFAULT_PORT};
        }
    }
    const auto colon = text.find(':');
    if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos)
        return {std::string(text.substr(0, colon)), parse_port(text.substr(colon + 1))};
    return {std::string(text), DEFAULT_PORT};
}

std::string varint(std::int32_t value) {
    // Unsigned, so the right shift brings in zeros and the loop ends for negative values: -1
    // becomes FF FF FF FF 0F.
    auto v = static_cast<std::uint32_t>(value);
    std::string out;
    // The body runs at least once, so 0 still yields one byte.
    do {
        auto b = static_cast<std::uint8_t>(v & 0x7F);
        v >>= 7;
        if (v) b |= 0x80;
        out += static_cast<char>(b);
    } while (v);
    return out;
}

// The length prefix counts the id and the payload but not itself, so packet(0, {}) is the bytes 01
// 00.
std::string packet(std::int32_t id, std::string_view payload) {
    std::string body = varint(id);
    body.append(payload);
    std::string out = varint(static_cast<std::int32_t>(body.size()));
    return out + body;
}

// Moves pos past the bytes it used, so successive calls read successive fields. Running out of
// bytes throws.
std::int32_t read_varint_buf(std::string_view bytes, std::size_t& pos) {
    return varint_from([&] {
        if (pos >= bytes.size()) throw ProtocolError("short packet");
        return bytes[pos++];
    });
}

std::int32_t read_varint(Connection& connection) {
    // Reads one byte at a time so that nothing beyond the VarInt is taken from the socket; the
    // caller reads the rest itself.
    return varint_from([&] { return connection.read_exact(1)[0]; });
}

// Tries the resolved addresses in order until one connects. They share one deadline, so a timeout
// on one ends the whole attempt, while a refused or unreachable one moves on to the next.
Connection::Connection(const std::string& host, std::uint16_t port, tasks::Clock::time_point deadline,
                       const tasks::Cancel& cancel)
    : deadline_(deadline), cancel_(cancel) {
    const auto resolved = resolve(host, port, deadline, cancel);
    // Thrown as it stands if the list holds no address; otherwise the last failure replaces it.
    int last = ECONNREFUSED;
    for (const addrinfo* a = resolved->list; a; a = a->ai_next) {
        fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd_ < 0) {
            last = errno;
            continue;
        }
        int err = ::connect(fd_, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        if (err == EINPROGRESS) {
            // A constructor that throws doesn't run its own destructor, so the socket has to be
            // closed here.
            try {
                wait(POLLOUT);
            } catch (...) {
                ::close(std::exchange(fd_, -1));
                throw;
            }
            // Becoming writable only means that the attempt has ended. SO_ERROR tells whether it
            // succeeded.
            socklen_t len = sizeof err;
            if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        }
        // The connected socket stays in fd_ and now belongs to the object, whose destructor closes
        // it.
        if (err == 0) return;
        last = err;
        ::close(std::exchange(fd_, -1));
    }
    throw_os(last);
}

Connection::~Connection() {
    if (fd_ >= 0) ::close(fd_);
}

// Waits in slices of at most 50 ms, checking cancel and deadline before each. It also returns when
// poll reports an error or hang-up, which the caller's next send or recv then meets.
void Connection::wait(short events) {
    for (;;) {
        if (cancel_.cancelled()) throw TimedOut("cancelled");
        const auto now = tasks::Clock::now();
        if (now >= deadline_) throw TimedOut("timed out");
        // Rounded up, because a remainder below 1 ms would otherwise turn into a zero timeout and
        // a busy loop.
        const auto slice = std::chrono::ceil<std::chrono::milliseconds>(
            std::min<tasks::Clock::duration>(deadline_ - now, CANCEL_CHECK));
        pollfd p{fd_, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(slice.count()));
        if (n < 0 && errno != EINTR) throw_os(errno);
        if (n > 0) return;
    }
}

void Connection::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a closed peer an ordinary error instead of a SIGPIPE, which by
        // default ends the process. send may take only part of the bytes, hence the loop.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait(POLLOUT);
        } else if (errno != EINTR) {
            throw_os(errno);
        }
    }
}

// Allocates all n bytes up front, so a length that came from the network must be bounded before
// the call, as exchange does.
std::string Connection::read_exact(std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
        if (r > 0) {
            got += static_cast<std::size_t>(r);
        } else if (r == 0) {
            // A recv of 0 means that the peer closed its side, so the missing bytes won't come.
            throw std::runtime_error("unexpected end of file");
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait(POLLIN);
        } else if (errno != EINTR) {
            throw_os(errno);
        }
    }
    return out;
}

Exchanged exchange(const std::string& host, std::uint16_t port, bool ping, std::chrono::milliseconds limit) {
    // The limit runs from here and covers name lookup, connecting and all later waits together,
    // not each step separately.
    Connection c(host, port, tasks::Clock::now() + limit);

    // The fields go in protocol order: version, host with its byte length, port, next state.
    // Status clients use -1 when they claim no particular version.
    std::string handshake = varint(-1) + varint(static_cast<std::int32_t>(host.size())) + host;
    // The port goes high byte first: 25565 is sent as 63 DD.
    handshake += static_cast<char>(port >> 8);
    handshake += static_cast<char>(port & 0xFF);
    // Next state 1 asks for status, not login.
    handshake += varint(1);
    c.write_all(packet(0, handshake));
    const auto status_moment = tasks::Clock::now();
    c.write_all(packet(0, {}));

    const std::int32_t length = read_varint(c);
    Exchanged out;
    // Taken when the length has arrived and before the body is read, so a large icon doesn't add
    // to the latency.
    out.latency = millis_of(tasks::Clock::now() - status_moment);
    // Has to precede read_exact, which allocates as many bytes as the server claims.
    if (length < 1 || length > MAX_STATUS_FRAME) throw ProtocolError(fmt::format("bad status packet length {}", length));
    const std::string frame = c.read_exact(static_cast<std::size_t>(length));
    std::size_t pos = 0;
    const std::int32_t id = read_varint_buf(frame, pos);
    if (id != 0) throw ProtocolError(ping ? std::string("unexpected packet") : fmt::format("unexpected packet {}", id));
    // A negative length becomes 0 before the cast, which would otherwise make it enormous.
    const auto size = static_cast<std::size_t>(std::max(read_varint_buf(frame, pos), 0));
    // pos never passes the end of the frame, so the subtraction can't wrap.
    if (size > frame.size() - pos) throw ProtocolError("short status string");
    out.status = text::lossy_utf8(std::string_view(frame).substr(pos, size));
    if (!ping) return out;

    try {
        const auto ping_moment = tasks::Clock::now();
        // The length is given explicitly because the ping payload is eight bytes and the last one
        // is a NUL, which a plain literal would lose.
        c.write_all(packet(1, std::string_view("QUARVEN\0", 8)));
        const std::int32_t pong = read_varint(c);
        if (pong < 1 || pong > MAX_PONG_FRAME) throw ProtocolError("bad pong");
        // The pong's bytes are read but not used; the moment the last one arrives sets the
        // latency.
        c.read_exact(static_cast<std::size_t>(pong));
        out.latency = millis_of(tasks::Clock::now() - ping_moment);
    } catch (const TimedOut&) {
        throw;
    } catch (const std::exception&) {
        // The status came; its own latency stands.
    }
    return out;
}

std::string status_only(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit) {
    return exchange(host, port, false, limit).status;
}

// ---------------------------------------------------------------------------------------------

std::optional<std::string> clean_icon(std::string_view text) {
    std::string out;
    out.reserve(std::min(text.size(), MAX_ICON_BYTES + 1));
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        if (!text::is_space(text::next_codepoint(text, i))) out.append(text.substr(start, i - start));
        if (out.size() > MAX_ICON_BYTES) return std::nullopt;
    }
    if (!out.starts_with(ICON_PREFIX) || out.size() <= ICON_PREFIX.size()) return std::nullopt;
    return out;
}

std::filesystem::path cache_file(std::string_view host) {
    // Lowered, so that spellings differing only in case share one file. A port is part of the text
    // and so part of the name.
    return paths::data_dir() / "server-icons" / (paths::sanitize(text::ascii_lower(host)) + ".json");
}

// An unreadable or malformed record counts as no record, so the caller simply fetches again.
std::optional<Cached> read_cache(std::string_view host) {
    try {
        const auto bytes = files::read_regular(cache_file(host), files::RECORD_MAX);
        if (!bytes) return std::nullopt;
        auto entry = jsonutil::read<Cached>(jsonutil::parse(*bytes));
        // The page gets nothing from the cache that the icon rule wouldn't give.
        if (entry.icon && clean_icon(*entry.icon) != entry.icon) return std::nullopt;
        return entry;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// An empty icon is stored as well; it records that none was found, and is_fresh gives it a
// lifetime of its own.
void write_cache(std::string_view host, const std::optional<std::string>& icon) {
    try {
        const auto file = cache_file(host);
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        const Cached entry{timing::now_ms(), icon};
        files::write_atomic(file, Json(entry).dump());
    } catch (const std::exception&) {
        // The next request fetches again.
    }
}

bool is_fresh(const Cached& entry, std::int64_t now_ms) {
    // A record can lie in the future when the clock was set back. Within the slack it counts as
    // just fetched; beyond it the record is stale, or it might stay valid for a very long time.
    if (entry.fetched > now_ms && entry.fetched - now_ms > FUTURE_SLACK_MS) return false;
    const std::int64_t age = entry.fetched > now_ms ? 0 : now_ms - entry.fetched;
    return age < (entry.icon ? ICON_FRESH_MS : NO_ICON_FRESH_MS);
}

// nullopt means that the server answered without a usable icon, while a failed exchange or bad
// JSON throws. server_icon relies on that difference.
std::optional<std::string> ping_icon(std::string_view host, std::chrono::milliseconds limit) {
    const auto [name, port] = split_host(host);
    const Json status = jsonutil::parse(status_only(name, port, limit));
    if (!status.is_object()) return std::nullopt;
    const auto favicon = status.find("favicon");
    if (favicon == status.end() || !favicon->is_string()) return std::nullopt;
    return clean_icon(favicon->get_ref<const std::string&>());
}

std::optional<std::string> mcsrvstat_icon(std::string_view host) {
    const std::string url = endpoints::url(endpoints::MCSRVSTAT, "/3/" + std::string(host));
    const Json answer = net::get_json_within<Json>(url, MCSRVSTAT_LIMIT, 1);
    if (!answer.is_object()) return std::nullopt;
    const auto icon = answer.find("icon");
    if (icon == answer.end() || !icon->is_string()) return std::nullopt;
    return clean_icon(icon->get_ref<const std::string&>());
}

std::optional<std::string> server_icon(std::string_view host, std::chrono::milliseconds limit) {
    const std::string_view address = text::trim_unicode(host);
    if (!valid_address(address)) throw errors::UserError(BAD_ADDRESS);

    const std::int64_t now = timing::now_ms();
    // A fresh record without an icon is returned too, which spares the network a repeated search.
    if (const auto cached = read_cache(address); cached && is_fresh(*cached, now)) return cached->icon;

    std::optional<std::string> icon;
    bool answered = false;
    try {
        icon = ping_icon(address, limit);
        answered = true;
    } catch (const std::exception& e) {
        paths::log_quiet(fmt::format("Server ping {}: {}", address, errors::chain(e)));
    }
    // Also reached when the server did answer but gave no icon, since mcsrvstat may still have
    // one.
    if (!icon) {
        try {
            icon = mcsrvstat_icon(address);
        } catch (const std::exception& e) {
            // After an answer without an icon, the fallback's failure says nothing new.
            if (!answered) paths::log_quiet(fmt::format("mcsrvstat {}: {}", address, errors::chain(e)));
        }
    }
    // Stored even when both sources failed, so the next request within the no-icon lifetime
    // doesn't repeat them.
    write_cache(address, icon);
    return icon;
}

void register_commands(commands::Table& table) {
    table.task("server_icon", commands::page::api("serverIcon"), commands::Arg<std::string>{"host"},
               [](const std::string& host) { return server_icon(host); });
}

namespace {
const commands::Registration REG_SERVERS(register_commands);
}

}  // namespace servers
