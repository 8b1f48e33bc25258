// Copying a world from another game folder into a saves folder: made whole in a working folder
// beside the worlds, then moved in under its name in one rename.
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/files_tree.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"
#include "world/worlds.hpp"

namespace worlds {
namespace {

bool copy_in_gone(const fs::path& from) {
    const auto st = files::stat(from);
    return !st || !st->directory;
}

void copy_in_discard(const fs::path& dir) {
    files::remove_tree(dir);  // links inside go, their targets stay
}

}  // namespace

CopiedIn copy_in(const fs::path& from, const fs::path& saves, const NameChoice& names, std::string_view shown,
                 const std::function<void(std::uint64_t bytes)>& step) {
    if (copy_in_gone(from)) return {CopiedIn::End::vanished, {}};
    const fs::path working = make_working(saves, IMPORTING_PREFIX);
    try {
        for (const fs::path& rel : gamefiles::walk_files(from)) {
            if (rel.filename() == "session.lock") continue;
            files::make_dirs_unlinked(working, rel.parent_path());
            try {
                if (files::copy_exclusive(from / rel, working / rel) == files::Copied::taken) throw errors::OsError(EEXIST);
            } catch (const std::system_error& e) {
                if (copy_in_gone(from)) break;
                errors::fail_os_with(fmt::format("Couldn't copy {}{}", shown, text::path_text(rel)),
                                     e.code().value());
            }
            const auto st = files::lstat(working / rel);
            step(st ? st->size : 0);
        }
        // A world deleted while it was copied is no world to bring.
        if (copy_in_gone(from)) {
            copy_in_discard(working);
            return {CopiedIn::End::vanished, {}};
        }
        for (int n = 0;; ++n) {
            const std::optional<std::string> name = names(n);
            if (!name) break;
            switch (files::move_unless_taken(working, saves / *name)) {
                case files::Moved::done: return {CopiedIn::End::placed, *name};
                case files::Moved::taken: continue;
                case files::Moved::failed: files::throw_errno(errno, fmt::format("Couldn't move the world in as {}", *name));
            }
        }
    } catch (...) {
        copy_in_discard(working);
        throw;
    }
    copy_in_discard(working);
    return {CopiedIn::End::taken, {}};
}

}  // namespace worlds
