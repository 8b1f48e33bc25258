// The server file browser and editor: paths kept inside the server folder, the rows of one
// folder, and the read and save of one text file.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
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

// `inside`, and then the target with its links resolved must still lie in the server folder:
// a link planted inside that leads out is refused. A target that isn't there is answered as
// it is, for the command's own "missing" sentence.
fs::path files_contained(std::string_view id, std::string_view rel) {
    const fs::path target = inside(id, rel);
    const auto placed = files::place(hosting::server_dir(id), target);
    switch (placed.where) {
        case files::Placed::Where::inside: return placed.path;
        case files::Placed::Where::outside: files_refuse(FILES_NOT_INSIDE);
        case files::Placed::Where::missing:
        case files::Placed::Where::no_root: break;
    }
    return target;
}

std::vector<ServerFile> list_folder(std::string_view id, std::string_view rel) {
    const fs::path folder = files_contained(id, rel);
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) files_refuse("Couldn't open that folder.");
    std::vector<ServerFile> rows;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (auto row = file_row(rel.empty(), it->path())) rows.push_back(std::move(*row));
    }
    sort_files(rows);
    return rows;
}

std::string read_text(std::string_view id, std::string_view rel) {
    const fs::path target = files_contained(id, rel);
    if (!is_text(rel)) files_refuse("Only text files open here.");
    const auto st = files::stat(target);
    if (!st) files_refuse("Couldn't read that file.");
    if (st->size > FILES_READ_MAX) files_refuse("That file is too large to open here.");
    if (st->directory) files_refuse("That file isn't plain text.");
    // A FIFO or device under a text name is refused, never waited on.
    auto read = files::read_regular(target, FILES_READ_MAX, true);
    if (read.stop == files::Regular::Stop::too_big) files_refuse("That file is too large to open here.");
    if (!read.ok()) files_refuse("Couldn't read that file.");
    if (text::lossy_utf8(read.bytes) != read.bytes) files_refuse("That file isn't plain text.");
    return std::move(read.bytes);
}

void write_text(std::string_view id, std::string_view rel, std::string_view text) {
    const fs::path target = files_contained(id, rel);
    constexpr std::string_view only_text = "Only text files can be saved here.";
    if (!is_text(rel)) files_refuse(only_text);
    struct ::stat st {};
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) files_refuse(only_text);
    const unsigned mode = st.st_mode & 07777;

    // Beside the file itself (links resolved), so the copy lands in the server folder too.
    const fs::path bak = fs::path(target).concat(".bak");
    auto old = files::read_regular(target, std::numeric_limits<std::uint64_t>::max() - 1, true);
    if (!old.ok()) files_refuse("Couldn't keep a copy of that file.");
    // Both go through a temporary and a rename: a link planted at either name is replaced,
    // never followed, and a failed save leaves the file whole.
    try {
        files::write_atomic(bak, old.bytes, mode);
    } catch (const std::exception&) {
        files_refuse("Couldn't keep a copy of that file.");
    }
    try {
        files::write_atomic(target, text, mode);
    } catch (const std::exception&) {
        files_refuse("Couldn't save that file.");
    }
}

void register_files_commands(commands::Table& table) {
    table.task("hosting_files", [](const commands::Args& args) {
        return Json(list_folder(args.required<std::string>("id"), args.required<std::string>("path")));
    });
    table.task("hosting_file_read", [](const commands::Args& args) {
        return Json(read_text(args.required<std::string>("id"), args.required<std::string>("path")));
    });
    table.task("hosting_file_write", [](const commands::Args& args) {
        write_text(args.required<std::string>("id"), args.required<std::string>("path"), args.required<std::string>("text"));
        return Json(nullptr);
    });
}

const commands::Registration HOSTADMIN_FILES_COMMANDS(register_files_commands);

}  // namespace

fs::path inside(std::string_view id, std::string_view rel) {
    const fs::path folder = check(id);
    if (rel.empty()) return folder;
    const auto safe = hosting::safe_rel(rel);
    if (!safe) files_refuse(FILES_NOT_INSIDE);
    if (*safe == fs::path("quarven-server.json")) files_refuse(FILES_NOT_INSIDE);
    return folder / *safe;
}

bool is_text(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string ext = text::ascii_lower(name.substr(dot + 1));
    return std::find(FILES_TEXT_EXTENSIONS.begin(), FILES_TEXT_EXTENSIONS.end(), ext) != FILES_TEXT_EXTENSIONS.end();
}

std::optional<ServerFile> file_row(bool top, const fs::path& entry) {
    ServerFile row;
    row.name = text::lossy_utf8(entry.filename().native());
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
