// Copying worlds, options, the server list, packs and screenshots from another launcher's game
// folder into an instance, as they are. The instance folder is the only place written: every
// folder on the way is checked, and no file is written over or through a link.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <optional>
#include <set>
#include <system_error>
#include <tuple>
#include <variant>

#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/files_tree.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "core/timing.hpp"
#include "game/gamefiles.hpp"
#include "importer/import.hpp"
#include "instance/content_run_state.hpp"
#include "launch/state.hpp"
#include "shell/events.hpp"
#include "world/worlds.hpp"

namespace import {

namespace {

namespace fs = std::filesystem;

const shell::Event<ImportProgress> COPY_EVENT{"import://progress", commands::page::instance_events("importProgress")};
constexpr auto COPY_EVERY = std::chrono::milliseconds(100);
// How far a copied world's time-stamped name is numbered before the copy gives up.
constexpr int COPY_STAMP_COUNTER = 999;

bool copy_is_dir(const fs::path& path) {
    const auto st = files::stat(path);
    return st && st->directory;
}

// Makes instance/rel one level at a time. A level that exists must be a folder; a link there
// counts only when it leads to a folder inside the instance folder. `made` remembers the
// levels checked already in this copy.
void copy_make_folders(const fs::path& instance, const fs::path& rel, std::set<fs::path>& made) {
    fs::path at = instance;
    fs::path shown;
    for (const fs::path& part : rel) {
        at /= part;
        shown /= part;
        if (made.contains(shown)) continue;
        for (int tries = 0;; ++tries) {
            const auto st = files::lstat(at);
            if (st && st->directory) break;
            if (st && st->link) {
                if (!files::is_within(instance, at))
                    throw std::runtime_error(fmt::format("{} leads out of the game folder", text::path_text(shown)));
                if (!copy_is_dir(at)) throw errors::OsError(ENOTDIR);
                break;
            }
            if (st) throw errors::OsError(ENOTDIR);
            if (::mkdir(at.c_str(), 0777) == 0) break;
            if (errno != EEXIST || tries > 0) throw errors::OsError(errno);
        }
        made.insert(shown);
    }
}

// The names a copied world may take in saves/: its own or, with `copy_beside`, after it the
// ones gamefiles::unique_name offers ("{} (imported)", then numbered 2 to 999, then the time of
// day). Here the final rename is the test, so a name taken meanwhile or held by a dangling link
// is passed over, and the time-stamped form gets a counter as well.
worlds::NameChoice copy_world_names(const std::string& label, bool copy_beside) {
    const std::string stamp = timing::local_text(std::time(nullptr), "%H%M%S");
    return [label, copy_beside, stamp](int n) -> std::optional<std::string> {
        if (n == 0) return label;
        if (!copy_beside) return std::nullopt;
        if (n == 1) return label + " (imported)";
        if (n <= 999) return fmt::format("{} (imported {})", label, n);
        if (n == 1000) return fmt::format("{} (imported {})", label, stamp);
        if (n < 1000 + COPY_STAMP_COUNTER) return fmt::format("{} (imported {} {})", label, stamp, n - 998);
        return std::nullopt;
    };
}

// The entries of source/folder that the jobs take, as (name, path), in listing order.
std::vector<std::pair<std::string, fs::path>> copy_entries(const fs::path& folder, bool png_only) {
    std::vector<std::pair<std::string, fs::path>> out;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::string name = text::path_text(it->path().filename());
        if (name.starts_with('.')) continue;
        std::error_code type_error;
        const auto type = it->symlink_status(type_error).type();
        if (type_error) continue;
        if (type != fs::file_type::regular && (png_only || type != fs::file_type::directory)) continue;
        if (png_only && !text::ends_with_ci(name, ".png")) continue;
        out.emplace_back(std::move(name), it->path());
    }
    return out;
}

// Whether something, a dangling link included, is at the path.
bool copy_taken(const fs::path& path) {
    return files::lstat(path).has_value();
}

}  // namespace

std::vector<Job> jobs(const fs::path& source, const ImportItems& items) {
    std::vector<Job> out;
    for (const std::string& name : items.worlds) {
        const fs::path from = source / "saves" / name;
        if (!gamefiles::plain_name(name) || !copy_is_dir(from))
            errors::user("The world \"{}\" isn't in that launcher anymore. Refresh the list.", name);
        out.push_back({name, from, fs::path("saves") / name, true});
    }
    for (const auto& [flag, file] : {std::pair{items.options, "options.txt"}, std::pair{items.servers, "servers.dat"}})
        if (flag && files::is_regular(source / file)) out.push_back({file, source / file, file, false});
    const std::tuple<bool, const char*, bool> folders[] = {
        {items.resourcepacks, "resourcepacks", false},
        {items.shaderpacks, "shaderpacks", false},
        {items.screenshots, "screenshots", true},
    };
    for (const auto& [flag, folder, png_only] : folders) {
        if (!flag) continue;
        for (const auto& [name, path] : copy_entries(source / folder, png_only))
            out.push_back({fmt::format("{}/{}", folder, name), path, fs::path(folder) / path.filename(), false});
    }
    return out;
}

