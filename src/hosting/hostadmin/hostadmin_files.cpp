// The server file browser and editor: paths kept inside the server folder, the rows of one
// folder, and the read and save of one text file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <expected>
#include <utility>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/text.hpp"
#include "hosting/hostadmin/hostadmin.hpp"
#include "hosting/hosting.hpp"
#include "hosting/hosting_templates.hpp"

namespace hostadmin {

namespace {

constexpr std::string_view FILES_NOT_INSIDE = "That file isn't in this server.";
constexpr std::uint64_t FILES_READ_MAX = 1'048'576;
constexpr std::array<std::string_view, 14> FILES_TEXT_EXTENSIONS = {
    "md", "yml", "txt", "cfg", "ini", "log", "csv", "xml", "yaml", "json", "toml", "conf", "json5", "properties"};

[[noreturn]] void files_refuse(std::string_view sentence) { throw errors::UserError(std::string(sentence)); }

// `inside`'s checks of the text: the safe relative path, empty for the folder itself.
fs::path files_safe(std::string_view rel) {
    if (rel.empty()) return {};
    const auto safe = hosting::safe_rel(rel);
    if (!safe || *safe == fs::path("quarven-server.json")) files_refuse(FILES_NOT_INSIDE);
    return *safe;
}

// A server folder opened, and what a path names in it opened beneath it: links are followed
// only while they stay in the folder, and the file worked on is the one the checks looked at,
// whatever is renamed or swapped for a link meanwhile.
struct FilesServer {
    files::Fd root;

    explicit FilesServer(std::string_view id) {
        const fs::path folder = check(id);
        root = files::Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!root.valid()) throw errors::UserError("That server isn't there anymore.");
    }

    // The target opened with `flags` (O_PATH at first: nothing happens to a FIFO or device);
    // the errno when it isn't there or can't be opened. A path that leads out is refused with
    // the containment sentence, whether the outside target exists or not.
    std::expected<files::Fd, int> open(const fs::path& safe, int flags) const {
        auto opened = files::open_beneath(root.get(), safe, flags);
        if (!opened && opened.error() == EXDEV) files_refuse(FILES_NOT_INSIDE);
        return opened;
    }

    // The target's place in the folder, links resolved; refused when it has none any more.
    fs::path where(const files::Fd& opened) const {
        auto real = files::path_beneath(root.get(), opened.get());
        if (!real) files_refuse(FILES_NOT_INSIDE);
        return std::move(*real);
    }
};

// What the launcher keeps for itself at the top of a server folder, by a resolved path.
bool files_launcher_owned(const fs::path& real) {
    if (real.empty()) return false;
    const std::string top = real.begin()->native();
    return real == fs::path("quarven-server.json") || top == "backups" || top.starts_with(".restore-");
}

std::vector<ServerFile> list_folder(std::string_view id, std::string_view rel) {
    const FilesServer server(id);
    const auto dir = server.open(files_safe(rel), O_RDONLY | O_DIRECTORY);
    if (!dir) files_refuse("Couldn't open that folder.");
    // Listed through the descriptor: the folder looked at is the one opened.
    const bool top = server.where(*dir).empty();
    std::error_code ec;
    fs::directory_iterator it(files::reopen_path(dir->get()), ec);
    if (ec) files_refuse("Couldn't open that folder.");
    std::vector<ServerFile> rows;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (auto row = file_row(top, it->path())) rows.push_back(std::move(*row));
    }
    sort_files(rows);
    return rows;
}

std::string read_text(std::string_view id, std::string_view rel) {
    const FilesServer server(id);
    const auto target = server.open(files_safe(rel), O_PATH);
    if (!is_text(rel)) files_refuse("Only text files open here.");
    if (!target) files_refuse("Couldn't read that file.");
    struct ::stat st {};
    if (::fstat(target->get(), &st) != 0) files_refuse("Couldn't read that file.");
    if (static_cast<std::uint64_t>(st.st_size) > FILES_READ_MAX) files_refuse("That file is too large to open here.");
    if (S_ISDIR(st.st_mode)) files_refuse("That file isn't plain text.");
    // A FIFO or device under a text name is refused, never waited on.
    auto read = files::read_regular(files::reopen_path(target->get()), FILES_READ_MAX, true);
    if (read.stop == files::Regular::Stop::too_big) files_refuse("That file is too large to open here.");
    if (!read.ok()) files_refuse("Couldn't read that file.");
    if (text::lossy_utf8(read.bytes) != read.bytes) files_refuse("That file isn't plain text.");
    return std::move(read.bytes);
}

