// Importing a pack into a new instance: the command's checks and claim, the import routine
// with its install, downloads, overrides and notes, and a cancel that waits for the work to
// stop before the half-made instance goes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <future>

#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/files_tree.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"
#include "instance/instances.hpp"
#include "instance/mods.hpp"
#include "instance/mods_record.hpp"
#include "pack/instance_pack.hpp"
#include "pack/instance_pack_import.hpp"
#include "pack/instance_pack_inspect.hpp"
#include "pack/instance_pack_job.hpp"
#include "pack/instance_pack_manual.hpp"
#include "pack/instance_pack_read.hpp"
#include "pack/instance_pack_rules.hpp"
#include "pack/modpacks.hpp"
#include "pack/packmods.hpp"

namespace instance_pack {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view IMPORT_MARKER = ".quarven-importing";
constexpr auto IMPORT_WATCH = std::chrono::milliseconds(100);

void import_check(const tasks::Cancel& cancel) {
    if (cancel.cancelled()) throw std::runtime_error("cancelled");
}

// The folder and its marker, at once: from here on the instance shows nowhere until it's done.
void import_folder(const fs::path& folder) {
    try {
        fs::create_directories(folder);
    } catch (...) {
        std::throw_with_nested(std::runtime_error("Couldn't create the instance folder"));
    }
    const fs::path marker = folder / IMPORT_MARKER;
    files::Fd fd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0) files::throw_errno(errno, marker.string());
    if (const int err = fd.close()) files::throw_errno(err, marker.string());
}

std::string import_loader_name(const std::string& loader) {
    if (loader == "forge") return "Forge";
    if (loader == "quilt") return "Quilt";
    if (loader == "neoforge") return "NeoForge";
    if (loader == "fabric") return "Fabric";
    return "Vanilla";
}

}  // namespace

mods::Instance import_record(const Pack& pack, const Target& target, const std::string& name) {
    mods::Instance record;
    if (pack.extras)
        if (auto own = instance_of(*pack.extras)) record = std::move(*own);
    if (!record.optimizations) record.optimizations.emplace();
    if (const Target::Profile* profile = target.profile()) {
        record.quarven = record.quarven && record.loader == "fabric" && profile->loader == "fabric";
        record.loader = profile->loader;
        record.loaderVersion = profile->loader == "vanilla" ? std::nullopt : profile->version;
    } else {
        record.loader.reset();
        record.loaderVersion.reset();
    }
    record.name = name;
    // A downloaded pack never chooses the program that runs nor its arguments.
    record.javaPath.reset();
    record.jvmArgs.reset();
    if (record.memoryMb && !mods::memory_allowed(*record.memoryMb)) record.memoryMb.reset();
    record.icon = mods::allowed_icon(record.icon);
    record.notes = mods::tidy_text(record.notes);
    return record;
}

namespace {

// Installs the game and loader of the instance's record, sending its progress.
void import_game(const std::string& id, const tasks::Cancel& cancel) {
    send(ImportProgress::minecraft("java", 0, 0));
    const Installer installer = INSTALLER.load();
    if (!installer) throw std::runtime_error("The game can't be installed right now.");
    installer(id, [](const std::string& stage, const std::string&, std::uint64_t done, std::uint64_t total) {
        send(ImportProgress::minecraft(stage, done, total));
    }, cancel);
}

fs::path import_canonical(const fs::path& folder) {
    try {
        return fs::canonical(folder);
    } catch (...) {
        std::throw_with_nested(std::runtime_error("Couldn't open the instance folder"));
    }
}

// Unpacks the overrides on a worker of its own.
void import_unpack(const fs::path& path, const fs::path& canonical, const Pack& pack, const tasks::Cancel& cancel) {
    auto unpacking = tasks::run([&] { unpack_overrides(path, canonical, pack.overrides, cancel); });
    try {
        unpacking.get();
    } catch (const std::future_error&) {
        throw std::runtime_error("Unpacking stopped unexpectedly.");
    }
}

// Notes where the instance's files came from: the mods the pack's extras added and the pack's
// own files, beside the downloads' batch.
void import_note_files(const std::string& id, const Pack& pack, const ImportFiles& files,
                       const std::set<std::string>& links, const mods::ContentRun& run) {
    std::vector<packmods::Record> added;
    if (pack.extras)
        for (const AddedMod& a : pack.extras->added)
            if (auto r = packmods::record_of_added(a.source, a.file, a.name)) added.push_back(std::move(*r));
    std::vector<packmods::PackFile> pack_files;
    for (const IndexFile& f : pack.index.files) {
        if (!client_wants(f) || links.contains(text::ascii_lower(f.path))) continue;
        pack_files.push_back({f.path, f.hashes.sha1, f.hashes.sha512,
                              f.downloads.empty() ? std::nullopt : std::optional(f.downloads.front())});
    }
    packmods::after_import(id, added, files.batch, pack_files, run);
}

// Removes the marker: an instance whose marker stays would never show.
void import_unmark(const fs::path& folder) {
    std::error_code ec;
    fs::remove(folder / IMPORT_MARKER, ec);
    if (ec) {
        try {
            throw std::system_error(ec);
        } catch (...) {
            std::throw_with_nested(std::runtime_error("Couldn't finish the instance folder"));
        }
    }
}

}  // namespace