void keep_aside(const fs::path& path) {
    const fs::path aside = path.parent_path() / (text::path_text(path.filename()) + ".before-import");
    // A link goes as a link; nothing inside is followed, and a mount point is neither removed
    // nor moved.
    const files::Removal removal = files::remove_tree(aside);
    if (!removal.whole()) throw errors::OsError(removal.error != 0 ? removal.error : EBUSY);
    if (files::move_aside(path, aside) != files::Moved::done) throw errors::OsError(errno);
}

void copy_tree(const fs::path& from, const fs::path& instance, const fs::path& to, const std::function<void()>& step) {
    std::set<fs::path> made;
    const fs::path target = instance / to;
    if (files::is_regular(from)) {
        copy_make_folders(instance, to.parent_path(), made);
        try {
            // A link to a file is read through its final target, never through the link.
            fs::path real = from;
            if (const auto st = files::lstat(from); st && st->link) real = fs::canonical(from);
            if (files::copy_exclusive(real, target) == files::Copied::taken) throw errors::OsError(EEXIST);
        } catch (const std::system_error& e) {
            errors::fail_os_with(fmt::format("Couldn't copy {}", text::path_text(from)), e.code().value());
        }
        step();
        return;
    }
    copy_make_folders(instance, to, made);
    for (const fs::path& rel : gamefiles::walk_files(from)) {
        if (rel.filename() == "session.lock") continue;
        copy_make_folders(instance, to / rel.parent_path(), made);
        try {
            if (files::copy_exclusive(from / rel, target / rel) == files::Copied::taken) throw errors::OsError(EEXIST);
        } catch (const std::system_error& e) {
            errors::fail_os_with(fmt::format("Couldn't copy {}", text::path_text(rel)), e.code().value());
        }
        step();
    }
}

std::uint64_t files_of(const std::vector<Job>& list) {
    std::uint64_t total = 0;
    for (const Job& job : list) {
        if (files::is_regular(job.from)) {
            ++total;
            continue;
        }
        for (const fs::path& rel : gamefiles::walk_files(job.from))
            if (rel.filename() != "session.lock") ++total;
    }
    return total;
}

Progress::Progress(std::uint64_t total, timing::Now now) : now_(std::move(now)) {
    state_.total = total;
    last_ = now_() - std::chrono::seconds(1);  // so the first file is reported at once
}

void Progress::begin() {
    state_.message = "Copying";
    send();
}

void Progress::message(std::string text) {
    state_.message = std::move(text);
}

void Progress::step() {
    ++state_.done;
    const auto t = now_();
    if (t - last_ < COPY_EVERY && state_.done != state_.total) return;
    last_ = t;
    send();
}

void Progress::send() const {
    try {
        COPY_EVENT.emit(state_);
    } catch (const std::exception&) {
        // the page misses one update; the copy goes on
    }
}

ImportResult copy_jobs(const std::vector<Job>& list, const fs::path& instance, bool copy_worlds, bool replace_files,
                       timing::Now now) {
    Progress progress(files_of(list), std::move(now));
    progress.begin();
    ImportResult result;
    std::set<fs::path> made;
    if (!list.empty()) {
        // The instance folder need not exist yet.
        std::error_code error;
        fs::create_directories(instance, error);
        if (error) throw errors::OsError(error.value());
    }
    for (const Job& job : list) {
        const fs::path& to = job.to;
        copy_make_folders(instance, to.parent_path(), made);
        if (job.world) {
            // Made whole beside the worlds and moved in at the end: a kill or a failure leaves
            // no part of a world under a world's name. One deleted from the source meanwhile is
            // left out.
            if (!copy_worlds && copy_taken(instance / to)) {
                ++result.skipped;
                continue;
            }
            progress.message(fmt::format("Copying {}", job.label));
            const worlds::CopiedIn got = worlds::copy_in(job.from, instance / to.parent_path(),
                                                         copy_world_names(job.label, copy_worlds), "",
                                                         [&](std::uint64_t) { progress.step(); });
            if (got.end == worlds::CopiedIn::End::taken) ++result.skipped;
            if (got.end != worlds::CopiedIn::End::placed) continue;
            result.worlds.push_back(got.name);
            ++result.copied;
            continue;
        }
        if (copy_taken(instance / to)) {
            if (!replace_files) {
                ++result.skipped;
                continue;
            }
            keep_aside(instance / to);
        }
        progress.message(fmt::format("Copying {}", job.label));
        copy_tree(job.from, instance, to, [&] { progress.step(); });
        ++result.copied;
    }
    return result;
}

