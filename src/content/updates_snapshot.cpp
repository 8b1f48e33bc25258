// The snapshot taken before updates and the undo that puts it back.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "content/updates_snapshot.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/timing.hpp"
#include "instance/packs.hpp"
#include "launch/state.hpp"

namespace updates {
namespace {

fs::path rollback_dir(std::string_view mc) {
    return paths::instance_dir(mc) / ROLLBACK;
}

// A hard link to what `from` names, a symbolic link followed, so the snapshot holds the file.
void link_file(const fs::path& from, const fs::path& to) {
    if (test_hooks::before_link) test_hooks::before_link(from);
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0)
        throw fs::filesystem_error("link", from, to, std::error_code(errno, std::generic_category()));
}

void copy_into(const fs::path& from, const fs::path& to) {
    if (test_hooks::before_copy) test_hooks::before_copy(from);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// The regular files (links followed) directly in `folder`; missing or unlistable counts as
// empty, entries that can't be read are left out.
std::vector<fs::path> readable_files(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (files::is_regular(it->path())) found.push_back(it->path());
    return found;
}

// The entries of `folder`; throws when it can't be listed.
std::vector<fs::path> entries_of(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) found.push_back(entry.path());
    return found;
}

void step() {
    if (test_hooks::restore_step) test_hooks::restore_step();
}

using Listed = std::map<std::string, std::set<std::string>, std::less<>>;  // subfolder -> names

std::string list_text(const Listed& listed) {
    std::string out;
    for (const auto& [folder, names] : listed)
        for (const std::string& name : names) (out += folder + '/' + name) += '\0';
    return out;
}

Listed parse_list(std::string_view text) {
    Listed listed;
    while (!text.empty()) {
        const auto end = text.find('\0');
        const auto slash = text.find('/');
        if (end == std::string_view::npos || slash >= end) throw std::runtime_error("the snapshot's list is damaged");
        listed[std::string(text.substr(0, slash))].emplace(text.substr(slash + 1, end - slash - 1));
        text.remove_prefix(end + 1);
    }
    return listed;
}

fs::path done_marker(const fs::path& rollback, std::string_view name) {
    return rollback / fmt::format("{}.done", name);
}

// What each folder must get back. The whole snapshot must be there before anything live is
// touched: a partial one would empty folders it has nothing to put back into. A snapshot from
// before lists were written counts its subfolders' files, which a restore never takes away.
Listed check_complete(std::string_view mc) {
    const fs::path rollback = rollback_dir(mc);
    const auto when = files::read_regular(rollback / ROLLBACK_WHEN, files::RECORD_MAX);
    if (!when || !read_when(*when)) throw std::runtime_error(fmt::format("{} has no readable time", rollback.native()));
    const auto list = files::read_regular(rollback / ROLLBACK_LIST, files::LIST_MAX);
    Listed listed = list ? parse_list(*list) : Listed{};
    for (const auto& [name, live] : snapshot_folders(mc)) {
        if (files::lstat(done_marker(rollback, name))) continue;
        std::error_code ec;
        const fs::path kept = rollback / name;
        if (!fs::is_directory(kept, ec))
            throw std::runtime_error(fmt::format("{} has no {} folder", rollback.native(), name));
        auto& names = listed[std::string(name)];
        if (!list)
            for (const fs::path& file : readable_files(kept)) names.insert(file.filename().native());
        for (const std::string& file : names)
            if (!files::is_regular(kept / file))
                throw std::runtime_error(fmt::format("{} lacks {}/{}", rollback.native(), name, file));
    }
    return listed;
}

// Makes `live` hold exactly `names` from `kept` among its regular files. Each step can be done
// again: the snapshot's files are linked, not moved, and what doesn't belong is moved aside.
void restore_folder(const fs::path& kept, const fs::path& live, const std::set<std::string>& names, const fs::path& aside) {
    fs::create_directories(live);
    for (const fs::path& entry : entries_of(live)) {
        if (!files::is_regular(entry) || names.contains(entry.filename().native())) continue;
        fs::create_directories(aside);
        fs::rename(entry, aside / entry.filename());
        step();
    }
    for (const std::string& name : names) {
        const fs::path from = kept / name;
        const fs::path to = live / name;
        std::error_code ec;
        if (fs::equivalent(from, to, ec) && !ec) continue;  // still the snapshot's own file
        const fs::path temporary = files::temporary_for(to);
        try {
            link_file(from, temporary);
        } catch (const std::exception&) {
            copy_into(from, temporary);
        }
        step();
        fs::rename(temporary, to, ec);
        if (ec) {
            fs::remove(temporary, ec);
            throw fs::filesystem_error("rename", temporary, to, ec);
        }
        step();
    }
    // What was moved stays moved through a power cut before the folder counts as done.
    if (const files::Fd dir(::open(live.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.valid()) ::fsync(dir.get());
}

}  // namespace

std::optional<Updating> Updating::take() {
    if (UPDATING.exchange(true)) return std::nullopt;
    return Updating();
}

Updating::~Updating() {
    if (held_) UPDATING.store(false);
}

std::array<std::pair<std::string_view, fs::path>, 3> snapshot_folders(std::string_view mc) {
    const fs::path dir = paths::instance_dir(mc);
    return {std::pair<std::string_view, fs::path>{"mods", dir / "mods"},
            {"resourcepack", dir / "resourcepacks"},
            {"shader", packs::dir(mc, "shader")}};
}

void take_snapshot(std::string_view mc) {
    const fs::path dir = paths::instance_dir(mc);
    const fs::path rollback = rollback_dir(mc);
    std::error_code ignored;
    fs::remove_all(rollback, ignored);
    Listed listed;
    for (const auto& [name, live] : snapshot_folders(mc)) {
        const fs::path into = rollback / name;
        fs::create_directories(into);
        auto& names = listed[std::string(name)];
        for (const fs::path& file : readable_files(live)) {
            names.insert(file.filename().native());
            const fs::path to = into / file.filename();
            try {
                link_file(file, to);
            } catch (const std::exception&) {
                copy_into(file, to);
            }
        }
    }
    for (const std::string_view rel : INSTANCE_FILES) {
        const fs::path from = dir / rel;
        if (!files::is_regular(from)) continue;
        const fs::path to = rollback / ROLLBACK_FILES / rel;
        fs::create_directories(to.parent_path());
        copy_into(from, to);
    }
    files::write_atomic(rollback / ROLLBACK_LIST, list_text(listed));
}

void seal_snapshot(std::string_view mc) {
    files::write_atomic(rollback_dir(mc) / ROLLBACK_WHEN, std::to_string(timing::now_ms()));
}

void restore_snapshot(std::string_view mc) {
    if (test_hooks::before_restore) test_hooks::before_restore();
    const Listed listed = check_complete(mc);
    const fs::path dir = paths::instance_dir(mc);
    const fs::path rollback = rollback_dir(mc);
    for (const auto& [name, live] : snapshot_folders(mc)) {
        const fs::path done = done_marker(rollback, name);
        if (files::lstat(done)) continue;
        restore_folder(rollback / name, live, listed.at(std::string(name)), rollback / ROLLBACK_ASIDE / name);
        files::write_atomic(done, "");
        step();
    }
    for (const std::string_view rel : INSTANCE_FILES) {
        const fs::path kept = rollback / ROLLBACK_FILES / rel;
        if (!files::is_regular(kept)) continue;
        // Replaced whole, never rewritten in place: a failed write leaves the live file as it was.
        const fs::path live = dir / rel;
        files::locked(live, [&] { files::write_atomic(live, files::read(kept, files::LIST_MAX)); });
        step();
    }
    // Without its time the snapshot is no longer one, whatever of it a kill leaves behind.
    fs::remove(rollback / ROLLBACK_WHEN);
    step();
    fs::remove_all(rollback);
}

std::optional<std::int64_t> read_when(std::string_view text) {
    text = text::trim_unicode(text);
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    if (text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

void check_not_busy(std::string_view mc) {
    const bool running = launch::RUNNING.load();
    if ((launch::BUSY.load() && !running) || launch::busy_with(mc))
        throw errors::UserError(running ? "Close the game first, then update."
                                        : "Wait until the game has started or the install is done, then try again.");
}

}  // namespace updates
