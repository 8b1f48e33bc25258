/*
 * Measures commands as child processes against a loopback HTTP server and turns their costs into
 * tables of smallest, median and largest. A serving program fills a Server with add() and then
 * calls serve(), which prints the port; start_server() spawns the running executable again in that
 * role, reads the port and hands back the base URL. run() gives one Run per command, and the table
 * functions pair two vectors of them by index, so entry i of both must come from the same round.
 * Table keeps finished text lines until print().
 */
#include "kit.hpp"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "net/net_hash.hpp"

// POSIX leaves this declaration to the program; both spawns below pass it on, so children see the
// environment as it is at that moment.
extern char** environ;

namespace bench {

// Whole words first, then a full step for each leftover byte: next(10) takes one step for 8 bytes
// and two more for the last 2. That is why next(8) twice equals next(16), while next(4) twice uses
// eight steps and differs from next(8).
std::string Bytes::next(std::size_t n) {
    std::string out(n, '\0');
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t v = step();
        std::memcpy(out.data() + i, &v, 8);
    }
    for (; i < n; ++i) out[i] = static_cast<char>(step());
    return out;
}

std::string make_bytes(std::uint64_t seed, std::size_t n) {
    return Bytes(seed).next(n);
}

std::string sha1(std::string_view data) {
    return net::sha1(data);
}

// --- the server

namespace {
// Bodies up to this size are copied into the answer; larger ones are streamed from the table.
constexpr std::size_t COPY_LIMIT = 1 << 20;
// The most one call of the content provider hands over; a 10 MiB body goes out as 4, 4 and 2 MiB.
constexpr std::size_t STREAM_PIECE = 4 << 20;
}  // namespace

// The pool's threads read bodies and delay without a lock, so both must be settled before serve().
struct Server::Impl {
    httplib::Server http;
    std::unordered_map<std::string, std::string> bodies;
    std::chrono::milliseconds delay{0};
    // Caught in the socket options callback, so that the constructor can call listen() on it again
    // with a longer backlog.
    int listener = -1;
    int port = 0;
};

// Binds here rather than in serve(), so port() and base() are valid as soon as the object exists.
// The handlers capture this, which holds because a Server can be neither copied nor moved.
Server::Server() : impl_(std::make_unique<Impl>()) {
    auto& http = impl_->http;
    // A kept-alive connection occupies its thread, and so does the sleep of a delayed answer, so
    // at most 64 connections are served at a time. httplib takes ownership of the pool.
    http.new_task_queue = [] { return new httplib::ThreadPool(64); };
    http.set_tcp_nodelay(true);
    // With a low limit the server would close connections after a few requests, and the clients'
    // reconnecting would enter the figures.
    http.set_keep_alive_max_count(1'000'000);
    http.set_socket_options([this](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        impl_->listener = sock;
    });
    // Runs before httplib looks for a route, and returning Handled ends the search, so no routes
    // are registered. The delay comes before the lookup and so applies to a 404 as well.
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (impl_->delay.count() > 0) std::this_thread::sleep_for(impl_->delay);
        const auto it = impl_->bodies.find(req.path);
        if (it == impl_->bodies.end()) {
            res.status = 404;
        } else if (it->second.size() <= COPY_LIMIT) {
            res.set_content(it->second, "application/octet-stream");
        } else {
            // A reference into the table, not a copy: the provider runs after this handler has
            // returned, when only the table's own string is sure to be alive.
            const std::string& body = it->second;
            res.set_content_provider(body.size(), "application/octet-stream",
                                     [&body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         // length is what remains from offset on. Writing less is
                                         // allowed: httplib calls again with the offset moved
                                         // forward until the whole body is out.
                                         return sink.write(body.data() + offset, std::min(length, STREAM_PIECE));
                                     });
        }
        return httplib::Server::HandlerResponse::Handled;
    });
    impl_->port = http.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("the server couldn't bind");
    ::listen(impl_->listener, SOMAXCONN);  // httplib's backlog of 5 drops the SYNs of parallel clients
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
Server::~Server() = default;

int Server::port() const {
    return impl_->port;
}

std::string Server::base() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

// The path is matched whole against the request's, leading slash included; adding a path twice
// keeps the later body.
void Server::add(std::string path, std::string body) {
    impl_->bodies.insert_or_assign(std::move(path), std::move(body));
}

void Server::set_delay(std::chrono::milliseconds delay) {
    impl_->delay = delay;
}

void Server::serve() {
    std::printf("%d\n", impl_->port);
    // Stdout is a pipe under start_server() and therefore fully buffered; without the flush the
    // parent would wait for the port line forever. The socket already listens, so a client may
    // connect before the accept loop starts.
    std::fflush(stdout);
    impl_->http.listen_after_bind();
}

