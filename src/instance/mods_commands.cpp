// The commands that add, remove and switch an instance's mod files by hand.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"
#include "instance/mods.hpp"
#include "instance/mods_files.hpp"
#include "launch/state.hpp"
#include "shell/transfers.hpp"

namespace mods {
namespace {

namespace fs = std::filesystem;

// The last component of a path the user picked, as text; empty for none ("..", "/").
std::string last_component(std::string_view given) {
    std::string name;
    for (const fs::path& part : fs::path(given)) {
        const std::string& text = part.native();
        if (text.empty() || text == "." || text == "/") continue;
        name = text;
    }
    return name == ".." ? std::string() : text::lossy_utf8(name);
}

using files::Moved;
using files::move_unless_taken;

// Copies a regular file to `temporary` (created new). False, with nothing left, on failure.
// Opened without blocking: a FIFO picked in place of a jar is refused, not waited on while the
// instance's content run is held.
bool copy_new(const fs::path& source, const fs::path& temporary) {
    files::Fd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    files::Fd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!out.valid()) return false;
    bool ok = true;
    char buffer[64 * 1024];
    while (ok) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = files::write_all(out.get(), std::string_view(buffer, static_cast<std::size_t>(n))) == 0;
    }
    if (out.close() != 0) ok = false;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

// Copies one picked file into the folder; a name already there is left alone.
void add_one(const fs::path& folder, std::string_view given) {
    const std::string name = last_component(given);
    if (name.empty() || !text::ends_with_ci(name, ".jar")) errors::user("{} isn't a mod file.", name);
    const fs::path target = folder / name;
    if (files::lstat(target)) return;
    // Copied under a temporary name and moved into place without replacing anything, so a
    // file that appeared meanwhile is kept and a failed copy leaves nothing behind.
    const fs::path temporary = files::temporary_for(target);
    if (!copy_new(fs::path(given), temporary)) errors::user("Couldn't copy {}.", name);
    const Moved moved = move_unless_taken(temporary, target);
    if (moved == Moved::done) return;
    ::unlink(temporary.c_str());
    if (moved == Moved::failed) errors::user("Couldn't copy {}.", name);
}

void register_file_commands(commands::Table& table) {
    const commands::Arg<std::string> MC{"mc"};
    const commands::Arg<std::string> FILE_NAME{"file"};
    table.task("mods_list", commands::page::api("modsList"), MC, [](const std::string& mc) { return mods_list(mc); });
    table.task("mods_add_files", commands::page::api("modsAddFiles"), MC,
               commands::Arg<std::vector<std::string>>{"paths"},
               [](const std::string& mc, const std::vector<std::string>& paths) { return mods_add_files(mc, paths); });
    table.task("mods_remove", commands::page::api("modsRemove"), MC, FILE_NAME,
               [](const std::string& mc, const std::string& file) { return mods_remove(mc, file); });
    table.task("mods_toggle", commands::page::api("modsToggle"), MC, FILE_NAME, commands::Arg<bool>{"enabled"},
               [](const std::string& mc, const std::string& file, bool enabled) { return mods_toggle(mc, file, enabled); });
}

const commands::Registration REG_MODS_COMMANDS(register_file_commands);
// Mod and pack files a browser sends for mods_add_files: only the free space bounds them.
const shell::transfers::KindRegistration MOD_UPLOADS({"mods", std::nullopt, "", std::nullopt});

}  // namespace

void check_content_change(std::string_view mc) {
    gamefiles::check_mc(mc);
    if (launch::BUSY.load() && !launch::RUNNING.load())
        throw errors::UserError("Wait until the game has started, then try again.");
}

ContentRun content_change(std::string_view mc) {
    check_content_change(mc);
    auto run = content_run(mc, tasks::exiting());
    if (!run) throw std::runtime_error("the launcher is closing");
    return std::move(*run);
}

std::vector<ModEntry> mods_add_files(std::string_view mc, const std::vector<std::string>& paths) {
    const ContentRun run = content_change(mc);
    const fs::path folder = mods_dir(mc);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw errors::UserError("Couldn't create the mods folder.");
    for (const std::string& given : paths) add_one(folder, given);
    return mods_list(mc);
}

std::vector<ModEntry> mods_remove(std::string_view mc, std::string_view file) {
    const ContentRun run = content_change(mc);
    const ModFile found = file_kind(mc, file);
    const std::string& role = found.role;
    if (role == KIND_QUARVEN || role == KIND_REQUIRED)
        throw errors::UserError("Quarven, Fabric API and Mod Menu are always installed.");
    if (role == KIND_OPTIONAL) throw errors::UserError("Extra mods are chosen in the version's \"Extra mods and packs\".");
    if (role == KIND_OPTIMIZATION)
        throw errors::UserError("Performance mods are chosen in the version's performance settings.");
    if (::unlink((mods_dir(mc) / found.file).c_str()) != 0) {
        if (launch::RUNNING.load()) throw errors::UserError("Close the game first, then remove the mod.");
        throw errors::UserError("Couldn't delete the mod file.");
    }
    if (role == KIND_USER_LAUNCHER) {
        // Entries hold the name as text, as the list shows it.
        const std::string base = text::lossy_utf8(found.base);
        try {
            update_managed(mc, [&](Managed& managed) {
                std::erase_if(managed.files, [&](const ManagedFile& entry) {
                    return is_mod_entry(entry) && text::equal_ci(entry.file, base);
                });
                return true;
            });
        } catch (const std::exception& e) {
            errors::user("Couldn't save the mod list: {}", errors::reason(e));
        }
    }
    return mods_list(mc);
}

std::vector<ModEntry> mods_toggle(std::string_view mc, std::string_view file, bool enabled) {
    const ContentRun run = content_change(mc);
    const ModFile found = file_kind(mc, file);
    if (found.role == KIND_QUARVEN || found.role == KIND_REQUIRED)
        throw errors::UserError("Quarven, Fabric API and Mod Menu can't be switched off.");
    // Both names from the file's own bytes, whatever their encoding.
    const std::string& base = found.base;
    const std::string disabled = base + ".disabled";
    const fs::path folder = mods_dir(mc);
    const fs::path source = folder / (enabled ? disabled : base);
    const fs::path target = folder / (enabled ? base : disabled);
    if (files::is_regular(source)) {
        if (files::lstat(target)) throw errors::UserError("A file with that name is already there.");
        switch (move_unless_taken(source, target)) {
        case Moved::done: break;
        case Moved::taken: throw errors::UserError("A file with that name is already there.");
        case Moved::failed:
            if (launch::RUNNING.load()) throw errors::UserError("Close the game first, then try again.");
            throw errors::UserError("Couldn't rename the mod file.");
        }
    }
    return mods_list(mc);
}

}  // namespace mods
