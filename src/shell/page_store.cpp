/*
 * Keeps the page's settings as one JSON object of texts in the data folder. load turns a missing,
 * unreadable or malformed record into an empty one, so the page still starts. save checks all the
 * changes first, then loads the record inside files::locked, applies them and writes it back
 * whole. Changes it refuses, or that make the record too large, leave the stored one as it was.
 */
#include "shell/page_store.hpp"

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"

namespace shell::page_store {
namespace {

constexpr std::size_t MAX_KEY_BYTES = 200;

// Entries that aren't text are dropped: {"lang":"en","n":3} gives just lang.
std::map<std::string, std::string> values_of(const Json& record) {
    std::map<std::string, std::string> out;
    if (!record.is_object()) return out;
    for (const auto& [key, value] : record.items())
        if (value.is_string()) out.emplace(key, value.get<std::string>());
    return out;
}

}  // namespace

std::filesystem::path file() {
    return paths::data_dir() / "page-settings.json";
}

Loaded load() {
    // Having no record yet is the one case where saved stays false.
    if (!files::lstat(file())) return {};
    const auto found = files::read_regular(file(), MAX_BYTES, false);
    if (!found.ok()) {
        paths::log("The page's settings couldn't be read; they start empty");
        return {{}, true};
    }
    try {
        return {values_of(jsonutil::parse(found.bytes)), true};
    } catch (const std::exception&) {
        paths::log("The page's settings aren't JSON; they start empty");
        return {{}, true};
    }
}

void save(const Json& changes) {
    if (!changes.is_object()) throw errors::UserError("The page's settings must be a record.");
    for (const auto& [key, value] : changes.items())
        if (key.empty() || key.size() > MAX_KEY_BYTES || !(value.is_string() || value.is_null()))
            throw errors::UserError("The page's settings must be texts by name.");
    paths::make_data_dir();
    files::locked(file(), [&] {
        auto values = load().values;
        for (const auto& [key, value] : changes.items()) {
            if (value.is_null()) values.erase(key);
            else values[key] = value.get<std::string>();
        }
        // Bytes that aren't valid UTF-8 become the replacement character; the default handler
        // would throw.
        const std::string text = Json(values).dump(-1, ' ', false, Json::error_handler_t::replace);
        if (text.size() > MAX_BYTES) throw errors::UserError("The page's settings are too large to keep.");
        try {
            files::write_atomic(file(), text);
        } catch (const std::exception& e) {
            paths::log("The page's settings couldn't be written: " + errors::chain(e));
            throw errors::UserError("Couldn't keep the page's settings.");
        }
    });
}

}  // namespace shell::page_store