namespace {

// The pointers lead into the strings of args, which must outlive the result and stay unchanged.
// The closing null is the end mark that exec requires.
std::vector<char*> argv_of(const std::vector<std::string>& args) {
    std::vector<char*> out;
    for (const auto& a : args) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

}  // namespace

// The args must lead the program to Server::serve(), since the first line on the child's stdout is
// taken as the port. taskset as a prefix replaces itself with its command, so pid is still the
// server's.
ServerChild start_server(const std::vector<std::string>& args, const std::vector<std::string>& prefix) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> all = prefix;
    all.push_back(self_exe().string());
    all.insert(all.end(), args.begin(), args.end());
    const auto argv = argv_of(all);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("couldn't start the server");
    }
    // This process has closed its write end by now, so a child that dies without printing ends the
    // loop with end of file instead of blocking it.
    std::string port_text;
    char ch = 0;
    while (::read(out[0], &ch, 1) == 1 && ch != '\n') port_text += ch;
    ::close(out[0]);
    // atoi gives 0 for empty or non-numeric text, so one test covers both.
    const int port = std::atoi(port_text.c_str());
    if (port <= 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        throw std::runtime_error("the server didn't start");
    }
    return {pid, "http://127.0.0.1:" + std::to_string(port)};
}

void stop_server(const ServerChild& child) {
    ::kill(child.pid, SIGTERM);
    ::waitpid(child.pid, nullptr, 0);
}

// --- runs

std::vector<int> cores_of_this_process() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> out;
    // On failure the list is empty, which makes usable_cores() 0 and every pin() refuse.
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return out;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) out.push_back(c);
    return out;
}

int usable_cores() {
    return static_cast<int>(cores_of_this_process().size());
}

bool pin_or_skip(int cores, std::optional<Pinning>& out) {
    if (cores <= 0) return true;
    out = pin(cores);
    if (!out) std::printf("--cores %d needs %d cores, this machine gives %d: skipped\n", cores, 2 * cores, usable_cores());
    return out.has_value();
}

std::optional<Pinning> pin(int n) {
    const auto cores = cores_of_this_process();
    // Zero needs its own test: it would pass the size check and give two empty core lists.
    if (n <= 0 || cores.size() < static_cast<std::size_t>(2 * n)) return std::nullopt;
    const auto list = [&](int from) {
        std::string out;
        for (int i = from; i < from + n; ++i) {
            if (!out.empty()) out += ',';
            out += std::to_string(cores[static_cast<std::size_t>(i)]);
        }
        return out;
    };
    // With cores 0, 2, 3, 5 and n = 2 the sides get "0,2" and the server "3,5".
    return Pinning{list(0), list(n)};
}

Run run(const std::vector<std::string>& command, const fs::path& report_file) {
    // Peak KiB, minor faults, major faults, voluntary and involuntary switches: the reads at the
    // end of run() depend on this order. The file keeps the report apart from the command's own
    // stderr.
    std::vector<std::string> all = {"/usr/bin/time", "-f", "%M %R %F %w %c", "-o", report_file.string()};
    all.insert(all.end(), command.begin(), command.end());
    const auto argv = argv_of(all);
    pid_t pid = 0;
    const auto t0 = std::chrono::steady_clock::now();
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("couldn't start " + all[0]);
    int status = 0;
    // wait4 counts a child together with the descendants it has waited for, so this holds the
    // command's CPU time plus the little that time itself uses.
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    const auto t1 = std::chrono::steady_clock::now();
    // time exits with its command's status, so this catches a failing command too, before its
    // report is read.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(command[0] + " failed");
    const auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
    Run r{std::chrono::duration<double>(t1 - t0).count(), secs(ru.ru_utime) + secs(ru.ru_stime)};
    std::ifstream(report_file) >> r.peak_kib >> r.minor_faults >> r.major_faults >> r.voluntary_switches >>
        r.involuntary_switches;
    return r;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Takes a copy because it sorts. For 3, 1, 2, 10 the median is (2 + 3) / 2 = 2.5; no values give
// all zeros.
Spread spread(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {values.front(), median, values.back()};
}

std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> v;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) v.push_back(a[i] / b[i]);
    return v;
}

void Table::values(const std::string& name, std::vector<double> per_round, const char* format) {
    line(name, spread(std::move(per_round)), format, "");
}

void Table::ratio(const std::string& name, const std::vector<double>& a, const std::vector<double>& b) {
    line(name, spread(ratios(a, b)), "%.3f", "");
}

