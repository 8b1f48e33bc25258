// The files of an imported pack the user fetches by hand: their list, placing the downloaded
// files, and throwing away an import that didn't finish.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>

#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/files_tree.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"
#include "importer/instance_import.hpp"
#include "instance/mods_managed.hpp"
#include "net/net_hash.hpp"
#include "pack/instance_pack_manual.hpp"
#include "pack/instance_pack_read.hpp"
#include "pack/instance_pack_rules.hpp"
#include "pack/instance_pack_state.hpp"
#include "pack/packmods.hpp"

namespace instance_pack {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view MANUAL_BUSY = "A modpack is already installing. Wait until it's done.";
constexpr std::size_t MANUAL_MAX_PATHS = 400;

// Throws on text that isn't strict JSON or doesn't fit the list. Loading and the check before
// saving both use it, so they agree on what counts as a readable list.
std::vector<ManualFile> manual_read(std::string_view text) {
    return jsonutil::read<std::vector<ManualFile>>(jsonutil::parse_strict(text));
}

// The name a given path is reported by.
std::string manual_name_of(const std::string& given) {
    // A path ending in "/" has an empty last component, so the whole given text is reported
    // instead of a blank name.
    const std::string last = fs::path(given).filename().string();
    return last.empty() ? given : text::lossy_utf8(last);
}

// Copies `from` into a fresh `part` (a link or file there is removed first, and the new one is
// made without following links), hashing what it writes. Answers whether the copy's SHA-1 is
// `sha1`. Throws std::system_error.
bool manual_copy_checked(const fs::path& from, const fs::path& part, std::string_view sha1) {
    const auto opened = files::open_regular(from);
    if (!opened) files::throw_errno(opened.error(), from.string());
    const files::Fd& in = *opened;
    // The old part file must go first, because O_EXCL below refuses a name that exists. Finding
    // none there is the normal case. If something takes the name between the two calls, the open
    // fails rather than writing into it.
    if (::unlink(part.c_str()) != 0 && errno != ENOENT) files::throw_errno(errno, part.string());
    files::Fd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out.valid()) files::throw_errno(errno, part.string());
    net::Hasher hasher(net::HashKind::Sha1);
    std::array<char, 128 * 1024> buffer{};
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        // A read interrupted by a signal has moved no data, so it is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) files::throw_errno(errno, from.string());
        if (n == 0) break;
        const std::string_view bytes(buffer.data(), static_cast<std::size_t>(n));
        // The hash is taken from the same buffer that is written, so the answer is about the copy
        // itself, even if the source changes during the read.
        hasher.update(bytes);
        if (const int err = files::write_all(out.get(), bytes)) files::throw_errno(err, part.string());
    }
    // The data is flushed to disk before the caller renames the part file, so after a crash the
    // final name shouldn't stand for contents that were never written.
    if (::fsync(out.get()) != 0) files::throw_errno(errno, part.string());
    if (const int err = out.close()) files::throw_errno(err, part.string());
    // Hex digits may come in either case, so the comparison ignores it. A hash that couldn't be
    // finished becomes empty text, which doesn't equal a real SHA-1.
    return text::equal_ci(hasher.finish().value_or(""), sha1);
}

bool manual_blank(std::string_view s) { return text::trim_unicode(s).empty(); }

// Refuses only the instance the running import is filling; other instances can still be worked on
// during an import.
void manual_refuse_while_importing(const std::string& id) {
    if (importing_instance() == id) throw errors::UserError(std::string(MANUAL_BUSY));
}

}  // namespace

fs::path manual_file(std::string_view mc) { return paths::instance_dir(mc) / ".quarven-manual.json"; }

std::vector<ManualFile> load_manual(std::string_view mc) {
    const auto text = files::read_regular(manual_file(mc), files::LIST_MAX);
    if (!text) return {};
    try {
        return manual_read(*text);
    } catch (const std::exception&) {
        return {};
    }
}

void save_manual(std::string_view mc, const std::vector<ManualFile>& list) {
    const fs::path path = manual_file(mc);
    // The user's only list of files to fetch goes aside rather than away.
    files::keep_broken(path, files::LIST_MAX, [](std::string_view t) { return jsonutil::parses(t, manual_read); });
    // Entries marked missing can't be fetched, so they don't keep the file alive: a list of two
    // missing entries deletes it, while one missing and one live entry are both written.
    const bool alive = std::any_of(list.begin(), list.end(), [](const ManualFile& f) { return !f.missing; });
    if (!alive) {
        std::error_code ignored;
        fs::remove(path, ignored);
        return;
    }
    files::write_atomic(path, jsonutil::pretty(Json(list)));
}

