#include "hosting/job.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/paths.hpp"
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

}  // namespace hosting::job
