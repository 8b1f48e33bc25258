/*
 * Keeps each hosted server's settings as one JSON record inside that server's own folder, and
 * makes and checks the ids that name those folders. The functions that load, save, change or open
 * a server test the id with valid_id first, because server_dir joins whatever it is given. Reading
 * reports a bad id or unreadable record as nothing, while saving and changing throw a message for
 * the user. Changes to an existing record belong in update_config, which holds a lock from the
 * read to the save; save_config takes none itself.
 */
#include <algorithm>
#include <cstdint>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "hosting/hosting.hpp"
#include "shell/opener.hpp"

namespace hosting {

namespace {
constexpr std::string_view RECORD = "quarven-server.json";
constexpr const char* GONE = "That server isn't there anymore.";
constexpr const char* NOT_SAVED = "Couldn't save the server settings.";
constexpr std::size_t SLUG_MAX = 32;
constexpr std::size_t NAME_LONGEST = 40;

fs::path record_path(std::string_view id) {
    return server_dir(id) / RECORD;
}

// Gives six lower-case hex digits unless a test hook supplies its own text: the mask keeps 24 bits
// and the format pads with zeros, so 0x2a becomes "00002a". Each thread has its own generator, so
// no lock is needed.
std::string random_digits() {
    if (test_hooks::id_digits) return test_hooks::id_digits();
    thread_local std::mt19937 rng{std::random_device{}()};
    return fmt::format("{:06x}", rng() & 0xffffff);
}
}  // namespace

bool valid_id(std::string_view id) {
    // The longest id new_id builds with random digits is 32 + 1 + 6 = 39 characters, well inside
    // this bound.
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-';
    });
}

fs::path server_dir(std::string_view id) {
    return paths::data_dir() / "hosted-servers" / id;
}

std::optional<ServerConfig> load_config(std::string_view id) {
    // The rule comes before any path, so no id can lead out of hosted-servers/.
    if (!valid_id(id)) return std::nullopt;
    const auto text = files::read_regular(record_path(id), files::RECORD_MAX);
    if (!text) return std::nullopt;
    auto config = jsonutil::parse_as<ServerConfig>(*text);
    // The folder's name wins over any id written in the record, so saving a loaded config returns
    // it to the folder it came from.
    if (config) config->id = std::string(id);
    return config;
}

void save_config(const ServerConfig& config) {
    if (!valid_id(config.id)) throw errors::UserError(NOT_SAVED);
    try {
        // A unique temporary per save, so overlapping saves never move each other's half.
        files::write_atomic(record_path(config.id), jsonutil::pretty(Json(config)));
    } catch (const std::exception&) {
        throw errors::UserError(NOT_SAVED);
    }
}

ServerConfig update_config(std::string_view id, const std::function<void(ServerConfig&)>& change) {
    if (!valid_id(id)) throw errors::UserError(GONE);
    // The record is read again under the lock, so two overlapping updates can't both start from
    // the same old values and lose one change. If `change` throws, nothing is saved. It must leave
    // the id alone, since save_config picks the folder from it.
    return files::locked(record_path(id), [&] {
        auto config = load_config(id);
        if (!config) throw errors::UserError(GONE);
        change(*config);
        save_config(*config);
        return std::move(*config);
    });
}

std::vector<ServerConfig> all_configs() {
    std::vector<ServerConfig> out;
    std::error_code ec;
    fs::directory_iterator it(paths::data_dir() / "hosted-servers", ec);
    // A missing folder gives an empty list, and an error part way ends the loop with the servers
    // read so far.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = text::path_text(it->path().filename());
        if (!valid_id(name)) continue;
        if (auto config = load_config(name)) out.push_back(std::move(*config));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const ServerConfig& a, const ServerConfig& b) { return a.created > b.created; });
    return out;
}

void check_id(std::string_view id) {
    if (!valid_id(id) || !files::is_regular(record_path(id))) throw errors::UserError(GONE);
}

std::string new_id(std::string_view name) {
    std::string slug;
    for (const char c : name) {
        const char ch = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) slug += ch;
        else if (!slug.empty() && !slug.ends_with('-')) slug += '-';
        if (slug.size() >= SLUG_MAX) break;
    }
    while (slug.ends_with('-')) slug.pop_back();
    return fmt::format("{}-{}", slug.empty() ? "server" : slug, random_digits());
}

std::string clean_name(std::string_view name) {
    const std::string_view trimmed = text::trim_unicode(name);
    if (trimmed.empty()) throw errors::UserError("Give the server a name.");
    if (text::scalar_count(trimmed) > NAME_LONGEST) throw errors::UserError("The name can be at most 40 characters.");
    // The loop has no step of its own: next_codepoint moves i past the character it reads.
    for (std::size_t i = 0; i < trimmed.size();)
        if (text::is_control(text::next_codepoint(trimmed, i)))
            throw errors::UserError("The name contains characters that can't be used.");
    return std::string(trimmed);
}

namespace {

void open_folder(std::string_view id) {
    check_id(id);
    if (!shell::opener().open(server_dir(id)))
        throw errors::UserError(shell::open_failure(server_dir(id), "Couldn't open the folder."));
}

void register_store_commands(commands::Table& table) {
    table.task("hosting_open_folder", commands::page::hosting_api("openFolder"), commands::Arg<std::string>{"id"},
               open_folder);
}

const commands::Registration REG_HOSTING_STORE(register_store_commands);

}  // namespace

}  // namespace hosting