namespace {

// Ends a placing call with the sentence given, after saving the list.
using ManualStop = std::function<errors::UserError(const std::string&)>;

// The live entry of `list` whose SHA-1 the file at `given` has, or list.end().
std::vector<ManualFile>::iterator manual_entry_of(const std::string& given, std::vector<ManualFile>& list) {
    // Only a full path to a regular file is hashed; a relative path or a folder counts as
    // unmatched.
    const auto st = given.starts_with('/') ? files::stat(given) : std::nullopt;
    if (!st || !st->regular) return list.end();
    std::string sha1;
    try {
        // A file that can't be read is reported as unmatched, so one bad path doesn't end the
        // whole call.
        sha1 = hash_file(given).first;
    } catch (const std::exception&) {
        return list.end();
    }
    // The first live entry with this hash wins, and place_manual erases it once its file is
    // placed. If two entries share a SHA-1, the first given file therefore fills the first entry
    // and a second copy fills the other; a third would be unmatched. An entry without a SHA-1
    // can't match here.
    return std::find_if(list.begin(), list.end(), [&](const ManualFile& f) {
        return !f.missing && f.sha1 && text::equal_ci(*f.sha1, sha1);
    });
}

// Where the entry's file goes inside the instance at `root`; stops on a place it may not go.
fs::path manual_target(std::string_view mc, const fs::path& root, const ManualFile& wanted, const std::string& folder,
                       const std::string& rel, const ManualStop& stop) {
    const std::string unsafe = fmt::format("{} has an unsafe name.", wanted.fileName);
    // The folder and file name come from the saved list, so they are checked again before any path
    // is built from them. Only three content folders are accepted, and the relative path must also
    // pass the pack's own path rules.
    if ((folder != "mods" && folder != "resourcepacks" && folder != "shaderpacks") || !safe_rel(rel) ||
        never_written(rel))
        throw stop(unsafe);
    try {
        // The path is resolved against the instance's real root. A refusal gives the same sentence
        // as a bad name, while other failures are logged with their cause and shown as a failed
        // copy.
        return instance_import::inside(root, rel);
    } catch (const instance_import::Refused&) {
        throw stop(unsafe);
    } catch (const std::exception& e) {
        paths::log(fmt::format("Placing {} into {} failed: {}", wanted.fileName, mc, errors::chain(e)));
        throw stop(fmt::format("Couldn't copy {}.", wanted.fileName));
    }
}

// Copies the file at `given` to `target` by way of a part file: false, nothing placed, when
// it changed since it was hashed and isn't the entry's file anymore.
bool manual_copy_in(std::string_view mc, const std::string& given, const fs::path& target, const ManualFile& wanted,
                    const ManualStop& stop) {
    const fs::path part = part_of(target);
    try {
        // The SHA-1 is present here, because manual_entry_of matches only entries that have one.
        // On a mismatch the part file is removed and the target hasn't been touched.
        if (!manual_copy_checked(given, part, *wanted.sha1)) {
            std::error_code ignored;
            fs::remove(part, ignored);
            return false;
        }
        // The rename puts the whole, verified file in place in one step and replaces one already
        // there, so the target is never seen half-written.
        if (::rename(part.c_str(), target.c_str()) != 0) files::throw_errno(errno, target.string());
    } catch (const std::exception& e) {
        ::unlink(part.c_str());  // a failure leaves nothing more to do
        paths::log(fmt::format("Placing {} into {} failed: {}", wanted.fileName, mc, errors::chain(e)));
        throw stop(fmt::format("Couldn't copy {}.", wanted.fileName));
    }
    return true;
}

// Notes a placed file that has a CurseForge project as that project's file.
void manual_note(std::string_view mc, const std::string& rel, const ManualFile& wanted, const mods::ContentRun& run) {
    const auto place = packmods::place_of(rel);
    // A file outside the places packmods knows, or one with project id 0, is placed without a
    // note.
    if (!place || wanted.modId == 0) return;
    packmods::Record record;
    record.kind = place->first;
    record.file = place->second;
    // Project 1234 and file 5678 become the source "cf:1234" and the version "5678". A blank name
    // isn't copied into the record.
    record.source = fmt::format("cf:{}", wanted.modId);
    record.version = std::to_string(wanted.fileId);
    if (!manual_blank(wanted.name)) record.name = wanted.name;
    packmods::apply(mc, {record}, run);
}

}  // namespace

