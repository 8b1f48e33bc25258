/*
 * Lists, names, creates, renames and deletes the extra instances, whose ids have the form
 * version@slug and whose folders sit in "instances" under the data folder. A creation checks its
 * input, has free_id take a folder and lets fill copy files and save the record in a task.
 * Renaming and deleting first pass through extra(), which refuses main instances and missing
 * folders. The folder is the shared state: its record holds the name and loader, and marker files
 * tell whether it is installed or a half-done import. The objects at the end hook all this up to
 * the commands, the version order and the start-up steps.
 */
#include "instance/instances.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <system_error>

#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/files_tree.hpp"
#include "core/jsonutil.hpp"
#include "core/mcversion.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"
#include "instance/mods_managed.hpp"
#include "instance/mods_record.hpp"
#include "launch/repair_state.hpp"
#include "launch/state.hpp"
#include "pack/instance_pack_state.hpp"
#include "shell/events.hpp"

namespace instances {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view MARKER = ".quarven-installed";
constexpr std::string_view IMPORTING = ".quarven-importing";
constexpr std::string_view NOT_A_VERSION = "That doesn't look like a Minecraft version.";

// The record's name when it holds more than white space, else the text after the first "@".
std::string shown_name(std::string_view id, const mods::Instance& record) {
    // A blank stored name counts as none. For "1.20.1@my-pack" the fallback is "my-pack"; an id
    // without "@" gives an empty string.
    if (record.name && !text::trim_unicode(*record.name).empty()) return *record.name;
    const auto at = id.find('@');
    return at == std::string_view::npos ? std::string() : std::string(id.substr(at + 1));
}

bool is_file(const fs::path& path) {
    std::error_code ec;
    // The error_code form turns a missing or unreadable path into false instead of an exception.
    // It follows links, unlike importing() below.
    return fs::is_regular_file(path, ec);
}

// The folder of an import that hasn't finished: it holds the marker as a regular file itself.
bool importing(const fs::path& folder) {
    const auto marker = files::lstat(folder / IMPORTING);
    return marker && marker->regular;
}

}  // namespace

InstanceEntry InstanceEntry::of(std::string_view id) {
    // The record is read once, so the name and the loader fields come from the same state of it.
    const mods::Instance record = mods::get_instance(id);
    return InstanceEntry{std::string(id),
                         std::string(paths::mc_of(id)),
                         shown_name(id, record),
                         record.loader,
                         record.loaderVersion,
                         record.quarven,
                         is_file(paths::instance_dir(id) / MARKER)};
}

std::vector<InstanceEntry> list_extras() {
    // The pack import's instance is left out by id, so it stays hidden whether or not its folder
    // holds the importing marker.
    const auto claimed = instance_pack::importing_instance();
    std::vector<InstanceEntry> entries;
    for (const std::string& id : gamefiles::instance_versions()) {
        if (id.find('@') == std::string::npos || (claimed && *claimed == id)) continue;
        if (importing(paths::instance_dir(id))) continue;
        entries.push_back(InstanceEntry::of(id));
    }
    std::vector<std::pair<std::string, InstanceEntry>> keyed;
    keyed.reserve(entries.size());
    // The lower-cased names are worked out once here rather than in each comparison.
    for (auto& entry : entries) keyed.emplace_back(text::lower(entry.name), std::move(entry));
    // One version order is fetched for the whole sort. The versions are compared with b before a,
    // which puts the newest first: 1.21 "zed", 1.20 "Alpha" and 1.21 "Beta" come out as Beta, zed,
    // Alpha. Being stable, the sort leaves equal names in folder order.
    std::ranges::stable_sort(keyed, [versions = mcversion::order()](const auto& a, const auto& b) {
        if (const auto order = versions->compare(b.second.mc, a.second.mc); order != 0) return order < 0;
        return a.first < b.first;
    });
    entries.clear();
    for (auto& [key, entry] : keyed) entries.push_back(std::move(entry));
    return entries;
}

std::optional<std::string> name_of(std::string_view id) {
    if (id.find('@') == std::string_view::npos) return std::nullopt;
    return shown_name(id, mods::get_instance(id));
}

// An extra instance without a stored name, such as "1.20.1@skyblock", is shown as "1.20.1 ·
// skyblock".
std::string label(std::string_view id) {
    const auto name = name_of(id);
    if (!name) return std::string(id);
    return fmt::format("{} \u00b7 {}", paths::mc_of(id), *name);
}

