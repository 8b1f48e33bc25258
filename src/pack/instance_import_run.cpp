#include "pack/instance_import_run.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "core/timing.hpp"
#include "game/gamefiles.hpp"
#include "game/options.hpp"
#include "instance/content_run_state.hpp"
#include "instance/instances.hpp"
#include "launch/repair_state.hpp"
#include "launch/state.hpp"
#include "pack/instance_import_merge.hpp"
#include "pack/instance_import_sources.hpp"
#include "shell/events.hpp"
#include "world/worlds.hpp"

namespace instance_import {
namespace {

namespace fs = std::filesystem;

const shell::Event<Progress> RUN_EVENT{"instance-import://progress", commands::page::instance_events("instanceImportProgress")};
constexpr auto RUN_EVERY = std::chrono::milliseconds(100);
// How far a name is numbered before the next form is tried.
constexpr int RUN_COUNTER = 999;
// The items made of units, in the order they are copied.
constexpr Item RUN_COPY_ORDER[] = {Item::resourcePacks, Item::shaderPacks, Item::worlds, Item::screenshots,
                                   Item::mods,          Item::configs,     Item::iris,   Item::quarven};

bool run_regular(const fs::path& path) {
    const auto st = files::lstat(path);
    return st && st->regular;
}

std::mutex RUN_HOOK_GUARD;
std::function<void(const fs::path&)> RUN_BEFORE_COPY;

void run_before_copy(const fs::path& destination) {
    std::function<void(const fs::path&)> hook;
    {
        const std::lock_guard hold(RUN_HOOK_GUARD);
        hook = RUN_BEFORE_COPY;
    }
    if (hook) hook(destination);
}

// Copies one file to a new name: its size, or "Couldn't copy {shown}" with the system's error.
std::uint64_t run_copy_file(const fs::path& from, const fs::path& to, const std::string& shown) {
    try {
        if (files::copy_exclusive(from, to) == files::Copied::taken) throw errors::OsError(EEXIST);
    } catch (const std::system_error& e) {
        errors::fail_os_with("Couldn't copy " + shown, e.code().value());
    }
    const auto st = files::lstat(to);
    return st ? st->size : 0;
}

// Makes the folders of `rel` below `base`, a folder this run made: each one is made here or
// must be a folder, never a link.
void run_make_folders(const fs::path& base, const fs::path& rel) {
    fs::path at = base;
    for (const fs::path& part : rel) {
        at /= part;
        if (::mkdir(at.c_str(), 0777) == 0) continue;
        const int err = errno;
        const auto st = files::lstat(at);
        if (err != EEXIST) files::throw_errno(err, at.string());
        if (!st || !st->directory) files::throw_errno(ENOTDIR, at.string());
    }
}

// Writes a whole file in place of the old one; `context` with the system's error on failure.
void run_save(const fs::path& path, std::string_view bytes, const std::string& context) {
    try {
        files::write_atomic(path, bytes);
    } catch (const std::system_error& e) {
        errors::fail_os_with(context, e.code().value());
    }
}

// The time of day with milliseconds, "%H%M%S%3f".
std::string run_clock() {
    const auto now = timing::wall_now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    return fmt::format("{}{:03}", timing::local_text(timing::Wall::to_time_t(now), "%H%M%S"), ms);
}

// The first "(imported)" form of `name` that nothing in `folder` has (a dangling link counts):
// "{} (imported){}", numbered 2 to 999, then with the time of day, then that numbered too.
std::string run_free_name(const fs::path& folder, const std::string& name, bool is_dir) {
    std::string stem = name;
    std::string ext;
    if (const auto dot = name.rfind('.'); !is_dir && dot != std::string::npos && dot != 0) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    const auto free = [&](const std::string& candidate) { return !files::lstat(folder / candidate); };
    if (std::string c = fmt::format("{} (imported){}", stem, ext); free(c)) return c;
    for (int n = 2; n <= RUN_COUNTER; ++n)
        if (std::string c = fmt::format("{} (imported {}){}", stem, n, ext); free(c)) return c;
    const std::string clock = run_clock();
    if (std::string c = fmt::format("{} (imported {}){}", stem, clock, ext); free(c)) return c;
    for (int n = 2; n <= RUN_COUNTER; ++n)
        if (std::string c = fmt::format("{} (imported {} {}){}", stem, clock, n, ext); free(c)) return c;
    errors::fail_os_with("Couldn't copy " + name, EEXIST);
}

std::string run_mode(const std::map<std::string, std::string, std::less<>>& conflict, Item item) {
    const std::vector<std::string> modes = modes_of(item);
    if (const auto it = conflict.find(jsonutil::text_of(item));
        it != conflict.end() && std::find(modes.begin(), modes.end(), it->second) != modes.end())
        return it->second;
    return modes.front();
}

std::size_t run_rank(Item item) {
    return static_cast<std::size_t>(std::find(std::begin(RUN_COPY_ORDER), std::end(RUN_COPY_ORDER), item) -
                                    std::begin(RUN_COPY_ORDER));
}

bool run_copies(Item item) {
    return run_rank(item) < std::size(RUN_COPY_ORDER);
}

std::uint64_t run_size_of(const fs::path& path) {
    const auto st = files::lstat(path);
    return st && st->regular ? st->size : 0;
}

// The rows of one run: each made the first time its item needs one.
class RunRows {
public:
    ItemReport& operator[](Item item) {
        for (ItemReport& row : rows_)
            if (row.item == item) return row;
        return rows_.emplace_back(ItemReport{.item = item});
    }
    std::vector<ItemReport> sorted() && {
        std::stable_sort(rows_.begin(), rows_.end(), [](const auto& a, const auto& b) { return a.item < b.item; });
        return std::move(rows_);
    }

private:
    std::vector<ItemReport> rows_;
};

}  // namespace

namespace test_hooks {
void before_copy(std::function<void(const fs::path&)> hook) {
    const std::lock_guard hold(RUN_HOOK_GUARD);
    RUN_BEFORE_COPY = std::move(hook);
}
}  // namespace test_hooks

bool Run::copy(Item item, const fs::path& source, const fs::path& rel, bool is_dir) {
    const fs::path destination = inside(root, rel.native());
    const std::string shown = text::path_text(rel);
    const std::string name = text::path_text(rel.filename());
    run_before_copy(destination);
    if (!is_dir) {
        tick(item, name, run_copy_file(source, destination, shown));
        return true;
    }
    if (item == Item::worlds) {
        // Made whole beside the worlds and moved in at the end: a kill or a failure leaves no
        // part of a world under a world's name.
        const std::string folder = text::path_text(destination.filename());
        const worlds::CopiedIn got = worlds::copy_in(
            source, destination.parent_path(), [&](int n) { return n == 0 ? std::optional(folder) : std::nullopt; },
            shown + "/", [&](std::uint64_t bytes) { tick(item, name, bytes); });
        if (got.end == worlds::CopiedIn::End::taken) errors::fail_os_with("Couldn't create " + shown, EEXIST);
        return got.end == worlds::CopiedIn::End::placed;
    }
    // One mkdir is the test: a folder that appeared meanwhile is never copied into.
    if (::mkdir(destination.c_str(), 0777) != 0) {
        const int err = errno;
        errors::fail_os_with("Couldn't create " + shown, err);
    }
    for (const fs::path& file : gamefiles::walk_files(source)) {
        if (file.filename() == "session.lock") continue;
        run_make_folders(destination, file.parent_path());
        tick(item, name, run_copy_file(source / file, destination / file, shown + "/" + text::path_text(file)));
    }
    return true;
}

fs::path Run::backup_path(const fs::path& rel) {
    if (!backup) {
        // Two runs in one second would share a folder, and a second replace of one path would
        // land on the first one's copy: each run makes a folder of its own.
        const fs::path folder = inside(root, "import-backups");
        if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
            const int err = errno;
            files::throw_errno(err, folder.string());
        }
        for (int n = 1;; ++n) {
            const std::string name = n == 1 ? stamp : fmt::format("{} ({})", stamp, n);
            const fs::path made = folder / name;
            if (::mkdir(made.c_str(), 0777) == 0) {
                backup_rel = "import-backups/" + name;
                backup = made;
                break;
            }
            const int err = errno;
            if (err != EEXIST || n == RUN_COUNTER) files::throw_errno(err, made.string());
        }
    }
    return inside(root, backup_rel + "/" + rel.native());
}