void Table::heading(const std::string& text) {
    lines_.push_back("  " + text);
}

// format must take exactly one double, as it goes to snprintf unchecked by the compiler. The
// column widths match the head line in print().
void Table::line(const std::string& name, const Spread& s, const char* format, const std::string& note) {
    const auto cell = [&](double v) {
        char buf[64];
        std::snprintf(buf, sizeof buf, format, v);
        return std::string(buf);
    };
    char buf[512];
    std::snprintf(buf, sizeof buf, "    %-44s %11s %11s %11s%s%s", name.c_str(), cell(s.min).c_str(), cell(s.median).c_str(),
                  cell(s.max).c_str(), note.empty() ? "" : "  ", note.c_str());
    lines_.emplace_back(buf);
}

void Table::print() const {
    std::printf("    %-44s %11s %11s %11s   (%d rounds)\n", "", "min", "median", "max", rounds_);
    for (const auto& l : lines_) std::printf("%s\n", l.c_str());
}

namespace {

// Judges the median, not each round: ratios 1.0, 1.05 and 1.3 meet a goal of 1.1. The goal is
// shown with two significant digits but compared in full.
std::string goal_note(const std::optional<double>& goal, const std::vector<Run>& a, const std::vector<Run>& b,
                      double (*of)(const Run&)) {
    if (!goal) return "";
    const double m = median_ratio(a, b, of);
    char buf[96];
    std::snprintf(buf, sizeof buf, "goal at most %.2g: %s", *goal, m <= *goal ? "met" : "missed");
    return buf;
}

double wall_of(const Run& r) { return r.wall; }
double cpu_of(const Run& r) { return r.cpu; }
double peak_of(const Run& r) { return static_cast<double>(r.peak_kib) / 1024.0; }
double faults_of(const Run& r) { return static_cast<double>(r.minor_faults + r.major_faults); }
double waits_of(const Run& r) { return static_cast<double>(r.voluntary_switches); }
double preempted_of(const Run& r) { return static_cast<double>(r.involuntary_switches); }

struct Figure {
    const char* name;
    double (*of)(const Run&);
    const char* format;
};
// Both add_side() and add_sides() walk this table, so a new row appears in each.
constexpr Figure FIGURES[] = {{"wall s", wall_of, "%.3f"},
                              {"CPU s", cpu_of, "%.3f"},
                              {"peak MiB", peak_of, "%.1f"},
                              {"page faults", faults_of, "%.0f"},
                              {"context switches, waiting", waits_of, "%.0f"},
                              {"context switches, preempted", preempted_of, "%.0f"}};

}  // namespace

void add_side(Table& table, const std::string& name, const std::vector<Run>& runs) {
    for (const auto& f : FIGURES) table.side(std::string(f.name) + ", " + name, runs, f.of, f.format);
}

void add_sides(Table& table, const std::vector<Run>& ours, const std::vector<Run>& theirs, const Goals& goals) {
    for (const auto& f : FIGURES) {
        table.side(std::string(f.name) + ", ours", ours, f.of, f.format);
        table.side(std::string(f.name) + ", curl", theirs, f.of, f.format);
    }
    table.heading("ours / curl, the ratio of each round:");
    table.ratio("wall", ours, theirs, wall_of, goal_note(goals.wall, ours, theirs, wall_of));
    table.ratio("CPU", ours, theirs, cpu_of, goal_note(goals.cpu, ours, theirs, cpu_of));
    table.ratio("peak memory", ours, theirs, peak_of, goal_note(goals.peak, ours, theirs, peak_of));
    table.ratio("page faults", ours, theirs, faults_of);
    table.ratio("context switches, waiting", ours, theirs, waits_of);
}

namespace {

constexpr std::size_t SPEED_BLOCK = 16 * 1024;  // the largest block `openssl speed` times

// Counts only the time the calling thread runs, so being taken off the core doesn't lengthen the
// measure.
double thread_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Reads the form pin() builds, single numbers parted by commas. For "2,5" it sets 2, goes on
// behind the comma, finds no other and takes the rest, 5.
cpu_set_t cores_in(const std::string& list) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (std::size_t at = 0; at < list.size();) {
        std::size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        CPU_SET(std::stoi(list.substr(at, end - at)), &set);
        at = end + 1;
    }
    return set;
}

}  // namespace

