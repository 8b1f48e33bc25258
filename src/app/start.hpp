// Start-up and exit of the process: the composition root, included by main.cpp alone.
#pragma once
#include <functional>

#include "shell/context.hpp"

namespace app {

// Starts the launcher and runs it until it ends; answers the process's exit code.
int run(int argc, char** argv);

// Builds the application context on a thread with an 8 MiB stack and waits for it. When the
// build throws, a line goes to standard error and the process ends with exit code 101.
shell::ShellContext build_context(const std::function<shell::ShellContext()>& build = [] {
    return shell::build_shell_context(shell::page_files());
});

}  // namespace app