void Run::keep_copy(std::string_view name) {
    const fs::path path = inside(root, name);
    if (!run_regular(path)) return;
    const fs::path to = backup_path(std::string(name));
    try {
        if (files::copy_exclusive(path, to) == files::Copied::taken) throw errors::OsError(EEXIST);
    } catch (const std::system_error& e) {
        errors::fail_os_with(fmt::format("Couldn't keep a copy of {}", name), e.code().value());
    }
}

void Run::tick(std::optional<Item> item, std::string_view name, std::uint64_t bytes) {
    const bool reached = bytes >= total - done;
    done = reached ? total : done + bytes;
    const auto t = now();
    if (t - last_emit < RUN_EVERY && !reached) return;
    last_emit = t;
    if (progress) progress(Progress{.item = item, .name = std::string(name), .done = done, .total = total});
}

void check_free(std::string_view target, const Source& source) {
    std::vector<std::string> keys{std::string(target)};
    if (source.instance) keys.push_back(*source.instance);
    for (const std::string& key : keys) {
        if (!launch::busy_with(key)) continue;
        if (launch::RUNNING.load()) errors::user("Minecraft {} is running. Close the game, then import.", instances::label(key));
        errors::user("{} is being installed or started right now. Wait until it's done.", instances::label(key));
    }
    if (repair::repairing(target)) throw errors::UserError("Wait until the repair is done.");
}