void extra(std::string_view id) {
    // The id is checked before it is made into a path below.
    if (!gamefiles::valid_mc(id)) throw errors::UserError(std::string(NOT_A_VERSION));
    if (id.find('@') == std::string_view::npos)
        throw errors::UserError("The main instance of a version can't be renamed or deleted here.");
    std::error_code ec;
    if (!fs::is_directory(paths::instance_dir(id), ec)) throw errors::UserError("That instance isn't there anymore.");
}

void sweep_unfinished_imports() {
    const fs::path root = paths::data_dir() / "instances";
    std::error_code ec;
    // A missing root sets ec and the loop never starts; an error while stepping ends it the same
    // way.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const auto entry = files::lstat(it->path());
        // lstat doesn't follow links, so a link to a folder isn't taken for an instance folder
        // here.
        if (!entry || !entry->directory || !importing(it->path())) continue;
        // A folder that can't be removed whole is only logged, and the sweep goes on to the next.
        const files::Removal removal = files::remove_tree(it->path());
        if (!removal.whole())
            paths::log_quiet(fmt::format("Couldn't remove the unfinished import {}: {}", it->path().filename().string(),
                                         removal.text()));
    }
}

std::string clean_name(std::string_view name) {
    const std::string_view trimmed = text::trim_unicode(name);
    if (trimmed.empty()) throw errors::UserError("Give the instance a name.");
    bool control = false;
    // next_codepoint moves i forward itself, which is why the loop has no step of its own. It
    // stops at the first control character.
    for (std::size_t i = 0; i < trimmed.size() && !control;) control = text::is_control(text::next_codepoint(trimmed, i));
    // The limit counts characters, not bytes: 32 Cyrillic letters take 64 bytes in UTF-8 and still
    // pass.
    if (text::scalar_count(trimmed) > MAX_NAME || control) errors::user("Use a name of at most {} characters.", MAX_NAME);
    return std::string(trimmed);
}

namespace {

// Lower-cased letters and digits, one "-" for each run of anything else, at most 24
// characters, no "-" at either end; "instance" when nothing is left.
std::string slug_of(std::string_view name) {
    const std::string lowered = text::lower(name);
    std::string slug;
    // "My Pack!" becomes "my-pack-" here, and the loop below drops the last "-". Dashes count
    // towards the 24.
    for (std::size_t i = 0; i < lowered.size() && slug.size() < 24;) {
        const char32_t c = text::next_codepoint(lowered, i);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) slug.push_back(static_cast<char>(c));
        else if (!slug.empty() && slug.back() != '-') slug.push_back('-');
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    // A name written wholly in, say, Japanese script leaves nothing to keep and gets "instance".
    return slug.empty() ? "instance" : slug;
}

}  // namespace

std::string free_id(std::string_view mc, std::string_view name) {
    const std::string slug = slug_of(name);
    const fs::path root = paths::data_dir() / "instances";
    std::error_code ec;
    // mkdir below makes only one level, so the parent has to exist first. An error here isn't
    // reported at this point.
    fs::create_directories(root, ec);
    for (int n = 1; n <= 999; ++n) {
        // For "My Pack" on 1.20.1 the candidates are "1.20.1@my-pack", then "1.20.1@my-pack-2", up
        // to "-999".
        const std::string id = n == 1 ? fmt::format("{}@{}", mc, slug) : fmt::format("{}@{}-{}", mc, slug, n);
        if (!gamefiles::valid_mc(id)) throw errors::UserError(std::string(NOT_A_VERSION));
        // One mkdir both tests and takes the folder, so two creations never share it. Any
        // other failure leaves the candidate to the creating step, which answers it.
        if (::mkdir(paths::instance_dir(id).c_str(), 0777) != 0 && errno == EEXIST) continue;
        return id;
    }
    throw errors::UserError("Couldn't find a free folder for the instance.");
}

void copy_part(const fs::path& source, const fs::path& target, std::string_view part) {
    const fs::path from = source / part;
    const fs::path to = target / part;
    std::error_code ec;
    // A source that is neither a regular file nor a folder, or can't be examined, ends in a plain
    // return, so optional parts need no check by the caller.
    if (fs::is_regular_file(from, ec)) {
        if (COPY_FAULT) COPY_FAULT(from);
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        return;
    }
    if (!fs::is_directory(from, ec)) return;
    // The walked paths are relative to `from`, so the same path is joined to both sides. Folders
    // are made only as parents of files, so an empty one isn't carried over.
    for (const fs::path& file : gamefiles::walk_files(from)) {
        fs::create_directories((to / file).parent_path());
        if (COPY_FAULT) COPY_FAULT(from / file);
        fs::copy_file(from / file, to / file, fs::copy_options::overwrite_existing);
    }
}

