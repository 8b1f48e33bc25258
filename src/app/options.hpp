// The program's command line: the options it knows, read before anything is touched.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace app {

struct Options {
    bool help = false;
    bool version = false;
    bool browser = false;
    // The first option the program doesn't know, as given.
    std::optional<std::string> unknown;
};

// Reads argv (the program path first). `--play` and `--server` take the next argument as their
// value unless given as `--play=<value>`; their values are the start-up step's to judge.
Options read_options(const std::vector<std::string>& argv);

// The options the launcher knows, one a line, after a line of how to start it.
std::string usage();

}  // namespace app
