/*
 * Reduces the servers of a servers.dat to address keys, so that two lists can be compared however
 * their addresses are spelled. One function derives the key of a single entry; the list walk
 * applies it and records positions, which either become copies of the entries or are dropped when
 * only counting. Counting reads the source first and then the target against one shared budget, so
 * what the source keeps charged reduces what the target may use.
 */
#include <limits>
#include <set>

#include "core/text.hpp"
#include "importer/instance_import.hpp"

namespace instance_import {
namespace {

constexpr std::string_view DEFAULT_PORT = ":25565";

// The port goes before the dots, so " Play.Example.com.:25565" becomes "play.example.com", while
// "host:25565." loses only its dot and keeps the port. An entry counts as hidden only when the
// flag is a nonzero byte; a flag of another type is ignored.
std::optional<std::string> key_of(const nbt::Tag& server) {
    if (!std::holds_alternative<nbt::Compound>(server.value)) return std::nullopt;
    if (const nbt::Tag* hidden = server.get("hidden")) {
        if (const auto* b = std::get_if<std::int8_t>(&hidden->value); b && *b != 0) return std::nullopt;
    }
    const nbt::Tag* ip = server.get("ip");
    const auto address = ip ? ip->text() : std::nullopt;
    if (!address) return std::nullopt;
    const std::string_view trimmed = text::trim_unicode(*address);
    if (trimmed.empty()) return std::nullopt;
    std::string key = text::ascii_lower(trimmed);
    if (key.ends_with(DEFAULT_PORT)) key.resize(key.size() - DEFAULT_PORT.size());
    while (key.ends_with('.')) key.pop_back();
    return key;
}

// What a key costs beyond its bytes: the string and the node of the set it goes into.
constexpr std::size_t SERVER_KEY_COST = 64;

// The keys of a list read within the budget. The tree goes once they are made, and its charge
// with it.
std::vector<std::string> server_keys_of(std::string_view bytes, nbt::Budget& budget) {
    const std::size_t before = budget.left();
    const nbt::Document doc = nbt::read(bytes, SERVERS_DAT, &budget);
    // Measured before any key is charged, so giving it back leaves the keys charged for as long as
    // the caller counts.
    const std::size_t tree = before - budget.left();
    std::vector<std::string> keys;
    for (auto& [key, at] : server_keys(doc.root, budget)) keys.push_back(std::move(key));
    budget.give_back(tree);
    return keys;
}

}  // namespace

nbt::List* server_list(nbt::Tag& root) {
    auto* entries = std::get_if<nbt::Compound>(&root.value);
    if (!entries) return nullptr;
    for (nbt::Entry& e : *entries)
        if (e.name == "servers") return std::get_if<nbt::List>(&e.value.value);
    return nullptr;
}

std::vector<std::pair<std::string, std::size_t>> server_keys(const nbt::Tag& root, nbt::Budget& budget) {
    std::vector<std::pair<std::string, std::size_t>> out;
    const nbt::Tag* servers = root.get("servers");
    const auto* list = servers ? std::get_if<nbt::List>(&servers->value) : nullptr;
    if (!list) return out;
    for (std::size_t at = 0; at < list->items.size(); ++at) {
        auto key = key_of(list->items[at]);
        if (!key) continue;
        budget.charge(key->size() + SERVER_KEY_COST);
        out.emplace_back(std::move(*key), at);
    }
    return out;
}

std::vector<std::pair<std::string, nbt::Tag>> servers_in(const nbt::Tag& root) {
    std::vector<std::pair<std::string, nbt::Tag>> out;
    nbt::Budget unbounded(std::numeric_limits<std::size_t>::max());
    auto keys = server_keys(root, unbounded);
    if (keys.empty()) return out;
    // A key exists only if "servers" was found and is a list, so neither the pointer nor the
    // std::get needs a check here.
    const auto& items = std::get<nbt::List>(root.get("servers")->value).items;
    for (auto& [key, at] : keys) out.emplace_back(std::move(key), items[at]);
    return out;
}

ServerCount count_servers(std::string_view source, std::optional<std::string_view> target) {
    // Both files are held while they are counted.
    nbt::Budget budget(SERVERS_DAT.memory);
    std::vector<std::string> keys;
    try {
        // Both sizes are charged before anything is parsed, so a large target can also make the
        // source count 0.
        budget.charge(source.size() + (target ? target->size() : 0));
        keys = server_keys_of(source, budget);
    } catch (const nbt::Error&) {
        return {};
    }
    std::set<std::string, std::less<>> listed;
    if (target) {
        try {
            for (std::string& key : server_keys_of(*target, budget)) listed.insert(std::move(key));
        } catch (const nbt::Error&) {
            listed.clear();
        }
    }
    ServerCount out;
    std::set<std::string, std::less<>> seen;
    for (std::string& key : keys) {
        // Source keys a, b, a against a target with b give count 2 and present 1. The key is moved
        // into the set last because the lookup in the target still needs it.
        if (seen.contains(key)) continue;
        ++out.count;
        if (listed.contains(key)) ++out.present;
        seen.insert(std::move(key));
    }
    return out;
}

}  // namespace instance_import