namespace {

// What a copied instance takes over from the version's main instance. Anything not listed stays
// behind, except the installed marker, which fill handles by itself.
constexpr std::string_view COPY_LIST[] = {"instance.json", ".quarven-mods.json", "options.txt", "mods",
                                          "config",        "shaderpacks",        "resourcepacks"};

void remove_folder(const fs::path& folder) {
    files::remove_tree(folder);  // what it can't remove stays; the creation's answer says enough
}

// The file work of instance_create in the folder free_id took; the folder goes again where
// the creation ends without an instance.
void fill(const std::string& mc, const std::string& id, const std::string& name, bool copy) {
    const fs::path source = paths::instance_dir(mc);
    const fs::path target = paths::instance_dir(id);
    std::error_code made;
    // The folder normally exists already, since free_id made it, and that is no error here. This
    // makes it when free_id's mkdir failed for a reason other than the name being taken.
    fs::create_directories(target, made);
    if (made || !fs::is_directory(target, made)) throw errors::UserError("Couldn't create the instance folder.");
    if (copy) {
        for (const std::string_view part : COPY_LIST) {
            try {
                copy_part(source, target, part);
            } catch (const std::exception& e) {
                paths::log(fmt::format("Copying {} into {} failed: {}", part, id, errors::reason(e)));
                // One failed part gives up the whole copy, so no instance is left with only some
                // of its mods or settings.
                remove_folder(target);
                throw errors::UserError("Couldn't copy the mods and settings. Close the game and try again.");
            }
        }
    }
    std::error_code ignored;
    // Done with or without `copy`, as the marker isn't in COPY_LIST. A failure is ignored: the new
    // instance then just doesn't count as installed.
    if (is_file(source / MARKER)) fs::copy_file(source / MARKER, target / MARKER, fs::copy_options::overwrite_existing, ignored);
    // With `copy`, instance.json is already in the new folder, so this reads the copied record and
    // keeps its loader settings; only the name is replaced. Without it the record starts empty.
    mods::Instance record = copy ? mods::get_instance(id) : mods::Instance{};
    record.name = name;
    try {
        mods::save_instance(id, record);
    } catch (const std::exception& e) {
        errors::user("Couldn't save the instance: {}", errors::reason(e));
    }
}

InstanceEntry instance_create(std::string_view mc_given, std::string_view name_given, bool copy) {
    // An own string, not a view, because the task below captures its values by copy.
    const std::string mc(text::trim_unicode(mc_given));
    if (!gamefiles::valid_version(mc)) throw errors::UserError(std::string(NOT_A_VERSION));
    const std::string name = clean_name(name_given);
    // Comes after both checks, since from here on a folder exists that must be removed if the
    // creation can't go on.
    const std::string id = free_id(mc, name);
    std::future<void> work;
    try {
        work = tasks::run([=] { fill(mc, id, name, copy); });
    } catch (...) {
        // The task couldn't even be started, so fill never ran and the folder free_id took is
        // removed here.
        remove_folder(paths::instance_dir(id));
        throw errors::UserError("Couldn't create the instance.");
    }
    try {
        // Waits for fill and rethrows whatever it threw.
        work.get();
    } catch (const errors::UserError&) {
        throw;
    } catch (...) {
        remove_folder(paths::instance_dir(id));
        throw errors::UserError("Couldn't create the instance.");
    }
    paths::log(fmt::format("Created instance {} ({}){}", id, name, copy ? " with the default's mods and settings" : ""));
    return InstanceEntry{id, mc, name, std::nullopt, std::nullopt, false, false};
}

void instance_rename(std::string_view id, std::string_view name_given) {
    extra(id);
    const std::string name = clean_name(name_given);
    try {
        // Only the name in the record changes. The id and folder keep the slug from the creation,
        // so "1.20.1@old" is still that after being renamed to "New".
        mods::update_instance(id, [&](mods::Instance& record) { record.name = name; });
    } catch (const std::exception& e) {
        errors::user("Couldn't rename the instance: {}", errors::reason(e));
    }
}

void instance_delete(const std::string& id) {
    extra(id);
    if (repair::repairing(id)) throw errors::UserError("Wait until the repair is done.");
    if (launch::busy_with(id)) {
        // busy_with covers installing, starting and playing; RUNNING only picks the message that
        // tells the user what to do.
        if (launch::RUNNING.load()) throw errors::UserError("Close the game first, then delete the instance.");
        throw errors::UserError("This instance is being installed or started right now. Wait until it's done.");
    }
    const fs::path folder = paths::instance_dir(id);
    // The removal below is recursive, so the folder has to be a direct child of the instances
    // folder, compared component by component.
    if (!std::ranges::equal(folder.parent_path(), paths::data_dir() / "instances"))
        throw errors::UserError("That doesn't look like an instance.");
    // Refused while anything writes into the folder (an install, a restore, a content change).
    const auto hold = files::claim_folder(folder);
    if (!hold) errors::user("{} is busy. Try again when it's done.", shown_name(id, mods::get_instance(id)));
    // Looked at again now that the folder is claimed, because it may have gone since extra()
    // checked it.
    if (!files::lstat(folder)) throw errors::UserError("That instance isn't there anymore.");
    files::Removal removal;
    try {
        // The record goes last: an instance that keeps anything keeps its name.
        removal = tasks::run([&] { return files::remove_tree(folder, "instance.json"); }).get();
        hold->removed();
    } catch (...) {
        throw errors::UserError("Couldn't delete the instance.");
    }
    // Some files are left. As the record is removed last, the instance can still be listed under
    // its name and deleted again.
    if (!removal.whole()) {
        paths::log(fmt::format("Deleting instance {} failed: {}", id, removal.text()));
        throw errors::UserError("Couldn't delete everything in the instance folder. Close anything that uses it and try again.");
    }
    try {
        // If the deleted instance was the last one used, the choice falls back to its version's
        // main instance: "1.20.1@my-pack" becomes "1.20.1".
        settings::update([&](settings::Settings& s) {
            if (s.lastVersion && *s.lastVersion == id) s.lastVersion = std::string(paths::mc_of(id));
        });
    } catch (...) {
        // the deletion stands either way
    }
    paths::log(fmt::format("Deleted instance {}", id));
}

}  // namespace

