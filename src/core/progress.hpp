// How a long job tells where it is: one report per step or count, from whichever thread works.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace progress {

// (stage, message, count done, count in total). The launch's preparation hands one down to
// the modules it calls, so it is written once here, below all of them.
using Sink = std::function<void(const std::string& stage, const std::string& message, std::uint64_t done,
                                std::uint64_t total)>;

}  // namespace progress
