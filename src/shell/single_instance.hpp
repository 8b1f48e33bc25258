// One running launcher per data folder. A later start hands its command line to the running
// process over a Unix socket that only our own user may use, then ends.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/jsonutil_fields.hpp"

namespace single_instance {

// Handed over as one line of JSON.
struct Launch {
    std::vector<std::string> argv;  // the program path first
    std::string cwd;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("argv", &Launch::argv, jsonutil::Rule::required),
        jsonutil::field("cwd", &Launch::cwd, jsonutil::Rule::required));
};

enum class Claim {
    primary,      // this process is the one that runs
    handed_over,  // another process runs and took this launch
    unreachable,  // another process holds the slot but didn't take the launch
};

// Claims the slot of this data folder, or hands `self` to the process that holds it. Has no
// side effect on the data folder and starts no thread.
Claim claim(const std::filesystem::path& data_dir, const Launch& self);

// After claim() answered primary: takes later launches on a pool task and hands each to
// on_launch. Peers of another user are refused.
void listen(std::function<void(Launch)> on_launch);

}  // namespace single_instance