void register_commands(commands::Table& table) {
    const commands::Arg<std::string> ID{"id"};
    const commands::Arg<std::string> NAME{"name"};
    // Any failure gives the page an empty list rather than an error.
    table.task("instances_list", commands::page::instance_api("instancesList"), [] {
        try {
            return tasks::run([] { return gamefiles::instance_versions(); }).get();
        } catch (...) {
            return std::vector<std::string>{};
        }
    });
    table.task("instance_create", commands::page::api("instanceCreate"), commands::Arg<std::string>{"mc"}, NAME,
               commands::Arg<bool>{"copy"},
               [](const std::string& mc, const std::string& name, bool copy) { return instance_create(mc, name, copy); });
    table.task("instance_rename", commands::page::api("instanceRename"), ID, NAME,
               [](const std::string& id, const std::string& name) { instance_rename(id, name); });
    table.task("instance_delete", commands::page::api("instanceDelete"), ID, instance_delete);
}

namespace {
const commands::Registration REG_INSTANCES(register_commands);

// The instance lists sort by the version order: a new one (Mojang's release times, first
// fetched on a new data folder) has the page load the lists it shows again.
const shell::Event<void> ORDER_CHANGED{"versions://order", commands::page::events("versionOrder")};

// Swallows a failed emit, so whoever changed the version order isn't hit by an exception from
// here.
void order_changed() {
    try {
        ORDER_CHANGED.emit();
    } catch (const std::exception&) {
        // the lists keep their order until they load again
    }
}
// The comma expression installs the listener while the program's globals are set up; the bool only
// gives that call a place to stand. ORDER_CHANGED is defined above it in this file, so it is built
// before the listener can use it.
const bool INSTANCES_ORDER_LISTENER = (mcversion::set_order_listener(order_changed), true);
// After the worlds' working folders: a half-imported instance goes whole.
const commands::StepRegistration INSTANCES_IMPORT_SWEEP(commands::Phase::start, 36, "unfinished imports",
                                                        sweep_unfinished_imports);
}  // namespace

}  // namespace instances