namespace {

using RunConflict = std::map<std::string, std::string, std::less<>>;

// The items asked for, each once.
std::vector<Item> run_wanted(const std::vector<Item>& items) {
    std::vector<Item> wanted;
    for (const Item item : items)
        if (std::find(wanted.begin(), wanted.end(), item) == wanted.end()) wanted.push_back(item);
    return wanted;
}

// The units of the wanted items that are copied, in copy order, each pack before its settings.
std::vector<Unit> run_unit_list(const Source& source, std::string_view target, const fs::path& root,
                                const std::vector<Item>& wanted) {
    std::vector<Unit> list;
    for (const Item item : wanted) {
        if (!run_copies(item)) continue;
        for (Unit& unit : units(source, target, root, item)) list.push_back(std::move(unit));
    }
    std::stable_sort(list.begin(), list.end(), [](const Unit& a, const Unit& b) {
        return std::pair{run_rank(a.item), a.owner.has_value()} < std::pair{run_rank(b.item), b.owner.has_value()};
    });
    return list;
}

// A pack's settings file follows the pack's new name, and stays out with the pack.
void run_place_owned(Run& run, const Unit& unit, const Outcome& outcome) {
    const auto owner = outcome.find(std::pair{unit.item, *unit.owner});
    if (owner == outcome.end() || !owner->second) return;
    const fs::path rel = unit.rel_path.parent_path() / (*owner->second + ".txt");
    if (!files::lstat(run.root / rel)) run.copy(unit.item, unit.source_path, rel, false);
}

// Copies one unit by its item's conflict mode; its row and its outcome say what became of it.
void run_place_unit(Run& run, const Unit& unit, const RunConflict& conflict, RunRows& rows, Outcome& outcome) {
    const fs::path& root = run.root;
    const std::string name = unit.name();
    rows[unit.item];
    fs::path rel = unit.rel_path;
    bool renamed = false;
    if (files::lstat(root / rel)) {
        const std::string mode = run_mode(conflict, unit.item);
        if (mode == "replace") {
            const fs::path at = inside(root, rel.native());
            const fs::path aside = run.backup_path(rel);
            const files::Moved moved = files::move_unless_taken(at, aside);
            const int err = moved == files::Moved::taken ? EEXIST : errno;
            if (moved != files::Moved::done) errors::fail_os_with(fmt::format("Couldn't move {} aside", text::path_text(rel)), err);
            ++rows[unit.item].replaced;
        } else if (mode == "rename") {
            rel = rel.parent_path() / run_free_name(root / rel.parent_path(), name, unit.is_dir);
            renamed = true;
        } else {
            ++rows[unit.item].skipped;
            outcome[std::pair{unit.item, name}] = std::nullopt;
            run.tick(unit.item, name, unit.size);
            return;
        }
    }
    if (!run.copy(unit.item, unit.source_path, rel, unit.is_dir)) {
        // Gone from the source meanwhile: left out, and its dependants with it.
        outcome[std::pair{unit.item, name}] = std::nullopt;
        return;
    }
    outcome[std::pair{unit.item, name}] = text::path_text(rel.filename());
    if (renamed) ++rows[unit.item].renamed;
    ++rows[unit.item].copied;
}

// The source's server list replaces the target's, or adds the servers the target lacks.
void run_import_servers(Run& run, const fs::path& from, const RunConflict& conflict, RunRows& rows) {
    const std::string bytes = read_small(from);
    const fs::path at = inside(run.root, "servers.dat");
    std::optional<std::string> old;
    if (run_regular(at)) old = read_small(at);
    rows[Item::servers];
    if (run_mode(conflict, Item::servers) == "replace") {
        const std::uint32_t count = count_servers(bytes).count;
        run.keep_copy("servers.dat");
        run_save(at, bytes, "Couldn't save the server list");
        rows[Item::servers].copied = count;
        rows[Item::servers].replaced = old ? 1 : 0;
    } else {
        const MergedServers merged = merge_servers(bytes, old ? std::optional<std::string_view>(*old) : std::nullopt);
        if (merged.added > 0) {
            run.keep_copy("servers.dat");
            run_save(at, merged.bytes, "Couldn't save the server list");
        }
        rows[Item::servers].copied = merged.added;
        rows[Item::servers].skipped = merged.skipped;
    }
    run.tick(Item::servers, "servers.dat", bytes.size());
}

// The source's settings, key bindings or both merged into the target's.
void run_import_options(Run& run, const fs::path& from, std::string_view target, bool want_options, bool want_keys,
                        const Outcome& outcome, RunRows& rows) {
    const std::string text = text::lossy_utf8(read_small(from));
    const fs::path at = inside(run.root, "options.txt");
    MergedOptions merged;
    // One load, merge and save under the file's lock, so a change the launcher makes to it
    // meanwhile (a pack switched on) is neither lost nor overwritten.
    options::edit_whole(target, [&](const std::optional<std::string>& bytes) {
        const std::string old = bytes && run_regular(at) ? *bytes : std::string();
        merged = merge_options(old, text, want_options, want_keys, outcome, run.root / "resourcepacks");
        run.keep_copy("options.txt");
        run_save(at, merged.text, "Couldn't save the settings");
    });
    if (want_options) rows[Item::options].copied = merged.options;
    if (want_keys) rows[Item::keybinds].copied = merged.keybinds;
    run.tick(Item::options, "options.txt", text.size());
}

}  // namespace