double sha1_seconds(std::uint64_t bytes, const std::string& cores) {
    cpu_set_t before;
    // False also when the present mask can't be read: without it there would be nothing to
    // restore, so the measure stays where it is.
    const bool moved = !cores.empty() && ::sched_getaffinity(0, sizeof before, &before) == 0;
    if (moved) {
        const cpu_set_t to = cores_in(cores);
        ::sched_setaffinity(0, sizeof to, &to);
    }
    // Filled before the clock starts, so making the bytes isn't counted.
    const std::string block = make_bytes(0x5EED, SPEED_BLOCK);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const double t0 = thread_cpu_seconds();
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    for (std::uint64_t left = bytes; left > 0;) {
        // The last piece may be shorter: 40,000 bytes go in as 16,384, 16,384 and 7,232.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, SPEED_BLOCK));
        EVP_DigestUpdate(ctx, block.data(), n);
        left -= n;
    }
    EVP_DigestFinal_ex(ctx, digest, &size);
    const double spent = thread_cpu_seconds() - t0;
    EVP_MD_CTX_free(ctx);
    // Children inherit the mask, so leaving it narrowed would confine whatever is started later.
    if (moved) ::sched_setaffinity(0, sizeof before, &before);
    return spent;
}

void add_floor(Table& table, const Floor& floor, const std::vector<Run>& ours, const std::vector<Run>& theirs) {
    std::vector<double> cpu = figures(theirs, cpu_of);
    for (std::size_t i = 0; i < cpu.size() && i < floor.sha1.size(); ++i) cpu[i] += floor.sha1[i];
    // Each file waits once; 16 of them wait together.
    const std::uint64_t waits = (floor.files + 15) / 16;
    table.heading(fmt::format("the floor: CPU, curl's plus SHA-1 of the {:.1f} MB on this machine; {}", floor.bytes / 1e6,
                              floor.delay_ms > 0 ? fmt::format("wall, {} files x {} ms / 16 in flight ({} waits)", floor.files,
                                                               floor.delay_ms, waits)
                                                 : std::string("no wall floor on the loopback")));
    table.values("SHA-1 of the bytes, CPU s", floor.sha1);
    table.values("floor CPU s", cpu);
    std::vector<double> wall;
    if (floor.delay_ms > 0) {
        // waits is rounded up: 100 files make 7 waits, which at 50 ms are 0.35 s. The same figure
        // is repeated for each round so that ratios() can pair it.
        wall.assign(ours.size(), static_cast<double>(waits * static_cast<std::uint64_t>(floor.delay_ms)) / 1000.0);
        table.values("floor wall s", wall);
    }
    table.heading("ours / floor, the ratio of each round:");
    if (!wall.empty()) {
        table.ratio("wall", figures(ours, wall_of), wall);
        table.ratio("wall, curl", figures(theirs, wall_of), wall);
    }
    table.ratio("CPU", figures(ours, cpu_of), cpu);
}

// Reads strict name and value pairs, so a flag without a value has to be taken out first, as the
// mod check does with --smoke. Numbers are clamped, so --rounds 0 becomes 1; a repeated option
// keeps its last value.
Options parse_options(const std::vector<std::string>& args) {
    Options o;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) throw std::runtime_error("option " + args[i] + " needs a value");
        const std::string& v = args[i + 1];
        if (args[i] == "--rounds") o.rounds = std::max(1, std::stoi(v));
        else if (args[i] == "--dir") o.dir = v;
        else if (args[i] == "--delay-ms") o.delay_ms = std::max(0, std::stoi(v));
        else if (args[i] == "--cores") o.cores = std::max(0, std::stoi(v));
        else o.rest.emplace_back(args[i], v);
    }
    return o;
}

void print_setting(const Options& o, const std::optional<Pinning>& pinning) {
    std::printf("Each answer of the server %s; ", o.delay_ms > 0 ? fmt::format("waits {} ms", o.delay_ms).c_str() : "comes at once");
    if (pinning) std::printf("both sides on cores %s, the server on cores %s", pinning->sides.c_str(), pinning->server.c_str());
    else std::printf("not pinned to cores (%d usable)", usable_cores());
    std::printf("; load average %s at the start\n", load_average().c_str());
    // Shows the setting before the long rounds begin, even when the output goes to a file.
    std::fflush(stdout);
}

// The link names the running binary whatever argv[0] or the current folder is.
fs::path self_exe() {
    return fs::read_symlink("/proc/self/exe");
}

fs::path work_root(const fs::path& wanted) {
    if (!wanted.empty()) {
        fs::create_directories(wanted);
        return wanted;
    }
    // mkdtemp writes the chosen name over the X's, so it needs a string of its own to change.
    // Removing the folder is left to the caller.
    std::string templ = (fs::temp_directory_path() / "quarven-bench-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("no temporary folder");
    return templ;
}

// Deletes the whole tree under dir, so pass only a folder the benchmark may lose.
void fresh(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
}

}  // namespace bench
