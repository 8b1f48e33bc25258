// Build tool: writes the commands the page reaches in each shell, as JSON, so the page's tests
// can hold every command it calls to them: a command the page sends that a shell doesn't answer
// fails a test instead of showing a player a refusal.
//
//   quarven-page-commands <out.json>
//
//   {"window": [names], "bridge": [names], "signatures": {name: signature}}
// Each list is sorted: the program's commands and the plugin commands of that shell that the
// page's permissions let through. Neither shell is started: the window needs no display here.
// A signature is what a command of the program or of a shell's plugins was declared with, for
// the page's tests to hold its calls to: {"args": [{"key": K, "required": bool, "type": T}],
// "answer": T}, a type T written as the record-fields tool writes a field's; null for a command
// registered undeclared.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "core/commands.hpp"
#include "core/jsonutil_value.hpp"
#include "shell/bridge.hpp"
#include "shell/context.hpp"
#include "shell/window.hpp"

namespace {

void add_signatures(const commands::Table& table, Json& out) {
    for (const std::string& name : table.names()) {
        const commands::Signature& s = table.find(name)->signature;
        if (!s.answer) {
            out[name] = nullptr;
            continue;
        }
        Json args = Json::array();
        for (const commands::Param& p : s.params)
            args.push_back({{"key", std::string(p.key)}, {"required", p.required}, {"type", p.shape()}});
        out[name] = {{"args", std::move(args)}, {"answer", s.answer()}};
    }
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
    Json signatures = Json::object();
    add_signatures(commands::global(), signatures);
    add_signatures(window.plugin_commands(), signatures);
    add_signatures(bridge.plugin_commands(), signatures);
    const Json out = {{"window", window.page_commands()},
                      {"bridge", bridge.page_commands()},
                      {"signatures", std::move(signatures)}};
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(argv[1]).parent_path(), ec);
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file << out.dump(1) << "\n";
    if (!file.flush()) {
        std::cerr << "can't write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
