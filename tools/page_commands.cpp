// Build tool: writes what the back end declares for the page, as JSON: the commands each shell
// answers, every command's signature, the events, the records they name and the failures'
// codes. The page's command tables, event tables, record types and test fakes are generated
// from it (frontend/scripts/page-tables.mjs), and its tests hold the page to it.
//
//   quarven-page-commands <out.json>
//
//   {"window": [names], "bridge": [names], "signatures": {name: signature},
//    "events": {name: event}, "records": {name: [field]}, "errors": [codes]}
// Each list of names is sorted: the program's commands and the plugin commands of that shell
// that the page's permissions let through. Neither shell is started: the window needs no
// display here. A signature is what a command of the program or of a shell's plugins was
// declared with: {"form": "task" | "immediate" | "later", "page": {"table": T, "name": op},
// "args": [{"key": K, "required": bool, "type": S, "default": value}], "answer": S}, "page"
// only for a command the page's tables call and "default" only for an Or; null for a command
// registered undeclared. An event is {"page": {"table": T, "name": entry}, "payload": S}. A
// shape S is written as core/jsonutil_shape.hpp writes it; the records are those the shapes
// name, with their fields as it lists them. One line a command's argument, an event and a
// record's field, so that a change shows as the lines it changes.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/jsonutil_shape.hpp"
#include "core/jsonutil_value.hpp"
#include "shell/bridge.hpp"
#include "shell/context.hpp"
#include "shell/window.hpp"

namespace {

// A list of names, one a line.
void write_names(std::string& out, const char* key, const std::vector<std::string>& names, const char* before = ",\n") {
    out += std::string(before) + " \"" + key + "\": [";
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ",\n  " : "\n  ") + Json(names[i]).dump();
    out += "\n ]";
}

// A map written one entry a line (or, for lists, one item of each entry a line).
void write_map(std::string& out, const char* key, const std::map<std::string, Json>& entries, bool listed = false) {
    out += ",\n \"" + std::string(key) + "\": {";
    const char* between = "\n  ";
    for (const auto& [name, value] : entries) {
        out += between + Json(name).dump() + ": ";
        between = ",\n  ";
        if (!listed || value.empty()) {
            out += value.dump();
            continue;
        }
        out += "[";
        for (std::size_t i = 0; i < value.size(); ++i) out += (i ? ",\n   " : "\n   ") + value[i].dump();
        out += "\n  ]";
    }
    out += "\n }";
}

void add_signatures(const commands::Table& table, std::map<std::string, Json>& out, std::map<std::string, Json>& args,
                    jsonutil::Records& records) {
    for (const std::string& name : table.names()) {
        Json signature = commands::describe(*table.find(name), &records);
        if (signature.is_object()) {
            args[name] = std::move(signature["args"]);
            signature.erase("args");
        }
        out[name] = std::move(signature);
    }
}

// The signatures, each with its arguments one a line.
void write_signatures(std::string& out, const std::map<std::string, Json>& signatures, const std::map<std::string, Json>& args) {
    out += ",\n \"signatures\": {";
    const char* between = "\n  ";
    for (const auto& [name, signature] : signatures) {
        out += between + Json(name).dump() + ": ";
        between = ",\n  ";
        if (signature.is_null()) {
            out += "null";
            continue;
        }
        std::string head = signature.dump();
        head.pop_back();
        out += head + ", \"args\": [";
        const Json& listed = args.at(name);
        for (std::size_t i = 0; i < listed.size(); ++i) out += (i ? ",\n   " : "\n   ") + listed[i].dump();
        out += listed.empty() ? "]}" : "\n  ]}";
    }
    out += "\n }";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: quarven-page-commands <out.json>\n";
        return 2;
    }
    const shell::ShellContext ctx = shell::build_shell_context(shell::EmbeddedFiles{});
    const shell::Window window(ctx);
    const shell::Bridge bridge(ctx);
    jsonutil::Records records;
    std::map<std::string, Json> signatures;
    std::map<std::string, Json> args;
    add_signatures(commands::global(), signatures, args, records);
    add_signatures(window.plugin_commands(), signatures, args, records);
    add_signatures(bridge.plugin_commands(), signatures, args, records);
    std::map<std::string, Json> events;
    for (const commands::EventInfo& e : commands::events())
        events[std::string(e.name)] = {{"page", commands::describe(e.page)}, {"payload", e.payload(&records)}};
    Json codes = Json::array();
    for (const std::string_view code : errors::codes::ALL) codes.push_back(std::string(code));

    std::string text = "{";
    write_names(text, "window", window.page_commands(), "\n");
    write_names(text, "bridge", bridge.page_commands());
    write_signatures(text, signatures, args);
    write_map(text, "events", events);
    write_map(text, "records", records.fields, true);
    text += ",\n \"errors\": " + codes.dump() + "\n}\n";

    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(argv[1]).parent_path(), ec);
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file << text;
    if (!file.flush()) {
        std::cerr << "can't write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
