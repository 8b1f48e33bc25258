#include <set>

#include "core/text.hpp"
#include "importer/instance_import.hpp"

namespace instance_import {
namespace {

constexpr std::string_view DEFAULT_PORT = ":25565";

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

}  // namespace

std::vector<std::pair<std::string, nbt::Tag>> servers_in(const nbt::Tag& root) {
    std::vector<std::pair<std::string, nbt::Tag>> out;
    const nbt::Tag* servers = root.get("servers");
    const auto* list = servers ? std::get_if<nbt::List>(&servers->value) : nullptr;
    if (!list) return out;
    for (const nbt::Tag& server : list->items)
        if (auto key = key_of(server)) out.emplace_back(std::move(*key), server);
    return out;
}

ServerCount count_servers(std::string_view source, std::optional<std::string_view> target) {
    nbt::Document from;
    try {
        from = nbt::read(source);
    } catch (const nbt::Error&) {
        return {};
    }
    std::set<std::string, std::less<>> listed;
    if (target) {
        try {
            for (auto& [key, server] : servers_in(nbt::read(*target).root)) listed.insert(std::move(key));
        } catch (const nbt::Error&) {
            listed.clear();
        }
    }
    ServerCount out;
    std::set<std::string, std::less<>> seen;
    for (auto& [key, server] : servers_in(from.root)) {
        if (!seen.insert(key).second) continue;
        ++out.count;
        if (listed.contains(key)) ++out.present;
    }
    return out;
}

}  // namespace instance_import
