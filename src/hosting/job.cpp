#include "hosting/job.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>

#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "hosting/hosting.hpp"
#include "hosting/playit/playit.hpp"
#include "importer/adopt.hpp"

namespace hosting::job {

std::filesystem::path children_file() {
    return paths::data_dir() / "hosted-servers" / ".children";
}

void adopt(pid_t pid) {
    if (pid <= 0) return;
    // Without its start a line can't tell this child from a later process with the same id.
    const auto start = ::adopt::start_time(static_cast<std::uint32_t>(pid));
    if (!start) return;
    const auto file = children_file();
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string line = fmt::format("{} {}\n", pid, *start);
    [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

namespace {

struct JobLine {
    std::uint32_t pid = 0;
    std::int64_t start = 0;
};

// "{pid} {start}", white space around, a "+" before the id allowed.
std::optional<JobLine> job_parse(std::string_view line) {
    line = text::trim(line);
    if (line.starts_with('+')) line.remove_prefix(1);
    JobLine out;
    const char* end = line.data() + line.size();
    auto [p, ec] = std::from_chars(line.data(), end, out.pid);
    if (ec != std::errc() || p == line.data() || p == end || (*p != ' ' && *p != '\t')) return std::nullopt;
    while (p != end && (*p == ' ' || *p == '\t')) ++p;
    const char* start_at = p;
    auto [q, ec2] = std::from_chars(p, end, out.start);
    if (ec2 != std::errc() || q == start_at || q != end || out.start < 0) return std::nullopt;
    if (out.pid <= 1) return std::nullopt;
    return out;
}

// The parent of a living process, from its stat line; nothing when it can't be read.
std::optional<std::int64_t> job_parent(std::uint32_t pid, std::int64_t start) {
    // The kernel's files (files::try_read: no FIFO, their size the kernel's to bound).
    const auto stat = files::try_read(fmt::format("/proc/{}/stat", pid));
    if (!stat) return std::nullopt;
    const auto fields = ::adopt::stat_fields(*stat);
    if (fields.size() < 2) return std::nullopt;
    if (::adopt::start_time_of(*stat) != start) return std::nullopt;
    std::int64_t parent = 0;
    const auto f = fields[1];
    if (std::from_chars(f.data(), f.data() + f.size(), parent).ec != std::errc()) return std::nullopt;
    return parent;
}

// Where a link in /proc leads; nothing when it can't be read.
std::optional<std::filesystem::path> job_link(const std::string& link) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(link, ec);
    if (ec) return std::nullopt;
    return target;
}

// A server's Java: run from a server folder (hosted-servers/<id> of this data folder), with
// "-jar" or a NeoForge argument file naming a file of that folder.
bool job_server_line(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                     const std::filesystem::path& root) {
    if (std::filesystem::path(args[0]).filename() != "java") return false;
    if (cwd.parent_path() != root / "hosted-servers" || !hosting::valid_id(cwd.filename().native())) return false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view named;
        if (args[i] == "-jar" && i + 1 < args.size()) named = args[i + 1];
        else if (args[i].size() > 1 && args[i].starts_with('@')) named = std::string_view(args[i]).substr(1);
        else continue;
        const auto placed = files::place(cwd, cwd / named);
        if (placed.inside() && files::is_regular(placed.path)) return true;
    }
    return false;
}

// The tunnel agent, given this data folder's secret file.
bool job_agent_line(const std::vector<std::string>& args) {
    return args.size() >= 3 && args[1] == "--secret-path" && args[2] == playit::secret_file().native();
}

// Whether the command line of the process is one this launcher starts for its servers; a
// line of the ledger can name any process of this user.
bool job_launched_here(std::uint32_t pid, const std::filesystem::path& root) {
    // The kernel's file (files::try_read: no FIFO, its size the kernel's to bound).
    const auto cmdline = files::try_read(fmt::format("/proc/{}/cmdline", pid));
    if (!cmdline) return false;
    std::vector<std::string> args;
    for (const auto arg : text::split_nul(*cmdline)) args.emplace_back(arg);
    if (args.empty()) return false;
    if (job_agent_line(args)) return true;
    const auto cwd = job_link(fmt::format("/proc/{}/cwd", pid));
    return cwd && job_server_line(args, *cwd, root);
}

}  // namespace

void cleanup_orphans() {
    const auto file = children_file();
    const auto text = files::read_regular(file, files::RECORD_MAX);
    // Read or not, it is done with: a FIFO left in its place would stop the next append.
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    if (!text) return;
    std::error_code canonical_ec;
    std::filesystem::path root = std::filesystem::canonical(paths::data_dir(), canonical_ec);
    if (canonical_ec) root = paths::data_dir();
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        const auto entry = job_parse(line);
        if (!entry) continue;
        // A child of this run has this launcher as its parent; an orphan was handed to init or
        // to a subreaper.
        const auto parent = job_parent(entry->pid, entry->start);
        if (!parent || *parent == ::getpid()) continue;
        if (!job_launched_here(entry->pid, root)) continue;
        paths::log(fmt::format("Ending process {} a previous launcher run left behind", entry->pid));
        // The check and the kill through one pidfd; the group only once it named our child.
        if (!::adopt::kill(entry->pid, entry->start)) continue;
        ::kill(-static_cast<pid_t>(entry->pid), SIGKILL);
    }
}

namespace {
const commands::StepRegistration JOB_CLEANUP_STEP(commands::Phase::setup, 30, "hosting::job::cleanup_orphans",
                                                  cleanup_orphans);
}  // namespace

}  // namespace hosting::job
