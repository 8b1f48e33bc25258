// Pack kinds and folders, the name check, the busy guard and the pack record.
#include <system_error>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "instance/packs.hpp"
#include "instance/packs_internal.hpp"
#include "launch/state.hpp"

namespace packs {

namespace fs = std::filesystem;

// The loop has no step of its own: next_codepoint moves i past the character it decodes, so a
// character of several bytes is judged whole and not byte by byte. An empty name has none.
bool has_control(std::string_view name) {
    for (std::size_t i = 0; i < name.size();)
        if (text::is_control(text::next_codepoint(name, i))) return true;
    return false;
}

// Only the two known kinds pass. dir doesn't check its kind and sends everything but KIND_SHADER
// to resourcepacks, so text that could be something else has to come through here first.
std::string kind_of(std::string_view kind) {
    if (kind != KIND_RESOURCEPACK && kind != KIND_SHADER) throw errors::UserError("Unknown kind of pack.");
    return std::string(kind);
}

fs::path dir(std::string_view mc, std::string_view kind) {
    return paths::instance_dir(mc) / (kind == KIND_SHADER ? "shaderpacks" : "resourcepacks");
}

fs::path checked(std::string_view mc, std::string_view kind, std::string_view file) {
    // The trimmed name is what gets checked and also what goes into the path, so " a.zip " leads
    // to a.zip. The ".." test looks anywhere in the name, which refuses "a..b.zip" too.
    const std::string_view name = text::trim_unicode(file);
    // A control character (a line end above all) could never be written safely into the
    // game's settings files that name packs.
    if (name.empty() || name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
        name.find("..") != std::string_view::npos || name.starts_with('.') || has_control(name))
        throw errors::UserError("That isn't a pack.");
    // The join comes after the checks, so a refused name never reaches the disk.
    fs::path path = dir(mc, kind) / name;
    if (!files::stat(path)) throw errors::UserError("That pack isn't there anymore.");
    return path;
}

void not_busy() {
    // RUNNING is read once so that both tests below agree on it. BUSY without RUNNING means a game
    // that is still starting; once it runs, the second message applies whatever BUSY says.
    const bool running = launch::RUNNING.load();
    if (launch::BUSY.load() && !running) throw errors::UserError("Wait until the game has started, then try again.");
    if (running) throw errors::UserError("Close the game first, then try again.");
}

fs::path record_file(std::string_view mc) {
    return paths::instance_dir(mc) / ".quarven-packs.json";
}

// A file that gives no text and one that doesn't parse both come back as an empty record, and the
// caller can't tell which it was.
Record load_record(std::string_view mc) {
    const auto text = files::read_regular(record_file(mc), files::LIST_MAX);
    if (!text) return {};
    return jsonutil::parse_as<Record>(*text).value_or(Record{});
}

void save_record(std::string_view mc, const Record& record) {
    const fs::path file = record_file(mc);
    // An error here is dropped on purpose: the write below decides whether saving worked.
    std::error_code ignored;
    fs::create_directories(file.parent_path(), ignored);
    try {
        // This check is the same parse that load_record uses, so a file it would have read as
        // empty counts as broken here, before the new text replaces it.
        files::keep_broken(file, files::LIST_MAX, [](std::string_view text) { return jsonutil::parse_as<Record>(text).has_value(); });
        files::write_atomic(file, jsonutil::pretty(Json(record)));
    } catch (const std::exception&) {
        throw errors::UserError("Couldn't save the pack list.");
    }
}

// Loading, changing and saving happen under one lock, so two updates can't each start from the
// same old record and lose the other's entry. When change answers false nothing is written.
void update_record(std::string_view mc, const std::function<bool(Record&)>& change) {
    files::locked(record_file(mc), [&] {
        Record record = load_record(mc);
        if (change(record)) save_record(mc, record);
    });
}

void record_added(std::string_view mc, std::string_view kind, std::string_view file, std::string_view slug,
                  std::string_view name, const std::optional<std::string>& icon) {
    update_record(mc, [&](Record& record) {
        // Either match is enough: adding slug "b" as A.zip drops b's entry under an older file
        // name and also an entry for a.zip with another slug. Entries of the other kind stay.
        std::erase_if(record.packs, [&](const Recorded& entry) {
            return entry.kind == kind && (entry.slug == slug || text::equal_ci(entry.file, file));
        });
        record.packs.push_back(Recorded{.kind = std::string(kind),
                                        .file = std::string(file),
                                        .slug = std::string(slug),
                                        .name = std::string(name),
                                        .iconUrl = icon});
        return true;
    });
}

void rename_recorded(std::string_view mc, std::string_view kind, std::string_view old_name, std::string_view new_name) {
    update_record(mc, [&](Record& record) {
        bool changed = false;
        for (Recorded& entry : record.packs) {
            // The loop goes on after a match, so each entry with that name is renamed. The slug
            // stays, which keeps added_slugs the same after a rename.
            if (entry.kind != kind || !text::equal_ci(entry.file, old_name)) continue;
            entry.file = std::string(new_name);
            changed = true;
        }
        return changed;
    });
}

std::set<std::string> added_slugs(std::string_view mc) {
    std::set<std::string> out;
    // Both kinds go into the one set, so a slug recorded as a resource pack and as a shader
    // appears once.
    for (const Recorded& entry : load_record(mc).packs) out.insert(entry.slug);
    return out;
}

}  // namespace packs
