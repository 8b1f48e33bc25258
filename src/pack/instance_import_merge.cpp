/*
 * Merges the game options and the server list of an import source into those of an existing
 * instance, taking text or bytes and handing back the merged result with counts. The options path
 * settles which source keys may come over, merges them, then rewrites the resource pack line so
 * that it names packs present in the target's folder. The server path is separate: it reads both
 * lists under one memory budget and appends the source's servers that the target lacks. Neither
 * writes to disk, so a failure leaves the target's files as they were.
 */
#include "pack/instance_import_merge.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <system_error>

#include "core/errors.hpp"
#include "core/jsonutil_value.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"
#include "instance/settingscopy.hpp"

namespace instance_import {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view MERGE_PACKS_KEY = "resourcePacks";
// With fewer keys than this, the target's options count as partial and may gain new keys.
constexpr std::size_t MERGE_COMPLETE_KEYS = 30;

// Links aren't followed, so a dangling link still counts as there; a path that can't be examined
// doesn't.
bool merge_exists(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

// Answers the pack list with "file/" entries renamed as the import placed them and absent ones
// dropped. If the outcome maps "a.zip" to "b.zip", "file/a.zip" becomes "file/b.zip"; an entry
// without the prefix is kept unchanged. Nothing comes back when the value isn't an array of
// strings, and the caller then leaves the merged text alone.
std::optional<std::string> pick_packs(std::string_view value, const Outcome& outcome, const fs::path& packs_dir) {
    Json array;
    try {
        array = jsonutil::parse(text::trim(value));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!array.is_array()) return std::nullopt;
    Json kept = Json::array();
    for (const Json& entry : array) {
        if (!entry.is_string()) return std::nullopt;
        const auto& pack = entry.get_ref<const std::string&>();
        if (!pack.starts_with("file/")) {
            kept.push_back(pack);
            continue;
        }
        std::string name = pack.substr(5);
        const auto found = outcome.find(std::pair{Item::resourcePacks, name});
        if (found != outcome.end() && found->second) name = *found->second;
        // The name is tested first, so one that fails is never joined to the folder's path.
        if (gamefiles::plain_name(name) && merge_exists(packs_dir / name)) kept.push_back("file/" + name);
    }
    // Invalid UTF-8 is replaced, since the default handler would throw here, outside the try.
    return kept.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The colon in the prefix keeps a longer key with the same beginning from matching. Only the first
// match is replaced; without one the line goes at the end.
std::string set_option(std::string_view text, std::string_view value) {
    std::vector<std::string> lines;
    for (const std::string_view line : text::split_lines(text)) lines.emplace_back(line);
    const std::string prefix = std::string(MERGE_PACKS_KEY) + ":";
    std::string line = prefix + std::string(value);
    const auto same = std::ranges::find_if(lines, [&](const std::string& l) { return l.starts_with(prefix); });
    if (same != lines.end()) *same = std::move(line);
    else lines.push_back(std::move(line));
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

MergedOptions merge_options(std::string_view target, std::string_view source, bool options, bool keybinds,
                            const Outcome& outcome, const fs::path& packs_dir) {
    std::set<std::string, std::less<>> target_keys;
    for (auto& [key, value] : settingscopy::parse(target)) target_keys.insert(std::move(key));
    // A target with 30 keys and "version" takes only keys it already has; with 29 it also takes
    // new ones.
    const bool complete = target_keys.size() >= MERGE_COMPLETE_KEYS && target_keys.contains("version");
    const auto take = [&](std::string_view key) {
        if (key.starts_with("key_") ? !keybinds : !options) return false;
        return !complete || target_keys.contains(key);
    };

    MergedOptions out;
    const settingscopy::Pairs source_pairs = settingscopy::parse(source);
    // Counts what passes the filter, also where the target already holds the same value.
    for (const auto& [key, value] : source_pairs) {
        if (settingscopy::excluded(key) || !take(key)) continue;
        ++(key.starts_with("key_") ? out.keybinds : out.options);
    }
    out.text = settingscopy::merge_with(target, source, take, options).first;

    // Done after the merge, which knows nothing of renamed or absent packs.
    if (options) {
        const auto packs = std::ranges::find_if(source_pairs, [](const auto& p) { return p.first == MERGE_PACKS_KEY; });
        if (packs != source_pairs.end()) {
            if (auto value = pick_packs(packs->second, outcome, packs_dir)) out.text = set_option(out.text, *value);
        }
    }
    return out;
}

// The target's servers keep their places and new ones follow in the source's order. A missing
// target counts as an empty list.
MergedServers merge_servers(std::string_view source, std::optional<std::string_view> target) {
    // One budget for both files, the trees, the keys and the merged file, so a merge holds no
    // more than a read may.
    nbt::Budget budget(SERVERS_DAT.memory);
    nbt::Document from;
    std::vector<std::pair<std::string, std::size_t>> adding;
    try {
        budget.charge(source.size());
        from = nbt::read(source, SERVERS_DAT, &budget);
        adding = server_keys(from.root, budget);
    } catch (const nbt::Error& e) {
        if (e.limit()) std::throw_with_nested(errors::UserError("The source's server list is too big to import"));
        std::throw_with_nested(errors::UserError("The source's server list is damaged"));
    }

    MergedServers out;
    try {
        nbt::Document into;  // an empty compound named ""
        if (target) {
            budget.charge(target->size());
            try {
                into = nbt::read(*target, SERVERS_DAT, &budget);
            } catch (const nbt::Error& e) {
                // Damaged bytes count as no list; a sound list past a bound is never overwritten.
                if (e.limit()) throw;
                into = {};
            }
        }
        std::set<std::string, std::less<>> seen;
        for (auto& [key, at] : server_keys(into.root, budget)) seen.insert(std::move(key));
        nbt::Tag* field = into.root.entry("servers", [] { return nbt::Tag{nbt::List{nbt::COMPOUND, {}}}; });
        auto* list = std::get_if<nbt::List>(&field->value);
        // An empty NBT list may carry the end tag as its element type, so that is accepted too;
        // any other type gives way to an empty list.
        if (!list || (list->element != nbt::COMPOUND && list->element != nbt::END)) {
            field->value = nbt::List{nbt::COMPOUND, {}};
            list = std::get_if<nbt::List>(&field->value);
        }

        // The source's servers are moved over, not copied.
        nbt::List* servers = server_list(from.root);
        // Charged before the reserve, so the budget can refuse before the memory is taken.
        budget.charge(adding.size() * sizeof(nbt::Tag));
        list->items.reserve(list->items.size() + adding.size());
        for (auto& [key, at] : adding) {
            // Keys added here also count as seen: source keys A, B, A against a target holding B
            // give one added and two skipped.
            if (seen.contains(key)) {
                ++out.skipped;
                continue;
            }
            seen.insert(std::move(key));
            // Moving an item out leaves its slot in place, so the later indices still fit.
            list->items.push_back(std::move(servers->items[at]));
            ++out.added;
        }
        // A list that came in with the end type now may hold compounds, and its declared type must
        // match them.
        list->element = nbt::COMPOUND;
        budget.charge(nbt::written_size(into.name, into.root));
        out.bytes = nbt::write(into.name, into.root);
    } catch (const nbt::Error&) {
        std::throw_with_nested(
            errors::UserError("The two server lists are too big to merge, so this instance's list was left as it is"));
    }
    return out;
}

}  // namespace instance_import