ManualPlaced place_manual(std::string_view mc, const std::vector<std::string>& paths) {
    // The run is held until the function returns, so it covers reading the list, copying, noting
    // and saving. If none is granted, nothing has been touched.
    auto run = mods::content_run(mc, tasks::exiting());
    if (!run) throw errors::UserError("Couldn't copy the files.");
    std::vector<ManualFile> list = load_manual(mc);
    std::error_code ec;
    // canonical fails when the folder doesn't exist, so this also tests that the instance is still
    // there. It resolves links too, which gives the later checks the real root.
    const fs::path root = fs::canonical(paths::instance_dir(mc), ec);
    if (ec) throw errors::UserError("That instance isn't there anymore.");

    ManualPlaced out;
    // Ends the call: the entries placed so far leave the list first, so they aren't fetched twice.
    const ManualStop stop = [&](const std::string& sentence) {
        try {
            save_manual(mc, list);
        } catch (const std::exception& e) {
            paths::log(fmt::format("Couldn't save the hand-download list of {}: {}", mc, errors::chain(e)));
        }
        return errors::UserError(sentence);
    };
    for (const std::string& given : paths) {
        const auto entry = manual_entry_of(given, list);
        if (entry == list.end()) {
            out.unmatched.push_back(manual_name_of(given));
            continue;
        }
        const ManualFile wanted = *entry;
        // An entry that names no folder goes to "mods": "a.jar" becomes "mods/a.jar".
        const std::string folder = wanted.folder.value_or("mods");
        const std::string rel = folder + "/" + wanted.fileName;
        const fs::path target = manual_target(mc, root, wanted, folder, rel, stop);
        // The file was matched by an earlier hash but changed before or during the copy. Its entry
        // stays in the list to be fetched again.
        if (!manual_copy_in(mc, given, target, wanted, stop)) {
            out.unmatched.push_back(manual_name_of(given));
            continue;
        }
        out.placed.push_back(wanted.fileName);
        manual_note(mc, rel, wanted, *run);
        // The entry leaves the list only after its file is at the target, so stopping at a later
        // file saves a list that still names everything not yet placed.
        list.erase(entry);
    }
    try {
        save_manual(mc, list);
    } catch (const std::exception& e) {
        throw errors::UserError(fmt::format("Couldn't save the list: {}", errors::reason(e)));
    }
    if (!out.placed.empty()) paths::log(fmt::format("Placed {} hand-downloaded file(s) into {}", out.placed.size(), mc));
    for (const auto& f : list)
        if (!f.missing) out.left.push_back(f);
    return out;
}

void discard(std::string_view mc) {
    gamefiles::check_mc(mc);
    const fs::path dir = paths::instance_dir(mc);
    // Two conditions keep this away from other folders: the id must contain "@", and the folder
    // must sit directly under "instances".
    if (mc.find('@') == std::string_view::npos || dir.parent_path() != paths::data_dir() / "instances")
        throw errors::UserError("That isn't an imported instance.");
    // What still writes into the folder ends before it goes.
    const auto hold = files::claim_folder(dir, tasks::exiting());
    if (!hold) throw errors::UserError("Couldn't delete it.");
    // The marker is looked at only once the folder is claimed, so the answer isn't made stale by
    // work that was still finishing. It must be a regular file itself; a link with that name
    // doesn't count.
    const auto marker = files::lstat(dir / ".quarven-importing");
    if (!marker || !marker->regular) throw errors::UserError("That instance is finished; delete it from its menu instead.");
    const files::Removal removal = files::remove_tree(dir);
    hold->removed();
    // A removal that got only part of the way is logged in detail, and the user is asked to try
    // again.
    if (!removal.whole()) {
        paths::log(fmt::format("Removing the half-made import {} failed: {}", mc, removal.text()));
        throw errors::UserError(
            "Couldn't delete everything of the half-made instance. Close anything that uses it and try again.");
    }
}

namespace {
const commands::Arg<std::string> ID{"id"};

const commands::Registration REG_INSTANCE_PACK_MANUAL([](commands::Table& table) {
    table.task("instance_pack_manual_list", commands::page::instance_api("packManualList"), ID,
               [](const std::string& id) {
        gamefiles::check_mc(id);
        return load_manual(id);
    });
    table.task("instance_pack_manual_place", commands::page::instance_api("packManualPlace"), ID,
               commands::Arg<std::vector<std::string>>{"paths"},
               [](const std::string& id, const std::vector<std::string>& given) {
                   gamefiles::check_mc(id);
                   // Checked before any hashing starts: 400 paths are accepted, 401 are refused.
                   if (given.size() > MANUAL_MAX_PATHS) throw errors::UserError("That's too many files at once.");
                   manual_refuse_while_importing(id);
                   try {
                       // The lambda captures copies, so the task doesn't depend on the handler's
                       // arguments. get waits and rethrows what the task threw: a UserError keeps
                       // its own sentence, anything else becomes the general one below.
                       return tasks::run([id, given] { return place_manual(id, given); }).get();
                   } catch (const errors::UserError&) {
                       throw;
                   } catch (...) {
                       throw errors::UserError("Couldn't copy the files.");
                   }
               });
    table.task("instance_pack_discard", commands::page::instance_api("packDiscard"), ID, [](const std::string& id) {
        // The id itself isn't checked here, because discard does that first thing.
        manual_refuse_while_importing(id);
        try {
            tasks::run([id] { discard(id); }).get();
        } catch (const errors::UserError&) {
            throw;
        } catch (...) {
            throw errors::UserError("Couldn't delete it.");
        }
    });
});
}  // namespace

}  // namespace instance_pack