ImportResult run_import(const fs::path& path, const std::string& id, const std::string& name,
                        const std::vector<std::string>& allow_hosts, const Target& target, const tasks::Cancel& cancel) {
    // Sent first: the page knows the folder whatever happens next, and the marker keeps it
    // hidden until the import is done.
    send(ImportProgress::create(id));
    const fs::path folder = paths::instance_dir(id);
    // Held for the whole import, so nothing removes the folder under it; the import makes it.
    const auto share = files::share_folder(folder, cancel);
    if (!share) throw std::runtime_error("cancelled");
    import_folder(folder);
    Pack pack = open_pack(path);
    import_check(cancel);

    mods::save_instance(id, import_record(pack, target, name));
    import_game(id, cancel);
    import_check(cancel);

    // The install's own passes take the content run themselves; from here on the import holds it.
    auto run = mods::content_run(id, cancel);
    if (!run) throw std::runtime_error("cancelled");
    if (pack.extras) apply_disabled(id, pack.extras->builtin);

    const fs::path canonical = import_canonical(folder);
    const std::set<std::string> links = launcher_links(pack.extras);
    ImportFiles files = import_downloads(id, canonical, pack, allow_hosts, links, cancel);
    import_check(cancel);
    import_unpack(path, canonical, pack, cancel);
    import_check(cancel);
    send(ImportProgress::finish());

    ImportResult out;
    if (!target.profile()) out.duplicates = drop_duplicate_mods(id);
    std::vector<ManualFile> kept;
    for (const ManualFile& f : files.manual)
        if (!f.missing) kept.push_back(f);
    save_manual(id, kept);
    import_note_files(id, pack, files, links, *run);

    import_unmark(folder);  // last
    out.manual = std::move(files.manual);
    return out;
}

namespace {

[[noreturn]] void import_refuse(const PackInfo& info) {
    if (*info.problem == "loader")
        errors::user("This pack needs {} {}, which the launcher can't set up for Minecraft {}.",
                     import_loader_name(info.loader), info.loaderVersion.value_or(""), info.mc);
    if (*info.problem == "quarven") errors::user("Quarven isn't available for Minecraft {}.", info.mc);
    throw errors::UserError("The pack doesn't say which Minecraft version it's for.");
}

// A new instance's id, or the one of the import to continue once it is checked to be one.
std::string import_id(const std::optional<std::string>& resume, const PackInfo& info, const std::string& name) {
    if (!resume) return instances::free_id(info.mc, name);
    gamefiles::check_mc(*resume);
    const auto marker = files::lstat(paths::instance_dir(*resume) / IMPORT_MARKER);
    if (paths::mc_of(*resume) != info.mc || !marker || !marker->regular)
        throw errors::UserError("That import can't be continued. Start it again.");
    return *resume;
}

// The work runs on its own; a cancel trips its token and waits for it to return, so nothing
// writes into the folder once it goes. A cancelled import's folder is discarded.
ImportResult import_watched(const std::string& id, const std::function<ImportResult(const tasks::Cancel&)>& work_on) {
    tasks::Cancel cancel;
    auto work = tasks::run([&] { return work_on(cancel); });
    while (work.wait_for(IMPORT_WATCH) != std::future_status::ready)
        if (import_cancel::C.load()) cancel.cancel();
    try {
        return work.get();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (import_cancel::C.load()) {
            try {
                tasks::run([&] { discard(id); }).get();
            } catch (...) {
                // What the discard couldn't remove, the next start sweeps away.
            }
            paths::log(fmt::format("Import into {} cancelled", id));
            throw errors::UserError("Import cancelled.", errors::codes::CANCELLED);
        }
        paths::log(fmt::format("Import into {} failed: {}", id, errors::chain(failure)));
        throw errors::UserError(errors::shown(failure), errors::code_of(failure));
    }
}

}  // namespace

ImportDone import_pack(const std::string& given_path, const std::string& given_name,
                       const std::vector<std::string>& allow_hosts, const std::optional<std::string>& resume,
                       bool as_profile) {
    const PackClaim claim = claim_pack_job();
    const fs::path path = pack_path(given_path);
    const std::string name = instances::clean_name(given_name);
    const Pack pack = read_pack(path);
    const ModAvailable mod_available = mod_available_of(pack);
    const PackInfo info = info_for(path, pack, as_profile, mod_available);
    const Target target = target_of(pack, as_profile, mod_available == true);
    if (info.problem) import_refuse(info);
    const std::string id = import_id(resume, info, name);

    import_cancel::C = false;
    claim.filling(id);
    paths::log(fmt::format("Importing {} into {}", info.fileName, id));
    ImportResult result = import_watched(id, [&](const tasks::Cancel& cancel) {
        return run_import(path, id, name, allow_hosts, target, cancel);
    });
    paths::log(fmt::format("Imported {} as {} ({}), {} file(s) to get by hand", info.fileName, id, target.text(),
                           result.manual.size()));
    modpacks::forget_download(path.string());
    return {id, name, info.mc, std::move(result.duplicates), std::move(result.manual)};
}

namespace {
const commands::Registration REG_INSTANCE_PACK_IMPORT([](commands::Table& table) {
    table.task("instance_pack_import", commands::page::instance_api("packImport"), commands::Arg<std::string>{"path"},
               commands::Arg<std::string>{"name"},
               commands::Arg<std::vector<std::string>>{"allowHosts"}, commands::Opt<std::string>{"resume"},
               commands::Or<bool>{"asProfile", false}, import_pack);
});
}  // namespace

}  // namespace instance_pack