namespace {

// What the copy work ended with: its result, or the failure it stopped with.
using CopyOutcome = std::variant<ImportResult, std::exception_ptr>;

ImportConflicts copy_check(const std::string& source, const std::string& mc, const ImportItems& items) {
    gamefiles::check_mc(mc);
    const fs::path game = source_dir(source);
    const fs::path instance = paths::instance_dir(mc);
    ImportConflicts out;
    for (const Job& job : jobs(game, items)) {
        if (!copy_taken(instance / job.to)) continue;
        (job.world ? out.worlds : out.files).push_back(job.label);
    }
    return out;
}

// Refuses while a launch, an install or the game of this instance holds the launcher.
void copy_check_busy(const std::string& mc, bool running_only) {
    if (!launch::busy_with(mc)) return;
    if (launch::RUNNING.load()) errors::user("Close Minecraft {} first, then import.", mc);
    if (!running_only) errors::user("Minecraft {} is being installed or started right now. Wait until it's done.", mc);
}

ImportResult copy_run(const std::string& source, const std::string& mc, const ImportItems& items,
                      const std::string& world_conflict, const std::string& file_conflict) {
    gamefiles::check_mc(mc);
    copy_check_busy(mc, true);
    const fs::path game = source_dir(source);
    const fs::path instance = paths::instance_dir(mc);
    std::error_code game_error;
    std::error_code instance_error;
    const fs::path real_game = fs::canonical(game, game_error);
    const fs::path real_instance = fs::canonical(instance, instance_error);
    if (!game_error && !instance_error && real_game == real_instance)
        throw errors::UserError("That's the same folder.");
    const std::vector<Job> list = jobs(game, items);

    // The copy writes resourcepacks/ and shaderpacks/, so it is a content run of the instance:
    // a launch, sync or repair of it waits for the copy, and a second import too. One that got
    // in first holds the launcher for this key by now.
    const auto run = mods::content_run(mc, tasks::exiting());
    if (!run) throw std::runtime_error("the launcher is closing");
    copy_check_busy(mc, false);

    const bool copy_worlds = world_conflict == "copy";
    const bool replace_files = file_conflict == "replace";
    CopyOutcome outcome;
    try {
        outcome = tasks::run([&]() -> CopyOutcome {
                      try {
                          return copy_jobs(list, instance, copy_worlds, replace_files);
                      } catch (const std::runtime_error&) {
                          return std::current_exception();
                      }
                  }).get();
    } catch (const std::exception& e) {
        paths::log(fmt::format("Import from {} into {} failed: {}", source, mc, errors::chain(e)));
        throw errors::UserError("The import stopped unexpectedly.");
    } catch (...) {
        throw errors::UserError("The import stopped unexpectedly.");
    }
    if (const auto* failure = std::get_if<std::exception_ptr>(&outcome)) {
        paths::log(fmt::format("Import from {} into {} failed: {}", source, mc, errors::chain(*failure)));
        errors::user("The import stopped: {}. What was copied so far stays in {}.", errors::shown(*failure), mc);
    }
    ImportResult result = std::get<ImportResult>(std::move(outcome));
    paths::log(fmt::format("Imported from {} into {}: {} copied, {} skipped", source, mc, result.copied, result.skipped));
    return result;
}

void copy_register_commands(commands::Table& table) {
    const commands::Arg<std::string> SOURCE{"source"};
    const commands::Arg<std::string> MC{"mc"};
    const commands::Arg<ImportItems> ITEMS{"items"};
    table.task("import_check", commands::page::instance_api("importCheck"), SOURCE, MC, ITEMS, copy_check);
    table.task("import_run", commands::page::instance_api("importRun"), SOURCE, MC, ITEMS,
               commands::Arg<std::string>{"worldConflict"},
               commands::Arg<std::string>{"fileConflict"}, copy_run);
}

const commands::Registration REG_IMPORT_COPY(copy_register_commands);

}  // namespace

}  // namespace import

import::ImportItems jsonutil::Read<import::ImportItems>::from(const Json& j) {
    import::ImportItems out;
    if (j.is_array()) read_fields_array(j, out, "ImportItems", true);
    else read_fields(j, out);
    return out;
}