Report run_import(const Source& source, std::string_view target, const fs::path& target_dir,
                  const std::vector<Item>& items, const std::map<std::string, std::string, std::less<>>& conflict,
                  const ProgressSink& progress, timing::Now now) {
    std::error_code error;
    fs::create_directories(target_dir, error);
    if (error) throw errors::OsError(error.value());
    const fs::path root = fs::canonical(target_dir, error);
    if (error) throw errors::OsError(error.value());

    // An item asked for twice is imported once.
    const std::vector<Item> wanted = run_wanted(items);
    const auto asked = [&](Item item) { return std::find(wanted.begin(), wanted.end(), item) != wanted.end(); };
    const std::vector<Unit> list = run_unit_list(source, target, root, wanted);

    std::uint64_t total = 0;
    for (const Unit& unit : list) total += unit.size;
    if (asked(Item::servers)) total += run_size_of(source.dir / "servers.dat");
    if (asked(Item::options) || asked(Item::keybinds)) total += run_size_of(source.dir / "options.txt");

    Run run{.root = root,
            .stamp = timing::local_text(timing::Wall::to_time_t(timing::wall_now()), "%Y-%m-%d %H-%M-%S"),
            .now = now,
            .last_emit = now() - std::chrono::seconds(1),
            .progress = progress,
            .total = std::max<std::uint64_t>(total, 1)};
    if (progress) progress(Progress{.total = run.total});

    RunRows rows;
    Outcome outcome;
    for (const Unit& unit : list) {
        if (unit.owner)
            run_place_owned(run, unit, outcome);
        else
            run_place_unit(run, unit, conflict, rows, outcome);
    }
    if (const fs::path from = source.dir / "servers.dat"; asked(Item::servers) && run_regular(from))
        run_import_servers(run, from, conflict, rows);
    const bool want_options = asked(Item::options);
    const bool want_keys = asked(Item::keybinds);
    if (const fs::path from = source.dir / "options.txt"; (want_options || want_keys) && run_regular(from))
        run_import_options(run, from, target, want_options, want_keys, outcome, rows);

    run.done = run.total;
    if (progress) progress(Progress{.done = run.total, .total = run.total});

    Report report{.items = std::move(rows).sorted()};
    if (run.backup) report.backup = text::path_text(gamefiles::plain_path(*run.backup));
    return report;
}

