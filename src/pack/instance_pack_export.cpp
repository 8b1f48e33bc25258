// Writing an instance as a pack file, and showing the last one written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <functional>
#include <future>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/product.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "core/timing.hpp"
#include "core/zipfile.hpp"
#include "instance/instances.hpp"
#include "instance/mods_managed.hpp"
#include "instance/mods_record.hpp"
#include "launch/state.hpp"
#include "loader/fabric.hpp"
#include "loader/loaders_profiles.hpp"
#include "net/net.hpp"
#include "pack/instance_pack.hpp"
#include "pack/instance_pack_export.hpp"
#include "pack/instance_pack_job.hpp"
#include "pack/instance_pack_read.hpp"
#include "pack/instance_pack_scan.hpp"
#include "shell/opener.hpp"
#include "shell/events.hpp"

namespace instance_pack {
namespace {

namespace fs = std::filesystem;

// Least time between two progress reports while file blocks are written. The cancel flag is looked
// at on the same beat, so a cancel in the middle of a file can go unnoticed for about this long.
constexpr auto EXPORT_REPORT_EVERY = std::chrono::milliseconds(100);

// Throws and catches at once so that errors::rethrow_with runs while an exception is being handled
// and can put `context` on it. Pass errno as saved right after the failed call.
[[noreturn]] void export_system_failure(int err, const std::string& context) {
    try {
        throw std::system_error(err, std::generic_category());
    } catch (...) {
        errors::rethrow_with(context);
    }
}

bool export_has(const std::vector<PackItem>& items, PackItem item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// Whether `inner` is `outer` or lies below it, compared by whole components.
bool export_within(const fs::path& outer, const fs::path& inner) {
    // Walks both paths together and asks whether `outer` ran out first. /data/a contains
    // /data/a/mods but not /data/ab, which a plain string prefix test would accept. Both paths
    // should be canonical, since ".." and links aren't resolved here.
    return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

// The local date "%Y.%m.%d" of the wall clock.
std::string export_version_id() {
    return timing::local_text(timing::Wall::to_time_t(timing::wall_now()), "%Y.%m.%d");
}

// The version of a standard instance's Fabric loader: the installed profile's, else the first
// stable one the meta service lists, else its first.
std::string export_fabric_version(const std::string& mc) {
    // An installed profile answers without any network request.
    if (auto cached = fabric::cached_loader_version(mc)) return *cached;
    try {
        const auto list = net::get_json<std::vector<fabric::LoaderEntry>>(loaders::detail::meta_loader_list_url("fabric", mc));
        // Thrown inside the try, so the player gets it behind the same "Couldn't find" prefix as a
        // network failure.
        if (list.empty()) throw std::runtime_error(fmt::format("Fabric doesn't support Minecraft {} yet.", mc));
        for (const auto& entry : list)
            if (entry.loader.stable) return entry.loader.version;
        return list.front().loader.version;
    } catch (const std::exception& e) {
        throw errors::UserError("Couldn't find the Fabric loader version: " + errors::chain(e));
    }
}

// The dependencies key of a loader the record names; none for one the format doesn't know.
std::optional<std::string> export_loader_key(const std::string& loader) {
    if (loader == "fabric") return "fabric-loader";
    if (loader == "quilt") return "quilt-loader";
    if (loader == "forge") return "forge";
    if (loader == "neoforge") return "neoforge";
    return std::nullopt;
}

// Lists the launcher's built-in files with their on/off state, which is read from the file names
// in the mods folder.
std::vector<BuiltinMod> export_builtin(const std::string& id) {
    const fs::path mods_dir = paths::instance_dir(id) / "mods";
    std::vector<BuiltinMod> out;
    for (auto& f : builtin_files(id)) {
        bool enabled = true;
        // Resource packs and shaders are always recorded as enabled; the ".disabled" name is only
        // looked for in the mods folder.
        if (f.kind != "resourcepack" && f.kind != "shader") {
            std::error_code ec;
            const bool present = fs::exists(fs::symlink_status(mods_dir / f.file, ec));
            // Off only when x.jar is absent and x.jar.disabled is there. With both or neither
            // present the file counts as enabled. symlink_status doesn't follow links, so a link
            // whose target is gone still counts as present.
            enabled = present || !fs::exists(fs::symlink_status(mods_dir / (f.file + ".disabled"), ec));
        }
        out.push_back({std::move(f.source), std::move(f.kind), std::move(f.file), enabled});
    }
    return out;
}

// The instance's settings for the pack's own document. The name is dropped because the extras
// carry it in a field of their own, and a record that can't be read becomes null instead of
// stopping the export.
Json export_instance_value(const std::string& id) {
    try {
        Json value = mods::instance_value(mods::get_instance(id));
        if (value.is_object()) value.erase("name");
        return value;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Exports under way, remembered in the data folder so that a start after a kill can remove what
// they left in the folders the player picked: their destinations, each ended by a NUL byte.
fs::path exports_writing() {
    return paths::data_dir() / "exports-writing";
}

// Runs read, change and write as one step under the ledger's lock, so two exports that start or
// end together can't lose each other's entry. `change` edits the list in place and must not call
// this function again, since the lock is already held.
void change_exports_writing(const std::function<void(std::vector<std::string>&)>& change) {
    const fs::path ledger = exports_writing();
    files::locked(ledger, [&] {
        std::vector<std::string> destinations;
        // A ledger that gives no text counts as an empty list.
        const std::string text = files::read_regular(ledger, files::RECORD_MAX).value_or("");
        // Only text ended by a NUL is taken: "/a.zip", NUL, "/b.zip", NUL gives two destinations,
        // and a tail without its NUL is dropped. NUL works as the separator because a POSIX path
        // can't contain one.
        for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
            destinations.push_back(text.substr(start, end - start));
        change(destinations);
        std::string out;
        for (const std::string& d : destinations) (out += d) += '\0';
        // With no export left the ledger is removed instead of being kept as an empty file.
        if (out.empty()) {
            std::error_code ignored;
            fs::remove(ledger, ignored);
        } else {
            files::write_atomic(ledger, out);
        }
    });
}

// While it lives, the export to `destination` is remembered.
class ExportWriting {
public:
    // The data folder is made first because the ledger lives in it. If noting the destination
    // throws, the export ends here, before its part file exists.
    explicit ExportWriting(fs::path destination) : destination_(std::move(destination)) {
        paths::make_data_dir();
        change_exports_writing([&](std::vector<std::string>& d) { d.push_back(destination_.native()); });
    }
    // Takes out one matching entry only, so a second note of the same destination would stay.
    // Failures are logged and not passed on, because an exception leaving a destructor would end
    // the program.
    ~ExportWriting() {
        try {
            change_exports_writing([&](std::vector<std::string>& d) {
                if (const auto it = std::find(d.begin(), d.end(), destination_.native()); it != d.end()) d.erase(it);
            });
        } catch (const std::exception& e) {
            paths::log(fmt::format("Couldn't note that the export to {} ended: {}", text::path_text(destination_), e.what()));
        }
    }
    ExportWriting(const ExportWriting&) = delete;
    ExportWriting& operator=(const ExportWriting&) = delete;

private:
    fs::path destination_;
};

// The temporaries of remembered exports whose launcher is gone.
void sweep_exports_writing() {
    try {
        change_exports_writing([](std::vector<std::string>& destinations) {
            // The temporaries lie beside their destination, so the parent folder is searched for
            // those that belong to the destination's file name. The ledger's lock is held
            // throughout, and the list is emptied only after every folder has been handled.
            for (const fs::path destination : destinations)
                files::remove_stale_temporaries(destination.parent_path(), destination.filename().native());
            destinations.clear();
        });
    } catch (const std::exception& e) {
        paths::log(fmt::format("Couldn't clear what unfinished exports left: {}", e.what()));
    }
}

// A namespace-scope object: constructing it registers the sweep, which the start phase then runs.
const commands::StepRegistration EXPORT_SWEEP(commands::Phase::start, 37, "unfinished exports", sweep_exports_writing);

const shell::Event<ExportProgress> EXPORT_PROGRESS{EXPORT_EVENT, commands::page::instance_events("packExportProgress")};

// Called from the writer's progress callback, where an exception would count as a failed write and
// remove the part file.
void export_emit(const ExportProgress& progress) {
    try {
        EXPORT_PROGRESS.emit(progress);
    } catch (const std::exception&) {
        // The export goes on without its progress.
    }
}

}  // namespace

// Fills in the index from the linked files alone; carried files don't appear in it.
// "fabric-loader" is always set here, and instance_pack_export swaps it out for an instance with
// another loader.
Index build_index(const std::string& name, const std::string& version_id, const std::string& mc,
                  const std::string& loader_version, const std::vector<Linked>& linked) {
    Index index;
    index.formatVersion = 1;
    index.game = "minecraft";
    index.versionId = version_id;
    index.name = name;
    index.summary = "Exported from Quarven Launcher";
    for (const Linked& l : linked) {
        IndexFile file;
        file.path = l.path;
        // Digests go out in lower case, whatever case they were given in.
        file.hashes = {text::ascii_lower(l.sha1), text::ascii_lower(l.sha512)};
        // Every file is required on the client. On a server mods/a.jar is optional, while
        // resourcepacks/b.zip is unsupported because it lies outside mods/.
        file.env = std::map<std::string, std::string>{{"client", "required"},
                                                      {"server", l.path.starts_with("mods/") ? "optional" : "unsupported"}};
        file.downloads = {l.url};
        file.fileSize = l.size;
        index.files.push_back(std::move(file));
    }
    index.dependencies = {{"minecraft", mc}, {"fabric-loader", loader_version}};
    return index;
}

namespace {

// Makes the part file, never through a link: the folder may be shared.
void export_create_part(const fs::path& part) {
    // O_EXCL makes an existing name an error instead of overwriting it, and O_NOFOLLOW refuses a
    // link. The file is created here with the ordinary mode, narrowed by the umask, before the zip
    // writer is given its path.
    const files::Fd created(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!created.valid()) export_system_failure(errno, fmt::format("Couldn't create {}", text::path_text(part)));
}

// Writes the documents and the carried files into the part file, reporting progress; a
// failure or a cancel removes the part.
void export_write_part(const fs::path& part, const Index& index, const Extras& extras, const std::vector<Entry>& carried,
                       const ExportReport& report, timing::Now now, std::uint64_t total) {
    try {
        // The two documents go in first, ahead of everything below overrides/. Their bytes aren't
        // counted in the progress.
        zipfile::Writer writer(part, 6);
        writer.add_bytes("modrinth.index.json", encode(index));
        writer.add_bytes("quarven.json", encode(extras));

        std::uint64_t done = 0;
        // Set a full second back, well over the 100 ms gap, so the first block read is reported at
        // once.
        timing::Steady::time_point last = now() - std::chrono::seconds(1);
        std::uint64_t held_before = 0;  // bytes of memory entries since the last file entry
        for (const Entry& e : carried) {
            const std::string name = "overrides/" + e.path;
            // An entry without a source path lives in memory. Its size is only held back here, and
            // added to `done` when the next file entry is opened.
            if (!e.source) {
                const std::string bytes = e.data.value_or("");
                held_before += bytes.size();
                writer.add_bytes(name, bytes);
                continue;
            }
            // Runs when the writer reaches this entry, so the ones before it are written.
            auto open = [&, source = *e.source, path = e.path, held = held_before] {
                // Example: memory entries of 10 and 20 bytes before this file make `held` 30, so
                // `done` rises by 30 here. It is captured by value because `held_before` is set
                // back to zero below, which may happen before the writer calls this.
                done += held;
                // Tested once per file without regard to the report gap, so a run of small files
                // still notices a cancel between two of them.
                if (export_cancel::C.load()) throw std::runtime_error("cancelled");
                auto fd = files::open_regular(source);
                if (!fd) export_system_failure(fd.error(), fmt::format("Couldn't read {}", path));
                return std::move(*fd);
            };
            auto block = [&, path = e.path](std::uint64_t n) {
                // Counted before the gap test, so blocks that send no report still add to the next
                // one.
                done += n;
                const auto t = now();
                if (t - last < EXPORT_REPORT_EVERY) return;
                last = t;
                if (export_cancel::C.load()) throw std::runtime_error("cancelled");
                // `total` comes from the sizes in the plan. A file that grew since then could push
                // `done` past it, hence the cap.
                report({path, std::min(done, total), total});
            };
            writer.add_file(name, std::move(open), {}, std::move(block));
            held_before = 0;
        }
        // Finishing the archive can be cancelled too. The writer's own Cancelled is turned into
        // the same "cancelled" error that the callbacks throw.
        writer.close([] { return export_cancel::C.load(); });
    } catch (const zipfile::Cancelled&) {
        ::unlink(part.c_str());
        throw std::runtime_error("cancelled");
    } catch (...) {
        ::unlink(part.c_str());
        throw;
    }
}

// One rename: the older file stays whole until the new one takes its place.
void export_move_in(const fs::path& part, const fs::path& destination) {
    // The part lies beside the destination, so both are normally on one file system, as rename
    // needs.
    if (::rename(part.c_str(), destination.c_str()) != 0) {
        // Saved before the calls below, which may change errno.
        const int err = errno;
        ::unlink(part.c_str());
        struct stat st{};
        // lstat sees a link itself, so even one whose target is gone counts as a file that was
        // there. With nothing at the destination the plain system error is thrown, without that
        // sentence.
        if (::lstat(destination.c_str(), &st) == 0) export_system_failure(err, "Couldn't replace the file that was there");
        throw std::system_error(err, std::generic_category());
    }
}

}  // namespace

std::uint64_t write_zip(const fs::path& destination, const Index& index, const Extras& extras,
                        const std::vector<Entry>& carried, const ExportReport& report, timing::Now now) {
    // A name of this export's own: no file of the player's can have it, and a start after a kill
    // knows it for a temporary.
    const fs::path part = files::temporary_for(destination);
    // One export to a file at a time, so the last one asked is the one that stays.
    const files::PathLock hold(destination);
    // Noted before the part is created, so a kill at any later point leaves a ledger entry that
    // leads to it. Being declared after the lock, it is destroyed first, and the note is gone
    // before another export to this file can begin.
    const ExportWriting writing(destination);
    export_create_part(part);

    // Sums both kinds of entry, in memory and on disk, to match what `done` counts.
    std::uint64_t total = 0;
    for (const Entry& e : carried) total += e.size;
    export_write_part(part, index, extras, carried, report, now, total);
    // Ends the progress at exactly `total`, even when memory entries after the last file were
    // never added to `done` or a file turned out shorter than planned. It comes before the rename,
    // so it doesn't yet mean success.
    report({"", total, total});

    export_move_in(part, destination);
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(destination, ec);
    // The new file is already in place, so a size that can't be read doesn't fail the export.
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

namespace {

// The checked file to write: a pack file's name, outside the instance, in a folder that is there.
fs::path export_destination(const std::string& id, const std::vector<PackItem>& items, const std::string& path) {
    check_instance(id);
    if (items.empty()) throw errors::UserError("Pick something to export.");
    // Only worlds are held back while the instance is in play; a selection without them may be
    // exported during a game.
    if (launch::RUNNING.load() && launch::busy_with(id) && export_has(items, PackItem::worlds))
        throw errors::UserError("Close the game first: worlds can't be exported while they're being played.");
    const fs::path destination(path);
    const std::string lower = text::ascii_lower(path);
    // The ending is tested on a lower-cased copy, so Pack.ZIP passes, while the destination keeps
    // the letters it was given.
    if (!destination.is_absolute() || !(lower.ends_with(".zip") || lower.ends_with(".mrpack")))
        throw errors::UserError("Save it as a .zip or .mrpack file.");
    const fs::path parent = destination.parent_path();
    std::error_code ec;
    if (parent.empty() || !fs::is_directory(parent, ec)) throw errors::UserError("That folder isn't there.");
    // Links are resolved on both sides, so a folder that merely links into the instance is
    // recognised as lying inside it. A pack written there could end up among the files being
    // exported.
    const fs::path instance = fs::canonical(paths::instance_dir(id), ec);
    if (ec) throw errors::UserError("That instance isn't there anymore.");
    if (const fs::path real_parent = fs::canonical(parent, ec); !ec && export_within(instance, real_parent))
        throw errors::UserError("Save it somewhere outside the instance's own folder.");
    return destination;
}

// What the last lookup of the instance's files found, if any.
LookupMap export_lookup(const std::string& id) {
    // The map is copied out under the lock, so the split that follows works on its own copy. An
    // instance with no lookup yet gives an empty map.
    const std::lock_guard hold(lookups::L.lock);
    if (const auto found = lookups::L.by_key.find(id); found != lookups::L.by_key.end()) return found->second.map;
    return {};
}

// Gathers what the index has no place for: settings, built-in files with their state, files added
// through the launcher and the chosen items.
Extras export_extras(const std::string& id, const std::string& name, const std::string& mc,
                     const std::string& loader_version, const std::vector<PackItem>& items,
                     const std::vector<std::string>& worlds) {
    Extras extras;
    extras.exportVersion = 1;
    extras.launcherVersion = std::string(product::VERSION);
    extras.name = name;
    extras.mc = mc;
    extras.fabricLoader = loader_version;
    extras.instance = export_instance_value(id);
    extras.builtin = export_builtin(id);
    for (auto& added : mods::added_files(id))
        extras.added.push_back({std::move(added.source), std::move(added.file), std::move(added.name)});
    extras.items = items;
    // World names are recorded only when worlds are among the items, so a leftover selection
    // doesn't reach the pack.
    if (export_has(items, PackItem::worlds)) extras.worlds = worlds;
    return extras;
}

// write_zip on a blocking task; its failures as the sentences the player reads.
std::uint64_t export_write(const std::string& id, const fs::path& destination, const Index& index, const Extras& extras,
                           const std::vector<Entry>& carried, timing::Now now) {
    try {
        // Capturing by reference holds because get() waits for the task before these arguments go
        // out of scope. It also rethrows here whatever the task threw.
        return tasks::run([&] { return write_zip(destination, index, extras, carried, export_emit, now); }).get();
    } catch (const std::future_error&) {
        // This handler has to stay ahead of the next one, since future_error is itself a
        // std::exception.
        throw errors::UserError("The export stopped unexpectedly.");
    } catch (const std::exception& e) {
        // The flag decides, not the error's text: any failure that arrives while a cancel is set
        // is shown as a cancel and isn't logged.
        if (export_cancel::C.load()) throw errors::UserError("Export cancelled.", errors::codes::CANCELLED);
        paths::log(fmt::format("Export of {} failed: {}", id, errors::chain(e)));
        throw errors::UserError("Couldn't write the file: " + errors::shown(e));
    }
}

}  // namespace

// Control runs from the checked destination through the plan, the linked/carried split and the two
// documents to write_zip. The plan must come before export_lookup, which reads the lookup cached
// for this instance. Nothing is written at the destination until export_write.
ExportDone instance_pack_export(const std::string& id, const std::vector<PackItem>& items,
                                const std::vector<std::string>& worlds, bool include_custom, const std::string& path,
                                timing::Now now) {
    const fs::path destination = export_destination(id, items, path);
    // Clears a cancel left from an earlier export. It has to happen before the work starts, or
    // that old cancel would stop this one.
    export_cancel::C.store(false);
    // Without a refresh, so a lookup already cached for this instance is used again.
    Planned planned = plan(id, items, worlds, false);
    const Split split = split_entries(planned.entries, planned.sha1s, export_lookup(id), include_custom);

    // The id up to its first "@": "1.20.1@abc" gives "1.20.1", and an id without "@" is taken
    // whole.
    const std::string mc = id.substr(0, id.find('@'));
    const mods::Instance record = mods::get_instance(id);
    // A record that names a loader supplies its own version, or an empty one if none is noted.
    // Without a loader the instance counts as Fabric, and this may ask the network.
    const std::string loader_version =
        record.loader ? record.loaderVersion.value_or("") : export_fabric_version(mc);
    const std::string name = instances::name_of(id).value_or(fmt::format("Quarven {}", mc));

    Index index = build_index(name, export_version_id(), mc, loader_version, split.linked);
    // build_index has already put the version under "fabric-loader", so it is taken out and
    // entered under the right key: a forge record ends with "minecraft" and "forge". A loader
    // without a known key leaves "minecraft" alone.
    if (record.loader && *record.loader != "fabric") {
        index.dependencies.erase("fabric-loader");
        if (const auto key = export_loader_key(*record.loader)) index.dependencies[*key] = loader_version;
    }
    const Extras extras = export_extras(id, name, mc, loader_version, items, worlds);

    std::vector<Entry> carried;
    carried.reserve(split.packed.size());
    // `split.packed` holds positions in `planned.entries`. The entries are moved out, so `planned`
    // must not be read for them afterwards.
    for (const std::size_t i : split.packed) carried.push_back(std::move(planned.entries[i]));
    const std::uint64_t size = export_write(id, destination, index, extras, carried, now);

    paths::log(fmt::format("Exported {}: {} linked, {} files, {} bytes", id, split.linked.size(), carried.size(), size));
    {
        // Reached only after a successful write, so a failed or cancelled export leaves the
        // previous path to be revealed.
        const std::lock_guard hold(last_export::L.lock);
        last_export::L.path = destination;
    }
    return {path, size, static_cast<std::uint32_t>(split.linked.size()), static_cast<std::uint32_t>(carried.size())};
}

namespace {

// Copies the path under the lock and lets go before calling the opener, so a slow file manager
// can't hold up an export that is storing its path. A file deleted since the export gives the same
// message as no export at all.
void export_reveal() {
    std::optional<fs::path> file;
    {
        const std::lock_guard hold(last_export::L.lock);
        std::error_code ec;
        if (last_export::L.path && fs::is_regular_file(*last_export::L.path, ec)) file = last_export::L.path;
    }
    if (!file) throw errors::UserError("That file isn't there anymore.");
    const auto reveal = shell::opener().reveal;
    if (!reveal || !reveal(*file)) throw errors::UserError(shell::open_failure(*file, "Couldn't open the folder."));
}

// Constructing this object registers both commands. The export handler leaves out `now`, so real
// exports run on the default steady clock.
const commands::Registration REG_INSTANCE_PACK_EXPORT([](commands::Table& table) {
    table.task("instance_pack_export", commands::page::instance_api("packExport"), commands::Arg<std::string>{"id"},
               commands::Arg<std::vector<PackItem>>{"items"},
               commands::Arg<std::vector<std::string>>{"worlds"}, commands::Arg<bool>{"includeCustom"},
               commands::Arg<std::string>{"path"},
               [](const std::string& id, const std::vector<PackItem>& items, const std::vector<std::string>& worlds,
                  bool include_custom, const std::string& path) {
                   return instance_pack_export(id, items, worlds, include_custom, path);
               });
    table.task("instance_pack_reveal", commands::page::instance_api("packReveal"), export_reveal);
});

}  // namespace

}  // namespace instance_pack