void write_text(std::string_view id, std::string_view rel, std::string_view text) {
    constexpr std::string_view only_text = "Only text files can be saved here.";
    constexpr std::string_view no_copy = "Couldn't keep a copy of that file.";
    const FilesServer server(id);
    const auto target = server.open(files_safe(rel), O_PATH);
    if (!is_text(rel) || !target) files_refuse(only_text);
    const files::Fd in(::open(files::reopen_path(target->get()).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct ::stat st {};
    if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) files_refuse(only_text);
    const fs::path real = server.where(in);
    if (files_launcher_owned(real)) files_refuse(FILES_NOT_INSIDE);

    // The copy and the new text go beside the file itself (links resolved), through the folder
    // as it is now with no link followed, and only while that still holds the file checked.
    const auto dir = files::open_beneath(server.root.get(), real.parent_path(), O_RDONLY | O_DIRECTORY, false);
    const std::string name = real.filename().native();
    struct ::stat now {};
    if (!dir || ::fstatat(dir->get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
        now.st_ino != st.st_ino)
        files_refuse(no_copy);
    const unsigned mode = st.st_mode & 07777;
    // Both through a temporary and a rename: a link planted at either name is replaced, never
    // followed, and a failed save leaves the file whole. The copy is streamed, whatever its size.
    try {
        files::replace_at(dir->get(), name + ".bak", mode, [&](int out) { return files::copy_all(in.get(), out); });
    } catch (const std::exception&) {
        files_refuse(no_copy);
    }
    try {
        files::replace_at(dir->get(), name, mode, [&](int out) { return files::write_all(out, text); });
    } catch (const std::exception&) {
        files_refuse("Couldn't save that file.");
    }
}

void register_files_commands(commands::Table& table) {
    const commands::Arg<std::string> ID{"id"};
    const commands::Arg<std::string> PATH{"path"};
    table.task("hosting_files", commands::page::hosting_api("files"), ID, PATH, list_folder);
    table.task("hosting_file_read", commands::page::hosting_api("fileRead"), ID, PATH, read_text);
    table.task("hosting_file_write", commands::page::hosting_api("fileWrite"), ID, PATH,
               commands::Arg<std::string>{"text"}, write_text);
}

const commands::Registration REG_HOSTADMIN_FILES(register_files_commands);

}  // namespace

fs::path inside(std::string_view id, std::string_view rel) {
    const fs::path folder = check(id);
    if (rel.empty()) return folder;
    return folder / files_safe(rel);
}

bool is_text(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string ext = text::ascii_lower(name.substr(dot + 1));
    return std::find(FILES_TEXT_EXTENSIONS.begin(), FILES_TEXT_EXTENSIONS.end(), ext) != FILES_TEXT_EXTENSIONS.end();
}

std::optional<ServerFile> file_row(bool top, const fs::path& entry) {
    ServerFile row;
    row.name = text::path_text(entry.filename());
    const auto st = files::lstat(entry);
    if (!st) return std::nullopt;
    const std::string raw = entry.filename().native();
    if (top && (raw == "quarven-server.json" || raw == "backups" || raw.starts_with(".restore-"))) return std::nullopt;
    row.dir = st->directory;
    row.bytes = st->size;
    row.text = !row.dir && is_text(row.name);
    return row;
}

void sort_files(std::vector<ServerFile>& rows) {
    std::vector<std::pair<std::string, ServerFile>> keyed;
    keyed.reserve(rows.size());
    for (auto& row : rows) keyed.emplace_back(text::lower(row.name), std::move(row));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.second.dir != b.second.dir) return a.second.dir;
        return a.first < b.first;
    });
    rows.clear();
    for (auto& [key, row] : keyed) rows.push_back(std::move(row));
}

}  // namespace hostadmin