namespace {

void run_emit(const Progress& p) {
    try {
        RUN_EVENT.emit(p);
    } catch (const std::exception&) {
        // the page misses one update; the run goes on
    }
}

// What the run ended with: its report, or the failure it stopped with.
using RunOutcome = std::variant<Report, std::exception_ptr>;

Report run_command(const std::string& id, const std::string& target, const std::vector<Item>& items,
                   const std::map<std::string, std::string, std::less<>>& conflict) {
    gamefiles::check_mc(target);
    if (items.empty()) throw errors::UserError("Pick something to import.");
    const Source source = resolve(id, target);
    check_free(target, source);
    const std::string label = instances::label(target);

    // The run changes mods/, resourcepacks/ and shaderpacks/: it holds the target's content run
    // to its end, so a launch, repair or install of it (or a second import) waits instead of
    // starting on half-copied files. One that got in first holds the launcher by now.
    const auto held = mods::content_run(target, tasks::exiting());
    if (!held) throw errors::UserError("The import stopped unexpectedly.");
    check_free(target, source);

    RunOutcome outcome;
    try {
        outcome = tasks::run([&]() -> RunOutcome {
                      try {
                          return run_import(source, target, paths::instance_dir(target), items, conflict, run_emit);
                      } catch (const std::runtime_error&) {
                          return std::current_exception();
                      }
                  }).get();
    } catch (...) {
        paths::log(fmt::format("Import from {} into {} failed: {}", id, target, errors::chain(std::current_exception())));
        throw errors::UserError("The import stopped unexpectedly.");
    }
    if (const auto* failure = std::get_if<std::exception_ptr>(&outcome)) {
        paths::log(fmt::format("Import from {} into {} failed: {}", id, target, errors::chain(*failure)));
        errors::user("The import stopped: {}. What was copied so far stays in {}.", errors::shown(*failure), label);
    }
    Report report = std::get<Report>(std::move(outcome));
    std::string rows;
    for (const ItemReport& row : report.items)
        rows += fmt::format("{}{} {}+{}", rows.empty() ? "" : ", ", jsonutil::text_of(row.item), row.copied, row.skipped);
    paths::log(fmt::format("Imported into {} from {}: {}", target, id, rows));
    return report;
}

const commands::Registration REG_INSTANCE_IMPORT_RUN([](commands::Table& table) {
    table.task("instance_import_run", commands::page::instance_api("instanceImportRun"),
               commands::Arg<std::string>{"source"}, commands::Arg<std::string>{"target"},
               commands::Arg<std::vector<Item>>{"items"},
               commands::Arg<std::map<std::string, std::string, std::less<>>>{"conflict"}, run_command);
});

}  // namespace

}  // namespace instance_import
