// Build tool: writes the commands the page reaches in each shell, as JSON, so the page's tests
// can hold every command it calls to them: a command the page sends that a shell doesn't answer
// fails a test instead of showing a player a refusal.
//
//   quarven-page-commands <out.json>
//
//   {"window": [names], "bridge": [names]}
// Each list is sorted: the program's commands and the plugin commands of that shell that the
// page's permissions let through. Neither shell is started: the window needs no display here.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "core/jsonutil_value.hpp"
#include "shell/bridge.hpp"
#include "shell/context.hpp"
#include "shell/window.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: quarven-page-commands <out.json>\n";
        return 2;
    }
    const shell::ShellContext ctx = shell::build_shell_context(shell::EmbeddedFiles{});
    const shell::Window window(ctx);
    const shell::Bridge bridge(ctx);
    const Json out = {{"window", window.page_commands()}, {"bridge", bridge.page_commands()}};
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
